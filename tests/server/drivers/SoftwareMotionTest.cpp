#include "drivers/SoftwareMotion.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(SoftwareMotion, StartsAsAWindowOfZeros) {
    const TSoftwareMotion Window(10);
    EXPECT_EQ(Window.Count(), 10);
    EXPECT_EQ(Window.MaxMotion(), 0);
    EXPECT_EQ(Window.Data(), std::vector<int32_t>(10, 0));
    EXPECT_TRUE(TSoftwareMotion(-3).Data().empty());
}

TEST(SoftwareMotion, MovingUntilTheWindowHoldsEqualWeights) {
    struct {
        int32_t Count;
        std::vector<int32_t> Weights;
        std::vector<bool> Motion;
    } const Cases[] = {
        // Filling: moving until Count weights came, then still while they are equal.
        {3, {500, 500, 500, 500}, {true, true, false, false}},
        // Any spread moves (MaxMotion is 0); the odd weight moves until it leaves the window.
        {3, {500, 500, 500, 501, 501, 501, 501}, {true, true, false, true, true, false, false}},
        // Zeros are real weights too, not the empty entries.
        {2, {0, 0, 0}, {true, false, false}},
        // A spread beyond 32 bits does not wrap.
        {2, {INT_MIN, INT_MAX}, {true, true}},
        // A window of one weight or none never moves.
        {1, {5, 6, 7}, {false, false, false}},
        {0, {5, 6}, {false, false}},
    };
    for (const auto& Case : Cases) {
        TSoftwareMotion Window(Case.Count);
        std::vector<bool> Motion;
        for (const int32_t Weight : Case.Weights) {
            Motion.push_back(Window.GetMotion(Weight));
        }
        EXPECT_EQ(Motion, Case.Motion) << "window of " << Case.Count;
    }
}

TEST(SoftwareMotion, ClearStartsFillingAgain) {
    TSoftwareMotion Window(2);
    Window.GetMotion(40);
    EXPECT_FALSE(Window.GetMotion(40));
    Window.Clear();
    EXPECT_EQ(Window.Data(), std::vector<int32_t>(2, 0));
    EXPECT_TRUE(Window.GetMotion(40));
    EXPECT_FALSE(Window.GetMotion(40));
}

} // namespace
