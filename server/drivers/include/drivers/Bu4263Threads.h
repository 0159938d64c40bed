// Indicators that send their weight as short binary frames and do not report motion, so their
// threads judge stability with a window of recent weights (see Bu4263Motion.h):
// - type 0, BU-4263-M: answers a 6-byte request with "#", a letter, the weight as a 16-bit
//   little-endian value, a sign byte (0x00 or 0xFF) and "$";
// - type 4, Tenzo-Izmeritel BU 4263: streams 3-byte frames of five packed decimal digits, the
//   first byte marked by a low nibble of 0xE (positive) or 0xF (negative); it needs DTR on.
// Both show a configured number of decimals: the raw value divided by 10 to that power is the
// weight in tonnes.
#pragma once

#include "drivers/Bu4263Motion.h"
#include "drivers/DeviceThreads.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The request a BU-4263-M answers with one weight frame.
inline constexpr char kBU4263MxRequestBytes[] = {'#', '0', '\x03', '3', '\0', '$'};
inline constexpr std::string_view kBU4263MxRequest(kBU4263MxRequestBytes,
                                                   sizeof kBU4263MxRequestBytes);

// The divisor for the decimals text of the Config: "1" gives 10, "3" gives 1000, any other text
// 100.
uint16_t DigitalFloatOf(const std::string& Decimals);

// Type 0. Cuts at most one frame off OutBuffer: the two weight bytes and the sign byte of the
// first "#" that starts a well-formed answer. A buffer of 5 bytes or fewer is left alone; a
// malformed answer is dropped through its "#"; bytes before a "#" that still lacks its 5 bytes
// are dropped; a buffer without "#" is emptied. Empty when no frame was cut.
std::string BU4263MxGetFrame(std::string& OutBuffer);
// Type 0. The value of a 3-byte frame over DigitalFloat; a non-zero sign byte makes the 16-bit
// value negative (two's complement over 17 bits). Motion is left to the window.
TFrameResult BU4263MxFrameToMassa(std::string_view Frame, uint16_t DigitalFloat);

// Type 4. Cuts at most one frame off OutBuffer: bytes before the first marker are dropped, and
// the marker with the two bytes after it is the frame once they are there. Minus is set to +1
// or -1 from the marker found. A buffer without a marker is emptied.
std::string TenzoGetFrame(std::string& OutBuffer, int32_t& Minus);
// Type 4. The five digits (high nibble of byte 3, low of 3, high of 2, low of 2, high of the
// marker) times Minus over DigitalFloat. A nibble that is no decimal digit means a damaged frame:
// ErrMsg, and the slot keeps its previous weight.
TFrameResult TenzoFrameToMassa(std::string_view Frame, int32_t Minus, uint16_t DigitalFloat);

// Type 0: BU-4263-M on COM port CommNumber. Config keys "BU4253MX_INTERVAL_WEIGHT" (request
// period in ms, 0 or less: only listen), "BU4263MX_MOTION", "BU4253MX_ARRAY_COUNT",
// "BU4253MX_DIFFERENCE", "BU4253MX_FLOAT". A pass sends a request when one is due, then reads.
class TCommHardBU4263MxThread : public TCommHardSerialFrameThread {
public:
    TCommHardBU4263MxThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardBU4263MxThread() override;

protected:
    void Pass() override;
    // Writes the request when the last one was answered (NextPoll) or is more than PollInterval
    // ms old. A failed write closes the port and clears the state.
    void SendRequest();
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;
    // An answer came: the next request goes out at the next pass.
    void FrameAccepted() override { NextPoll = true; }

    static constexpr uint16_t kReopenMSec = 1500;

    uint16_t DigitalFloat = 100;
    TBU4263MxMotion BU4263MxMotion;
    int32_t PollInterval = 0;
    // When the last request went out; a monotonic clock, so setting the local time neither
    // delays nor hurries a request.
    std::chrono::steady_clock::time_point PollDT;
    bool NextPoll = true;
};

// Type 4: Tenzo-Izmeritel BU 4263 on COM port CommNumber, DTR on. Config keys
// "TENZO_BU4263_MOTION", "TENZO_BU4263_ARRAY_COUNT", "TENZO_BU4263_DIFFERENCE",
// "TENZO_BU4263_FLOAT".
class TCommHardTenzoThread : public TCommHardSerialFrameThread {
public:
    TCommHardTenzoThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardTenzoThread() override;

protected:
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;

    // Sign of the frame being cut and converted.
    int32_t Minus = 1;
    uint16_t DigitalFloat = 100;
    TTenzoMotion TenzoMotion;
};
