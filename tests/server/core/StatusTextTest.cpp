/*
 * Checks the weight texts: WeightText with two decimals and a comma, MassaText with three decimals
 * and a chosen separator, and StatusText, which puts three flag letters before the WeightText of
 * the weight.
 */
#include "core/StatusText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(StatusText, WeightTextRoundsTheDecimalOfEighteenDigitsHalfAwayFromZero) {
    struct {
        double Massa;
        const char* Text;
    } const Cases[] = {
        {12.5, "12,50"},
        {0.125, "0,13"},
        {2.675, "2,67"}, // the nearest double lies just below 2.675
        {-0.004, "0,00"},
        {-0.005, "-0,01"},
        {1234.5, "1234,50"},
        {0.0, "0,00"},
        {-0.0, "0,00"},
        {0.995, "0,99"}, // 0.99499999999999999555...
        {1.005, "1,00"}, // 1.00499999999999989...
        {9.999, "10,00"},
        {-12.3456, "-12,35"},
        {1e-300, "0,00"},
        {1e20, "100000000000000000000,00"},
        {0.1 + 0.2, "0,30"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(WeightText(Case.Massa), Case.Text) << Case.Massa;
    }
}

TEST(StatusText, WeightLabelHasThreeDecimalsAndTheUsersSeparator) {
    struct {
        double Massa;
        char Separator;
        const char* Text;
    } const Cases[] = {
        {12.0, ',', "12,000"},    {12.3456, ',', "12,346"},    {1.0625, ',', "1,063"},
        {-0.0004, ',', "0,000"},  {-0.0005, ',', "-0,001"},    {0.9995, ',', "1,000"},
        {12.3456, '.', "12.346"}, {-1234.5, ',', "-1234,500"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(MassaText(Case.Massa, Case.Separator), Case.Text) << Case.Massa;
    }
    // Without a separator argument a comma is used.
    EXPECT_EQ(MassaText(12.0), "12,000");
}

// Each flag gives its letter, C, M and E in that order, or X when false; the weight follows with
// two decimals, so 12.346 shows as 12,35.
TEST(StatusText, FlagsThenWeight) {
    EXPECT_EQ(StatusText(true, false, true, 0.0), "CXE0,00");
    EXPECT_EQ(StatusText(false, true, false, 12.346), "XMX12,35");
    EXPECT_EQ(StatusText(true, true, true, -3.0), "CME-3,00");
    EXPECT_EQ(StatusText(false, false, false, 1.0), "XXX1,00");
}

} // namespace
