/*
 * Judges whether a scale is in motion from a sliding window of its recent readings. Each reading
 * is kept as text of up to 15 significant digits and parsed back when judged. The window counts as
 * moving until it holds ArrayCount readings, and afterwards while its largest minus smallest
 * reading, times 1000, exceeds Difference.
 */
#include "drivers/Bu4263Motion.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

namespace {

std::optional<double> WindowValue(const std::string& Text) {
    double Value = 0.0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size()) {
        return std::nullopt;
    }
    return Value;
}

} // namespace

std::string WindowText(double Massa) {
    char Buffer[64];
    const auto [End, Error] =
        std::to_chars(Buffer, Buffer + sizeof Buffer, Massa, std::chars_format::general, 15);
    if (Error != std::errc()) {
        return {};
    }
    return std::string(Buffer, End);
}

bool TStabilityWindow::GetMotion(double Massa) {
    if (!CheckMotion) {
        return false;
    }
    ArrayList.push_back(WindowText(Massa));
    const auto Size = [this] { return static_cast<int64_t>(ArrayList.size()); };
    if (Size() < ArrayCount) {
        return true; // not enough readings yet
    }
    // A window size of 0 or less empties the list here, and a size of 1 leaves one reading; both
    // report no motion below.
    while (Size() > ArrayCount && Size() >= 1) {
        ArrayList.pop_front();
    }
    if (Size() <= 1) {
        return false;
    }
    double Smallest = 0.0;
    double Largest = 0.0;
    bool First = true;
    for (const std::string& Entry : ArrayList) {
        const std::optional<double> Value = WindowValue(Entry);
        if (!Value) {
            return true; // what cannot be judged counts as moving
        }
        Smallest = First ? *Value : std::min(Smallest, *Value);
        Largest = First ? *Value : std::max(Largest, *Value);
        First = false;
    }
    // Readings 12.0 and 12.2 give a spread of about 200 thousandths, above a Difference of 150, so
    // the scale is moving.
    return (Largest - Smallest) * 1000.0 > Difference;
}
