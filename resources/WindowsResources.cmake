# quilvane_add_windows_resources(target): draws the icons and list images,
# compiles quilvane.rc with windres and links the result into `target`.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUILVANE_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quilvane_add_windows_resources target)
  set(images ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.o)
  add_custom_command(
    OUTPUT ${images}/mainicon.ico ${images}/mainicon1.ico ${images}/listimages.bmp
    COMMAND Python3::Interpreter ${QUILVANE_RESOURCES_DIR}/make_images.py ${images}
    DEPENDS ${QUILVANE_RESOURCES_DIR}/make_images.py
    COMMENT "Drawing the icons and list images")
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} -I ${images} -I ${QUILVANE_RESOURCES_DIR} -O coff
            -i ${QUILVANE_RESOURCES_DIR}/quilvane.rc -o ${object}
    DEPENDS ${QUILVANE_RESOURCES_DIR}/quilvane.rc ${QUILVANE_RESOURCES_DIR}/quilvane.manifest
            ${images}/mainicon.ico ${images}/mainicon1.ico ${images}/listimages.bmp
    COMMENT "Compiling the Windows resources of ${target}")
  target_sources(${target} PRIVATE ${object})
endfunction()
