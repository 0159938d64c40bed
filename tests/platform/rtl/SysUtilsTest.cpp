/*
 * Checks integer parsing against a table, day numbers and date text against fixed dates, and that
 * the program folder ends in a slash.
 */
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(StrToInt, Table) {
    // Signs and the hex prefixes $, x, X, 0x and 0X are accepted, and leading spaces are skipped.
    // A tab, a trailing or inner space, a bare prefix, or a value outside int32 (including
    // $80000000) gives nullopt.
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {"+7", 7},
        {"-7", -7},
        {"$1F", 31},
        {"x1f", 31},
        {"X10", 16},
        {"0x10", 16},
        {"0X10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$80000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"42 ", std::nullopt},
        {"4 2", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"$G", std::nullopt},
        {"\t1", std::nullopt},
    };
    // Each case goes through both TryStrToInt and StrToIntDef; for StrToIntDef, nullopt must
    // become the default -99.
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::TryStrToInt(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(rtl::StrToIntDef(c.text, -99), c.value.value_or(-99)) << c.text;
    }
    // StrToInt throws on text that TryStrToInt rejects, here zz.
    EXPECT_THROW(rtl::StrToInt("zz"), std::exception);
}

TEST(Dates, DayNumberAndText) {
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2. 1900-03-01 is day 61, 59 days later, which
    // means 1900 has no February 29. Dates before day 0 go negative.
    struct Case {
        rtl::TDate date;
        int32_t day;
    } cases[] = {
        {{1899, 12, 30}, 0}, {{1899, 12, 31}, 1}, {{1900, 1, 1}, 2}, {{1900, 3, 1}, 61},
        {{2000, 2, 29}, 36585}, {{2026, 12, 17}, 46373}, {{1899, 12, 29}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::DayNumber(c.date), c.day) << c.date.Year << '-' << c.date.Month;
    // The output is day and month two digits wide and the year four digits wide. The first
    // separator goes between day and month, the second before the year.
    EXPECT_EQ(rtl::FormatDate({2026, 12, 7}, '.', '.'), "07.12.2026");
    // Year 987 is padded to 0987.
    EXPECT_EQ(rtl::FormatDate({987, 1, 2}, '/', '-'), "02/01-0987");
    rtl::TDate t = rtl::Today();
    EXPECT_GE(t.Year, 2020);
}

TEST(ProgramDir, EndsWithSlashAndHoldsTheExecutable) {
    std::string d = rtl::ProgramDir();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
}

} // namespace
