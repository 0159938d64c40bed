/*
 * Checks how WeightTextToMassa reads weight text into thousandths, including its rounding and its
 * 32-bit limits. Also checks DecryptStatusText on a line made today and on lines read from a file,
 * each with its own date.
 */
#include "component/StatusLine.h"

#include "LineServer.h"
#include "StatusLines.h"
#include "cipher/LineKeys.h"

#include <gtest/gtest.h>

TEST(WeightText, ReadsAsKilograms) {
    struct Case {
        const char* text;
        int32_t massa;
    };
    // Massa is kilograms times 1000: "7" gives 7000. Past three decimals, "0,0015" is 1.5
    // thousandths and rounds to the even 2, while "0,00050001" is just over a half and rounds to
    // 1.
    const Case cases[] = {
        {"12,34", 12340},
        {"0,50", 500},
        {"0,00", 0},
        {"-0,10", -100},
        {"1234,50", 1234500},
        {"7", 7000},
        {"+1,5", 1500},
        {"00012,340", 12340},
        // Beyond three decimals: nearest, a half to the even neighbour.
        {"0,0004", 0},
        {"0,0005", 0},
        {"0,0015", 2},
        {"0,00050001", 1},
        {"-0,0025", -2},
        {"-0,0026", -3},
        // The edges of the 32-bit range.
        {"2147483,647", INT32_MAX},
        {"-2147483,648", INT32_MIN},
        {"2147483,6474", INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto massa = WeightTextToMassa(c.text);
        // ASSERT stops at the first unreadable case, so the dereference below never runs on an
        // empty optional.
        ASSERT_TRUE(massa.has_value());
        EXPECT_EQ(*massa, c.massa);
    }
}

TEST(WeightText, UnreadableText) {
    // Not numbers, or numbers whose kilograms do not fit 32 bits.
    const char* cases[] = {"",
                           "-",
                           ",5",
                           "12,",
                           "12.34",
                           "12,34 ",
                           " 12,34",
                           "1,2,3",
                           "1e3",
                           "--1",
                           "12,3x",
                           "2147483,648",
                           "2147483,6475",
                           "-2147483,649",
                           "2147484,00",
                           "99999999999999999999999999,00"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WeightTextToMassa(text).has_value());
    }
}

TEST(WeightText, EmbeddedZeroByteIsUnreadable) {
    // The string_view carries its length of 6, so the zero byte reaches WeightTextToMassa instead
    // of ending the text.
    EXPECT_FALSE(WeightTextToMassa(std::string_view("12\0,34", 6)).has_value());
}

TEST(StatusText, DecryptsALineOfToday) {
    // The line is keyed to the day taken once for it; read again if midnight passed meanwhile.
    TCryptLib crypt;
    std::string status;
    // At most two tries: if the date changed between encrypting and checking, the second try falls
    // wholly within the new day.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const rtl::TDate day = rtl::Today();
        const std::string line = EncryptLine("CXX12,34", day);
        // substr drops the first and last characters, the braces, leaving the hexadecimal body.
        status = DecryptStatusText(crypt, line.substr(1, line.size() - 2));
        if (rtl::Today() == day)
            break;
    }
    EXPECT_EQ(status, "CXX12,34");
    // After decryption the crypt object holds the line keys' multiplier.
    EXPECT_EQ(crypt.MultKey(), kLineMultKey);
    // Text that is not hexadecimal throws rtl::Exception rather than returning a status.
    EXPECT_THROW(DecryptStatusText(crypt, "ZZ"), rtl::Exception);
}

TEST(StatusText, ReadsEachLineComputedApartAsItsStatusOnItsDate) {
    const auto Rows = test_files::ReadStatusLines(TARVEX_STATUS_LINES);
    ASSERT_FALSE(Rows.empty()) << TARVEX_STATUS_LINES;
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Line);
        // The line needs at least the two braces before substr strips them.
        ASSERT_GE(Row.Line.size(), 2u);
        TCryptLib crypt;
        // Each row is decrypted with its own date passed in, so the result does not depend on
        // today.
        EXPECT_EQ(DecryptStatusText(crypt, Row.Line.substr(1, Row.Line.size() - 2), Row.Date),
                  Row.Status);
    }
}
