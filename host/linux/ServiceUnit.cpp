/*
 * Writes and removes the systemd unit file and asks systemd to reload. InstallService checks the
 * executable path, writes the unit text beside its target and renames it, then runs systemctl
 * daemon-reload when the marker folder exists. UninstallService unlinks the file and reloads the
 * same way. Each failure becomes a RegistrationResult message with the system's reason. A reload
 * failure says that the file change has already happened.
 */
#include "host/ServiceUnit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ErrorText.h"
#include "resources/StringTable.h"

extern char** environ;

namespace qv {
namespace {

std::string ServiceLabel() { return std::string("Service \"") + LoadStr(SDisplayName) + "\""; }

std::string UnitPath(const UnitPlaces& places) { return places.unitDir + "/" + SERVICE_UNIT_NAME; }

// Writes beside the target and renames, so systemd never reads half a unit.
bool WriteFileReplacing(const std::string& path, const std::string& text, int& err) {
    // mkostemp replaces the six X's in place, so temp ends up holding the real name for rename and
    // unlink. Staying in the target's folder keeps rename within one filesystem.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // mkostemp creates the file 0600. Setting 0644 lets other users read the unit.
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (!ok) err = errno;
    // A close failure counts too, because a write error may only show at close. An earlier error
    // is kept as it was.
    if (close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    // On any failure the temporary file is removed, and an existing unit is left untouched.
    if (!ok) unlink(temp.c_str());
    return ok;
}

struct Reload {
    bool ok = true;
    std::string text;  // a note on success, the reason on failure
};

Reload ReloadUnits(const UnitPlaces& places) {
    struct stat st {};
    // lstat is used, so a symlink at the marker's place does not count as the folder. Without
    // systemd the reload is skipped and reported as success with a note.
    if (lstat(places.systemdMarker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {true, "systemd is not running on this machine: skipped reloading its units."};

    // An execve-style argument list: program name, argument, then a null terminator.
    std::vector<char*> argv = {const_cast<char*>(places.systemctl.c_str()), const_cast<char*>("daemon-reload"),
                               nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH when the name holds no '/'. It returns the error number instead
    // of setting errno.
    const int rc = posix_spawnp(&pid, places.systemctl.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return {false, "cannot run " + places.systemctl + ": " + SystemErrorText(rc)};
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {false, "cannot wait for " + places.systemctl + ": " + SystemErrorText(errno)};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, "systemd reloaded its units."};
    // For example, exit status 1 gives "systemctl daemon-reload exited with code 1".
    const std::string how = WIFEXITED(status) ? "exited with code " + std::to_string(WEXITSTATUS(status))
                                              : "ended by signal " + std::to_string(WTERMSIG(status));
    return {false, places.systemctl + " daemon-reload " + how};
}

}  // namespace

UnitPlaces DefaultUnitPlaces() {
    UnitPlaces places;
    // An empty QUILVANE_UNIT_DIR is ignored.
    if (const char* dir = std::getenv("QUILVANE_UNIT_DIR"); dir && *dir) places.unitDir = dir;
    return places;
}

std::string QuoteExecPath(const std::string& path) {
    std::string out = "\"";
    // Using unsigned char lets bytes above 0x7f pass through unchanged. Only ASCII control bytes
    // and DEL are escaped: a tab becomes \x09, and /opt/50%/q"v becomes "/opt/50%%/q\"v".
    for (unsigned char c : path) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '%': out += "%%"; break;  // specifier
            case '$': out += "$$"; break;  // variable
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string ServiceUnitText(const std::string& exePath) {
    // Type=notify makes systemd wait for the READY=1 that RunService sends.
    return std::string("# Written by the INSTALL switch of the program below; UNINSTALL removes it.\n"
                       "[Unit]\n"
                       "Description=") +
           LoadStr(SDisplayName) +
           "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           QuoteExecPath(exePath) +
           "\n"
           "Restart=no\n";
}

std::string OwnExecutablePath() {
    std::string buf(4096, '\0');
    // readlink writes no terminating zero and truncates without saying so. A result that fills the
    // whole buffer is therefore treated as unknown.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return {};
    buf.resize(size_t(n));
    return buf;
}

RegistrationResult InstallService(const UnitPlaces& places, const std::string& exePath) {
    const std::string path = UnitPath(places);
    // An empty or relative path cannot serve as ExecStart, so nothing is written.
    if (exePath.empty() || exePath[0] != '/')
        return {false, ServiceLabel() + " could not be installed: the program's own path is unknown", {}};
    int err = 0;
    if (!WriteFileReplacing(path, ServiceUnitText(exePath), err))
        return {false, ServiceLabel() + " could not be installed: cannot write " + path + ": " + SystemErrorText(err),
                {}};
    const Reload reload = ReloadUnits(places);
    if (!reload.ok)
        return {false,
                ServiceLabel() + " was written to " + path + ", but systemd could not reload its units: " + reload.text,
                {}};
    return {true, ServiceLabel() + " installed successfully: " + path, reload.text};
}

RegistrationResult UninstallService(const UnitPlaces& places) {
    const std::string path = UnitPath(places);
    // A unit that is not there fails here, with the system's reason.
    if (unlink(path.c_str()) != 0)
        return {false,
                ServiceLabel() + " could not be uninstalled: cannot remove " + path + ": " + SystemErrorText(errno),
                {}};
    const Reload reload = ReloadUnits(places);
    if (!reload.ok)
        return {false,
                ServiceLabel() + " was removed from " + path + ", but systemd could not reload its units: " +
                    reload.text,
                {}};
    return {true, ServiceLabel() + " uninstalled successfully: removed " + path, reload.text};
}

}  // namespace qv
