// The Microsim 0601-B indicator: the line speed from the Config (and the speed the port is
// really opened at), the line cutter and parser on bytes alone, and the thread against a
// simulated indicator on a pseudo-terminal linked as COM3.
#include "DriverTestSupport.h"

#include "PtyLink.h"
#include "TermiosProbe.h"
#include "drivers/DeviceThreads.h"
#include "drivers/MicrosimThread.h"
#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// A 13-character line; positions 1, 2 and 12 hold letters other than B.
std::string Line(std::string_view Weight, char Stability = ' ', char Gross = 'B', char Last = ' ') {
    // The result is 13 characters only when Weight has seven; Line(" 12.345", '?') gives "AC
    // 12.345?BD ", with the stability mark at index 9, the gross mark at 10 and Last at 12.
    return "AC" + std::string(Weight) + Stability + Gross + 'D' + Last;
}

// The line speed of the tty at Path, read through a descriptor of our own.
uint32_t SpeedOf(const std::string& Path) {
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting on the line; a failed open returns 0, which matches no expected speed.
    const int Fd = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        return 0;
    }
    const uint32_t Speed = LineSpeed(Fd);
    close(Fd);
    return Speed;
}

// The table shows that an empty, missing or non-numeric value falls back to 9600, as do 7 and
// negatives. Values 0 to 6 pick from the list. The key's case and a leading blank with '$' are
// accepted, but a trailing blank is not. A value that would wrap to 4 in 32 bits is rejected.
TEST(MicrosimBaudRate, PositionInTheListOrNinetySixHundred) {
    struct {
        const char* Config;
        uint32_t Baud;
    } const Cases[] = {
        {"", 9600},
        {"MICROSIM_0601_BAUD_RATE=", 9600},
        {"MICROSIM_0601_BAUD_RATE=abc", 9600},
        {"MICROSIM_0601_BAUD_RATE=0", 1200},
        {"MICROSIM_0601_BAUD_RATE=1", 2400},
        {"MICROSIM_0601_BAUD_RATE=2", 4800},
        {"MICROSIM_0601_BAUD_RATE=3", 9600},
        {"MICROSIM_0601_BAUD_RATE=4", 14400},
        {"MICROSIM_0601_BAUD_RATE=5", 19200},
        {"MICROSIM_0601_BAUD_RATE=6", 38400},
        {"MICROSIM_0601_BAUD_RATE=7", 9600},
        {"MICROSIM_0601_BAUD_RATE=-1", 9600},
        {"MICROSIM_0601_BAUD_RATE=-1", 9600},
        {"microsim_0601_baud_rate= $6", 38400},
        {"MICROSIM_0601_BAUD_RATE=4 ", 9600},
        {"MICROSIM_0601_BAUD_RATE=4294967300", 9600}, // beyond 32 bits, not 4
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(MicrosimBaudRate(ConfigText(Case.Config)), Case.Baud) << Case.Config;
    }
}

// A line is cut only once the buffer holds at least 15 characters and contains CR LF: "ab\r\n"
// plus 13 characters (17 in all) cuts "ab", while 14 characters wait. Without CR LF, up to 25
// characters are kept and 26 are thrown away.
TEST(MicrosimGetFrame, CutsOnlyLongEnoughBuffersAndDropsJunk) {
    const std::string L13 = Line(" 12.345");
    struct {
        const char* Name;
        std::string Buffer;
        std::optional<std::string> Frame; // nothing: no line was cut
        // Left is what the buffer still holds after the call.
        std::string Left;
    } const Cases[] = {
        {"one whole line is cut at once", L13 + "\r\n", L13, ""},
        {"14 characters ending in CR LF wait", L13.substr(1) + "\r\n", std::nullopt,
         L13.substr(1) + "\r\n"},
        {"a short line is cut once more bytes follow", "ab\r\n" + L13, "ab", L13},
        {"an empty line is cut as an empty frame", "\r\n" + L13 + "\r\n", "", L13 + "\r\n"},
        {"only the first of two lines is cut", L13 + "\r\n" + L13 + "\r\n", L13, L13 + "\r\n"},
        {"a lone LF is no line end", std::string(15, 'x') + "\n", std::nullopt,
         std::string(15, 'x') + "\n"},
        {"25 characters without CR LF stay", std::string(25, 'x'), std::nullopt,
         std::string(25, 'x')},
        {"26 characters without CR LF are dropped", std::string(26, 'x'), std::nullopt, ""},
    };
    for (const auto& Case : Cases) {
        // The call edits the buffer in place, so each case works on a copy of its const table
        // entry.
        std::string Buffer = Case.Buffer;
        EXPECT_EQ(MicrosimGetFrame(Buffer), Case.Frame) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

// The expected result reads {weight, error, motion}. Motion comes from '?' in the stability column
// only when CheckMotion is set; otherwise it is nullopt. Only 'B' or 'b' in the gross column
// yields a weight. The last column must be a blank, and the line must be 13 characters.
TEST(MicrosimFrameToMassa, ReadsWeightInTonnesAndMotion) {
    struct {
        std::string Frame;
        bool CheckMotion;
        TFrameResult Expected;
    } const Cases[] = {
        {Line(" 12.345"), true, {12.345, false, false}},
        {Line(" 12.345", '?'), true, {12.345, false, true}},
        {Line(" 12.345", '?'), false, {12.345, false, std::nullopt}},
        {Line("1 2.3  "), false, {12.3, false, std::nullopt}}, // blanks anywhere vanish
        {Line("-0012.5", ' ', 'b'), false, {-12.5, false, std::nullopt}},
        {Line("+1.5E+1"), false, {15.0, false, std::nullopt}},
        {Line("   .   "), false, {0.0, false, std::nullopt}},
        {Line("  -0   "), false, {0.0, false, std::nullopt}},
        // Not a gross reading: no weight, motion still taken.
        {Line(" 12.345", '?', 'X'), true, {0.0, true, true}},
        {Line(" 12.345", ' ', 'N'), true, {0.0, true, false}},
        {Line(" 12.345", ' ', 'B', 'x'), false, {0.0, true, std::nullopt}},
        {Line(" 12.345", ' ', 'B', '0'), false, {0.0, true, std::nullopt}},
        // Failures: the weight is not taken, motion still is.
        {Line(" 12,345", '?'), true, {0.0, true, true}},
        {Line("       "), false, {0.0, true, std::nullopt}},
        {Line("1.2.3  "), false, {0.0, true, std::nullopt}},
        {Line("  1E   "), false, {0.0, true, std::nullopt}},
        {Line(" 12.345").substr(1), false, {0.0, true, std::nullopt}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(MicrosimFrameToMassa(Case.Frame, Case.CheckMotion), Case.Expected) << Case.Frame;
    }
}

TEST(MicrosimPort, OpensAtTheConfiguredSpeed) {
    struct {
        const char* Config;
        uint32_t Baud;
    } const Cases[] = {
        {"", 9600},
        {"MICROSIM_0601_BAUD_RATE=0", 1200},
        {"MICROSIM_0601_BAUD_RATE=4", 14400}, // no B constant: set through termios2
        {"MICROSIM_0601_BAUD_RATE=6", 38400},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Config);
        // Each case links a fresh pseudo-terminal as COM3, so no speed carries over from the case
        // before.
        TPtyLink Pty(3);
        // One slot is needed, because the thread is created for slot 0 on COM3.
        BlockControl.SetCount(1);
        const auto Thread = CreateDeviceThread(htMicrosim, 0, 3, ConfigText(Case.Config));
        ASSERT_NE(Thread, nullptr);
        ASSERT_TRUE(Thread->StartComm());
        // The speed is read only after StartComm has returned, so the port has already been
        // configured by then.
        EXPECT_EQ(SpeedOf(Pty.SlavePath()), Case.Baud);
    }
}

class MicrosimSerial : public TSerialIndicatorTest<htMicrosim> {};

// Slots read {Massa, Connect, ErrMsg, Motion}. Motion is set only with MICROSIM_0601_MOTION=1;
// with 0 or no key, the '?' line still shows no motion.
TEST_F(MicrosimSerial, LinesReachTheSlotWithMotionOnlyWhenTheKeyIsOne) {
    struct {
        const char* Config;
        bool Motion;
    } const Cases[] = {{"MICROSIM_0601_MOTION=1", true},
                       {"MICROSIM_0601_MOTION=0", false},
                       {"MICROSIM_0601_BAUD_RATE=2", false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Config);
        const auto Thread = Start(Case.Config);
        EXPECT_TRUE(SendUntil(Line(" 12.345", '?') + "\r\n",
                              TWeightSlot{12.345, true, false, Case.Motion}));
        EXPECT_TRUE(SendUntil(Line("  1.5  ") + "\r\n", TWeightSlot{1.5, true, false, false}));
        // The comma makes the weight unreadable, so the previous 1.5 stays and ErrMsg is set.
        EXPECT_TRUE(SendUntil(Line(" 12,345") + "\r\n", TWeightSlot{1.5, true, true, false}));
        // A line that is not a gross reading keeps the weight and shows the reading error.
        EXPECT_TRUE(SendUntil(Line("  1.5  ") + "\r\n", TWeightSlot{1.5, true, false, false}));
        EXPECT_TRUE(
            SendUntil(Line(" 12.345", ' ', 'X') + "\r\n", TWeightSlot{1.5, true, true, false}));
        // A good line after an error replaces the weight and clears ErrMsg.
        EXPECT_TRUE(SendUntil(Line("  2.5  ") + "\r\n", TWeightSlot{2.5, true, false, false}));
    }
}

TEST_F(MicrosimSerial, LinesOfAnotherLengthDoNotKeepTheDeviceConnected) {
    const auto Thread = Start("");
    ASSERT_TRUE(SendUntil(Line("  2.5  ") + "\r\n", TWeightSlot{2.5, true, false, false}));
    // 12 and 14 characters: no effect on the slot, and the loss rule still runs out.
    const std::string Wrong = Line("  7.5  ").substr(1) + "\r\n" + Line("  7.5  ") + "x\r\n";
    // The check fails the test if the slot ever holds anything but the old 2.5 or the empty slot,
    // so the 7.5 in the wrong-length lines never reaches it. The wait ends once the slot is empty.
    EXPECT_TRUE(WaitUntil(
        [] {
            const TWeightSlot Slot = BlockControl.Read(0);
            EXPECT_TRUE(Slot == TWeightSlot{} || Slot == (TWeightSlot{2.5, true, false, false}));
            return Slot == TWeightSlot{};
        },
        [&] { Pty.Write(Wrong); }));
    // A correct line after the loss fills the slot again.
    EXPECT_TRUE(SendUntil(Line("  3.5  ") + "\r\n", TWeightSlot{3.5, true, false, false}));
}

TEST_F(MicrosimSerial, HangUpClearsTheSlotAndTheNewDeviceIsOpenedAtTheSameSpeed) {
    // Index 4 picks 14400, the speed the reopened port must keep.
    const auto Thread = Start("MICROSIM_0601_BAUD_RATE=4");
    ASSERT_TRUE(SendUntil(Line("  3.0  ") + "\r\n", TWeightSlot{3.0, true, false, false}));
    // The hang-up must empty the slot before the device comes back.
    Pty.HangUp();
    EXPECT_TRUE(WaitUntil(SlotCleared));

    // The new pseudo-terminal replaces the COM3 link, so the thread reopens the port under the
    // same name.
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    ASSERT_TRUE(SendUntil(Line("  4.0  ") + "\r\n", TWeightSlot{4.0, true, false, false}));
    // The reopened port is opened at the configured 14400, not at the 9600 default.
    EXPECT_EQ(SpeedOf(Pty.SlavePath()), 14400u);
}

} // namespace
