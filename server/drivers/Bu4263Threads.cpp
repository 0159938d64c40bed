/*
 * Reads weight frames from two serial indicators and turns them into readings. The BU4263MX thread
 * writes a fixed request at most every PollInterval ms and cuts binary answers from "#" to "$".
 * The Tenzo thread only listens and cuts three-byte packed-decimal frames that start with a sign
 * marker byte. Both divide the raw number by DigitalFloat from the Config, and only good readings
 * go into the thread's stability window.
 */
#include "drivers/Bu4263Threads.h"

namespace {

// The Config keys of one indicator's window and decimals.
struct TWindowKeys {
    const char* Motion;
    const char* ArrayCount;
    const char* Difference;
    const char* Float;
};

constexpr TWindowKeys kBU4263MxKeys{"BU4263MX_MOTION", "BU4253MX_ARRAY_COUNT",
                                    "BU4253MX_DIFFERENCE", "BU4253MX_FLOAT"};
constexpr TWindowKeys kTenzoKeys{"TENZO_BU4263_MOTION", "TENZO_BU4263_ARRAY_COUNT",
                                 "TENZO_BU4263_DIFFERENCE", "TENZO_BU4263_FLOAT"};

// A window of 5 readings and 150 kg unless both numbers are given; one bad number resets both.
constexpr int32_t kDefaultArrayCount = 5;
constexpr int32_t kDefaultDifference = 150;

// Count and difference are taken only as a pair, so a window of 10 with a missing difference
// becomes 5 and 150.
void ReadWindow(TStabilityWindow& Window, uint16_t& DigitalFloat, const rtl::TStringList& Config,
                const TWindowKeys& Keys) {
    Window.CheckMotion = TCommHardThread::ConfigFlag(Config, Keys.Motion);
    const auto Count = TCommHardThread::ConfigTryInt(Config, Keys.ArrayCount);
    const auto Difference = TCommHardThread::ConfigTryInt(Config, Keys.Difference);
    if (Count && Difference) {
        Window.ArrayCount = *Count;
        Window.Difference = *Difference;
    } else {
        Window.ArrayCount = kDefaultArrayCount;
        Window.Difference = kDefaultDifference;
    }
    DigitalFloat = DigitalFloatOf(TCommHardThread::ConfigText(Config, Keys.Float));
}

uint8_t Byte(char Ch) {
    return static_cast<uint8_t>(Ch);
}

// A binary frame is never empty: no frame, junk dropped or not, ends the pass's frame loop.
std::optional<std::string> NonEmpty(std::string Frame) {
    if (Frame.empty()) {
        return std::nullopt;
    }
    return Frame;
}

} // namespace

// Only "1" and "3" are recognised; any other text, "2" and empty included, gives 100, so the
// divisor is never 0.
uint16_t DigitalFloatOf(const std::string& Decimals) {
    if (Decimals == "1") {
        return 10;
    }
    if (Decimals == "3") {
        return 1000;
    }
    return 100;
}

std::string BU4263MxGetFrame(std::string& OutBuffer) {
    // Five bytes or fewer cannot hold a six-byte answer, so they stay in the buffer for the next
    // read.
    if (OutBuffer.size() <= 5) {
        return {};
    }
    // Answer layout: "#", a letter J, M, N or Q, two value bytes low first, a sign byte 0x00 or
    // 0xFF, then "$".
    const std::size_t Start = OutBuffer.find('#');
    if (Start == std::string::npos) {
        OutBuffer.clear();
        return {};
    }
    if (OutBuffer.size() - Start < 6) {
        OutBuffer.erase(0, Start); // the "#" waits for the rest of its answer
        return {};
    }
    const char Letter = OutBuffer[Start + 1];
    const uint8_t Sign = Byte(OutBuffer[Start + 4]);
    const bool WellFormed = (Letter == 'J' || Letter == 'M' || Letter == 'N' || Letter == 'Q') &&
                            (Sign == 0x00 || Sign == 0xFF) && OutBuffer[Start + 5] == '$';
    if (!WellFormed) {
        // Only the "#" and what comes before it are dropped, so a later "#" is tried on the next
        // call.
        OutBuffer.erase(0, Start + 1);
        return {};
    }
    std::string Frame = OutBuffer.substr(Start + 2, 3);
    OutBuffer.erase(0, Start + 6);
    return Frame;
}

TFrameResult BU4263MxFrameToMassa(std::string_view Frame, uint16_t DigitalFloat) {
    TFrameResult Result;
    if (Frame.size() != 3 || DigitalFloat == 0) {
        Result.ErrMsg = true;
        return Result;
    }
    // This is two's complement over three bytes: FF FF with sign FF gives 65535 - 65536 = -1,
    // which is -0.01 at 100.
    int32_t Raw = Byte(Frame[0]) + 256 * Byte(Frame[1]);
    if (Frame[2] != 0) {
        Raw -= 65536;
    }
    Result.Massa = static_cast<double>(Raw) / DigitalFloat;
    return Result;
}

std::string TenzoGetFrame(std::string& OutBuffer, int32_t& Minus) {
    std::size_t Marker = 0;
    // The marker is the first byte whose low nibble is E (positive) or F (negative); every byte
    // before it is junk.
    while (Marker < OutBuffer.size() && (Byte(OutBuffer[Marker]) & 0x0F) < 0x0E) {
        ++Marker;
    }
    if (Marker == OutBuffer.size()) {
        OutBuffer.clear();
        return {};
    }
    Minus = (Byte(OutBuffer[Marker]) & 0x0F) == 0x0E ? 1 : -1;
    OutBuffer.erase(0, Marker);
    // The marker stays at the start of the buffer, so the next call finds the same sign.
    if (OutBuffer.size() < 3) {
        return {};
    }
    std::string Frame = OutBuffer.substr(0, 3);
    OutBuffer.erase(0, 3);
    return Frame;
}

TFrameResult TenzoFrameToMassa(std::string_view Frame, int32_t Minus, uint16_t DigitalFloat) {
    TFrameResult Result;
    if (Frame.size() != 3 || DigitalFloat == 0) {
        Result.ErrMsg = true;
        return Result;
    }
    // Five decimal digits, most significant in the last byte's high nibble: 5E 34 12 gives 12345,
    // positive, so 123.45 at DigitalFloat 100.
    const uint8_t Digits[] = {
        static_cast<uint8_t>(Byte(Frame[2]) >> 4), static_cast<uint8_t>(Byte(Frame[2]) & 0x0F),
        static_cast<uint8_t>(Byte(Frame[1]) >> 4), static_cast<uint8_t>(Byte(Frame[1]) & 0x0F),
        static_cast<uint8_t>(Byte(Frame[0]) >> 4)};
    int32_t Value = 0;
    for (uint8_t Digit : Digits) {
        if (Digit > 9) {
            Result.ErrMsg = true; // line noise, not a reading of 0
            return Result;
        }
        Value = Value * 10 + Digit;
    }
    Result.Massa = static_cast<double>(Value * (Minus < 0 ? -1 : 1)) / DigitalFloat;
    return Result;
}

// ---------------------------------------------------------------------------------------------
// TCommHardBU4263MxThread

TCommHardBU4263MxThread::TCommHardBU4263MxThread(int32_t AIndex, uint8_t CommNumber,
                                                 const rtl::TStringList& CommConfig)
    : TCommHardSerialFrameThread(AIndex, CommNumber, 3, kReopenMSec) {
    // A PollInterval of 0, the default, means no request is ever sent. NextPoll makes the first
    // pass send at once.
    PollInterval = ConfigInt(CommConfig, "BU4253MX_INTERVAL_WEIGHT", 0);
    PollDT = std::chrono::steady_clock::now();
    NextPoll = true;
    ReadWindow(BU4263MxMotion, DigitalFloat, CommConfig, kBU4263MxKeys);
}

TCommHardBU4263MxThread::~TCommHardBU4263MxThread() {
    TerminateAndWait();
}

void TCommHardBU4263MxThread::Pass() {
    SendRequest();
    Sleep(1);
    ReadData();
    ProcessData();
    CheckConnect();
}

void TCommHardBU4263MxThread::SendRequest() {
    if (PollInterval <= 0 || !ComPort.Opened()) {
        return;
    }
    try {
        const auto Now = std::chrono::steady_clock::now();
        // A request goes out when none has been sent yet, or when more than PollInterval ms have
        // passed since the last one.
        if (!NextPoll && Now - PollDT <= std::chrono::milliseconds(PollInterval)) {
            return;
        }
        PollDT = Now;
        NextPoll = false;
        ComPort.WriteBuffer(std::string(kBU4263MxRequest));
    } catch (...) {
        ComPort.Close();
        ClearState();
    }
}

std::optional<std::string> TCommHardBU4263MxThread::GetFrame() {
    return NonEmpty(BU4263MxGetFrame(OutBuffer));
}

TFrameResult TCommHardBU4263MxThread::FrameToMassa(const std::string& Frame) {
    TFrameResult Result = BU4263MxFrameToMassa(Frame, DigitalFloat);
    // An error frame is kept out of the motion window.
    if (!Result.ErrMsg) {
        Result.Motion = BU4263MxMotion.GetMotion(Result.Massa);
    }
    return Result;
}

// ---------------------------------------------------------------------------------------------
// TCommHardTenzoThread

TCommHardTenzoThread::TCommHardTenzoThread(int32_t AIndex, uint8_t CommNumber,
                                           const rtl::TStringList& CommConfig)
    : TCommHardSerialFrameThread(AIndex, CommNumber, 3) {
    ReadWindow(TenzoMotion, DigitalFloat, CommConfig, kTenzoKeys);
    ComPort.SetControlDTR(dtrEnable);
}

TCommHardTenzoThread::~TCommHardTenzoThread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardTenzoThread::GetFrame() {
    return NonEmpty(TenzoGetFrame(OutBuffer, Minus));
}

TFrameResult TCommHardTenzoThread::FrameToMassa(const std::string& Frame) {
    TFrameResult Result = TenzoFrameToMassa(Frame, Minus, DigitalFloat);
    if (!Result.ErrMsg) {
        Result.Motion = TenzoMotion.GetMotion(Result.Massa);
    }
    return Result;
}
