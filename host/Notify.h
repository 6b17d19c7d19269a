// Readiness and stopping notes to the service manager that started us, sent
// over the datagram socket it names in NOTIFY_SOCKET.
#pragma once

#include <string>

namespace qv {

// Sends `state` ("READY=1", "STOPPING=1") to the socket at `socketPath`: a
// file path, or an abstract name written with a leading '@'. False, with
// the reason in `error`, when it cannot be sent.
bool SendNotify(const std::string& socketPath, const std::string& state, std::string* error = nullptr);

// SendNotify to $NOTIFY_SOCKET. False and nothing sent when it is not set:
// nobody asked to be told.
bool NotifyServiceManager(const std::string& state, std::string* error = nullptr);

}  // namespace qv
