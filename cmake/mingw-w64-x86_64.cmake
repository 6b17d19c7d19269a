# Cross-build for 64-bit Windows with mingw-w64.
#
# The -posix compilers are the ones whose libstdc++ has std::thread and
# std::mutex; the -win32 ones lack them. Everything is linked statically so
# Quilvane.exe runs on a bare Windows (and under wine) without mingw DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine. Its prefix lives in the build folder unless
# the caller chose one, so a run never touches the user's own ~/.wine.
if(DEFINED ENV{WINEPREFIX})
  set(QUILVANE_WINEPREFIX $ENV{WINEPREFIX})
else()
  set(QUILVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
find_program(QUILVANE_WINE NAMES wine wine64)
if(QUILVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEPREFIX=${QUILVANE_WINEPREFIX}
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QUILVANE_WINE})
endif()
