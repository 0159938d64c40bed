/*
 * Turns the weight text of a decrypted status line into its value times 1000, and decrypts a
 * line's hexadecimal text with the keys of a given day, today by default. The text accepted is an
 * optional sign, at least one digit, and then an optional comma followed by at least one digit;
 * anything else gives no value.
 */
#include "component/StatusLine.h"

#include "cipher/LineKeys.h"
#include "rtl/SysUtils.h"

#include <algorithm>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<int32_t> WeightTextToMassa(std::string_view Text) {
    size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) {
        negative = Text[i] == '-';
        ++i;
    }
    // Whole part: kept as an integer with a cap far above any 32-bit result, so a long run of
    // digits cannot overflow the accumulator.
    constexpr int64_t kCap = int64_t{1} << 40;
    int64_t whole = 0;
    size_t digits = 0;
    for (; i < Text.size() && IsDigit(Text[i]); ++i, ++digits)
        whole = std::min(kCap, whole * 10 + (Text[i] - '0'));
    if (digits == 0)
        return std::nullopt;
    std::string_view fraction;
    if (i < Text.size() && Text[i] == ',') {
        ++i;
        size_t start = i;
        while (i < Text.size() && IsDigit(Text[i]))
            ++i;
        fraction = Text.substr(start, i - start);
        if (fraction.empty())
            return std::nullopt;
    }
    if (i != Text.size())
        return std::nullopt;

    // value * 1000 = whole * 1000 + the first three decimals; the rest decides the rounding.
    int64_t scaled = whole;
    for (size_t k = 0; k < 3; ++k)
        scaled = scaled * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    if (fraction.size() > 3) {
        int first = fraction[3] - '0';
        bool restNonZero = fraction.find_first_not_of('0', 4) != std::string_view::npos;
        // Rounds half to even at the fourth decimal: "1,2345" stays 1234 and "1,2355" becomes
        // 1236, while "1,23451" becomes 1235.
        bool up = first > 5 || (first == 5 && (restNonZero || scaled % 2 != 0));
        if (up)
            ++scaled;
    }
    if (negative)
        scaled = -scaled;
    // A value outside 32 bits has no result: "3000000" would be 3000000000.
    if (scaled < INT32_MIN || scaled > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(scaled);
}

std::string DecryptStatusText(TCryptLib& CryptLib, const std::string& HexText,
                              const rtl::TDate& Date) {
    // The keys are set again on every call, so a long-lived cipher follows the change of day.
    SetLineKeys(CryptLib, Date);
    return CryptLib.DecryptStr(HexText);
}

std::string DecryptStatusText(TCryptLib& CryptLib, const std::string& HexText) {
    return DecryptStatusText(CryptLib, HexText, rtl::Today());
}
