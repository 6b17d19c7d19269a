// Surroundings of the Qt tests: drawn off screen, and every file the program
// keeps (the window position) in a temp folder instead of the user's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::test {

// A fresh folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/quilvane-qt-XXXXXX";
        if (::mkdtemp(pattern)) FPath = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Off screen, with the config and runtime folders in `scratch`.
inline void UseQuietDesktop(const ScratchFolder& scratch) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", (scratch.Path() + "/config").c_str(), 1);
    const std::string runtime = scratch.Path() + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

inline std::string PositionFileUnder(const std::string& config) { return config + "/Ostrelle/QuilvaneSvc/Position"; }

}  // namespace qv::test
