#include "drivers/We2110Thread.h"

#include "core/MStrings.h"

namespace {

// The framing the indicator sends unless programmed otherwise: STX ... ETX.
constexpr int32_t kDefaultStartCode = 2;
constexpr int32_t kDefaultEnd1Code = 3;
constexpr int32_t kDefaultEnd2Code = 0;

// Cutting limits, in bytes.
constexpr std::size_t kCutAbove = 9;          // the buffer is looked at only when longer
constexpr std::size_t kDropAfterStart = 16;   // a start character without its end string
constexpr std::size_t kDropWithoutStart = 17; // no start character configured, no end string

struct TUnit {
    std::string_view Text; // with its leading blank: a unit glued to the digits does not count
    double Multiplier;
    double Divisor;
};

// Tested in this order; the pound factor is applied before the division, as the indicator's
// readings have always been converted.
constexpr TUnit kUnits[] = {
    {" KG", 1.0, 1000.0},
    {" LB", 0.453599, 1000.0},
    {" T", 1.0, 1.0},
};

std::string CodeChar(int32_t Code) {
    return std::string(1, static_cast<char>(static_cast<uint32_t>(Code) & 0xFFu));
}

} // namespace

TWe2110Framing We2110Framing(const rtl::TStringList& Config) {
    int32_t Start = kDefaultStartCode;
    int32_t End1 = kDefaultEnd1Code;
    int32_t End2 = kDefaultEnd2Code;
    const std::optional<int32_t> ReadStart = TCommHardThread::ConfigTryInt(Config, "WE2110_ST_CHR");
    const std::optional<int32_t> ReadEnd1 = TCommHardThread::ConfigTryInt(Config, "WE2110_END_CH1");
    const std::optional<int32_t> ReadEnd2 = TCommHardThread::ConfigTryInt(Config, "WE2110_END_CH2");
    // The three codes describe one framing: a half-read set would match no indicator.
    if (ReadStart && ReadEnd1 && ReadEnd2) {
        Start = *ReadStart;
        End1 = *ReadEnd1;
        End2 = *ReadEnd2;
    }
    TWe2110Framing Framing;
    const std::string StartChar = CodeChar(Start);
    const std::string End2Char = CodeChar(End2);
    if (StartChar.front() != '\0') {
        Framing.BeginMsg = StartChar;
    }
    // A first end code of 0 still ends the message with the character 0.
    Framing.EndMsg = CodeChar(End1);
    if (End2Char.front() != '\0') {
        Framing.EndMsg += End2Char;
    }
    return Framing;
}

std::optional<std::string> We2110GetFrame(std::string& OutBuffer, const TWe2110Framing& Framing) {
    if (Framing.EndMsg.empty()) {
        return std::nullopt;
    }
    if (Framing.BeginMsg.empty()) {
        return CutLine(OutBuffer, TLineFormat{kCutAbove, kDropWithoutStart, Framing.EndMsg});
    }
    if (OutBuffer.size() <= kCutAbove) {
        return std::nullopt;
    }
    const std::size_t Start = OutBuffer.find(Framing.BeginMsg);
    if (Start == std::string::npos) {
        OutBuffer.clear();
        return std::nullopt;
    }
    const std::size_t End = OutBuffer.find(Framing.EndMsg);
    const std::size_t AfterStart = OutBuffer.size() - Start - 1;
    // A start character that is also where the first end string begins (the start code equals
    // the first end code) is never cut; it is dropped like one without an end string, so the
    // buffer cannot grow without bound.
    if ((End == std::string::npos || End == Start) && AfterStart > kDropAfterStart) {
        OutBuffer.clear();
        return std::nullopt;
    }
    if (End == std::string::npos) {
        OutBuffer.erase(0, Start); // junk before the start character; the rest waits
        return std::nullopt;
    }
    if (End < Start) {
        OutBuffer.erase(0, Start); // junk through a stray end string; a message may follow
        return std::string();
    }
    if (End == Start) {
        return std::nullopt;
    }
    std::string Frame = OutBuffer.substr(Start + 1, End - Start - 1);
    OutBuffer.erase(0, End + Framing.EndMsg.size());
    return Frame;
}

TFrameResult We2110FrameToMassa(std::string_view Frame, bool CheckMotion) {
    TFrameResult Result;
    const std::string S = UpperAscii(KeepChars(Frame, PrintableChars()));
    if (CheckMotion) {
        Result.Motion = S.find('M') != std::string::npos;
    }
    const std::string NumberText = KeepChars(S, NumberChars());
    const std::optional<double> Value = ParseSignedDecimal(NumberText);
    if (!Value) {
        Result.ErrMsg = true;
        return Result;
    }
    for (const TUnit& Unit : kUnits) {
        if (S.find(Unit.Text) != std::string::npos) {
            Result.Massa = *Value * Unit.Multiplier / Unit.Divisor;
            return Result;
        }
    }
    // No unit: a number with a decimal point is in tonnes, a whole number in kilograms.
    Result.Massa = NumberText.find('.') != std::string::npos ? *Value : *Value / 1000.0;
    return Result;
}

TCommHardWE2110Thread::TCommHardWE2110Thread(int32_t AIndex, uint8_t CommNumber,
                                             const rtl::TStringList& CommConfig)
    : TCommHardSerialFrameThread(AIndex, CommNumber, 0), Framing(We2110Framing(CommConfig)) {
    CheckMotion = ConfigFlag(CommConfig, "WE2110_MOTION");
}

TCommHardWE2110Thread::~TCommHardWE2110Thread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardWE2110Thread::GetFrame() {
    return We2110GetFrame(OutBuffer, Framing);
}

TFrameResult TCommHardWE2110Thread::FrameToMassa(const std::string& Frame) {
    return We2110FrameToMassa(Frame, CheckMotion);
}
