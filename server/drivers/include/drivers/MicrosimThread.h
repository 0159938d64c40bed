// Microsim 0601-B indicator: it streams one 13-character line after another, each ended by
// CR LF. Positions 3 to 9 hold the weight in tonnes (blanks anywhere), position 10 is "?" while
// the load moves, position 11 "B" and position 13 a blank mark a gross reading.
#pragma once

#include "drivers/DeviceThreads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A line is looked for only while the buffer holds more than 14 bytes (one whole line with its
// CR LF is 15); bytes without CR LF are dropped once there are more than 25.
inline constexpr TLineFormat kMicrosimLineFormat{14, 25, "\r\n"};
inline constexpr std::size_t kMicrosimLineLength = 13;

// The line speed chosen by the Config key "MICROSIM_0601_BAUD_RATE": the position 0 to 6 in the
// list 1200, 2400, 4800, 9600, 14400, 19200, 38400; 9600 when the value is missing, not an
// integer or outside the list.
uint32_t MicrosimBaudRate(const rtl::TStringList& Config);

// Cuts at most one line (without its CR LF, possibly empty) off the front of OutBuffer; nothing
// when none was cut.
std::optional<std::string> MicrosimGetFrame(std::string& OutBuffer);

// Reads one 13-character line. Motion is reported only when CheckMotion. A line without "B"
// (either case) in position 11 and a blank in position 13 is not a gross reading and gives
// ErrMsg, as do a weight that does not read as a number and a line of another length.
TFrameResult MicrosimFrameToMassa(std::string_view Frame, bool CheckMotion);

// Type 3: Microsim 0601-B indicator on COM port CommNumber at the speed its Config names; Config
// keys "MICROSIM_0601_MOTION" and "MICROSIM_0601_BAUD_RATE".
class TCommHardMicrosimThread : public TCommHardSerialFrameThread {
public:
    TCommHardMicrosimThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardMicrosimThread() override;

protected:
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;
};
