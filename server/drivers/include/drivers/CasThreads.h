// CAS CI indicators: they stream their reading as text lines ended by CR LF, such as
// "ST,GS,+12.5kg" (stable) or "US,GS,+001234 kg" (unstable). Type 2 is on a COM port, type 7
// behind a serial-to-Ethernet converter; both cut and read lines the same way.
#pragma once

#include "drivers/DeviceThreads.h"

#include <optional>
#include <string>
#include <string_view>

// A line is looked for only while the buffer holds more than 21 bytes; bytes without CR LF are
// dropped once there are more than 25.
inline constexpr TLineFormat kCasLineFormat{21, 25, "\r\n"};

// Cuts at most one line (without its CR LF, possibly empty) off the front of OutBuffer; nothing
// when none was cut.
std::optional<std::string> CasGetFrame(std::string& OutBuffer);

// Reads one line: motion is "US" anywhere (reported only when CheckMotion), the number is what
// follows the last comma, in kilograms when that part says "KG" or has no decimal point, else in
// tonnes. A line without a readable number gives ErrMsg.
TFrameResult CasFrameToMassa(std::string_view Frame, bool CheckMotion);

// Type 2: CAS CI indicator on COM port CommNumber; Config key "CAS_MOTION".
class TCommHardCasCIThread : public TCommHardSerialFrameThread {
public:
    TCommHardCasCIThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardCasCIThread() override;

protected:
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;
};

// Type 7: CAS CI indicator behind a converter; Config keys "CAS_TCP_MOTION", "CAS_TCP_IP",
// "CAS_TCP_PORT". CommNumber is accepted and ignored.
class TCommHardCasTcpThread : public TCommHardTcpFrameThread {
public:
    TCommHardCasTcpThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardCasTcpThread() override;

protected:
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;
};
