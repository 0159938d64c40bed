// The CAS CI line cutter and parser on bytes alone, the common frame loop on a thread that is
// never started, the Config readers and the factory.
#include "drivers/CasThreads.h"
#include "drivers/DeviceThreads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Builds a string list from raw text with SetText, the same way the threads receive their Config;
// the cases separate lines with CR LF.
rtl::TStringList ConfigOf(const std::string& Text) {
    rtl::TStringList List;
    List.SetText(Text);
    return List;
}

// Each case gives the buffer before the cut, the frame expected (nullopt when nothing is cut) and
// what must remain. The lengths show the rule: Line20 plus CR LF is 22 bytes and is cut, while
// Line19 plus CR LF is 21 bytes and waits. A short line is cut once the whole buffer reaches that
// size, as in "ab\r\n" plus Line20, 24 bytes. Without CR LF, 25 bytes are kept and 26 are dropped.
TEST(CasGetFrame, CutsOnlyLongEnoughBuffersAndDropsJunk) {
    const std::string Line20 = "ST,GS,+00001234.0 kg"; // 20 characters
    const std::string Line19 = Line20.substr(1);
    struct {
        const char* Name;
        std::string Buffer;
        std::optional<std::string> Frame; // nothing: no line was cut
        std::string Left;
    } const Cases[] = {
        {"20 characters and CR LF are cut at once", Line20 + "\r\n", Line20, ""},
        {"19 characters and CR LF wait", Line19 + "\r\n", std::nullopt, Line19 + "\r\n"},
        {"a short line is cut once more bytes follow", "ab\r\n" + Line20, "ab", Line20},
        {"an empty line is cut as an empty frame", "\r\n" + Line20 + "\r\n", "", Line20 + "\r\n"},
        {"a lone CR is no line end", std::string(21, 'x') + "\r", std::nullopt,
         std::string(21, 'x') + "\r"},
        {"LF CR is no line end", std::string(20, 'x') + "\n\r", std::nullopt,
         std::string(20, 'x') + "\n\r"},
        {"25 characters without CR LF stay", std::string(25, 'x'), std::nullopt,
         std::string(25, 'x')},
        {"26 characters without CR LF are dropped", std::string(26, 'x'), std::nullopt, ""},
        {"only the first of two lines is cut", Line20 + "\r\n" + Line19 + "\r\n", Line20,
         Line19 + "\r\n"},
        {"bytes 0 and 255 are kept in the frame", std::string("a\0\xFF", 3) + Line19 + "\r\n",
         std::string("a\0\xFF", 3) + Line19, ""},
    };
    // CasGetFrame changes its argument, so each case works on a copy and checks both the returned
    // frame and the bytes left behind.
    for (const auto& Case : Cases) {
        std::string Buffer = Case.Buffer;
        EXPECT_EQ(CasGetFrame(Buffer), Case.Frame) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

// Expected weights are in tonnes. A "kg" unit divides by 1000, so "+12.5kg" gives 0.0125. A bare
// number without a point is also read as kilograms, so "+1234" gives 1.234. A number with a point
// and no "kg" is kept as it stands. Motion is nullopt whenever CheckMotion is false. Otherwise it
// is true for a "US" frame and false for an "ST" frame.
TEST(CasFrameToMassa, ReadsWeightUnitAndMotion) {
    struct {
        const char* Frame;
        bool CheckMotion;
        TFrameResult Expected;
    } const Cases[] = {
        {"ST,GS,+12.5kg", true, {0.0125, false, false}},
        {"US,GS,+001234 kg", true, {1.234, false, true}},
        {"US,GS,+001234 kg", false, {1.234, false, std::nullopt}},
        {"ST,NT,-5.0kg", false, {-0.005, false, std::nullopt}},
        {"ST,GS,+1.234 t", false, {1.234, false, std::nullopt}}, // a point and no KG: tonnes
        {"ST,GS,+1234", false, {1.234, false, std::nullopt}},    // no point: kilograms
        {"ST,GS,+12.5 LB", false, {12.5, false, std::nullopt}},  // any other unit: tonnes
        {"us,gs,+1.5kg", true, {0.0015, false, true}},           // letters in any case
        {"+2.5", false, {2.5, false, std::nullopt}},             // no comma at all
        {"ST,GS,+\x01\x7F\xC0"
         "12.5kg",
         false,
         {0.0125, false, std::nullopt}},                    // control and high bytes vanish
        {"ST,1.5,+7", false, {0.007, false, std::nullopt}}, // only what follows the last comma
        {"ST,GS,.kg", false, {0.0, false, std::nullopt}},   // a lone point reads as 0
        {"ST,GS,-00000000.0 kg", false, {0.0, false, std::nullopt}},
        // Failures: the weight is not taken, motion still is.
        {"ST,GS,kg", false, {0.0, true, std::nullopt}},
        {"US,GS,kg", true, {0.0, true, true}},
        {"ST,GS,1.2.3kg", false, {0.0, true, std::nullopt}},
        {"ST,GS,1-2kg", false, {0.0, true, std::nullopt}},
        {"ST,GS,-kg", false, {0.0, true, std::nullopt}},
        {"12,", false, {0.0, true, std::nullopt}},
    };
    // On a failure only ErrMsg and Motion are compared; the Massa listed for failure cases is
    // never asserted.
    for (const auto& Case : Cases) {
        const TFrameResult Got = CasFrameToMassa(Case.Frame, Case.CheckMotion);
        EXPECT_EQ(Got.ErrMsg, Case.Expected.ErrMsg) << Case.Frame;
        EXPECT_EQ(Got.Motion, Case.Expected.Motion) << Case.Frame;
        if (!Got.ErrMsg) {
            EXPECT_DOUBLE_EQ(Got.Massa, Case.Expected.Massa) << Case.Frame;
        }
    }
}

// Only a leading minus is allowed, with no plus, spaces or exponent, and at most one point. "."
// and "-." read as 0. A 23-digit string is still accepted and compared as a double.
TEST(ParseSignedDecimal, AcceptsOneSignAndOnePoint) {
    struct {
        const char* Text;
        std::optional<double> Expected;
    } const Cases[] = {
        {"12", 12.0},  {"-12.5", -12.5}, {".5", 0.5},
        {"5.", 5.0},   {".", 0.0},       {"-.", 0.0},
        {"-0", 0.0},   {"007", 7.0},     {"", {}},
        {"-", {}},     {"--1", {}},      {"1-", {}},
        {"1.2.3", {}}, {"..", {}},       {"+1", {}},
        {"1e3", {}},   {" 1", {}},       {"12345678901234567890123", 12345678901234567890123.0},
    };
    // Optional comparison: a nullopt expectation fails if anything was parsed, and a value must
    // match exactly.
    for (const auto& Case : Cases) {
        EXPECT_EQ(ParseSignedDecimal(Case.Text), Case.Expected) << '"' << Case.Text << '"';
    }
}

// Only a value of exactly "1" switches the flag on. Empty values, "true", "01", a surrounding
// space, "1=1" and a longer key name all read as off. Key names match in any case, and the first
// matching line wins.
TEST(ConfigReaders, MotionKeyIsOnOnlyForExactlyOne) {
    struct {
        const char* Config;
        bool On;
    } const Cases[] = {
        {"CAS_MOTION=1\r\n", true},
        {"cas_motion=1\r\n", true}, // names compare without regard to case
        {"OTHER=0\r\nCAS_MOTION=1\r\n", true},
        {"CAS_MOTION=1\r\nCAS_MOTION=0\r\n", true}, // the first line of the name counts
        {"", false},
        {"CAS_MOTION=\r\n", false},
        {"CAS_MOTION=true\r\n", false},
        {"CAS_MOTION=01\r\n", false},
        {"CAS_MOTION= 1\r\n", false},
        {"CAS_MOTION=1 \r\n", false},
        {"CAS_MOTION=1=1\r\n", false},
        {"CAS_MOTIONX=1\r\n", false},
    };
    for (const auto& Case : Cases) {
        // ConfigFlag is static, so it is called without a thread.
        EXPECT_EQ(TCommHardThread::ConfigFlag(ConfigOf(Case.Config), "CAS_MOTION"), Case.On)
            << Case.Config;
    }
}

// The value is parsed as an integer, accepting a leading space and "$" or "0x" hex, and only its
// low 16 bits are kept. For example 70000 - 65536 = 4464, 65536 gives 0 and -1 gives 65535. Text
// that is not an integer, including a trailing space or a value beyond 32 bits, falls back to
// 8234.
TEST(ConfigReaders, PortIsLow16BitsWithFallback) {
    struct {
        const char* Value;
        uint16_t Port;
    } const Cases[] = {
        {"4001", 4001},  {"", 8234},       {"abc", 8234},         {"70000", 4464},
        {"65536", 0},    {"-1", 65535},    {" 502", 502},         {"502 ", 8234},
        {"$1F90", 8080}, {"0x1F90", 8080}, {"99999999999", 8234}, // beyond 32 bits: not an integer
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(TCommHardThread::ConfigPort(
                      ConfigOf(std::string("CAS_TCP_PORT=") + Case.Value + "\r\n"), "CAS_TCP_PORT"),
                  Case.Port)
            << '"' << Case.Value << '"';
    }
    // A missing key gives the same fallback as an unreadable value.
    EXPECT_EQ(TCommHardThread::ConfigPort(ConfigOf(""), "CAS_TCP_PORT"), 8234);
    // ConfigInt returns the given default when the value does not parse, and ConfigTryInt returns
    // nullopt for an empty value.
    EXPECT_EQ(TCommHardThread::ConfigInt(ConfigOf("K=x"), "K", 5), 5);
    EXPECT_EQ(TCommHardThread::ConfigTryInt(ConfigOf("K=-7"), "K"), -7);
    EXPECT_EQ(TCommHardThread::ConfigTryInt(ConfigOf("K="), "K"), std::nullopt);
}

// A converter thread that is never started, so the test drives its frame loop by hand.
class TCasProbe : public TCommHardCasTcpThread {
public:
    // Slot 0 and port 0. The using-declarations expose the protected buffer, the silence counter
    // and the frame loop so the tests can drive them directly.
    explicit TCasProbe(const std::string& Config) : TCommHardCasTcpThread(0, 0, ConfigOf(Config)) {}
    using TCommHardFrameThread::iConnect;
    using TCommHardFrameThread::OutBuffer;
    using TCommHardFrameThread::ProcessData;
};

// The frame loop writes to slot 0, so the fixture makes one slot exist for each test and removes
// it afterwards.
class CasFrameLoop : public ::testing::Test {
protected:
    void SetUp() override { BlockControl.SetCount(1); }
    void TearDown() override { BlockControl.SetCount(0); }
};

// Both lines are cut in one ProcessData. The second, an "ST" line, decides the slot (2500.0 kg is
// 2.5 with no motion), and the empty buffer that remains shows nothing was left for a later pass.
TEST_F(CasFrameLoop, TwoLinesOfOneReadAreTakenInOnePass) {
    TCasProbe Probe("CAS_TCP_MOTION=1");
    Probe.OutBuffer = "US,GS,+00001000.0 kg\r\nST,GS,+00002500.0 kg\r\n";
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "");
    EXPECT_EQ(Probe.iConnect, 0);
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{2.5, true, false, false}));
}

// Each pass that finds no line adds one to iConnect, so two empty passes give 2. A line that is
// cut resets iConnect even when its number fails; the error and the motion are then shown while
// the weight stays at 1.5.
TEST_F(CasFrameLoop, FailedLineKeepsWeightAndCountsAsLife) {
    TCasProbe Probe("CAS_TCP_MOTION=1");
    Probe.OutBuffer = "ST,GS,+00001500.0 kg\r\n";
    Probe.ProcessData();
    ASSERT_EQ(BlockControl.Read(0), (TWeightSlot{1.5, true, false, false}));

    Probe.ProcessData();
    Probe.ProcessData();
    EXPECT_EQ(Probe.iConnect, 2);

    // No number, but in motion: motion and the error show, the weight stays.
    Probe.OutBuffer = "US,GS,no weight here!\r\n";
    Probe.ProcessData();
    EXPECT_EQ(Probe.iConnect, 0);
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{1.5, true, true, true}));

    // The next good line clears the error flag.
    Probe.OutBuffer = "ST,GS,+00000100.0 kg\r\n";
    Probe.ProcessData();
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.1, true, false, false}));
}

// Without CAS_TCP_MOTION the motion check is off. The empty line ahead of the reading is skipped
// without ending the pass.
TEST_F(CasFrameLoop, EmptyLineIsPassedOverAndJunkIsNoLife) {
    TCasProbe Probe("");
    const std::string Line = "US,GS,+00000700.0 kg\r\n";
    Probe.OutBuffer = "\r\n" + Line;
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "");
    EXPECT_EQ(Probe.iConnect, 0);
    // Motion off: the "US" line sets no motion.
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.7, true, false, false}));

    // Empty lines alone are no sign of life.
    Probe.OutBuffer.clear();
    // Twelve CR LF pairs make 24 bytes. Two empty lines are cut until 20 bytes remain, which is
    // below the 22 needed for another cut. Because empty lines do not reset iConnect, the pass
    // counts as silence.
    for (int Line = 0; Line < 12; ++Line) {
        Probe.OutBuffer += "\r\n";
    }
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer.size(), 20u); // what the cutter does not look at yet
    EXPECT_EQ(Probe.iConnect, 1);
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.7, true, false, false}));

    // 30 bytes with no CR LF exceed the 25-byte limit and are dropped whole, and no life is
    // counted.
    Probe.OutBuffer = std::string(30, '#');
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "");
    EXPECT_EQ(Probe.iConnect, 2);
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.7, true, false, false}));
}

// Creating the thread clears the slot. The converter reads CAS_TCP_MOTION, not CAS_MOTION, so
// CAS_MOTION=0 does not stop the "US" line from showing motion, and a port value of 70000 does not
// stop construction.
TEST_F(CasFrameLoop, ReadsItsKeysAndClearsItsSlotWhenCreated) {
    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    TCasProbe Probe("CAS_TCP_MOTION=1\r\nCAS_TCP_PORT=70000\r\nCAS_MOTION=0\r\n");
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    Probe.OutBuffer = "US,GS,+00000700.0 kg\r\n";
    Probe.ProcessData();
    EXPECT_TRUE(BlockControl.Read(0).Motion);
}

// Codes -1, 11 and 1000 give no thread. A built thread clears its slot, starts out suspended and
// reports the slot index it was given.
TEST(DeviceFactory, BuildsTheClassOfTheCode) {
    BlockControl.SetCount(1);
    const rtl::TStringList Config;
    for (THardwareType Code : {-1, 11, 1000}) {
        EXPECT_EQ(CreateDeviceThread(Code, 0, 1, Config), nullptr) << Code;
    }
    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    const auto Serial = CreateDeviceThread(htCasCI, 0, 1, Config);
    EXPECT_NE(dynamic_cast<TCommHardCasCIThread*>(Serial.get()), nullptr);
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    EXPECT_TRUE(Serial->Suspended());
    const auto Converter = CreateDeviceThread(htCasTcp, 0, 1, Config);
    EXPECT_NE(dynamic_cast<TCommHardCasTcpThread*>(Converter.get()), nullptr);
    EXPECT_EQ(Converter->SlotIndex(), 0);
    BlockControl.SetCount(0);
}

} // namespace
