/*
 * Tests RBlockControl, a record of one weight slot per device. SetCount sizes it, Publish and
 * Modify write slots by index, Read and ReadAll copy them out, and UpdateAggregates folds them
 * into ConnectStatus, ErrMsgStatus, MotionStatus and MassaStatus. A table of slot sets is traced
 * into the aggregates each should give, and further cases check resizing, Reset, indexes out of
 * range, and that Modify keeps the fields it leaves alone. Two threaded cases line writers and a
 * reader up at a start gate, then check that no read sees a slot from two frames and that no
 * concurrent Modify loses an increment.
 */
#include "core/BlockControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// The four aggregate fields that RBlockControl should show after UpdateAggregates.
struct TAggregates {
    bool Connect, ErrMsg, Motion;
    double Massa;
};

void ExpectAggregates(const RBlockControl& R, const TAggregates& A) {
    EXPECT_EQ(R.ConnectStatus, A.Connect);
    EXPECT_EQ(R.ErrMsgStatus, A.ErrMsg);
    EXPECT_EQ(R.MotionStatus, A.Motion);
    EXPECT_DOUBLE_EQ(R.MassaStatus, A.Massa);
}

TEST(BlockControl, HardwareTypeCodes) {
    EXPECT_EQ(htBU4263Mx, 0);
    EXPECT_EQ(htCasTcp, 7);
    EXPECT_EQ(htDeltaTcp, 8);
    EXPECT_EQ(htTenzoMCom, 10);
    // Codes from -2 to 12 reach past both ends of the table; only codes of 0 or more, other than 8
    // (htDeltaTcp), are expected to have a weight slot.
    for (THardwareType Code = -2; Code <= 12; ++Code) {
        EXPECT_EQ(HasWeightSlot(Code), Code >= 0 && Code != 8) << Code;
    }
}

TEST(BlockControl, FoldsOfEmptyAndMixedArrays) {
    // The empty folds are expected to give true for AllTrue and false for AnyTrue; SumMassa of
    // 1.5, -0.25 and 2.0 gives exactly 3.25.
    EXPECT_TRUE(AllTrue({}));
    EXPECT_FALSE(AnyTrue({}));
    EXPECT_EQ(SumMassa({}), 0.0);
    EXPECT_FALSE(AllTrue({true, false, true}));
    EXPECT_TRUE(AnyTrue({false, false, true}));
    EXPECT_EQ(SumMassa({1.5, -0.25, 2.0}), 3.25);
}

TEST(BlockControl, AggregatesOverSlots) {
    struct {
        const char* Name;
        std::vector<TWeightSlot> Slots;
        TAggregates Expected;
    } const Cases[] = {
        // Relay modules only: every device connected, and no reading to trust.
        {"no slot", {}, {true, true, false, 0.0}},
        {"all connected and stable",
         {{10.0, true, false, false}, {2.5, true, false, false}},
         {true, false, false, 12.5}},
        {"one of two in motion",
         {{1.0, true, false, true}, {2.0, true, false, false}},
         {true, false, true, 3.0}},
        // One device in error marks the total; its last weight still counts.
        {"one of two in error",
         {{1.0, true, true, false}, {2.0, true, false, false}},
         {true, true, false, 3.0}},
        {"the last of three in error",
         {{1.0, true, false, false}, {2.0, true, false, false}, {4.0, true, true, false}},
         {true, true, false, 7.0}},
        {"all in error",
         {{1.0, true, true, false}, {2.0, true, true, false}},
         {true, true, false, 3.0}},
        {"one not connected",
         {{0.0, false, false, false}, {2.0, true, false, false}},
         {false, false, false, 2.0}},
    };
    // Each case sizes the record to its slots, publishes each slot at its own index, then
    // aggregates. For "one not connected", one false Connect makes the total false, and Massa is
    // 0.0 + 2.0 = 2.0.
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        RBlockControl R;
        R.SetCount(static_cast<int32_t>(c.Slots.size()));
        for (size_t i = 0; i < c.Slots.size(); ++i) {
            ASSERT_TRUE(R.Publish(static_cast<int32_t>(i), c.Slots[i]));
        }
        R.UpdateAggregates();
        ExpectAggregates(R, c.Expected);
    }
}

TEST(BlockControl, SlotWithoutWriterKeepsConnectStatusFalse) {
    // An entry of an unknown code keeps a cleared slot next to a working device.
    RBlockControl R;
    // Only slot 0 is written, so slot 1 keeps its cleared Connect of false, and the total is false
    // even though the 4.0 still counts.
    R.SetCount(2);
    R.Publish(0, {4.0, true, false, false});
    R.UpdateAggregates();
    ExpectAggregates(R, {false, false, false, 4.0});
}

TEST(BlockControl, SizingClearsEverySlotAndDropsOldOnes) {
    RBlockControl R;
    R.SetCount(3);
    for (int32_t i = 0; i < 3; ++i) {
        R.Publish(i, {1.0 + i, true, true, true});
    }
    // Shrinking from three slots to one also clears slot 0, which is why Read(0) gives the default
    // slot, and index 1 can no longer be written.
    R.SetCount(1);
    EXPECT_EQ(R.Count(), 1);
    ASSERT_EQ(R.ReadAll().size(), 1u);
    EXPECT_EQ(R.Read(0), TWeightSlot{});
    EXPECT_FALSE(R.Publish(1, {9.0, true, false, false}));

    // Three devices to none: nothing of the old weights is aggregated again.
    R.SetCount(3);
    R.Publish(2, {7.0, true, false, true});
    R.SetCount(0);
    EXPECT_EQ(R.Count(), 0);
    EXPECT_TRUE(R.ReadAll().empty());
    R.UpdateAggregates();
    // With no slots left, the aggregates match the "no slot" case, and the 7.0 written before is
    // gone.
    ExpectAggregates(R, {true, true, false, 0.0});

    // A negative count leaves the record with no slots.
    R.SetCount(-5);
    EXPECT_EQ(R.Count(), 0);
    EXPECT_TRUE(R.ReadAll().empty());
}

TEST(BlockControl, ResetClearsCountAndAggregatesOnly) {
    RBlockControl R;
    R.SetCount(2);
    R.Publish(1, {3.0, true, false, false});
    R.Publish(0, {1.0, true, false, true});
    R.UpdateAggregates();
    // Reset drops the count and the aggregates, yet Read(1) still returns the slot published
    // before.
    R.Reset();
    EXPECT_EQ(R.Count(), 0);
    ExpectAggregates(R, {false, false, false, 0.0});
    EXPECT_EQ(R.Read(1), (TWeightSlot{3.0, true, false, false}));
}

TEST(BlockControl, IndexOutsideTheSlotsIsIgnored) {
    RBlockControl R;
    R.SetCount(2);
    const TWeightSlot Full{5.0, true, true, true};
    // The extremes of int32_t are included. Each call must return false, Modify must not run its
    // function, and Read must give a default slot.
    for (int32_t Index : {-1, 2, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(R.Publish(Index, Full)) << Index;
        bool Called = false;
        EXPECT_FALSE(R.Modify(Index, [&](TWeightSlot&) { Called = true; })) << Index;
        EXPECT_FALSE(Called);
        EXPECT_EQ(R.Read(Index), TWeightSlot{}) << Index;
    }
    EXPECT_EQ(R.Read(0), TWeightSlot{});
    EXPECT_EQ(R.Read(1), TWeightSlot{});
}

TEST(BlockControl, ModifyKeepsTheValuesItDoesNotChange) {
    RBlockControl R;
    R.SetCount(1);
    R.Publish(0, {12.5, true, false, true});
    // A frame that fails to convert: connected, in error, the previous weight stays.
    ASSERT_TRUE(R.Modify(0, [](TWeightSlot& S) {
        S.Connect = true;
        S.ErrMsg = true;
    }));
    EXPECT_EQ(R.Read(0), (TWeightSlot{12.5, true, true, true}));
}

// Holds every thread until all have arrived, so that writers and readers really overlap.
class TStartGate {
public:
    // FWaiting counts the parties that have not yet arrived. Each party decrements it, then yields
    // until it reaches zero, so the gate opens only once.
    explicit TStartGate(int Parties) : FWaiting(Parties) {}
    void ArriveAndWait() {
        FWaiting.fetch_sub(1);
        while (FWaiting.load() > 0) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<int> FWaiting;
};

// Every value of a slot derives from one frame number k, so a slot that mixes two frames, or a
// torn weight, does not decode.
TWeightSlot FrameSlot(int64_t k) {
    // The flags are bits 0 to 2 of k, and the weight is k times 1.0000001. For example, k = 6
    // gives 6.0000006 with Connect false, ErrMsg true and Motion true.
    return {static_cast<double>(k) * 1.0000001, (k & 1) != 0, (k & 2) != 0, (k & 4) != 0};
}

bool DecodesAs(const TWeightSlot& S, int64_t& k) {
    // The weight is rounded back to k, and the whole slot is then compared with FrameSlot(k), so
    // flags from one frame beside a weight from another fail.
    k = std::llround(S.Massa / 1.0000001);
    return S == FrameSlot(k);
}

TEST(BlockControl, ReadersNeverSeeAMixedSlot) {
    constexpr int32_t Writers = 3;
    constexpr int64_t Frames = 200000;
    RBlockControl R;
    R.SetCount(Writers);

    TStartGate Gate(Writers + 1);
    std::atomic<int> Running{Writers};
    std::vector<std::thread> Threads;
    for (int32_t w = 0; w < Writers; ++w) {
        Threads.emplace_back([&R, &Running, &Gate, w] {
            Gate.ArriveAndWait();
            for (int64_t k = 1; k <= Frames; ++k) {
                // Every fifth frame is written through Modify, which replaces the whole slot under
                // the same step as a partial change would.
                if (k % 5 == 0) {
                    // Some steps change only part of the slot, as a failed conversion does.
                    R.Modify(w, [k](TWeightSlot& S) { S = FrameSlot(k); });
                } else {
                    R.Publish(w, FrameSlot(k));
                }
            }
            Running.fetch_sub(1);
        });
    }

    std::string Failure;
    std::vector<int64_t> Last(Writers, 0);
    // Keeps only the first failure. Each writer's k only grows, so a frame number below the last
    // one seen for that slot also counts as a failure.
    auto Check = [&](int32_t w, const TWeightSlot& S) {
        int64_t k = 0;
        if (!DecodesAs(S, k)) {
            Failure = "slot " + std::to_string(w) + " mixes frames near " + std::to_string(k);
        } else if (k < Last[w]) {
            Failure = "slot " + std::to_string(w) + " went back from " + std::to_string(Last[w]) +
                      " to " + std::to_string(k);
        } else {
            Last[w] = k;
        }
    };
    Gate.ArriveAndWait();
    // Runs until the writers finish, reading each slot alone and through ReadAll, and aggregating
    // while the writes go on.
    while (Running.load() > 0 && Failure.empty()) {
        for (int32_t w = 0; w < Writers && Failure.empty(); ++w) {
            Check(w, R.Read(w));
        }
        const std::vector<TWeightSlot> All = R.ReadAll();
        for (int32_t w = 0; w < Writers && Failure.empty(); ++w) {
            Check(w, All[w]);
        }
        R.UpdateAggregates();
    }
    for (auto& t : Threads) {
        t.join();
    }
    EXPECT_EQ(Failure, "");
    for (int32_t w = 0; w < Writers; ++w) {
        // After the joins, each slot holds the last frame, 200000.
        EXPECT_EQ(R.Read(w), FrameSlot(Frames));
    }
}

TEST(BlockControl, ModifyIsOneLockedStep) {
    // Two writers on one slot lose no increment only if each read-modify-write is whole.
    constexpr int Steps = 200000;
    RBlockControl R;
    R.SetCount(1);
    TStartGate Gate(2);
    auto Add = [&R, &Gate] {
        Gate.ArriveAndWait();
        for (int i = 0; i < Steps; ++i) {
            R.Modify(0, [](TWeightSlot& S) { S.Massa += 1.0; });
        }
    };
    std::thread a(Add), b(Add);
    a.join();
    b.join();
    // Two threads each add 1.0 200000 times. The whole numbers up to 400000 are exact in a double,
    // so any lost step shows.
    EXPECT_EQ(R.Read(0).Massa, 2.0 * Steps);
}

TEST(BlockControl, ProcessWideRecordStartsEmpty) {
    EXPECT_EQ(BlockControl.Count(), 0);
    EXPECT_TRUE(BlockControl.ReadAll().empty());
    EXPECT_EQ(BlockControl.MassaStatus, 0.0);
    EXPECT_FALSE(BlockControl.ConnectStatus);
    EXPECT_FALSE(BlockControl.ErrMsgStatus);
    EXPECT_FALSE(BlockControl.MotionStatus);
}

} // namespace
