/*
 * Runs TThread, a worker whose virtual Execute runs once on a std::thread made by Start. Terminate
 * sets a flag that SleepFor and the body watch through FSleep. WaitFor waits for FFinished and
 * then joins; on the main thread it drains the hand-over queue while waiting, so a worker blocked
 * in Synchronize is still served. A thread set to free itself is registered with the Reaper and,
 * once finished, handed over together with its std::thread; the reaper's own thread joins and
 * deletes it, and JoinEndingWorkers waits until no registered thread is left.
 */
#include "platform/Thread.h"

#include <chrono>
#include <deque>
#include <unordered_set>

#include "platform/MainThread.h"

namespace qv {
namespace {

// Joins and deletes self-freeing workers once their Execute has returned.
// Workers are never detached, so process exit can account for every one.
class Reaper {
public:
    static Reaper& Instance() {
        static Reaper* r = new Reaper;  // lives to process exit
        return *r;
    }

    void Register(TThread* t) {
        std::lock_guard lk(FMutex);
        FEnding.insert(t);
    }

    void Hand(TThread* t, std::thread&& th) {
        std::lock_guard lk(FMutex);
        FDone.push_back({t, std::move(th)});
        // The reaper thread is made on the first hand-over and then loops for the rest of the
        // process.
        if (!FWorker.joinable()) FWorker = std::thread([this] { Loop(); });
        FCv.notify_all();
    }

    // Tests registered threads rather than queued ones, so a self-freeing thread that is still
    // running keeps this false.
    bool Empty() {
        std::lock_guard lk(FMutex);
        return FEnding.empty();
    }

private:
    struct Item {
        TThread* thread;
        std::thread handle;
    };

    void Loop() {
        for (;;) {
            Item item;
            {
                std::unique_lock lk(FMutex);
                FCv.wait(lk, [&] { return !FDone.empty(); });
                item = std::move(FDone.front());
                FDone.pop_front();
            }
            // Joined before delete because the worker hands itself over from inside Run, while its
            // thread is still running.
            if (item.handle.joinable()) item.handle.join();
            delete item.thread;
            {
                std::lock_guard lk(FMutex);
                FEnding.erase(item.thread);
            }
            // Lets a main thread waiting in JoinEndingWorkers check Empty again.
            MainThread::Notify();
        }
    }

    std::mutex FMutex;
    std::condition_variable FCv;
    std::deque<Item> FDone;
    std::unordered_set<TThread*> FEnding;
    std::thread FWorker;
};

}  // namespace

TThread::TThread() = default;

TThread::~TThread() { EndAndWait(); }

void TThread::EndAndWait() {
    {
        std::lock_guard lk(FMutex);
        // Nothing to end when the thread was never started, or when its handle was already joined
        // or given to the reaper.
        if (!FStarted || !FThread.joinable()) return;
    }
    Terminate();
    WaitFor();
}

void TThread::Start() {
    std::lock_guard lk(FMutex);
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            // A failure inside the body ends the thread quietly.
        }
    }
    bool reap = false;
    std::thread self;
    {
        std::lock_guard lk(FMutex);
        FFinished = true;
        // FHandedToReaper keeps a thread from being handed over twice, here and in
        // SetFreeOnTerminate.
        if (FFreeOnTerminate && !FHandedToReaper) {
            FHandedToReaper = true;
            reap = true;
            self = std::move(FThread);
        }
    }
    FSleep.notify_all();
    MainThread::Notify();
    // After the hand the reaper may delete this object at any moment.
    if (reap) Reaper::Instance().Hand(this, std::move(self));
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    { std::lock_guard lk(FMutex); }
    FSleep.notify_all();
}

bool TThread::Finished() const {
    std::lock_guard lk(FMutex);
    return FFinished;
}

void TThread::WaitFor() {
    {
        std::lock_guard lk(FMutex);
        if (!FStarted) return;
    }
    if (MainThread::IsCurrent()) {
        MainThread::WaitUntil([this] { return Finished(); });
    } else {
        std::unique_lock lk(FMutex);
        FSleep.wait(lk, [this] { return FFinished; });
    }
    std::lock_guard lk(FMutex);
    // Not joined when the thread waits on itself, or when its handle has gone to the reaper.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::SetFreeOnTerminate(bool value) {
    std::thread self;
    bool reap = false;
    {
        std::lock_guard lk(FMutex);
        if (FFreeOnTerminate == value || FHandedToReaper) return;
        FFreeOnTerminate = value;
        if (!value) return;
        Reaper::Instance().Register(this);
        // A finished or never-started thread has no Run left to hand it over, so this call does it
        // instead.
        if (FFinished || !FStarted) {
            FHandedToReaper = true;
            reap = true;
            self = std::move(FThread);
        }
    }
    if (reap) Reaper::Instance().Hand(this, std::move(self));
}

bool TThread::FreeOnTerminate() const {
    std::lock_guard lk(FMutex);
    return FFreeOnTerminate;
}

bool TThread::JoinEndingWorkers(int timeoutMs) {
    if (MainThread::IsCurrent())
        return MainThread::WaitUntil([] { return Reaper::Instance().Empty(); }, timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Reaper::Instance().Empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool TThread::SleepFor(int64_t ms) {
    if (ms < 0) ms = 0;
    std::unique_lock lk(FMutex);
    // A zero wait only yields, then reports whether the thread may go on.
    if (ms == 0) {
        lk.unlock();
        std::this_thread::yield();
        return !Terminated();
    }
    FSleep.wait_for(lk, std::chrono::milliseconds(ms), [this] { return Terminated(); });
    return !Terminated();
}

void TThread::Synchronize(const std::function<void()>& fn) {
    if (MainThread::IsCurrent()) {
        fn();
        return;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    // The posted task shares ownership of Call; fn is captured by reference, which holds because
    // this call waits until the task has run.
    MainThread::Post([call, &fn] {
        try {
            fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lk(call->m);
            call->done = true;
        }
        call->cv.notify_all();
    });
    std::unique_lock lk(call->m);
    call->cv.wait(lk, [&] { return call->done; });
    if (call->error) std::rethrow_exception(call->error);
}

}  // namespace qv
