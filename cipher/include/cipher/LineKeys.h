// Keys of the broadcast line: fixed multiplicative key, the day number as additive key and the
// date as password. Server and component derive them from their own clocks, so both must show
// the same calendar day.
#pragma once

#include "cipher/CryptLib.h"
#include "rtl/SysUtils.h"

#include <cstdint>

constexpr int32_t kLineMultKey = 47318854;
constexpr char kLineDateSep1 = '.';
constexpr char kLineDateSep2 = '.';

inline void SetLineKeys(TCryptLib& Crypt, const rtl::TDate& Date) {
    Crypt.SetMultKey(kLineMultKey);
    Crypt.SetAddKey(rtl::DayNumber(Date));
    Crypt.SetPassword(rtl::FormatDate(Date, kLineDateSep1, kLineDateSep2));
}
