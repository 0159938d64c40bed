// Stability window of the indicators that do not say whether the load is moving (BU-4263-M and
// Tenzo-Izmeritel BU 4263): the server keeps their most recent weights and calls the load stable
// once the spread of a full window is small enough.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

class TStabilityWindow {
public:
    // Adds one weight in tonnes and says whether the load counts as moving. Off (CheckMotion
    // false): false, and the window is left as it is. While the window is filling: true. Then:
    // true when its largest minus its smallest weight, in kilograms, is more than Difference.
    // A window of 1 or fewer readings always counts as stable.
    bool GetMotion(double Massa);

    // Length of the window; set by the thread.
    int32_t ArrayCount = 0;
    // Largest spread, in kilograms, still counted as stable; set by the thread.
    int32_t Difference = 0;
    // Judge stability at all; set by the thread.
    bool CheckMotion = false;
    // The most recent weights, oldest first, each as WindowText gives it: what is compared is
    // the weight rounded to 15 significant digits. Never cleared while the thread lives.
    std::deque<std::string> ArrayList;
};

// The two indicators' windows behave alike.
using TBU4263MxMotion = TStabilityWindow;
using TTenzoMotion = TStabilityWindow;

// A weight as the window keeps it: general format, at most 15 significant digits, "." as the
// decimal separator whatever the process locale says.
std::string WindowText(double Massa);
