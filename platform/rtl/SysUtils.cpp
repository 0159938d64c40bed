/*
 * Parses 32-bit integers in decimal or hexadecimal, turns calendar dates into day numbers and
 * text, and finds the program's folder and the text for a system error number.
 */
#include "rtl/SysUtils.h"

#include "rtl/Classes.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace rtl {

// Takes leading spaces, one sign, then "$", "x", "X" or "0x" for hexadecimal. Anything after the
// digits, even a trailing space, or no digits at all gives nullopt.
std::optional<int32_t> TryStrToInt(const std::string& S) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= S.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < S.size(); ++i) {
        char c = S[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // The magnitude may reach INT32_MAX + 1 so that "-2147483648" parses, and stopping here
        // keeps value far from int64 overflow.
        if (value > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
    return TryStrToInt(S).value_or(Default);
}

int32_t StrToInt(const std::string& S) {
    auto v = TryStrToInt(S);
    if (!v)
        throw Exception("'" + S + "' is not a valid integer value");
    return *v;
}

TDate Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return TDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int32_t DayNumber(const TDate& D) {
    // Days from the civil epoch 1970-01-01 (proleptic Gregorian), then shifted to 1899-12-30.
    int y = D.Year - (D.Month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day is the last day of its year: 1970-01-01 gives y
    // 1969, doe 135080, days1970 0 and the result 25569.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int mp = (D.Month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + D.Day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int32_t days1970 = era * 146097 + doe - 719468;
    return days1970 + 25569;
}

std::string FormatDate(const TDate& D, char Sep1, char Sep2) {
    char buf[32];
    // Order is day, month, year: day 5, month 3, year 7 with '.' gives "05.03.0007".
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d", D.Day, Sep1, D.Month, Sep2, D.Year);
    return buf;
}

std::string ProgramDir() {
    std::string path(4096, '\0');
    // One byte is kept spare. The result keeps its trailing slash, and "./" is returned when the
    // link cannot be read.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return "./";
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string SysErrorMessage(int Error) {
    return std::generic_category().message(Error);
}

} // namespace rtl
