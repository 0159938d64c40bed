// Number and date conversions and the program's folder, as the run-time library offers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rtl {

// Integer conversion of the run-time library: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". Empty text, any other
// character (a trailing blank too) or a value outside the signed 32-bit range is invalid.
std::optional<int32_t> TryStrToInt(const std::string& S);
int32_t StrToIntDef(const std::string& S, int32_t Default);
// The same, raising rtl::Exception ("'<S>' is not a valid integer value") when invalid.
int32_t StrToInt(const std::string& S);

struct TDate {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    bool operator==(const TDate&) const = default;
};

// Today's date on the local clock.
TDate Today();
// Whole days from 30 December 1899 (day 0) to the date.
int32_t DayNumber(const TDate& D);
// The date as "DD<sep1>MM<sep2>YYYY".
std::string FormatDate(const TDate& D, char Sep1, char Sep2);

// The folder of the running executable, with a trailing "/".
std::string ProgramDir();

// The system's text for the error number Error, as strerror gives it, but safe beside other
// threads.
std::string SysErrorMessage(int Error);

} // namespace rtl
