#include "drivers/Frames.h"

#include <algorithm>
#include <charconv>
#include <system_error>

std::string CutLine(std::string& Buffer, const TLineFormat& Format) {
    if (Buffer.size() <= Format.CutAbove || Format.Terminator.empty()) {
        return {};
    }
    const std::size_t End = Buffer.find(Format.Terminator);
    if (End != std::string::npos) {
        std::string Line = Buffer.substr(0, End);
        Buffer.erase(0, End + Format.Terminator.size());
        return Line;
    }
    if (Buffer.size() > Format.DropAbove) {
        Buffer.clear();
    }
    return {};
}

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
    if (Run == ".") {
        return 0.0;
    }
    double Value = 0.0;
    const auto [End, Error] = std::from_chars(Run.data(), Run.data() + Run.size(), Value);
    if (Error != std::errc() || End != Run.data() + Run.size()) {
        return std::nullopt;
    }
    // No negative zero: "-0" is a weight of 0.
    if (Value == 0.0) {
        return 0.0;
    }
    return Negative ? -Value : Value;
}

std::string UpperAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), [](char Ch) {
        return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 'a' + 'A') : Ch;
    });
    return Result;
}
