/*
 * Reads weights from a Microsim indicator on a serial port. The baud rate comes from a list
 * position in the settings, lines are cut with kMicrosimLineFormat and must be exactly
 * kMicrosimLineLength long, and MicrosimFrameToMassa takes the weight from fixed columns only when
 * the line shows a gross reading.
 */
#include "drivers/MicrosimThread.h"

#include "core/MStrings.h"

#include <array>

namespace {

// Line speeds in the order of the device settings' list; its default is position 3.
constexpr std::array<uint32_t, 7> kBaudRates = {1200, 2400, 4800, 9600, 14400, 19200, 38400};
constexpr int32_t kDefaultBaudPosition = 3;

// Positions in a line, counted from 0.
constexpr std::size_t kWeightAt = 2;
constexpr std::size_t kWeightLength = 7;
constexpr std::size_t kMotionAt = 9;
constexpr std::size_t kGrossAt = 10;
constexpr std::size_t kBlankAt = 12;

const TCharSet& Blank() {
    static const TCharSet Set(" ");
    return Set;
}

} // namespace

uint32_t MicrosimBaudRate(const rtl::TStringList& Config) {
    const int32_t Position =
        TCommHardThread::ConfigInt(Config, "MICROSIM_0601_BAUD_RATE", kDefaultBaudPosition);
    // A position outside 0 to 6 falls back to 9600 instead of failing.
    if (Position < 0 || static_cast<std::size_t>(Position) >= kBaudRates.size()) {
        return kBaudRates[kDefaultBaudPosition];
    }
    return kBaudRates[static_cast<std::size_t>(Position)];
}

std::optional<std::string> MicrosimGetFrame(std::string& OutBuffer) {
    return CutLine(OutBuffer, kMicrosimLineFormat);
}

TFrameResult MicrosimFrameToMassa(std::string_view Frame, bool CheckMotion) {
    TFrameResult Result;
    // The length is checked here as well, so a shorter line never reaches the fixed positions
    // below.
    if (Frame.size() != kMicrosimLineLength) {
        Result.ErrMsg = true;
        return Result;
    }
    const std::string S = UpperAscii(Frame);
    if (CheckMotion) {
        // A question mark at position 9 marks motion.
        Result.Motion = S[kMotionAt] == '?';
    }
    // A gross reading needs B at position 10 and a blank at 12.
    if (S[kGrossAt] != 'B' || S[kBlankAt] != ' ') {
        // Not a gross reading: the indicator shows something else, which is no weight.
        Result.ErrMsg = true;
        return Result;
    }
    const std::optional<double> Value = ParseDecimalNumber(
        DeleteChars(std::string_view(S).substr(kWeightAt, kWeightLength), Blank()));
    if (!Value) {
        Result.ErrMsg = true;
        return Result;
    }
    Result.Massa = *Value;
    return Result;
}

TCommHardMicrosimThread::TCommHardMicrosimThread(int32_t AIndex, uint8_t CommNumber,
                                                 const rtl::TStringList& CommConfig)
    : TCommHardSerialFrameThread(AIndex, CommNumber, kMicrosimLineLength) {
    CheckMotion = ConfigFlag(CommConfig, "MICROSIM_0601_MOTION");
    ComPort.SetBaudRate(MicrosimBaudRate(CommConfig));
}

TCommHardMicrosimThread::~TCommHardMicrosimThread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardMicrosimThread::GetFrame() {
    return MicrosimGetFrame(OutBuffer);
}

TFrameResult TCommHardMicrosimThread::FrameToMassa(const std::string& Frame) {
    return MicrosimFrameToMassa(Frame, CheckMotion);
}
