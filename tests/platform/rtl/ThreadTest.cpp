/*
 * Tests the thread class: it is created suspended, starts only once and stops on Terminate. Calls
 * queued by Synchronize run when the main thread drains them through CheckSynchronize. An
 * exception is carried back to the caller or kept, and a thread the system refuses to make counts
 * as a failed start. Counter loops until terminated, counting passes and, if asked, making one
 * Synchronize call each pass. WaitUntil polls a condition while draining pending calls, so a
 * worker blocked in Synchronize can go on.
 */
#include "TaskLimit.h"

#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

class Counter : public rtl::TThread {
public:
    // Waits for Execute to stop before the counters it updates are destroyed.
    ~Counter() override { TerminateAndWait(); }
    std::atomic<int> passes{0};
    std::atomic<int> syncCalls{0};
    bool syncEachPass = false;

protected:
    void Execute() override {
        while (!Terminated()) {
            ++passes;
            if (syncEachPass)
                Synchronize([this] { ++syncCalls; });
            Sleep(1);
        }
    }
};

template <class Pred> bool WaitUntil(Pred p, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Serving pending calls here is what lets a worker blocked in Synchronize finish.
        rtl::CheckSynchronize(5);
    }
    return true;
}

TEST(TThread, CreatedSuspendedAndNeverStartedRunsNoBody) {
    // Counter is never started, so it stays suspended and its body never runs.
    auto t = std::make_unique<Counter>();
    EXPECT_TRUE(t->Suspended());
    rtl::TThread::Sleep(20);
    EXPECT_EQ(t->passes, 0);
    t.reset(); // ends without running the body
}

TEST(TThread, StartsOnceAndStopsOnTerminate) {
    Counter t;
    t.Start();
    // The second Start is ignored.
    t.Start();
    EXPECT_FALSE(t.Suspended());
    ASSERT_TRUE(WaitUntil([&] { return t.passes > 3; }));
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    // No pass may be counted once the thread has finished.
    int after = t.passes;
    rtl::TThread::Sleep(10);
    EXPECT_EQ(t.passes, after);
}

TEST(TThread, SynchronizeRunsOnMainThreadWhenDrained) {
    Counter t;
    t.syncEachPass = true;
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return t.syncCalls >= 3; }));
    // Waiting on the main thread keeps serving the thread's pending call: no deadlock.
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(TThread, SynchronizeReRaisesInCallingThreadAndWakeHookFires) {
    std::atomic<int> wakes{0};
    // The hook fires when a worker queues a call for the main thread, so at least once here.
    rtl::SetWakeMainThreadHook([&] { ++wakes; });
    struct Raiser : rtl::TThread {
        std::atomic<bool> caught{false};
        ~Raiser() override { TerminateAndWait(); }
        void Execute() override {
            try {
                // The exception thrown while the main thread runs the call inside WaitUntil is
                // thrown again here, in the worker.
                Synchronize([] { throw std::runtime_error("boom"); });
            } catch (const std::runtime_error&) {
                caught = true;
            }
        }
    } r;
    r.Start();
    ASSERT_TRUE(WaitUntil([&] { return r.Finished(); }));
    EXPECT_TRUE(r.caught);
    EXPECT_GE(wakes, 1);
    // The hook captures the local wakes by reference, so it is cleared before wakes goes away.
    rtl::SetWakeMainThreadHook({});
}

TEST(TThread, ExceptionLeavingBodyIsKept) {
    struct Failing : rtl::TThread {
        ~Failing() override { TerminateAndWait(); }
        void Execute() override { throw std::runtime_error("x"); }
    } f;
    f.Start();
    f.WaitFor();
    // The exception that left Execute is kept and is readable after WaitFor.
    EXPECT_TRUE(f.FatalException() != nullptr);
}

// A thread that the system will not make (a limit of processes) is a failed start with the
// system's reason, and counts as one that has ended: neither WaitFor nor the destructor waits.
TEST(TThread, AThreadTheSystemWillNotMakeFailsWithItsReasonAndIsNeverWaitedFor) {
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    // Under a task limit of 1, both Start calls must fail, StartError must hold the system's
    // reason, and the thread must count as finished. That way WaitFor and the destructor return
    // without waiting.
    const auto Start = [] {
        std::string Report;
        {
            Counter t;
            for (int Call = 0; Call < 2; ++Call)
                if (t.Start())
                    Report += "started; ";
            if (t.StartError() != "не удалось запустить поток: Resource temporarily unavailable")
                Report += "reason: " + t.StartError() + "; ";
            if (!t.Finished())
                Report += "not finished; ";
            t.WaitFor();
        }
        return Report;
    };
    EXPECT_EQ(test_files::RunWithTaskLimit(1, Start), "");
}

// Called from the main thread, the call runs at once instead of being queued.
TEST(TThread, SynchronizeOnMainThreadRunsAtOnce) {
    int ran = 0;
    rtl::SynchronizeCall([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(rtl::IsMainThread());
}

} // namespace
