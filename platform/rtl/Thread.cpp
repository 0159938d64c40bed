/*
 * Implements the thread class and a process-wide queue of calls that other threads hand to the
 * main thread. SynchronizeCall queues an item, calls the wake hook, then blocks until the main
 * thread marks the item done and raises its exception again. The main thread runs queued items in
 * CheckSynchronize or while waiting in WaitFor. One mutex and condition variable guard the queue,
 * the main thread's id, the hook and each thread's finish signal.
 */
#include "rtl/Thread.h"

#include "rtl/SysUtils.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

namespace rtl {
namespace {

// Shared between the queuing thread and the runner; done is written and read only under the
// queue's mutex.
struct SyncItem {
    std::function<void()> fn;
    bool done = false;
    std::exception_ptr error;
};

struct SyncQueue {
    std::mutex m;
    std::condition_variable cv; // queue changed, an item finished, or a thread ended
    std::deque<std::shared_ptr<SyncItem>> items;
    std::function<void()> wake;
    std::thread::id main = std::this_thread::get_id();
};

SyncQueue& Queue() {
    static SyncQueue q;
    return q;
}

// Touch the queue during static initialisation, which runs on the main thread.
const bool kQueueReady = (Queue(), true);

// Runs what is queued now; the lock is held on entry and exit, released while a call runs.
bool RunQueued(std::unique_lock<std::mutex>& lock) {
    SyncQueue& q = Queue();
    bool ran = false;
    while (!q.items.empty()) {
        auto item = q.items.front();
        q.items.pop_front();
        // The lock is dropped while fn runs, so fn and other threads can queue calls without
        // deadlock.
        lock.unlock();
        try {
            item->fn();
        } catch (...) {
            item->error = std::current_exception();
        }
        lock.lock();
        // Set after relocking, so a waiter testing done under the mutex cannot miss the notify
        // below.
        item->done = true;
        ran = true;
        q.cv.notify_all();
    }
    return ran;
}

} // namespace

void SetMainThread(std::thread::id id) {
    std::lock_guard<std::mutex> g(Queue().m);
    Queue().main = id;
}

bool IsMainThread() {
    std::lock_guard<std::mutex> g(Queue().m);
    return Queue().main == std::this_thread::get_id();
}

bool CheckSynchronize(int TimeoutMs) {
    SyncQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.m);
    if (q.items.empty() && TimeoutMs > 0)
        q.cv.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return !q.items.empty(); });
    return RunQueued(lock);
}

void SetWakeMainThreadHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(Queue().m);
    Queue().wake = std::move(hook);
}

void SynchronizeCall(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    SyncQueue& q = Queue();
    auto item = std::make_shared<SyncItem>();
    item->fn = fn;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(q.m);
        q.items.push_back(item);
        // The hook is copied under the lock but called after it is released, so the hook may
        // itself take the queue's mutex.
        wake = q.wake;
        q.cv.notify_all();
    }
    if (wake)
        wake();
    std::unique_lock<std::mutex> lock(q.m);
    // The shared_ptr keeps the item alive after the runner pops it, until done is seen here.
    q.cv.wait(lock, [&] { return item->done; });
    if (item->error)
        std::rethrow_exception(item->error);
}

TThread::TThread() = default;

TThread::~TThread() {
    TerminateAndWait();
    if (FThread.joinable())
        FThread.join();
}

int StartThread(std::thread& Thread, std::function<void()> Body) {
    try {
        Thread = std::thread(std::move(Body));
        return 0;
    } catch (const std::system_error& Error) {
        return Error.code().value();
    }
}

bool TThread::Start() {
    bool expected = false;
    if (!FStarted.compare_exchange_strong(expected, true))
        return FStartError.empty();
    const int Error = StartThread(FThread, [this] { Run(); });
    if (Error == 0)
        return true;
    FStartError = "не удалось запустить поток: " + SysErrorMessage(Error);
    // Marked finished so a waiter on the main thread leaves its loop at once; FThread is not
    // joinable then.
    FFinished.store(true);
    return false;
}

void TThread::Run() {
    try {
        if (!Terminated())
            Execute();
    } catch (...) {
        FFatal = std::current_exception();
    }
    SyncQueue& q = Queue();
    // Finishing under the mutex means WaitFor's predicate cannot test the flag between its check
    // and its wait and so miss the notify.
    std::lock_guard<std::mutex> g(q.m);
    FFinished.store(true);
    q.cv.notify_all();
}

void TThread::WaitFor() {
    if (!FStarted.load())
        return;
    // Joining itself would raise std::system_error.
    if (FThread.get_id() == std::this_thread::get_id())
        return; // a thread cannot wait for itself
    if (IsMainThread()) {
        SyncQueue& q = Queue();
        std::unique_lock<std::mutex> lock(q.m);
        for (;;) {
            RunQueued(lock);
            if (FFinished.load())
                break;
            // Wakes on the end of the thread or on a newly queued call, which the next turn runs.
            q.cv.wait(lock, [&] { return FFinished.load() || !q.items.empty(); });
        }
    }
    if (FThread.joinable())
        FThread.join();
}

void TThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

void TThread::Synchronize(const std::function<void()>& fn) {
    SynchronizeCall(fn);
}

void TThread::Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace rtl
