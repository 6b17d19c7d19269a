#include "host/windows/InstanceMutex.h"

#include <windows.h>

namespace qv {

MutexOutcome TakeInstanceMutex(const char* name, void** handle) {
    HANDLE h = ::CreateMutexA(nullptr, TRUE, name);
    const DWORD err = ::GetLastError();
    if (handle) *handle = h;
    // Access denied: the mutex exists but belongs to another user's
    // instance (a service, say) in this session.
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) return MutexOutcome::AnotherRunning;
    return h ? MutexOutcome::Acquired : MutexOutcome::Failed;
}

}  // namespace qv
