// The window position as the REG_BINARY value "Position" under the current
// user's HKEY_CURRENT_USER\SOFTWARE\Ostrelle\QuilvaneSvc.
#include <windows.h>

#include "platform/PositionStore.h"

namespace qv {
namespace {

constexpr const char* kKey = "SOFTWARE\\Ostrelle\\QuilvaneSvc";
constexpr const char* kValueName = "Position";

}  // namespace

std::optional<std::string> ReadPositionValue() {
    HKEY key;
    // Opened, never created, when reading: a first run leaves no trace.
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::string> result;
    DWORD type = 0, size = 0;
    if (::RegQueryValueExA(key, kValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_BINARY) {
        std::string bytes(size, '\0');
        if (::RegQueryValueExA(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) ==
                ERROR_SUCCESS &&
            type == REG_BINARY) {
            bytes.resize(size);
            result = std::move(bytes);
        }
    }
    // A value of another type counts as absent: the designed bounds stay.
    ::RegCloseKey(key);
    return result;
}

bool WritePositionValue(std::string_view bytes) {
    HKEY key;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = ::RegSetValueExA(key, kValueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size()));
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Windows keeps the value in the registry, not in a file.
std::string PositionFilePath() { return {}; }

}  // namespace qv
