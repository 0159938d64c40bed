// Stability window of the polled Tenzo-M TB indicators: the last Count weights in kilograms.
// The indicator reports motion itself, so the threads only create, clear and free the window;
// GetMotion is there for a device that does not.
#pragma once

#include <cstdint>
#include <vector>

class TSoftwareMotion {
public:
    // ACount: the window length; a count below 1 gives an empty window.
    explicit TSoftwareMotion(int32_t ACount);

    // Every entry 0, and the window counts as empty again.
    void Clear();

    // Adds one weight (kg), dropping the oldest, and says whether the load counts as moving:
    // true while fewer than Count weights have come since the last Clear, then true when the
    // spread of the window is greater than MaxMotion. A window of 1 or less never moves.
    bool GetMotion(int32_t Weight);

    int32_t Count() const { return FCount; }
    int32_t MaxMotion() const { return FMaxMotion; }
    const std::vector<int32_t>& Data() const { return FData; }

private:
    int32_t FCount;
    // Largest spread still counted as stable, in kilograms.
    int32_t FMaxMotion = 0;
    // Oldest first.
    std::vector<int32_t> FData;
    // Weights added since the last Clear, at most Count.
    int32_t FFilled = 0;
};
