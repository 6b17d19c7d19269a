/*
 * Tests the TThread worker class and the MainThread hand-over queue. Each thread test builds a
 * Worker whose body is a lambda and starts it with TThread::Create. The test's own thread then
 * waits or deletes the worker, and those waits must run queued Synchronize calls so that a worker
 * blocked in a hand-over can still finish. Self-freeing workers bump the shared gFreed counter
 * when destroyed, which shows that JoinEndingWorkers deleted them. The queue tests post from a
 * second thread and drain the queue with ProcessPending or RunLoop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"
#include "platform/Thread.h"

using namespace std::chrono_literals;
using qv::TThread;
namespace MainThread = qv::MainThread;

namespace {

// Runs a callable as the thread body.
class Worker : public TThread {
public:
    // Only stores the body. The test TerminateBeforeStartSkipsExecute builds a Worker with new and
    // calls Start itself.
    explicit Worker(std::function<void(Worker&)> body) : FBody(std::move(body)) {}
    // Ends the thread while FBody and the rest of the object still exist, so a running body never
    // calls into a destroyed function object.
    ~Worker() override { EndAndWait(); }
    using TThread::SleepFor;
    using TThread::Synchronize;

protected:
    // Passes the worker itself so the body can reach SleepFor and Synchronize, which the
    // using-declarations make public on Worker.
    void Execute() override { FBody(*this); }

private:
    std::function<void(Worker&)> FBody;
};

// Counts destructions of self-freeing workers.
std::atomic<int> gFreed{0};
class Counted : public Worker {
public:
    using Worker::Worker;
    // Runs before ~Worker and its EndAndWait. When the worker frees itself, the count rises
    // whenever the deletion happens, not when the test chooses.
    ~Counted() override { gFreed.fetch_add(1); }
};

}  // namespace

// after is copied from ranOnMain only once Synchronize has returned. If after is true, the worker
// stayed blocked until the main-thread call had finished.
TEST(Thread, SynchronizeRunsOnMainThreadAndBlocksTheWorker) {
    std::atomic<bool> ranOnMain{false}, after{false};
    Worker* w = TThread::Create<Worker>([&](Worker& self) {
        self.Synchronize([&] { ranOnMain = MainThread::IsCurrent(); });
        after = ranOnMain.load();
    });
    w->WaitFor();  // main thread: runs the hand-over while waiting
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(after);
    delete w;
}

// The callable throws on the main thread. The worker's own catch seeing "from main" shows that
// Synchronize rethrows the exception in the calling worker.
TEST(Thread, SynchronizeCarriesTheExceptionBack) {
    std::string caught;
    Worker* w = TThread::Create<Worker>([&](Worker& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("from main"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    w->WaitFor();
    EXPECT_EQ(caught, "from main");
    delete w;
}

TEST(Thread, TerminateCutsTheSleepShort) {
    // Starts true so that the check can only pass if the body overwrote it with SleepFor's result
    // after a shortened sleep.
    std::atomic<bool> sleptFully{true};
    Worker* w = TThread::Create<Worker>([&](Worker& self) { sleptFully = self.SleepFor(60'000); });
    // Gives the worker time to enter its 60 000 sleep, so the end request exercises the wake-up
    // path rather than the skip-before-start path.
    std::this_thread::sleep_for(20ms);
    const auto t0 = std::chrono::steady_clock::now();
    w->Terminate();
    w->WaitFor();
    EXPECT_FALSE(sleptFully);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // far below the minute
    EXPECT_TRUE(w->Terminated());
    delete w;
}

TEST(Thread, DestructorEndsARunningWorkerBlockedInAHandOver) {
    // The worker loops on hand-overs; the destructor's wait must serve them.
    std::atomic<int> handOvers{0};
    Worker* w = TThread::Create<Worker>([&](Worker& self) {
        while (!self.Terminated()) self.Synchronize([&] { ++handOvers; });
    });
    // Each increment runs on the main thread, so WaitUntil must serve hand-overs while it polls;
    // otherwise the count could not pass 3 before the limit.
    MainThread::WaitUntil([&] { return handOvers > 3; }, 10'000);
    delete w;  // would hang if the wait did not run hand-overs
    EXPECT_GT(handOvers.load(), 3);
}

// Covers two cases. The flag is set on a worker that has already ended, and on a worker still
// sleeping that is asked to end first. The test deletes neither, so a gFreed of 2 means both were
// deleted for it.
TEST(Thread, FreeOnTerminateWorkersAreJoinedAndDeleted) {
    gFreed = 0;
    Counted* running = TThread::Create<Counted>([](Worker& self) { self.SleepFor(60'000); });
    Counted* ended = TThread::Create<Counted>([](Worker&) {});
    ended->WaitFor();
    // Set on a worker that has already ended: freed right away.
    ended->SetFreeOnTerminate(true);
    // The end request comes before the flag, so the sleep is cut short and JoinEndingWorkers has a
    // worker that is actually ending.
    running->Terminate();
    running->SetFreeOnTerminate(true);
    EXPECT_TRUE(TThread::JoinEndingWorkers(10'000));
    EXPECT_EQ(gFreed.load(), 2);
}

TEST(Thread, JoinEndingWorkersServesHandOversOfEndingWorkers) {
    gFreed = 0;
    std::atomic<bool> served{false}, started{false};
    Counted* w = TThread::Create<Counted>([&](Worker& self) {
        started = true;
        self.SleepFor(60'000);
        self.Synchronize([&] { served = true; });  // after the end request
    });
    // An end request before the body starts would skip it altogether.
    while (!started) std::this_thread::yield();
    // The end request cuts the minute-long sleep. The body then calls Synchronize, and that call
    // can only complete if JoinEndingWorkers serves hand-overs on this thread while it joins.
    w->Terminate();
    w->SetFreeOnTerminate(true);
    EXPECT_TRUE(TThread::JoinEndingWorkers(10'000));
    EXPECT_TRUE(served);
    EXPECT_EQ(gFreed.load(), 1);
}

// The end request comes before Start. The thread still runs and WaitFor returns, but Execute is
// skipped, so ran stays false.
TEST(Thread, TerminateBeforeStartSkipsExecute) {
    std::atomic<bool> ran{false};
    auto* w = new Worker([&](Worker&) { ran = true; });
    w->Terminate();
    w->Start();
    w->WaitFor();
    EXPECT_FALSE(ran);
    delete w;
}

TEST(MainThreadQueue, PostRunsInOrderAndWakeHookFires) {
    std::atomic<int> wakes{0};
    // The hook runs once per Post. The poster thread is joined before draining, so all five posts
    // exist first: five wakes, and the callables then run in the order 0 to 4.
    MainThread::SetWakeHook([&] { ++wakes; });
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) MainThread::Post([&order, i] { order.push_back(i); });
    });
    poster.join();
    // Cleared before the test ends, so no later post calls into a lambda that captures this test's
    // local wakes.
    MainThread::SetWakeHook({});
    MainThread::ProcessPending();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(wakes.load(), 5);
}

TEST(MainThreadQueue, RunLoopEndsOnQuitFromAnotherThread) {
    // Clears any quit left by another test, which would otherwise make RunLoop return at once. The
    // call at the end does the same for later tests.
    MainThread::ResetQuit();
    std::atomic<bool> handled{false};
    std::thread other([&] {
        MainThread::Post([&] { handled = true; });
        MainThread::Quit();
    });
    MainThread::RunLoop();
    other.join();
    // Runs anything still queued, so handled does not depend on whether RunLoop reached the post
    // before it saw Quit.
    MainThread::ProcessPending();
    EXPECT_TRUE(handled);
    MainThread::ResetQuit();
}
