/*
 * Keeps one process-wide queue of functions that any thread can post for the main thread to run.
 * Post appends under the mutex, bumps the epoch, wakes waiters and then calls the wake hook.
 * ProcessPending drains the queue one item at a time. WaitUntil alternates draining with checking
 * its condition and sleeps until the epoch moves or work arrives. RunLoop is simply WaitUntil on
 * the quit flag.
 */
#include "platform/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv::MainThread {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::function<void()> wakeHook;
    // Lets WaitUntil see a Notify or Quit that came between its drain and its wait, even when the
    // queue is empty again.
    unsigned long long epoch = 0;  // bumped on every post or notify
    bool quit = false;
    std::thread::id mainId = std::this_thread::get_id();
};

State& S() {
    static State* s = new State;  // outlives static destruction of callers
    return *s;
}

}  // namespace

void Adopt() {
    std::lock_guard lk(S().mutex);
    S().mainId = std::this_thread::get_id();
}

bool IsCurrent() {
    std::lock_guard lk(S().mutex);
    return S().mainId == std::this_thread::get_id();
}

void Post(std::function<void()> fn) {
    std::function<void()> hook;
    {
        std::lock_guard lk(S().mutex);
        S().queue.push_back(std::move(fn));
        ++S().epoch;
        // Copied under the lock and called after it is released, so a hook that posts again does
        // not block on the mutex.
        hook = S().wakeHook;
    }
    S().cv.notify_all();
    if (hook) hook();
}

bool ProcessPending() {
    bool ran = false;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lk(S().mutex);
            if (S().queue.empty()) return ran;
            fn = std::move(S().queue.front());
            S().queue.pop_front();
        }
        // Runs with the lock released, so fn may post more work; this same loop picks that work
        // up.
        fn();
        ran = true;
    }
}

void SetWakeHook(std::function<void()> hook) {
    std::lock_guard lk(S().mutex);
    S().wakeHook = std::move(hook);
}

void Notify() {
    {
        std::lock_guard lk(S().mutex);
        ++S().epoch;
    }
    S().cv.notify_all();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        unsigned long long seen;
        {
            std::lock_guard lk(S().mutex);
            // Read before the drain: anything posted or notified after this point makes the wait
            // below return at once.
            seen = S().epoch;
        }
        ProcessPending();
        if (done()) return true;
        std::unique_lock lk(S().mutex);
        auto changed = [&] { return S().epoch != seen || !S().queue.empty(); };
        if (timeoutMs < 0) {
            S().cv.wait(lk, changed);
        } else if (!S().cv.wait_until(lk, deadline, changed)) {
            // On timeout the queue is drained once more, and done() alone decides the result.
            lk.unlock();
            ProcessPending();
            return done();
        }
    }
}

void RunLoop() {
    WaitUntil([] {
        std::lock_guard lk(S().mutex);
        return S().quit;
    });
}

void Quit() {
    {
        std::lock_guard lk(S().mutex);
        S().quit = true;
        ++S().epoch;
    }
    S().cv.notify_all();
}

void ResetQuit() {
    std::lock_guard lk(S().mutex);
    S().quit = false;
}

}  // namespace qv::MainThread

namespace {
// Static initialisation runs on the process's first thread: that thread is
// the main thread unless Adopt() says otherwise.
[[maybe_unused]] const bool kMainThreadKnown = (qv::MainThread::IsCurrent(), true);
}  // namespace
