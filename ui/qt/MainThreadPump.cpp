#include "ui/qt/MainThreadPump.h"

#include <QMetaObject>
#include <QObject>

#include "platform/MainThread.h"

namespace qv {
namespace {

// The target of the queued calls. It lives as long as the process, so a
// worker that fetched the hook just before it was removed still posts to a
// live object; it belongs to the main thread, where it is first asked for.
QObject* Target() {
    static QObject* target = new QObject;
    return target;
}

void QueueDrain() {
    QMetaObject::invokeMethod(Target(), [] { MainThread::ProcessPending(); }, Qt::QueuedConnection);
}

}  // namespace

MainThreadPump::MainThreadPump() {
    Target();
    MainThread::SetWakeHook(QueueDrain);
    QueueDrain();
}

MainThreadPump::~MainThreadPump() { MainThread::SetWakeHook({}); }

}  // namespace qv
