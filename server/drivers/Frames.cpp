/*
 * Shared text helpers for frame parsing: cutting terminated lines from an input buffer, strict
 * decimal parsing, ASCII upper-casing and two character sets. CutLine removes one line per call
 * and bounds how much unterminated input it keeps, and the two parsers accept only fixed shapes
 * and never return negative zero.
 */
#include "drivers/Frames.h"

#include <algorithm>
#include <charconv>
#include <system_error>

std::optional<std::string> CutLine(std::string& Buffer, const TLineFormat& Format) {
    // Nothing is cut until the buffer is longer than CutAbove; an empty terminator never yields a
    // line.
    if (Buffer.size() <= Format.CutAbove || Format.Terminator.empty()) {
        return std::nullopt;
    }
    const std::size_t End = Buffer.find(Format.Terminator);
    if (End != std::string::npos) {
        std::string Line = Buffer.substr(0, End);
        // The terminator is removed with the line but not returned, so "12.5\r\n3" with "\r\n"
        // gives "12.5" and leaves "3".
        Buffer.erase(0, End + Format.Terminator.size());
        return Line;
    }
    // With no terminator found, input beyond DropAbove is thrown away whole.
    if (Buffer.size() > Format.DropAbove) {
        Buffer.clear();
    }
    return std::nullopt;
}

// Accepts an optional leading minus, then digits with at most one point; a plus, blanks or an
// exponent make it fail.
std::optional<double> ParseSignedDecimal(std::string_view Text) {
    std::string_view Run = Text;
    const bool Negative = !Run.empty() && Run.front() == '-';
    if (Negative) {
        Run.remove_prefix(1);
    }
    if (Run.empty()) {
        return std::nullopt;
    }
    std::size_t Points = 0;
    for (char Ch : Run) {
        if (Ch == '.') {
            ++Points;
        } else if (Ch < '0' || Ch > '9') {
            return std::nullopt;
        }
    }
    if (Points > 1) {
        return std::nullopt;
    }
    // A lone point, with or without the minus, reads as 0.
    if (Run == ".") {
        return 0.0;
    }
    double Value = 0.0;
    const auto [End, Error] = std::from_chars(Run.data(), Run.data() + Run.size(), Value);
    // An out-of-range number is reported by from_chars and gives no value.
    if (Error != std::errc() || End != Run.data() + Run.size()) {
        return std::nullopt;
    }
    // No negative zero: "-0" is a weight of 0.
    if (Value == 0.0) {
        return 0.0;
    }
    return Negative ? -Value : Value;
}

// Accepts blanks, an optional sign, digits with at most one point, an optional exponent and
// trailing blanks, so " -1.5e2 " gives -150.
std::optional<double> ParseDecimalNumber(std::string_view Text) {
    const auto IsDigit = [](char Ch) { return Ch >= '0' && Ch <= '9'; };
    std::size_t Pos = 0;
    const auto SkipBlanks = [&] {
        while (Pos < Text.size() && Text[Pos] == ' ') {
            ++Pos;
        }
    };
    SkipBlanks();
    bool Negative = false;
    if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
        Negative = Text[Pos] == '-';
        ++Pos;
    }
    // The mantissa and exponent without the sign, for from_chars (which takes no "+").
    const std::size_t Start = Pos;
    std::size_t Digits = 0;
    std::size_t Points = 0;
    while (Pos < Text.size() && (IsDigit(Text[Pos]) || Text[Pos] == '.')) {
        (Text[Pos] == '.' ? Points : Digits) += 1;
        ++Pos;
    }
    // Rejects a second point and a mantissa with neither digits nor a point.
    if (Points > 1 || (Digits == 0 && Points == 0)) {
        return std::nullopt;
    }
    if (Pos < Text.size() && (Text[Pos] == 'E' || Text[Pos] == 'e')) {
        ++Pos;
        if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
            ++Pos;
        }
        const std::size_t ExponentStart = Pos;
        while (Pos < Text.size() && IsDigit(Text[Pos])) {
            ++Pos;
        }
        // An E must be followed by at least one exponent digit.
        if (Pos == ExponentStart) {
            return std::nullopt;
        }
    }
    const std::size_t End = Pos;
    SkipBlanks();
    if (Pos != Text.size()) {
        return std::nullopt;
    }
    if (Digits == 0) {
        return 0.0; // a lone point, whatever the exponent
    }
    double Value = 0.0;
    const auto [Last, Error] = std::from_chars(Text.data() + Start, Text.data() + End, Value);
    if (Error != std::errc() || Last != Text.data() + End) {
        return std::nullopt;
    }
    if (Value == 0.0) {
        return 0.0;
    }
    return Negative ? -Value : Value;
}

std::string UpperAscii(std::string_view Text) {
    std::string Result(Text);
    // Only a to z change; other bytes, including non-ASCII ones, stay as they are.
    std::transform(Result.begin(), Result.end(), Result.begin(), [](char Ch) {
        return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 'a' + 'A') : Ch;
    });
    return Result;
}

const TCharSet& PrintableChars() {
    static const TCharSet Set = TCharSet::Range(32, 126);
    return Set;
}

const TCharSet& NumberChars() {
    static const TCharSet Set("-.0123456789");
    return Set;
}
