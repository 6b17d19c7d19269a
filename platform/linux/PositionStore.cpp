#include "platform/PositionStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ReadFile.h"

namespace qv {
namespace {

constexpr const char* kSubFolder = "Ostrelle/QuilvaneSvc";
constexpr const char* kValueName = "Position";

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string ConfigFolder() {
    // Only an absolute XDG_CONFIG_HOME counts; anything else means the default.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

// mkdir -p for the folders below `path`'s last component; the ones made here
// are private to the user, like the rest of a config folder.
bool MakeParentFolders(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string folder = path.substr(0, pos);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

std::string PositionFilePath() {
    const std::string config = ConfigFolder();
    if (config.empty()) return {};
    return config + "/" + kSubFolder + "/" + kValueName;
}

std::optional<std::string> ReadPositionValue() {
    const std::string path = PositionFilePath();
    if (path.empty()) return std::nullopt;
    std::string bytes, error;
    if (!ReadWholeFile(path, bytes, error)) return std::nullopt;
    return bytes;
}

bool WritePositionValue(std::string_view bytes) {
    const std::string path = PositionFilePath();
    if (path.empty() || !MakeParentFolders(path)) return false;
    // Written beside and renamed over, so a crash never leaves half a value.
    const std::string temp = path + ".new" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes);
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace qv
