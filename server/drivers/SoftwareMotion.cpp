/*
 * Detects motion from a moving window of FCount weights: each GetMotion shifts in the new weight,
 * reports motion until the window has filled, then whenever its highest and lowest values differ
 * by more than FMaxMotion. A window of one or fewer never reports motion.
 */
#include "drivers/SoftwareMotion.h"

#include <algorithm>

TSoftwareMotion::TSoftwareMotion(int32_t ACount)
    : FCount(ACount), FData(static_cast<std::size_t>(std::max(ACount, 0))) {
    Clear();
}

void TSoftwareMotion::Clear() {
    std::fill(FData.begin(), FData.end(), 0);
    FFilled = 0;
}

bool TSoftwareMotion::GetMotion(int32_t Weight) {
    if (FData.size() <= 1) {
        return false;
    }
    std::rotate(FData.begin(), FData.begin() + 1, FData.end());
    FData.back() = Weight;
    if (FFilled < FCount) {
        ++FFilled;
    }
    if (FFilled < FCount) {
        return true;
    }
    const auto [Low, High] = std::minmax_element(FData.begin(), FData.end());
    return int64_t{*High} - int64_t{*Low} > FMaxMotion;
}
