// The main thread's queue of hand-overs.
//
// One queue serves every run mode: the Qt front-end drains it from its event
// loop (through the wake hook), the Win32 front-end from a posted window
// message, and the headless loop from RunLoop(). Core behaviour is therefore
// the same whatever front-end runs.
#pragma once

#include <functional>

namespace qv::MainThread {

// Makes the calling thread the main thread. Call once, before any worker.
void Adopt();
bool IsCurrent();

// Queues `fn` for the main thread and wakes it. Any thread.
void Post(std::function<void()> fn);

// Runs every hand-over queued so far; main thread only. True if any ran.
bool ProcessPending();

// Called (from the posting thread) after each Post, so that a front-end's
// own event loop learns there is work. Empty to clear.
void SetWakeHook(std::function<void()> hook);

// Wakes anyone blocked in WaitUntil so that it re-reads its condition.
void Notify();

// Main thread: runs hand-overs until `done()` holds, or `timeoutMs` passed
// (negative: no limit). Returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = -1);

// Headless main loop: runs hand-overs until Quit(). Returns at once if
// Quit() was called before.
void RunLoop();
// Ends RunLoop; any thread, also a signal-watching one.
void Quit();
// Clears a previous Quit so RunLoop can run again (tests).
void ResetQuit();

}  // namespace qv::MainThread
