/*
 * Tests the byte-string helpers with tables of cases. Each table is looped over, and the case name
 * or input is attached to a failure, so one bad row does not hide the others. The helpers covered
 * are filtering a string through a set of byte values, building such sets from ranges, finding the
 * last position of a byte, and replacing every occurrence of a substring. The sets work on bytes,
 * so every value from 0 to 255, nul included, is either a member or not.
 */
#include "core/MStrings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const TCharSet Digits = TCharSet::Range('0', '9');
// The minus sign and the dot are added to the digits, so a signed decimal such as "-12.50" passes
// whole while the blank and the unit after it are dropped.
const TCharSet Number = TCharSet("-.") + Digits;
// Both ends of the range are inclusive: 32 and 126 are members, 127 is not, which is why the
// "printable ascii" case loses its trailing 0x7f.
const TCharSet Printable = TCharSet::Range(32, 126);

struct TFilterCase {
    const char* Name;
    std::string S;
    TCharSet Chars;
    bool Keep;
    std::string Expected;
};

TEST(MStrings, KeepAndDeleteChars) {
    // Keeping Printable out of all 256 values must give exactly the bytes 32 to 126 built below,
    // which tests the boundary bytes 31, 32, 126 and 127 in one case.
    std::string AllBytes;
    for (int b = 0; b < 256; ++b) {
        AllBytes.push_back(static_cast<char>(b));
    }
    std::string PrintableBytes;
    for (int b = 32; b <= 126; ++b) {
        PrintableBytes.push_back(static_cast<char>(b));
    }
    const TFilterCase Cases[] = {
        {"signed number", "-12.50 t", Number, true, "-12.50"},
        {"empty text", "", Number, true, ""},
        {"digits only", "ST+0012,5kg", Digits, true, "00125"},
        // Cyrillic letters of the ANSI code page and control bytes go.
        {"printable ascii", "\x02ST,\xc2\xe5\xf1 12\x7f\r\n", Printable, true, "ST, 12"},
        {"every byte value", AllBytes, Printable, true, PrintableBytes},
        {"nul byte kept when asked", std::string("a\0b", 3), TCharSet(std::string("\0", 1)), true,
         std::string("\0", 1)},
        {"empty set keeps nothing", "123", TCharSet(), true, ""},
        {"blanks removed", " 1 234", TCharSet(" "), false, "1234"},
        {"line ends removed", "A=1\r\nB\r=2\n", TCharSet("\r\n"), false, "A=1B=2"},
        {"high bytes removed",
         "\xff"
         "1\x80",
         TCharSet::Range(128, 255), false, "1"},
        {"empty set deletes nothing", "a b", TCharSet(), false, "a b"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        // KeepChars leaves only members of the set and DeleteChars leaves only non-members, so an
        // empty set keeps nothing in one and deletes nothing in the other.
        EXPECT_EQ(c.Keep ? KeepChars(c.S, c.Chars) : DeleteChars(c.S, c.Chars), c.Expected);
    }
}

TEST(MStrings, CharSetRanges) {
    const TCharSet Full = TCharSet::Range(0, 255);
    EXPECT_TRUE(Full.Contains(0));
    EXPECT_TRUE(Full.Contains(255));
    // A reversed range, with its low end above its high end, gives the empty set rather than
    // failing.
    const TCharSet Empty = TCharSet::Range(9, 8);
    for (int b = 0; b < 256; ++b) {
        EXPECT_FALSE(Empty.Contains(static_cast<unsigned char>(b)));
    }
    // The bytes '/' and ':' sit right next to '0' and '9', so these two checks catch a range end
    // that is off by one.
    EXPECT_FALSE(Digits.Contains('/'));
    EXPECT_FALSE(Digits.Contains(':'));
}

// Positions count from 1, and 0 means not found: the last comma of "ST,GS,12.5" is its sixth byte.
// The high byte case shows a char with its top bit set is matched as a byte.
TEST(MStrings, LastCharPos) {
    struct {
        char Ch;
        std::string S;
        int32_t Expected;
    } const Cases[] = {
        {',', "ST,GS,12.5", 6},
        {',', "12.5", 0},
        {',', "", 0},
        {',', ",", 1},
        {'\xc0',
         "a\xc0"
         "b\xc0",
         4},
    };
    for (const auto& c : Cases) {
        EXPECT_EQ(LastCharPos(c.Ch, c.S), c.Expected) << c.S;
    }
}

// Worked case for "xxa" with Old "xa": the first pass gives "xax", the restart from the front
// finds "xa" again and gives "axx", and then no match is left.
TEST(MStrings, ReplaceAll) {
    struct {
        std::string S, Old, New, Expected;
    } const Cases[] = {
        {"a;b;", ";", "\r\n", "a\r\nb\r\n"},
        {"a;b;", "", "x", "a;b;"},
        {"", ";", "\r\n", ""},
        {"abc", "x", "y", "abc"},
        // The search restarts at the front, so a pair formed with the bytes before the
        // replacement is replaced as well.
        {"aab", "ab", "b", "b"},
        {"aaaab", "ab", "b", "b"},
        {"xxa", "xa", "ax", "axx"},
        {"abcabc", "abc", "", ""},
        {"A=1\r\nB=2\r\n", "\n", ";", "A=1\r;B=2\r;"},
    };
    for (const auto& c : Cases) {
        EXPECT_EQ(ReplaceAll(c.S, c.Old, c.New), c.Expected) << c.S << " / " << c.Old;
    }
}

TEST(MStrings, ReplaceAllRefusesNewTextContainingOldText) {
    // Such a pair would replace its own output forever.
    EXPECT_THROW(ReplaceAll("a;b", ";", ";;"), std::invalid_argument);
    EXPECT_THROW(ReplaceAll("ab", "ab", "xaby"), std::invalid_argument);
    // The refusal does not depend on the text: even an empty string, with nothing to replace,
    // throws.
    EXPECT_THROW(ReplaceAll("", "a", "a"), std::invalid_argument);
}

} // namespace
