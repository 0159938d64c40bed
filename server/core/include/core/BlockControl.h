// The shared weight record: one weight slot per weighing device, written by the device threads
// and folded into four aggregates by the main thread for the broadcast line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Hardware type code stored with every configured device ("HardwareType" in the settings file).
// It selects the device thread class and whether the device gets a weight slot.
using THardwareType = int32_t;

inline constexpr THardwareType htBU4263Mx = 0;   // BU-4263-M weighing module, COM port
inline constexpr THardwareType htWE2110 = 1;     // WE2110 indicator, COM port
inline constexpr THardwareType htCasCI = 2;      // CAS CI indicator, COM port
inline constexpr THardwareType htMicrosim = 3;   // Microsim 0601-B module, COM port
inline constexpr THardwareType htTenzo = 4;      // Tenzo-Izmeritel BU 4263 module, COM port
inline constexpr THardwareType htFlintec = 5;    // Flintec FT indicator, COM port
inline constexpr THardwareType htRiceLake = 6;   // Rice Lake 520 indicator, COM port
inline constexpr THardwareType htCasTcp = 7;     // CAS CI indicator behind a converter
inline constexpr THardwareType htDeltaTcp = 8;   // Delta-2TM relay module behind a converter
inline constexpr THardwareType htTenzoMTcp = 9;  // Tenzo-M TB indicator behind a converter
inline constexpr THardwareType htTenzoMCom = 10; // Tenzo-M TB indicator, COM port

// Whether a device entry of this code takes a weight slot. Unknown codes above 10 do (the slot
// then stays cleared, since no thread writes it); negative codes are skipped entries, and the
// relay module has no weight.
constexpr bool HasWeightSlot(THardwareType Code) {
    return Code >= 0 && Code != htDeltaTcp;
}

// The four values of one weighing device, copied in and out as a unit.
struct TWeightSlot {
    double Massa = 0.0;   // weight in tonnes, as last converted
    bool Connect = false; // the device delivers accepted frames
    bool ErrMsg = false;  // the last frame failed to convert
    bool Motion = false;  // the load is moving

    bool operator==(const TWeightSlot&) const = default;
};

// Folds of the refresh. AllTrue is true for an empty array, AnyTrue false; SumMassa adds in slot
// order starting from 0.0.
bool AllTrue(const std::vector<bool>& Values);
bool AnyTrue(const std::vector<bool>& Values);
double SumMassa(const std::vector<double>& Values);

// Thread rules:
// - Only the main thread sizes the slots (SetCount), resets (Reset), recomputes the aggregates
//   (UpdateAggregates) or writes the aggregate fields. Slots are sized before the first device
//   thread of a configuration exists and never while one does.
// - A device thread writes only the slot at its own index, through Publish or Modify.
// - Each slot has its own lock, held only while its four values are copied, so a reader sees a
//   slot either wholly before or wholly after a write, and no writer waits for another device.
// - The broadcast thread reads the aggregate fields only after UpdateAggregates has returned.
// An index outside the slots is ignored by the writers and reads as a cleared slot.
class RBlockControl {
public:
    constexpr RBlockControl() = default;
    RBlockControl(const RBlockControl&) = delete;
    RBlockControl& operator=(const RBlockControl&) = delete;

    // Aggregates, written by the main thread only. With no slot at all every device counts as
    // connected, and the total as in error.
    double MassaStatus = 0.0;   // sum of Massa over all slots
    bool ConnectStatus = false; // every slot connected
    bool ErrMsgStatus = false;  // some slot in error
    bool MotionStatus = false;  // some slot in motion

    // Number of weight slots of the running configuration.
    int32_t Count() const { return FCount; }

    // Start of a configuration: Count := ACount and exactly that many slots, all cleared
    // (a negative count counts as 0).
    void SetCount(int32_t ACount);

    // Data module creation: Count 0, the aggregates 0.0 and false; the slots are left as they are.
    void Reset();

    // Writes the slot at Index as a unit; false (and nothing written) when there is no such slot.
    bool Publish(int32_t Index, const TWeightSlot& Slot);

    // Read-modify-write of the slot at Index in one locked step, for a step that changes some
    // values and keeps the others (a failed conversion keeps the previous Massa). Change must
    // be short and must not block or touch the record. False, and Change not called, when
    // there is no such slot.
    template <class F> bool Modify(int32_t Index, F&& Change) {
        if (!HasSlot(Index)) {
            return false;
        }
        TSlot& Slot = FSlots[static_cast<std::size_t>(Index)];
        std::lock_guard<std::mutex> Guard(Slot.Lock);
        Change(Slot.Value);
        return true;
    }

    // A copy of the slot at Index; a cleared slot when there is no such slot.
    TWeightSlot Read(int32_t Index) const;

    // A copy of every slot in index order; each slot is consistent in itself.
    std::vector<TWeightSlot> ReadAll() const;

    // The refresh's fold: recomputes the four aggregates from the slots.
    void UpdateAggregates();

private:
    struct TSlot {
        mutable std::mutex Lock;
        TWeightSlot Value;
    };

    bool HasSlot(int32_t Index) const {
        return Index >= 0 && static_cast<std::size_t>(Index) < FSlots.size();
    }

    int32_t FCount = 0;
    // Never resized while a device thread exists, so a slot never moves under its writer.
    std::vector<TSlot> FSlots;
};

// The server's one shared weight record.
extern RBlockControl BlockControl;
