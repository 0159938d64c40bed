// The BU-4263-M and Tenzo-Izmeritel BU 4263 frame cutters and converters on bytes alone, the
// stability window as a table of readings, the Config keys, and the frame loop of threads that
// are never started.
#include "DriverTestSupport.h"

#include "drivers/Bu4263Motion.h"
#include "drivers/Bu4263Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Each int is cut to a char, so frames can be written as numbers, 0x00 and values above 0x7F
// included.
std::string Bytes(std::initializer_list<int> Values) {
    std::string Result;
    for (int Value : Values) {
        Result += static_cast<char>(Value);
    }
    return Result;
}

TEST(BU4263MxRequest, IsTheSixBytesTheModuleAnswers) {
    // The expected value holds a 0x00 before its last byte, so the constant must carry its own
    // length for the comparison to see all six bytes.
    EXPECT_EQ(std::string(kBU4263MxRequest), Bytes({0x23, 0x30, 0x03, 0x33, 0x00, 0x24}));
}

// Only "1", "2" and "3" exactly select 10, 100 and 1000; any other text, padded or zero-prefixed
// digits and "5" included, falls back to 100.
TEST(DigitalFloatOf, TenToTheNumberOfDecimals) {
    const struct {
        const char* Text;
        uint16_t Divisor;
    } Cases[] = {{"1", 10},  {"2", 100},  {"3", 1000}, {"5", 100},  {"", 100},
                 {"0", 100}, {" 3", 100}, {"03", 100}, {"3 ", 100}, {"x", 100}};
    for (const auto& Case : Cases) {
        EXPECT_EQ(DigitalFloatOf(Case.Text), Case.Divisor) << '"' << Case.Text << '"';
    }
}

// A frame is '#', one of M, J, N or Q, three weight bytes with a sign byte of 0x00 or 0xFF last,
// and '$'; the weight bytes come back and everything through '$' is removed. When the six bytes at
// the first '#' are no frame, only the junk through that '#' goes, so a later call can find the
// next '#'. Under six bytes nothing is touched, six or more without a '#' are cleared, and junk
// before a short '#' run is dropped while the run waits.
TEST(BU4263MxGetFrame, CutsWellFormedAnswersAndDropsJunkThroughItsHash) {
    const std::string Answer = Bytes({'#', 'M', 0xD2, 0x04, 0x00, '$'});
    const std::string Weight = Bytes({0xD2, 0x04, 0x00});
    const struct {
        const char* Name;
        std::string Buffer;
        std::string Frame;
        std::string Left;
    } Cases[] = {
        {"a whole answer", Answer, Weight, ""},
        {"letter J", Bytes({'#', 'J', 1, 2, 0xFF, '$'}), Bytes({1, 2, 0xFF}), ""},
        {"letter N", Bytes({'#', 'N', 1, 2, 0, '$'}), Bytes({1, 2, 0}), ""},
        {"letter Q", Bytes({'#', 'Q', 1, 2, 0, '$'}), Bytes({1, 2, 0}), ""},
        {"junk before the answer goes with it", "ab" + Answer + "#J", Weight, "#J"},
        {"weight bytes may be '#' and '$'", Bytes({'#', 'M', '#', '$', 0, '$'}),
         Bytes({'#', '$', 0}), ""},
        {"5 bytes are left alone", "abcde", "", "abcde"},
        {"5 bytes with a hash are left alone", "ab#Mx", "", "ab#Mx"},
        {"6 bytes without a hash are emptied", "abcdef", "", ""},
        {"a hash with 4 bytes after it keeps them", Bytes({'x', 'y', '#', 'M', 1, 2, 0}), "",
         Bytes({'#', 'M', 1, 2, 0})},
        {"sign byte 0x01 drops through the hash", Bytes({'z', '#', 'M', 1, 2, 0x01, '$'}), "",
         Bytes({'M', 1, 2, 0x01, '$'})},
        {"a wrong letter drops through the hash", Bytes({'#', 'm', 1, 2, 0, '$', 'x'}), "",
         Bytes({'m', 1, 2, 0, '$', 'x'})},
        {"a wrong last byte drops through the hash", Bytes({'#', 'M', 1, 2, 0, '#', 'x'}), "",
         Bytes({'M', 1, 2, 0, '#', 'x'})},
        {"only the first of two answers", Answer + Answer, Weight, Answer},
    };
    for (const auto& Case : Cases) {
        std::string Buffer = Case.Buffer;
        EXPECT_EQ(BU4263MxGetFrame(Buffer), Case.Frame) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

TEST(BU4263MxFrameToMassa, LowHighAndSignOverTheDivisor) {
    const struct {
        std::string Frame;
        uint16_t DigitalFloat;
        double Massa;
    } Cases[] = {
        {Bytes({0xD2, 0x04, 0x00}), 100, 12.34},   {Bytes({0x2E, 0xFB, 0xFF}), 100, -12.34},
        {Bytes({0xD2, 0x04, 0x00}), 10, 123.4},    {Bytes({0xD2, 0x04, 0x00}), 1000, 1.234},
        {Bytes({0x00, 0x00, 0x00}), 100, 0.0},     {Bytes({0xFF, 0xFF, 0x00}), 1, 65535.0},
        {Bytes({0xFF, 0xFF, 0xFF}), 1000, -0.001}, {Bytes({0x00, 0x00, 0xFF}), 1, -65536.0},
    };
    for (const auto& Case : Cases) {
        const TFrameResult Got = BU4263MxFrameToMassa(Case.Frame, Case.DigitalFloat);
        EXPECT_FALSE(Got.ErrMsg);
        EXPECT_EQ(Got.Motion, std::nullopt);
        EXPECT_DOUBLE_EQ(Got.Massa, Case.Massa) << Case.Massa;
    }
    EXPECT_TRUE(BU4263MxFrameToMassa(Bytes({1, 2}), 100).ErrMsg);
}

// A marker starts a three-byte frame and sets Minus as soon as it is seen, even when its frame
// must still wait for bytes; junk before the first marker is dropped and a buffer with no marker
// is cleared with Minus untouched.
TEST(TenzoGetFrame, CutsFromTheFirstMarker) {
    const struct {
        const char* Name;
        std::string Buffer;
        std::string Frame;
        int32_t Minus;
        std::string Left;
    } Cases[] = {
        {"junk before the marker is dropped", Bytes({0x11, 0x22, 0x5E, 0x34, 0x12}),
         Bytes({0x5E, 0x34, 0x12}), 1, ""},
        {"a negative marker", Bytes({0x5F, 0x00, 0x00, 0x7E}), Bytes({0x5F, 0x00, 0x00}), -1,
         Bytes({0x7E})},
        {"a marker and one byte wait", Bytes({0x09, 0x5F, 0x34}), "", -1, Bytes({0x5F, 0x34})},
        {"a lone marker waits", Bytes({0x0E}), "", 1, Bytes({0x0E})},
        {"no marker at all empties the buffer", Bytes({0x11, 0x2D, 0x99, 0xA0}), "", 7, ""},
        {"an empty buffer", "", "", 7, ""},
        {"the bytes after the marker are taken whatever they hold", Bytes({0xFE, 0xEF, 0xFF}),
         Bytes({0xFE, 0xEF, 0xFF}), 1, ""},
    };
    for (const auto& Case : Cases) {
        std::string Buffer = Case.Buffer;
        int32_t Minus = 7; // unchanged when no marker is found
        EXPECT_EQ(TenzoGetFrame(Buffer, Minus), Case.Frame) << Case.Name;
        EXPECT_EQ(Minus, Case.Minus) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

// The rows read five digits from the nibbles, the marker byte's high nibble as the lowest and the
// last byte's high nibble as the highest: 0x5E, 0x34, 0x12 is 12345, so 12.345 at 1000. A zero
// with Minus -1 must stay a positive zero, as the signbit check below requires.
TEST(TenzoFrameToMassa, FivePackedDigitsWithSignOverTheDivisor) {
    const struct {
        std::string Frame;
        int32_t Minus;
        uint16_t DigitalFloat;
        double Massa;
    } Cases[] = {
        {Bytes({0x5E, 0x34, 0x12}), 1, 1000, 12.345}, {Bytes({0x5F, 0x00, 0x00}), -1, 1000, -0.005},
        {Bytes({0x5E, 0x34, 0x12}), 1, 100, 123.45},  {Bytes({0x5E, 0x34, 0x12}), 1, 10, 1234.5},
        {Bytes({0x9E, 0x99, 0x99}), -1, 1, -99999.0}, {Bytes({0x0F, 0x00, 0x00}), -1, 100, 0.0},
    };
    for (const auto& Case : Cases) {
        const TFrameResult Got = TenzoFrameToMassa(Case.Frame, Case.Minus, Case.DigitalFloat);
        EXPECT_FALSE(Got.ErrMsg);
        EXPECT_EQ(Got.Motion, std::nullopt);
        EXPECT_DOUBLE_EQ(Got.Massa, Case.Massa) << Case.Massa;
    }
    EXPECT_FALSE(std::signbit(TenzoFrameToMassa(Bytes({0x0F, 0, 0}), -1, 100).Massa));
}

// One frame per digit position, each with a nibble above 9 there, and each must be reported as an
// error.
TEST(TenzoFrameToMassa, ANibbleThatIsNoDigitIsADamagedFrame) {
    for (const std::string& Frame :
         {Bytes({0x5E, 0x3A, 0x12}), Bytes({0x5E, 0xA4, 0x12}), Bytes({0x5E, 0x34, 0xF2}),
          Bytes({0x5E, 0x34, 0x1B}), Bytes({0xAE, 0x34, 0x12})}) {
        EXPECT_TRUE(TenzoFrameToMassa(Frame, 1, 100).ErrMsg);
    }
}

// One reading fed to a window and the answer expected.
struct TReading {
    double Massa;
    bool Motion;
};

void Feed(TStabilityWindow& Window, const std::vector<TReading>& Readings, const char* Name) {
    for (std::size_t I = 0; I < Readings.size(); ++I) {
        EXPECT_EQ(Window.GetMotion(Readings[I].Massa), Readings[I].Motion)
            << Name << ", reading " << I + 1 << " (" << Readings[I].Massa << " t)";
    }
}

// Until the window holds ArrayCount readings the answer is motion; then the newest ArrayCount are
// stable when highest minus lowest is at most Difference / 1000. In the first row 10, 10.0625 and
// 10.125 span 0.125, equal to 125 / 1000, so stable; 10.25 pushes out 10 and spans 0.1875, motion;
// another 10.25 spans 0.125 again. A window of 1 or less never reports motion.
TEST(StabilityWindow, RulesAsReadings) {
    const struct {
        const char* Name;
        int32_t ArrayCount;
        int32_t Difference;
        std::vector<TReading> Readings;
    } Cases[] = {
        {"fills, a spread equal to the limit is stable, then slides",
         3,
         125,
         {{10, true},
          {10.0625, true},
          {10.125, false},
          {10.25, true},
          {10.25, false},
          {10.25, false}}},
        {"one reading over the limit is motion until it leaves the window",
         3,
         40,
         {{5, true}, {5, true}, {5, false}, {5.041, true}, {5.041, true}, {5.041, false}}},
        {"a window of two",
         2,
         150,
         {{1.0, true}, {1.125, false}, {1.25, false}, {1.5, true}, {1.5, false}}},
        {"negative weights", 2, 10, {{-0.5, true}, {-0.505, false}, {-0.49, true}}},
        {"a window of 1 is always stable", 1, 0, {{1, false}, {2, false}, {-3, false}}},
        {"a window of 0 is always stable", 0, 0, {{1, false}, {7, false}}},
        {"a negative window is always stable", -4, 0, {{1, false}, {7, false}}},
        {"a window longer than the readings keeps filling",
         1000,
         150,
         {{1, true}, {1, true}, {1, true}}},
    };
    for (const auto& Case : Cases) {
        TStabilityWindow Window;
        Window.CheckMotion = true;
        Window.ArrayCount = Case.ArrayCount;
        Window.Difference = Case.Difference;
        Feed(Window, Case.Readings, Case.Name);
        // The kept list may reach the window length, or the number of readings when that is
        // greater, but no more.
        EXPECT_LE(static_cast<int64_t>(Window.ArrayList.size()),
                  std::max<int64_t>(Case.ArrayCount, static_cast<int64_t>(Case.Readings.size())))
            << Case.Name;
    }
}

// CheckMotion keeps its default here, which the expectations show is off: every reading is stable
// and the list stays empty.
TEST(StabilityWindow, OffSaysStableAndKeepsNothing) {
    TStabilityWindow Window;
    Window.ArrayCount = 2;
    Window.Difference = 0;
    Feed(Window, {{1, false}, {50, false}, {-3, false}}, "off");
    EXPECT_TRUE(Window.ArrayList.empty());
}

// Readings are kept as text of 15 significant digits and only the newest ArrayCount stay: with
// three slots the fourth reading pushes out 1.0, and 1.0 / 3.0 is stored as 0.333333333333333.
TEST(StabilityWindow, KeepsTheNewestReadingsAsTextOf15Digits) {
    TStabilityWindow Window;
    Window.CheckMotion = true;
    Window.ArrayCount = 3;
    for (double Massa : {1.0, 12.34, -0.005, 1.0 / 3.0}) {
        Window.GetMotion(Massa);
    }
    EXPECT_EQ(Window.ArrayList, (std::deque<std::string>{"12.34", "-0.005", "0.333333333333333"}));
    // Differences beyond 15 digits vanish: these two count as one weight.
    TStabilityWindow Fine;
    Fine.CheckMotion = true;
    Fine.ArrayCount = 2;
    Fine.Difference = 0; // any spread at all is motion
    Fine.GetMotion(1.0);
    // 1 + 1e-15 prints as "1" at 15 digits, so the spread is zero; 1 + 1e-13 still differs within
    // 15 digits.
    EXPECT_FALSE(Fine.GetMotion(1.0 + 1e-15));
    EXPECT_TRUE(Fine.GetMotion(1.0 + 1e-13));
}

// A kept entry that does not read back as a number makes the answer motion although the window is
// full and Difference is wide.
TEST(StabilityWindow, AnEntryThatDoesNotReadBackIsMotion) {
    TStabilityWindow Window;
    Window.CheckMotion = true;
    Window.ArrayCount = 2;
    Window.Difference = 150;
    Window.ArrayList.push_back("1,5");
    EXPECT_TRUE(Window.GetMotion(1.5));
}

// Threads that are never started: the test drives their frame loop by hand.
class TBU4263MxProbe : public TCommHardBU4263MxThread {
public:
    // The probes are never started; they only lift protected members so the loop and the parsed
    // keys can be set and read directly. The first arguments are slot 0 and COM 3, as the checks
    // on BlockControl.Read(0) and ComPort.Number() show.
    explicit TBU4263MxProbe(const std::string& Config)
        : TCommHardBU4263MxThread(0, 3, ::ConfigText(Config)) {}
    using TCommHardBU4263MxThread::BU4263MxMotion;
    using TCommHardBU4263MxThread::DigitalFloat;
    using TCommHardBU4263MxThread::NextPoll;
    using TCommHardBU4263MxThread::PollInterval;
    using TCommHardFrameThread::ClearState;
    using TCommHardFrameThread::iConnect;
    using TCommHardFrameThread::OutBuffer;
    using TCommHardFrameThread::ProcessData;
    using TCommHardSerialFrameThread::ComPort;
};

class TTenzoProbe : public TCommHardTenzoThread {
public:
    explicit TTenzoProbe(const std::string& Config)
        : TCommHardTenzoThread(0, 3, ::ConfigText(Config)) {}
    using TCommHardFrameThread::iConnect;
    using TCommHardFrameThread::OutBuffer;
    using TCommHardFrameThread::ProcessData;
    using TCommHardSerialFrameThread::ComPort;
    using TCommHardTenzoThread::DigitalFloat;
    using TCommHardTenzoThread::TenzoMotion;
};

class Bu4263FrameLoop : public ::testing::Test {
protected:
    // Slot 0 must exist before a probe is built, since construction clears it; the count returns
    // to 0 so no slot outlives the test.
    void SetUp() override { BlockControl.SetCount(1); }
    void TearDown() override { BlockControl.SetCount(0); }
};

struct TWindowSettings {
    bool CheckMotion;
    int32_t ArrayCount;
    int32_t Difference;
    uint16_t DigitalFloat;
};

void ExpectWindow(const TStabilityWindow& Window, uint16_t DigitalFloat,
                  const TWindowSettings& Expected, const std::string& Config) {
    EXPECT_EQ(Window.CheckMotion, Expected.CheckMotion) << Config;
    EXPECT_EQ(Window.ArrayCount, Expected.ArrayCount) << Config;
    EXPECT_EQ(Window.Difference, Expected.Difference) << Config;
    EXPECT_EQ(DigitalFloat, Expected.DigitalFloat) << Config;
}

// Defaults are interval 0, motion off, window 5 and spread 150, divisor 100. Numbers take a $ hex
// prefix ("$10" is 16) and keys match in lower case; motion is on for "1" but off for "true".
// Window length and spread count as a pair: if either is missing or no number, "40 " with its
// trailing space included, both fall back to 5 and 150. A bad interval gives 0, a negative one is
// kept.
TEST_F(Bu4263FrameLoop, BU4263MxReadsItsKeys) {
    const struct {
        std::string Config;
        int32_t PollInterval;
        TWindowSettings Window;
    } Cases[] = {
        {"", 0, {false, 5, 150, 100}},
        // As the editor writes a new device.
        {"BU4253MX_INTERVAL_WEIGHT=0\r\nBU4263MX_MOTION=0\r\nBU4253MX_ARRAY_COUNT=20\r\n"
         "BU4253MX_DIFFERENCE=40\r\nBU4253MX_FLOAT=2\r\n",
         0,
         {false, 20, 40, 100}},
        {"BU4253MX_INTERVAL_WEIGHT=400\r\nBU4263MX_MOTION=1\r\nBU4253MX_ARRAY_COUNT=$10\r\n"
         "BU4253MX_DIFFERENCE=160\r\nBU4253MX_FLOAT=3\r\n",
         400,
         {true, 16, 160, 1000}},
        {"bu4253mx_interval_weight=800\r\nbu4263mx_motion=1\r\nbu4253mx_float=1\r\n",
         800,
         {true, 5, 150, 10}},
        {"BU4253MX_INTERVAL_WEIGHT=x\r\nBU4263MX_MOTION=true\r\n", 0, {false, 5, 150, 100}},
        {"BU4253MX_INTERVAL_WEIGHT=-200\r\n", -200, {false, 5, 150, 100}},
        // One bad window number resets both.
        {"BU4253MX_ARRAY_COUNT=abc\r\nBU4253MX_DIFFERENCE=40\r\n", 0, {false, 5, 150, 100}},
        {"BU4253MX_ARRAY_COUNT=20\r\nBU4253MX_DIFFERENCE=40 \r\n", 0, {false, 5, 150, 100}},
        {"BU4253MX_ARRAY_COUNT=20\r\n", 0, {false, 5, 150, 100}},
        // The motion key alone is spelt 4263; the others 4253.
        {"BU4253MX_MOTION=1\r\nBU4263MX_ARRAY_COUNT=20\r\nBU4263MX_DIFFERENCE=40\r\n"
         "BU4263MX_FLOAT=3\r\nBU4263MX_INTERVAL_WEIGHT=200\r\n",
         0,
         {false, 5, 150, 100}},
        // Another type's keys are not read.
        {"TENZO_BU4263_MOTION=1\r\nTENZO_BU4263_FLOAT=3\r\n", 0, {false, 5, 150, 100}},
    };
    for (const auto& Case : Cases) {
        const TBU4263MxProbe Probe(Case.Config);
        EXPECT_EQ(Probe.PollInterval, Case.PollInterval) << Case.Config;
        EXPECT_TRUE(Probe.NextPoll);
        ExpectWindow(Probe.BU4263MxMotion, Probe.DigitalFloat, Case.Window, Case.Config);
        EXPECT_EQ(Probe.ComPort.Number(), 3);
        EXPECT_EQ(Probe.ComPort.BaudRate(), 9600u);
        EXPECT_EQ(Probe.ComPort.ControlDTR(), dtrDisable);
        EXPECT_EQ(Probe.ComPort.ControlRTS(), rtsDisable);
    }
}

// The same defaults and pairing rule hold: an empty DIFFERENCE resets both window numbers while
// FLOAT=3 still gives 1000, and "01" leaves motion off. Unlike the module, DTR is switched on.
TEST_F(Bu4263FrameLoop, TenzoReadsItsKeysAndTurnsDtrOn) {
    const struct {
        std::string Config;
        TWindowSettings Window;
    } Cases[] = {
        {"", {false, 5, 150, 100}},
        {"TENZO_BU4263_MOTION=1\r\nTENZO_BU4263_ARRAY_COUNT=100\r\n"
         "TENZO_BU4263_DIFFERENCE=20\r\nTENZO_BU4263_FLOAT=1\r\n",
         {true, 100, 20, 10}},
        {"TENZO_BU4263_MOTION=01\r\nTENZO_BU4263_ARRAY_COUNT=10\r\n"
         "TENZO_BU4263_DIFFERENCE=\r\nTENZO_BU4263_FLOAT=3\r\n",
         {false, 5, 150, 1000}},
        {"BU4263MX_MOTION=1\r\nBU4253MX_FLOAT=3\r\n", {false, 5, 150, 100}},
    };
    for (const auto& Case : Cases) {
        const TTenzoProbe Probe(Case.Config);
        ExpectWindow(Probe.TenzoMotion, Probe.DigitalFloat, Case.Window, Case.Config);
        EXPECT_EQ(Probe.ComPort.ControlDTR(), dtrEnable);
        EXPECT_EQ(Probe.ComPort.ControlRTS(), rtsDisable);
        EXPECT_EQ(Probe.ComPort.BaudRate(), 9600u);
    }
}

TEST_F(Bu4263FrameLoop, BU4263MxAnswerIsPublishedAndCallsForTheNextRequest) {
    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    TBU4263MxProbe Probe("BU4253MX_INTERVAL_WEIGHT=400\r\nBU4253MX_FLOAT=2\r\n");
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{}); // cleared when created
    Probe.NextPoll = false;
    Probe.iConnect = 7;
    Probe.OutBuffer = Bytes({'#', 'M', 0xD2, 0x04, 0x00, '$'});
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{12.34, true, false, false}));
    EXPECT_TRUE(Probe.NextPoll);
    EXPECT_EQ(Probe.iConnect, 0);
    EXPECT_EQ(Probe.OutBuffer, "");

    // A bad sign byte: nothing published, no sign of life, no new request.
    Probe.NextPoll = false;
    Probe.OutBuffer = Bytes({'#', 'M', 0x2E, 0xFB, 0x01, '$'});
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{12.34, true, false, false}));
    EXPECT_FALSE(Probe.NextPoll);
    EXPECT_EQ(Probe.iConnect, 1);
    EXPECT_EQ(Probe.OutBuffer, Bytes({'M', 0x2E, 0xFB, 0x01, '$'}));

    // Two answers in one read: both are taken, the second one stays.
    Probe.OutBuffer = Bytes({'#', 'J', 0x2E, 0xFB, 0xFF, '$', '#', 'Q', 0x01, 0x00, 0x00, '$'});
    // The first frame gives -12.34 and the second 1 / 100 = 0.01; the loop keeps cutting until the
    // buffer is empty and the slot ends with the later weight.
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.01, true, false, false}));
    EXPECT_EQ(Probe.OutBuffer, "");
}

TEST_F(Bu4263FrameLoop, WindowJudgesEveryReadingAndOutlivesClearState) {
    TBU4263MxProbe Probe("BU4263MX_MOTION=1\r\nBU4253MX_ARRAY_COUNT=3\r\n"
                         "BU4253MX_DIFFERENCE=50\r\nBU4253MX_FLOAT=3\r\n");
    // Kg goes out as low and high byte with sign 0x00 in an 'N' frame; with FLOAT=3 the divisor is
    // 1000, so 1000 reads as 1.0.
    const auto Answer = [&](int Kg) {
        Probe.OutBuffer = Bytes({'#', 'N', Kg & 0xFF, (Kg >> 8) & 0xFF, 0x00, '$'});
        Probe.ProcessData();
        return BlockControl.Read(0);
    };
    EXPECT_EQ(Answer(1000), (TWeightSlot{1.0, true, false, true})); // filling
    EXPECT_EQ(Answer(1020), (TWeightSlot{1.02, true, false, true}));
    Probe.ClearState(); // the device fell silent: the slot goes, the readings stay
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    EXPECT_EQ(Probe.BU4263MxMotion.ArrayList.size(), 2u);
    // The two readings kept across ClearState fill the window of three: 1.0, 1.02 and 1.04 span
    // 0.04, within 50 / 1000, so stable; 1.1 pushes out 1.0 and spans 0.08, motion.
    EXPECT_EQ(Answer(1040), (TWeightSlot{1.04, true, false, false}));
    EXPECT_EQ(Answer(1100), (TWeightSlot{1.1, true, false, true}));
}

TEST_F(Bu4263FrameLoop, MotionOffWritesStableWithEveryReading) {
    TTenzoProbe Probe("TENZO_BU4263_FLOAT=3\r\n");
    // The slot is marked moving first, so the false published after it must come from this
    // reading.
    BlockControl.Modify(0, [](TWeightSlot& Slot) { Slot.Motion = true; });
    Probe.OutBuffer = Bytes({0x5E, 0x34, 0x12});
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{12.345, true, false, false}));
    EXPECT_TRUE(Probe.TenzoMotion.ArrayList.empty());
}

TEST_F(Bu4263FrameLoop, TenzoCutsAfterJunkWaitsForTheRestAndKeepsWeightOnDamage) {
    // Difference 0 makes any change of weight motion over a window of two.
    TTenzoProbe Probe("TENZO_BU4263_MOTION=1\r\nTENZO_BU4263_ARRAY_COUNT=2\r\n"
                      "TENZO_BU4263_DIFFERENCE=0\r\nTENZO_BU4263_FLOAT=3\r\n");
    Probe.OutBuffer = Bytes({0x11, 0x22, 0x5E, 0x34, 0x12, 0x5F});
    // The junk before 0x5E goes, 12.345 is published with motion while the window fills, and the
    // lone 0x5F marker stays behind.
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{12.345, true, false, true}));
    EXPECT_EQ(Probe.OutBuffer, Bytes({0x5F}));

    Probe.ProcessData(); // the marker waits for its two bytes
    EXPECT_EQ(Probe.OutBuffer, Bytes({0x5F}));
    EXPECT_EQ(Probe.iConnect, 1);
    Probe.OutBuffer += Bytes({0x00});
    Probe.ProcessData();
    // Each pass that ends waiting for bytes adds one to iConnect; the completed frame below resets
    // it to 0.
    EXPECT_EQ(Probe.iConnect, 2);
    Probe.OutBuffer += Bytes({0x00});
    Probe.ProcessData();
    // 12.345 and -0.005 differ, so the full window of two reports motion.
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{-0.005, true, false, true}));
    EXPECT_EQ(Probe.iConnect, 0);

    // A damaged frame is a sign of life with an error: the weight and the window stay.
    Probe.OutBuffer = Bytes({0x5F, 0x00, 0x00, 0x5E, 0x3A, 0x12});
    // The good -0.005 frame comes first and makes the window two equal readings, hence stable; the
    // damaged frame after it only raises the error flag.
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{-0.005, true, true, false}));
    EXPECT_EQ(Probe.TenzoMotion.ArrayList, (std::deque<std::string>{"-0.005", "-0.005"}));

    // A buffer without any marker is emptied.
    Probe.OutBuffer = Bytes({0x11, 0x2D, 0x99});
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "");
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{-0.005, true, true, false}));
}

TEST_F(Bu4263FrameLoop, FactoryBuildsBothClassesSuspended) {
    const rtl::TStringList Config;
    const auto Module = CreateDeviceThread(htBU4263Mx, 0, 1, Config);
    // Each hardware type yields its own thread class, and neither thread runs until it is resumed.
    EXPECT_NE(dynamic_cast<TCommHardBU4263MxThread*>(Module.get()), nullptr);
    EXPECT_TRUE(Module->Suspended());
    const auto Tenzo = CreateDeviceThread(htTenzo, 0, 1, Config);
    EXPECT_NE(dynamic_cast<TCommHardTenzoThread*>(Tenzo.get()), nullptr);
    EXPECT_TRUE(Tenzo->Suspended());
}

} // namespace
