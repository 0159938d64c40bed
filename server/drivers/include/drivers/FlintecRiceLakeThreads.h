// Flintec FT (type 5) and Rice Lake 520 (type 6) indicators on a COM port. Both stream their
// reading continuously, each frame between STX (byte 2) and CR (byte 13); they share the cutter
// and differ in its limits, the frame length and the parser.
//
// Flintec frame, 15 bytes: status bytes A, B, C, six weight characters, six tare characters.
//   A AND 7: decimal point code (3..7: 1..5 decimals; 0..2: none).
//   B bit 1: the weight is negative; B bit 3: the weight is in motion.
// Rice Lake frame, 11 bytes of text such as " 1234.56KG " or "   -12.5T M": character 9 "K"
// means kilograms (anything else tonnes), character 11 "M" motion, and every "-", "." and digit
// of the frame, in order, forms the number.
#pragma once

#include "drivers/DeviceThreads.h"
#include "drivers/Frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a stream of STX ... CR frames is cut: Line.Terminator is CR, Line.CutAbove and
// Line.DropAbove as for text lines; a frame is what follows the first STX of a line, and only
// frames of FrameLength bytes are taken.
struct TStxFrameFormat {
    TLineFormat Line;
    std::size_t FrameLength;
};

inline constexpr char kStx = '\x02';
inline constexpr TStxFrameFormat kFlintecFrameFormat{{17, 50, "\r"}, 15};
inline constexpr TStxFrameFormat kRiceLakeFrameFormat{{17, 30, "\r"}, 11};

// Cuts at most one frame off the front of OutBuffer, and only while it holds more than
// Line.CutAbove bytes: everything through the first CR goes, and the frame is what stood between
// the first STX and that CR (empty when no STX came before it). Bytes without a CR are dropped
// once there are more than Line.DropAbove. Nothing when no CR was cut.
std::optional<std::string> StxGetFrame(std::string& OutBuffer, const TStxFrameFormat& Format);

// One Flintec frame; FlintecED 0: the indicator shows kilograms, any other value tonnes.
// Motion is reported only when CheckMotion, also for a frame whose weight does not read.
TFrameResult FlintecFrameToMassa(std::string_view Frame, bool CheckMotion, int32_t FlintecED);

// One Rice Lake frame. Motion is reported only when CheckMotion, also for a frame whose weight
// does not read.
TFrameResult RiceLakeFrameToMassa(std::string_view Frame, bool CheckMotion);

// A serial frame device whose stream is cut by StxGetFrame.
class TCommHardStxFrameThread : public TCommHardSerialFrameThread {
public:
    ~TCommHardStxFrameThread() override;

protected:
    TCommHardStxFrameThread(int32_t AIndex, uint8_t CommNumber, const TStxFrameFormat& AFormat);

    std::optional<std::string> GetFrame() override;

    const TStxFrameFormat& Format;
};

// Type 5; Config keys "FLINTEC_FT_MOTION" (on only for "1") and "FLINTEC_FT_ED" (an integer,
// 0 when missing or not one).
class TCommHardFlintecThread : public TCommHardStxFrameThread {
public:
    TCommHardFlintecThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardFlintecThread() override;

protected:
    TFrameResult FrameToMassa(const std::string& Frame) override;

    int32_t FlintecED = 0;
};

// Type 6; Config key "RICELAKE_MOTION" (on only for "1").
class TCommHardRiceLakeThread : public TCommHardStxFrameThread {
public:
    TCommHardRiceLakeThread(int32_t AIndex, uint8_t CommNumber, const rtl::TStringList& CommConfig);
    ~TCommHardRiceLakeThread() override;

protected:
    TFrameResult FrameToMassa(const std::string& Frame) override;
};
