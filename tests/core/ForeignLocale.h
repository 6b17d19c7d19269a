// A C library locale with a comma as decimal point and non-English names, to
// show that texts and numbers do not follow the process locale.
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace qv::test {

inline bool LocaleHasDecimalComma(const char* name) {
    std::string previous = std::setlocale(LC_ALL, nullptr);
    bool ok = std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    std::setlocale(LC_ALL, previous.c_str());
    return ok;
}

inline std::string FindForeignLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR",
                             "German_Germany.1252"})
        if (LocaleHasDecimalComma(name)) return name;
#ifdef __linux__
    // Build machines often have the locale sources but no compiled locale:
    // compile one into a private folder for this process.
    if (std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
        static TempFolder folder;
        const std::string name = "de_DE.ISO-8859-1";
        std::string cmd = "localedef -i de_DE -f ISO-8859-1 '" + folder.File(name) + "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());  // warnings give a non-zero exit; the check below decides
        setenv("LOCPATH", folder.Path().c_str(), 1);
        if (LocaleHasDecimalComma(name.c_str())) return name;
        unsetenv("LOCPATH");
    }
#endif
    return {};
}

// Such a locale's name for setlocale, or empty when this machine has none.
inline const std::string& ForeignLocaleName() {
    static const std::string name = FindForeignLocale();
    return name;
}

// LC_ALL set to `name` for the scope's life, then back to "C".
class LocaleScope {
public:
    explicit LocaleScope(const std::string& name) { std::setlocale(LC_ALL, name.c_str()); }
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
};

}  // namespace qv::test
