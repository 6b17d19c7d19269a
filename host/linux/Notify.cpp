/*
 * Builds a Unix-domain datagram address from a path or an '@' abstract name. It sends the state
 * text once from a fresh socket and reports any failure as text through the optional
 * out-parameter.
 */
#include "host/Notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/ErrorText.h"

namespace qv {
namespace {

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

bool SendNotify(const std::string& socketPath, const std::string& state, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const bool abstract = !socketPath.empty() && socketPath[0] == '@';
    if (!abstract && (socketPath.empty() || socketPath[0] != '/'))
        return Fail(error, "unsupported notification socket \"" + socketPath + "\"");
    // A path needs room for its terminating zero; an abstract name has none.
    if (socketPath.size() > sizeof addr.sun_path - (abstract ? 0 : 1))
        return Fail(error, "notification socket name too long");
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    // The kernel reads a leading zero byte as the abstract namespace, so the '@' becomes that
    // byte.
    if (abstract) addr.sun_path[0] = '\0';
    // For example, "/run/n" (6 bytes) gives the offset of sun_path plus 7, while "@n" gives the
    // offset plus 2.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + socketPath.size() + (abstract ? 0 : 1));

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, "socket: " + SystemErrorText(errno));
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    // errno is saved before close, which could overwrite it.
    const int err = errno;
    close(fd);
    if (sent != ssize_t(state.size())) return Fail(error, "cannot notify " + socketPath + ": " + SystemErrorText(err));
    return true;
}

bool NotifyServiceManager(const std::string& state, std::string* error) {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath || !*socketPath) return Fail(error, "NOTIFY_SOCKET is not set");
    return SendNotify(socketPath, state, error);
}

}  // namespace qv
