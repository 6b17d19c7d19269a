// The settings reader on arbitrary file bytes: settings, or a SettingsError
// with a message; nothing else may come out of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::Settings settings;
    try {
        qv::ParseSettings(text, settings);
    } catch (const qv::SettingsError& e) {
        // The operator sees this text: it is never empty.
        if (std::string_view(e.what()).empty()) std::abort();
        return 0;
    }
    // What was read has the ranges the rest of the program relies on.
    if (settings.Port > 0xFFFFu) std::abort();
    if (settings.ComputerName.size() > 15) std::abort();
    return 0;
}
