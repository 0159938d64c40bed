/*
 * Frame parsing and threads for two serial indicators whose lines carry an STX marker. StxGetFrame
 * cuts a line with CutLine and keeps what follows the first STX; FlintecFrameToMassa and
 * RiceLakeFrameToMassa turn such a frame into a weight, an optional motion flag and an error flag.
 * TCommHardStxFrameThread wires StxGetFrame into the serial frame thread with a format's line
 * rules and frame length, and the two device classes add their settings and parser.
 */
#include "drivers/FlintecRiceLakeThreads.h"

#include "core/MStrings.h"

namespace {

const TCharSet& Digits() {
    static const TCharSet Set("0123456789");
    return Set;
}

// An error result always carries a weight of 0 but keeps any Motion already set.
TFrameResult Failed(TFrameResult Result) {
    Result.ErrMsg = true;
    Result.Massa = 0.0;
    return Result;
}

} // namespace

std::optional<std::string> StxGetFrame(std::string& OutBuffer, const TStxFrameFormat& Format) {
    const std::optional<std::string> Line = CutLine(OutBuffer, Format.Line);
    if (!Line) {
        return std::nullopt;
    }
    const std::size_t Stx = Line->find(kStx);
    // A line with no STX becomes an empty frame, which ProcessData skips; text before the STX is
    // dropped.
    return Stx == std::string::npos ? std::string() : Line->substr(Stx + 1);
}

TFrameResult FlintecFrameToMassa(std::string_view Frame, bool CheckMotion, int32_t FlintecED) {
    TFrameResult Result;
    // Needs two status bytes, one more byte and a six-character weight at offset 3.
    if (Frame.size() < 9) {
        return Failed(Result);
    }
    const auto StatusA = static_cast<unsigned char>(Frame[0]);
    const auto StatusB = static_cast<unsigned char>(Frame[1]);
    if (CheckMotion) {
        // Bit 3 of the second status byte marks motion; bit 1, tested below, marks a negative
        // weight.
        Result.Motion = (StatusB & 8) != 0;
    }
    std::string Weight(Frame.substr(3, 6));
    // A weight field without any digit is an error.
    if (KeepChars(Weight, Digits()).empty()) {
        return Failed(Result);
    }
    // The low three bits of the first status byte place the decimal point: code 3 and up puts Code
    // - 2 digits after it, so "001234" with code 5 becomes "001.234", while codes 0 to 2 leave a
    // whole number.
    const unsigned Code = StatusA & 7;
    if (Code >= 3) {
        Weight.insert(Weight.size() - (Code - 2), 1, '.');
    }
    const std::optional<double> Value = ParseDecimalNumber(Weight);
    if (!Value) {
        return Failed(Result);
    }
    double Massa = (StatusB & 2) != 0 ? -*Value : *Value;
    // With FLINTEC_FT_ED at 0 the value is divided by 1000, so 1234 becomes 1.234.
    if (FlintecED == 0) {
        Massa /= 1000.0;
    }
    Result.Massa = Massa == 0.0 ? 0.0 : Massa; // no negative zero
    return Result;
}

TFrameResult RiceLakeFrameToMassa(std::string_view Frame, bool CheckMotion) {
    TFrameResult Result;
    // At least 11 characters are needed, since positions 8 and 10 are read.
    if (Frame.size() < 11) {
        return Failed(Result);
    }
    const std::string S = UpperAscii(Frame);
    if (CheckMotion) {
        Result.Motion = S[10] == 'M';
    }
    // A K at position 8 divides by 1000; any other letter there leaves the number as it is.
    const double Divisor = S[8] == 'K' ? 1000.0 : 1.0;
    // The minus signs, points and digits of the whole line are joined before parsing, so a second
    // point or minus anywhere in the line makes it an error.
    const std::optional<double> Value = ParseSignedDecimal(KeepChars(S, NumberChars()));
    if (!Value) {
        return Failed(Result);
    }
    Result.Massa = *Value / Divisor;
    return Result;
}

// ---------------------------------------------------------------------------------------------

TCommHardStxFrameThread::TCommHardStxFrameThread(int32_t AIndex, uint8_t CommNumber,
                                                 const TStxFrameFormat& AFormat)
    : TCommHardSerialFrameThread(AIndex, CommNumber, AFormat.FrameLength), Format(AFormat) {}

TCommHardStxFrameThread::~TCommHardStxFrameThread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardStxFrameThread::GetFrame() {
    return StxGetFrame(OutBuffer, Format);
}

TCommHardFlintecThread::TCommHardFlintecThread(int32_t AIndex, uint8_t CommNumber,
                                               const rtl::TStringList& CommConfig)
    : TCommHardStxFrameThread(AIndex, CommNumber, kFlintecFrameFormat) {
    // FLINTEC_FT_ED defaults to 0, which selects the division by 1000.
    CheckMotion = ConfigFlag(CommConfig, "FLINTEC_FT_MOTION");
    FlintecED = ConfigInt(CommConfig, "FLINTEC_FT_ED", 0);
}

TCommHardFlintecThread::~TCommHardFlintecThread() {
    TerminateAndWait();
}

TFrameResult TCommHardFlintecThread::FrameToMassa(const std::string& Frame) {
    return FlintecFrameToMassa(Frame, CheckMotion, FlintecED);
}

TCommHardRiceLakeThread::TCommHardRiceLakeThread(int32_t AIndex, uint8_t CommNumber,
                                                 const rtl::TStringList& CommConfig)
    : TCommHardStxFrameThread(AIndex, CommNumber, kRiceLakeFrameFormat) {
    // The slot was cleared by the base before this; clearing does not depend on the flag.
    CheckMotion = ConfigFlag(CommConfig, "RICELAKE_MOTION");
}

TCommHardRiceLakeThread::~TCommHardRiceLakeThread() {
    TerminateAndWait();
}

TFrameResult TCommHardRiceLakeThread::FrameToMassa(const std::string& Frame) {
    return RiceLakeFrameToMassa(Frame, CheckMotion);
}
