// Thread class with the run-time library's semantics: created suspended, started once, a
// terminate flag, waiting for the end, and synchronous calls into the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace rtl {

class TThread {
public:
    // Always created suspended: the body runs only after Start().
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body once; later calls do nothing and give what the first gave. False when the
    // system cannot make the thread (a limit of processes, no memory): StartError says why, and
    // the thread counts as one that has ended, so that nothing ever waits for it.
    bool Start();
    bool Resume() { return Start(); }
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Suspended() const { return !FStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    // Waits until the body has ended; returns at once for a thread that never ran. On the main
    // thread the wait keeps running the queued synchronous calls, so a thread blocked in
    // Synchronize can still finish.
    void WaitFor();
    // Terminate, then wait if the thread was started. Derived destructors call this first, so
    // that the body never runs while the derived members are being destroyed.
    void TerminateAndWait();
    // The exception that left Execute, if any.
    std::exception_ptr FatalException() const { return FFatal; }
    // Why the thread did not start, in one line, such as "не удалось запустить поток: Resource
    // temporarily unavailable"; empty when it started or was not asked to.
    const std::string& StartError() const { return FStartError; }

    static void Sleep(uint32_t ms);

protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits for it; an exception it raises is raised here again.
    // Called on the main thread itself, fn runs at once.
    void Synchronize(const std::function<void()>& fn);

    // Set by a failed Start; a derived class may say more in it, such as what the thread serves.
    std::string FStartError;

private:
    void Run();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::exception_ptr FFatal;
};

// Makes Thread (empty on entry) a new thread that runs Body. 0, or the system's error number when
// no thread can be made (EAGAIN under a limit of processes); Thread then stays empty. Never raises
// for that, where the std::thread constructor would.
int StartThread(std::thread& Thread, std::function<void()> Body);

// The main thread is the one that first touches this library (the program's static
// initialisation); tests and hosts can name it explicitly.
void SetMainThread(std::thread::id id = std::this_thread::get_id());
bool IsMainThread();

// Runs every queued synchronous call; waits up to TimeoutMs for the first one when the queue is
// empty. Main thread only. True when at least one call ran.
bool CheckSynchronize(int TimeoutMs = 0);

// Called (from any thread) whenever a synchronous call is queued, so an event loop can wake up
// and call CheckSynchronize. Pass an empty function to remove the hook.
void SetWakeMainThreadHook(std::function<void()> hook);

// Runs fn on the main thread from any thread and waits for it (the free form of Synchronize).
void SynchronizeCall(const std::function<void()>& fn);

} // namespace rtl
