// Reading the weight server's broadcast line on the component side: the status text inside the
// braces and the weight at its end. Shared by both editions.
#pragma once

#include "cipher/CryptLib.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The weight text of a status text ("12,34", "-0,10", ...) as kilograms: the number times 1000,
// rounded to the nearest integer with a half going to the even neighbour. Accepted: an optional
// sign, at least one digit, and optionally "," followed by at least one digit. The arithmetic is
// decimal, so no binary rounding creeps in. Anything else, or a result outside the 32-bit signed
// range, is unreadable (nullopt).
std::optional<int32_t> WeightTextToMassa(std::string_view Text);

// Decrypts the hexadecimal text between the braces of a broadcast line with the line's keys of
// Date. Raises rtl::Exception on text that is not hexadecimal.
std::string DecryptStatusText(TCryptLib& CryptLib, const std::string& HexText,
                              const rtl::TDate& Date);
// The same with the keys of today, from one reading of this computer's clock.
std::string DecryptStatusText(TCryptLib& CryptLib, const std::string& HexText);
