// The WE2110 indicator: framing from the Config, the message cutter and parser on bytes alone,
// and the thread against a simulated indicator on a pseudo-terminal linked as COM3.
#include "DriverTestSupport.h"

#include "drivers/DeviceThreads.h"
#include "drivers/We2110Thread.h"
#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// STX and ETX are the start and end strings an empty Config gives, so kStxEtx is the framing that
// every rejected Config falls back to.
const std::string STX = "\x02";
const std::string ETX = "\x03";
const TWe2110Framing kStxEtx{STX, ETX};
// A start code of 0 gives an empty start string, so with kCrLf a frame is whatever comes before
// the CR LF pair.
const TWe2110Framing kCrLf{"", "\r\n"};

// The cases show how the codes are read: names in any case, hex as $1F, x4 or 0x5, and a leading
// blank but not a trailing one. Only the low byte is kept: 258 is 0x102 and gives 0x02, and -253
// gives 0x03. A second end code of 0 adds no character. The three codes are taken together or not
// at all.
TEST(We2110Framing, ThreeCodesAreReadAsOneUnit) {
    struct {
        const char* Config;
        TWe2110Framing Expected;
    } const Cases[] = {
        {"", kStxEtx},
        {"WE2110_ST_CHR=2\r\nWE2110_END_CH1=3\r\nWE2110_END_CH2=0", kStxEtx},
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=10", kCrLf},
        {"we2110_st_chr=$1F\r\nWE2110_END_CH1=x4\r\nWE2110_END_CH2= 0x5", {"\x1F", "\x04\x05"}},
        // Only the low byte counts.
        {"WE2110_ST_CHR=258\r\nWE2110_END_CH1=-253\r\nWE2110_END_CH2=256", {STX, ETX}},
        {"WE2110_ST_CHR=1\r\nWE2110_END_CH1=255\r\nWE2110_END_CH2=-1", {"\x01", "\xFF\xFF"}},
        // A first end code of 0 is the character 0, not "none".
        {"WE2110_ST_CHR=2\r\nWE2110_END_CH1=0\r\nWE2110_END_CH2=0", {STX, std::string(1, '\0')}},
        // One missing or malformed code resets the codes read before it too.
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=abc", kStxEtx},
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=13", kStxEtx},
        {"WE2110_END_CH1=13\r\nWE2110_END_CH2=10", kStxEtx},
        {"WE2110_ST_CHR=0 \r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=10", kStxEtx},
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=\r\nWE2110_END_CH2=10", kStxEtx},
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=4294967306", kStxEtx},
    };
    for (const auto& Case : Cases) {
        // Streaming the Config after the check makes gtest print the text of the failing case.
        EXPECT_EQ(We2110Framing(ConfigText(Case.Config)), Case.Expected) << Case.Config;
    }
}

// The length rules, from the cases: with STX framing a buffer of nine characters waits even when
// it holds a whole message, and ten characters without a start character are dropped. A start
// character followed by 16 characters with no end waits, and one followed by 17 is dropped.
// Without a start character, 17 characters with no end string wait and 18 are dropped.
TEST(We2110GetFrame, CutsAndDropsByTheBufferRules) {
    // Msg is 13 characters, above the nine that wait, so a lone Msg is cut at once.
    const std::string Msg = STX + "G  12.50 KG" + ETX; // 13 characters
    struct {
        const char* Name;
        TWe2110Framing Framing;
        std::string Buffer;
        // An empty string is a frame and does not end the loop; only nullopt ends it.
        std::vector<std::string> Frames; // what calls until the first empty result give
        // Left is the buffer after all the calls, which shows what was consumed or dropped.
        std::string Left;
    } const Cases[] = {
        {"a whole message", kStxEtx, Msg, {"G  12.50 KG"}, ""},
        {"nine characters wait",
         kStxEtx,
         STX + " 1234 " + ETX + "x",
         {},
         STX + " 1234 " + ETX + "x"},
        {"ten characters without a start character are dropped",
         kStxEtx,
         std::string(10, 'x'),
         {},
         ""},
        {"nine characters without a start character wait",
         kStxEtx,
         std::string(9, 'x'),
         {},
         std::string(9, 'x')},
        {"junk before a start character without its end is dropped",
         kStxEtx,
         "junk!" + STX + "G 12.5",
         {},
         STX + "G 12.5"},
        // An empty frame: bytes were consumed, and a message may follow.
        {"an end string before the start character drops only what precedes the start",
         kStxEtx,
         "x" + ETX + "yz" + STX + "G 12.5",
         {""},
         STX + "G 12.5"},
        {"a message after a stray end string is cut next",
         kStxEtx,
         "x" + ETX + "yz" + Msg,
         {"", "G  12.50 KG"},
         ""},
        {"16 characters after a start character wait",
         kStxEtx,
         STX + std::string(16, '1'),
         {},
         STX + std::string(16, '1')},
        {"17 characters after a start character are dropped",
         kStxEtx,
         STX + std::string(17, '1'),
         {},
         ""},
        {"the second message waits while the rest is nine characters",
         kStxEtx,
         Msg + STX + "1234567" + ETX,
         {"G  12.50 KG"},
         STX + "1234567" + ETX},
        {"two messages are cut one after the other",
         kStxEtx,
         Msg + Msg + "x",
         {"G  12.50 KG", "G  12.50 KG"},
         "x"},
        {"an empty message is an empty frame; the next one follows",
         kStxEtx,
         STX + ETX + Msg,
         {"", "G  12.50 KG"},
         ""},
        {"a two-character end string needs both",
         {STX, "\r\n"},
         STX + "1\r2.5 T\r\n" + Msg,
         {"1\r2.5 T"},
         Msg},
        {"no start character: the text before the end string",
         kCrLf,
         "G 12.5 KG\r\nabc",
         {"G 12.5 KG"},
         "abc"},
        {"no start character: nine characters wait", kCrLf, "2.5 T\r\nab", {}, "2.5 T\r\nab"},
        {"no start character: 17 characters without an end string wait",
         kCrLf,
         std::string(17, '1'),
         {},
         std::string(17, '1')},
        {"no start character: 18 characters without an end string are dropped",
         kCrLf,
         std::string(18, '1'),
         {},
         ""},
        {"the end character 0",
         {"", std::string(1, '\0')},
         std::string("1234 KG\0abc", 11),
         {"1234 KG"},
         "abc"},
        // The start code equal to the first end code: such a buffer is never cut, but it is
        // not kept beyond 16 characters after the start character either.
        {"start equals end: waits",
         {ETX, ETX},
         ETX + "1234" + ETX + ETX + "12",
         {},
         ETX + "1234" + ETX + ETX + "12"},
        {"start equals end: dropped when long",
         {ETX, ETX},
         ETX + "1234" + ETX + ETX + "1234567890ab",
         {},
         ""},
    };
    // Each case works on its own copy because We2110GetFrame removes what it consumes from the
    // buffer it is given.
    for (const auto& Case : Cases) {
        std::string Buffer = Case.Buffer;
        std::vector<std::string> Frames;
        // The assignment is the loop condition, and an engaged optional holding "" is still true,
        // so empty frames are collected and the loop goes on past them.
        for (std::optional<std::string> Frame; (Frame = We2110GetFrame(Buffer, Case.Framing));) {
            Frames.push_back(*Frame);
        }
        EXPECT_EQ(Frames, Case.Frames) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

// The expected values give the mass, the error flag, and motion as nullopt whenever CheckMotion is
// false. "KG" values are divided by 1000, so "G  12.50 KG" gives 12.50 / 1000 = 0.0125, while "T"
// values are kept as they are. The letter M gives motion true and G gives false.
TEST(We2110FrameToMassa, ReadsUnitNumberAndMotion) {
    struct {
        const char* Frame;
        bool CheckMotion;
        TFrameResult Expected;
    } const Cases[] = {
        {"G  12.50 KG", false, {0.0125, false, std::nullopt}},
        {"2.345 T", false, {2.345, false, std::nullopt}},
        {"1234", false, {1.234, false, std::nullopt}}, // a whole number: kilograms
        {"1.234", false, {1.234, false, std::nullopt}},
        {"12.5KG", false, {12.5, false, std::nullopt}}, // a unit glued to the digits is none
        {"M 12.50 KG", true, {0.0125, false, true}},
        {"G 12.50 KG", true, {0.0125, false, false}},
        {"m -5 kg", true, {-0.005, false, true}}, // letters in any case
        {"G\x01 1\x7F"
         "2 KG",
         false,
         {0.012, false, std::nullopt}},                     // control bytes vanish
        {"N1 G2 3 T", false, {123.0, false, std::nullopt}}, // every digit counts
        {"G . KG", false, {0.0, false, std::nullopt}},
        {"G -0 KG", false, {0.0, false, std::nullopt}},
        // Failures: the weight is not taken, motion still is.
        {"GROSS", true, {0.0, true, false}},
        {"M KG", true, {0.0, true, true}},
        {"1.2.3 KG", false, {0.0, true, std::nullopt}},
        {"G 1-2 KG", false, {0.0, true, std::nullopt}},
        {"-", false, {0.0, true, std::nullopt}},
        {"", false, {0.0, true, std::nullopt}},
    };
    for (const auto& Case : Cases) {
        // Comparing the whole TFrameResult also checks that a failed parse leaves the mass at 0.0.
        const TFrameResult Got = We2110FrameToMassa(Case.Frame, Case.CheckMotion);
        EXPECT_EQ(Got, Case.Expected) << Case.Frame;
    }
    // Pounds: multiplied by the factor first, then divided by 1000.
    const TFrameResult Pounds = We2110FrameToMassa("G 1234 LB", false);
    EXPECT_FALSE(Pounds.ErrMsg);
    // The 5e-10 tolerance allows only rounding, so the test pins the exact order of the conversion
    // steps.
    EXPECT_NEAR(Pounds.Massa, 0.559741166, 5e-10);
}

// The fixture type is fixed to htWE2110. Start, SendUntil and WaitUntil come from it and drive the
// thread against the simulated indicator.
class We2110Serial : public TSerialIndicatorTest<htWE2110> {};

// Each Config starts its own thread. The last case shows a malformed end code sending the framing
// back to STX and ETX even though the start code 0 was read.
TEST_F(We2110Serial, MessagesReachTheSlotInTheConfiguredFraming) {
    struct {
        const char* Config;
        std::string Begin;
        std::string End;
        bool Motion;
    } const Cases[] = {
        {"WE2110_MOTION=1", STX, ETX, true},
        {"WE2110_MOTION=true", STX, ETX, false},
        {"WE2110_MOTION=1\r\nWE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=10", "", "\r\n",
         true},
        {"WE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=x", STX, ETX, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Config);
        const auto Thread = Start(Case.Config);
        // Msg wraps the same four payloads in each case's framing, so each framing carries
        // identical readings.
        const auto Msg = [&](const std::string& Text) { return Case.Begin + Text + Case.End; };
        // The motion field follows the M only when WE2110_MOTION is exactly "1"; the value "true"
        // leaves motion checking off.
        EXPECT_TRUE(SendUntil(Msg("M  12.50 KG"), TWeightSlot{0.0125, true, false, Case.Motion}));
        EXPECT_TRUE(SendUntil(Msg("G   1.234 T"), TWeightSlot{1.234, true, false, false}));
        // A message without a number is still a sign of life; the weight stays.
        EXPECT_TRUE(SendUntil(Msg("G  ----- KG"), TWeightSlot{1.234, true, true, false}));
        // "-250" has no unit and is a whole number, so it is taken as kilograms: -250 / 1000 =
        // -0.25.
        EXPECT_TRUE(SendUntil(Msg("G     -250"), TWeightSlot{-0.25, true, false, false}));
    }
}

// Silence alone must bring the slot back to the default TWeightSlot. The later reading shows the
// thread keeps reading the same port without being restarted.
TEST_F(We2110Serial, SilenceClearsTheSlotWhileThePortStaysOpen) {
    const auto Thread = Start("");
    ASSERT_TRUE(SendUntil(STX + "G   500 KG" + ETX, TWeightSlot{0.5, true, false, false}));
    // The slot is polled rather than read once, because it is cleared only after a period with
    // nothing received.
    EXPECT_TRUE(WaitUntil([] { return BlockControl.Read(0) == TWeightSlot{}; }));
    EXPECT_TRUE(SendUntil(STX + "G   750 KG" + ETX, TWeightSlot{0.75, true, false, false}));
}

} // namespace
