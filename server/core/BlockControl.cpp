/*
 * Implements the shared weight record: slots are sized and cleared, each slot is copied in and out
 * under its own lock, and a refresh folds all slots into the four aggregates. Publish goes through
 * Modify, so every write takes the same per-slot lock. UpdateAggregates first takes one copy of
 * every slot through ReadAll and then folds those copies while holding no lock.
 */
#include "core/BlockControl.h"

#include <cstddef>

constinit RBlockControl BlockControl;

bool AllTrue(const std::vector<bool>& Values) {
    for (bool Value : Values) {
        if (!Value) {
            return false;
        }
    }
    return true;
}

bool AnyTrue(const std::vector<bool>& Values) {
    for (bool Value : Values) {
        if (Value) {
            return true;
        }
    }
    return false;
}

double SumMassa(const std::vector<double>& Values) {
    double Sum = 0.0;
    for (double Value : Values) {
        Sum += Value;
    }
    return Sum;
}

void RBlockControl::SetCount(int32_t ACount) {
    if (ACount < 0) {
        ACount = 0;
    }
    // A fresh vector: the slots' locks cannot be moved, and every slot starts cleared.
    FSlots = std::vector<TSlot>(static_cast<std::size_t>(ACount));
    FCount = ACount;
}

// The slots are left alone, so Read, ReadAll and UpdateAggregates keep seeing the previous slots
// until SetCount replaces them.
void RBlockControl::Reset() {
    FCount = 0;
    MassaStatus = 0.0;
    ConnectStatus = false;
    MotionStatus = false;
    ErrMsgStatus = false;
}

bool RBlockControl::Publish(int32_t Index, const TWeightSlot& Slot) {
    return Modify(Index, [&Slot](TWeightSlot& Value) { Value = Slot; });
}

TWeightSlot RBlockControl::Read(int32_t Index) const {
    if (!HasSlot(Index)) {
        return TWeightSlot{};
    }
    const TSlot& Slot = FSlots[static_cast<std::size_t>(Index)];
    std::lock_guard<std::mutex> Guard(Slot.Lock);
    return Slot.Value;
}

std::vector<TWeightSlot> RBlockControl::ReadAll() const {
    std::vector<TWeightSlot> Result;
    Result.reserve(FSlots.size());
    for (const TSlot& Slot : FSlots) {
        std::lock_guard<std::mutex> Guard(Slot.Lock);
        Result.push_back(Slot.Value);
    }
    return Result;
}

void RBlockControl::UpdateAggregates() {
    // Each slot is copied whole under its own lock, but slots are copied one after another, so two
    // slots can come from different moments.
    const std::vector<TWeightSlot> Slots = ReadAll();
    std::vector<double> Massa;
    std::vector<bool> Connect, ErrMsg, Motion;
    Massa.reserve(Slots.size());
    Connect.reserve(Slots.size());
    ErrMsg.reserve(Slots.size());
    Motion.reserve(Slots.size());
    for (const TWeightSlot& Slot : Slots) {
        Massa.push_back(Slot.Massa);
        Connect.push_back(Slot.Connect);
        ErrMsg.push_back(Slot.ErrMsg);
        Motion.push_back(Slot.Motion);
    }
    // With no slots, AllTrue gives true here, while ErrMsgStatus below turns true, so the total
    // still reads as in error.
    ConnectStatus = AllTrue(Connect);
    // One device in error makes the total unreliable, whatever the others read; with no weight
    // device there is no reading at all.
    ErrMsgStatus = ErrMsg.empty() || AnyTrue(ErrMsg);
    // Two slots holding 1.5 and 2.25 sum to 3.75, added in slot order starting from 0.0.
    MassaStatus = SumMassa(Massa);
    MotionStatus = AnyTrue(Motion);
}
