#include "core/StatusText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Significant digits the run-time library keeps of a value before it rounds for display.
constexpr int kSignificantDigits = 18;

// Adds one to a string of decimal digits; "" counts as 0, "99" gives "100".
void Increment(std::string& Digits) {
    for (auto It = Digits.rbegin(); It != Digits.rend(); ++It) {
        if (*It != '9') {
            ++*It;
            return;
        }
        *It = '0';
    }
    Digits.insert(Digits.begin(), '1');
}

} // namespace

std::string FormatFixed(double Value, int Decimals, char DecimalSeparator) {
    if (std::isnan(Value)) {
        return "NAN";
    }
    if (std::isinf(Value)) {
        return Value < 0 ? "-INF" : "INF";
    }
    if (Decimals < 0) {
        Decimals = 0;
    }
    // "d.ddddddddddddddddde+XX": 18 significant digits, correctly rounded to nearest.
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%.*e", kSignificantDigits - 1, std::fabs(Value));
    std::string Digits(1, Buf[0]);
    Digits.append(Buf + 2, kSignificantDigits - 1);
    const int Exponent = std::atoi(std::strchr(Buf, 'e') + 1);

    // |Value| = 0.Digits * 10^(Exponent + 1); keep the digits down to the last decimal place,
    // which gives round(|Value| * 10^Decimals) as a digit string.
    const int Keep = Exponent + 1 + Decimals;
    std::string Scaled;
    if (Keep >= kSignificantDigits) {
        Scaled = Digits + std::string(static_cast<size_t>(Keep - kSignificantDigits), '0');
    } else if (Keep >= 0) {
        Scaled = Digits.substr(0, static_cast<size_t>(Keep));
        if (Digits[static_cast<size_t>(Keep)] >= '5') {
            Increment(Scaled);
        }
    } // else below half a unit of the last place: zero

    const size_t FirstNonZero = Scaled.find_first_not_of('0');
    const bool IsZero = FirstNonZero == std::string::npos;
    Scaled = IsZero ? std::string() : Scaled.substr(FirstNonZero);
    if (Scaled.size() < static_cast<size_t>(Decimals) + 1) {
        Scaled.insert(0, static_cast<size_t>(Decimals) + 1 - Scaled.size(), '0');
    }

    std::string Result;
    if (Value < 0 && !IsZero) {
        Result += '-';
    }
    const size_t IntLength = Scaled.size() - static_cast<size_t>(Decimals);
    Result.append(Scaled, 0, IntLength);
    if (Decimals > 0) {
        Result += DecimalSeparator;
        Result.append(Scaled, IntLength, std::string::npos);
    }
    return Result;
}

std::string WeightText(double MassaStatus) {
    return FormatFixed(MassaStatus, 2, ',');
}

std::string MassaText(double Massa, char DecimalSeparator) {
    return FormatFixed(Massa, 3, DecimalSeparator);
}

std::string StatusText(bool ConnectStatus, bool MotionStatus, bool ErrMsgStatus,
                       double MassaStatus) {
    std::string Text;
    Text += ConnectStatus ? 'C' : 'X';
    Text += MotionStatus ? 'M' : 'X';
    Text += ErrMsgStatus ? 'E' : 'X';
    return Text + WeightText(MassaStatus);
}
