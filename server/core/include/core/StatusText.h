// Texts made from the aggregates of the weight record: the weight in the broadcast status text
// and on the main window's weight label, and the status text itself.
#pragma once

#include <string>

// Value as fixed-point text with exactly Decimals digits after DecimalSeparator and at least one
// before it, no digit grouping. The rounding is decimal, as the run-time library's formatting
// does it: the magnitude is first taken to 18 significant digits (rounded to nearest), then that
// decimal number is rounded at Decimals places with a 5 or more rounding away from zero. A "-"
// goes before any negative value whose text is not zero, so -0.004 at two places is "0,00".
// Infinities and NaN give "INF", "-INF" and "NAN".
std::string FormatFixed(double Value, int Decimals, char DecimalSeparator);

// The weight part of the status text: two decimals, always ",": 12.5 gives "12,50".
std::string WeightText(double MassaStatus);

// The weight label's text (pattern "0.000"): three decimals with the user's decimal separator;
// the server runs under Russian regional settings, hence the "," default. 12 gives "12,000".
std::string MassaText(double Massa, char DecimalSeparator = ',');

// The status text of one broadcast line: "C" or "X" (every weight device connected), "M" or "X"
// (some device in motion), "E" or "X" (some device in error), then the weight text.
std::string StatusText(bool ConnectStatus, bool MotionStatus, bool ErrMsgStatus,
                       double MassaStatus);
