// WE2110 indicator: it streams its automatic message, framed by an optional start character and
// an end string of one or two characters that the user programs on the indicator and enters in
// the device settings. A message reads like "G  12.50 KG" or "M 1234 LB"; "M" anywhere means the
// load is moving.
#pragma once

#include "drivers/DeviceThreads.h"

#include <optional>
#include <string>
#include <string_view>

// How the messages are framed: BeginMsg is empty when the indicator sends no start character;
// EndMsg holds one or two characters (its first may be the character 0).
struct TWe2110Framing {
    std::string BeginMsg;
    std::string EndMsg;

    bool operator==(const TWe2110Framing&) const = default;
};

// The framing from the Config keys "WE2110_ST_CHR", "WE2110_END_CH1" and "WE2110_END_CH2", each
// an integer whose low byte is a character code (start 0 and second end 0: none). They are read
// as one unit: when any of them is missing or not an integer, all three take 2, 3 and 0.
TWe2110Framing We2110Framing(const rtl::TStringList& Config);

// Cuts at most one message (the text between the start character and the end string) off the
// front of OutBuffer; an empty message gives an empty frame, and so does junk dropped in front of
// a start character when an end string came before it (a message may follow). Nothing when no
// message can be cut yet. The buffer is looked at only while it holds more than 9 bytes; junk
// before a start character is dropped, and so is a start character with more than 16 bytes
// after it and no end string (with no start character: more than 17 bytes without an end
// string).
std::optional<std::string> We2110GetFrame(std::string& OutBuffer, const TWe2110Framing& Framing);

// Reads one message: the unit is " KG", " LB" or " T" (with the blank), else tonnes when the
// number has a decimal point and kilograms when it has none; every digit, "-" and "." of the
// message makes up the number. Motion ("M" anywhere) is reported only when CheckMotion. A
// message without a readable number gives ErrMsg.
TFrameResult We2110FrameToMassa(std::string_view Frame, bool CheckMotion);

// Type 1: WE2110 indicator on COM port CommNumber; Config keys "WE2110_MOTION" and the three
// framing keys above.
class TCommHardWE2110Thread : public TCommHardSerialFrameThread {
public:
    TCommHardWE2110Thread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardWE2110Thread() override;

protected:
    std::optional<std::string> GetFrame() override;
    TFrameResult FrameToMassa(const std::string& Frame) override;

private:
    const TWe2110Framing Framing;
};
