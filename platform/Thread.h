// Worker threads and the blocking hand-over to the main thread.
//
// Workers run Execute() on their own std::thread. They reach the main thread
// only through Synchronize(), which blocks until the main thread has run the
// call. The main thread, whenever it waits for a worker (WaitFor), keeps
// running queued hand-overs, so a worker blocked in Synchronize never
// deadlocks against it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

class TThread {
public:
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Requests the end and waits for it (running hand-overs when called on
    // the main thread) if the thread still runs. A derived class whose
    // Execute uses its own members calls EndAndWait() in its destructor,
    // since those members are gone by the time this one runs.
    virtual ~TThread();

    // Creates a worker of type T and starts it: Execute never sees a
    // half-built object, since the thread begins after every constructor ran.
    template <class T, class... A>
    static T* Create(A&&... args) {
        T* t = new T(std::forward<A>(args)...);
        t->Start();
        return t;
    }

    // Starts the thread; only once. Create() calls it.
    void Start();

    // Sets the end request and wakes an interruptible sleep.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // The flag itself, for waits that read it afresh (the pause gate).
    const std::atomic<bool>& TerminatedFlag() const { return FTerminated; }

    // Blocks until the thread has ended. On the main thread, queued
    // hand-overs keep running meanwhile.
    void WaitFor();
    bool Finished() const;

    // A worker set to free itself is deleted once Execute has returned. It is
    // never detached: a reaper joins it first. Setting the flag on a worker
    // that has already ended frees it right away.
    void SetFreeOnTerminate(bool value);
    bool FreeOnTerminate() const;

    // Waits for every self-freeing worker still ending (running hand-overs
    // meanwhile when on the main thread), at most `timeoutMs`. True when none
    // is left. Process exit calls it.
    static bool JoinEndingWorkers(int timeoutMs);

protected:
    virtual void Execute() = 0;

    // Terminate() then WaitFor(), unless the thread never started.
    void EndAndWait();

    // Sleeps `ms` milliseconds or until Terminate(); false when ended early
    // by the end request. Negative counts as 0.
    bool SleepFor(int64_t ms);

    // Runs `fn` on the main thread and waits for it; an exception it throws
    // is thrown again here. Runs `fn` directly when already on the main thread.
    void Synchronize(const std::function<void()>& fn);

private:
    void Run();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    mutable std::mutex FMutex;
    std::condition_variable FSleep;
    bool FStarted = false;
    bool FFinished = false;
    bool FFreeOnTerminate = false;
    bool FHandedToReaper = false;
};

}  // namespace qv
