// The Flintec FT and Rice Lake 520 cutter and parsers on bytes alone, their frame loop on threads
// that are never started, their Config keys and the factory.
#include "drivers/DeviceThreads.h"
#include "drivers/FlintecRiceLakeThreads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

// Builds the key list a thread constructor takes from one text; the configs below put several keys
// in one text, separated by CR LF.
rtl::TStringList ConfigOf(const std::string& Text) {
    rtl::TStringList List;
    List.SetText(Text);
    return List;
}

// A Flintec frame without STX and CR: status A carries the decimal point code, status B the
// flags (2 negative, 8 motion); both with bit 5 set as the indicator sends them.
std::string Flintec(unsigned Code, unsigned Flags, const std::string& Weight,
                    const std::string& Tare = "000000") {
    // Status A and status B are each 0x20 ORed with their value, and status C is a blank, so six
    // weight and six tare characters make a 15-byte body. For example, code 4 with flags 10 gives
    // the bytes 0x24 and 0x2A.
    return std::string{static_cast<char>(0x20 | Code), static_cast<char>(0x20 | Flags), ' '} +
           Weight + Tare;
}

std::string Framed(const std::string& Frame) {
    // Wrapping adds two bytes, so a Flintec body becomes 17 bytes and a Rice Lake body of 11
    // becomes 13.
    return "\x02" + Frame + "\r";
}

TEST(StxGetFrame, CutsOnlyLongEnoughBuffersAndDropsJunk) {
    const std::string F15 = Flintec(2, 0, "001234"); // 17 bytes with STX and CR
    const std::string R11 = " 1234.56KG ";           // 13 bytes with STX and CR
    // Each case gives a buffer, the result of one StxGetFrame call on it and the bytes that call
    // leaves behind. The cases show a format-dependent junk limit: without a CR, a Flintec buffer
    // keeps 50 bytes but drops 51, while Rice Lake keeps 30 and drops 31.
    struct {
        const char* Name;
        const TStxFrameFormat& Format;
        std::string Buffer;
        std::optional<std::string> Frame; // nothing: no CR was cut
        std::string Left;
    } const Cases[] = {
        {"a whole frame alone waits", kFlintecFrameFormat, Framed(F15), std::nullopt, Framed(F15)},
        {"an 18th byte lets it be cut; the LF stays", kFlintecFrameFormat, Framed(F15) + "\n", F15,
         "\n"},
        {"an LF at the head is dropped with the next frame", kFlintecFrameFormat,
         "\n" + Framed(F15), F15, ""},
        {"a short frame is cut once more than 17 bytes are there", kRiceLakeFrameFormat,
         Framed(R11) + "\n\x02" + "123", R11, "\n\x02" + std::string("123")},
        {"13 bytes alone wait", kRiceLakeFrameFormat, Framed(R11), std::nullopt, Framed(R11)},
        {"a CR before the first STX drops the text through it", kFlintecFrameFormat,
         "junk\r" + Framed(F15), "", Framed(F15)},
        {"an STX with nothing before the CR gives an empty frame", kRiceLakeFrameFormat,
         "\x02\r" + Framed(R11) + "\n\n\n", "", Framed(R11) + "\n\n\n"},
        {"the frame runs from the first STX", kRiceLakeFrameFormat,
         "ab\x02x\x02" + R11 + "\r\n\n\n", "x\x02" + R11, "\n\n\n"},
        {"frames of any length are cut", kFlintecFrameFormat, Framed(F15 + "99") + "\n", F15 + "99",
         "\n"},
        {"50 bytes without CR stay", kFlintecFrameFormat, std::string(50, '\x02'), std::nullopt,
         std::string(50, '\x02')},
        {"51 bytes without CR are dropped", kFlintecFrameFormat, std::string(51, '\x02'),
         std::nullopt, ""},
        {"30 bytes without CR stay", kRiceLakeFrameFormat, std::string(30, 'x'), std::nullopt,
         std::string(30, 'x')},
        {"31 bytes without CR are dropped", kRiceLakeFrameFormat, std::string(31, 'x'),
         std::nullopt, ""},
        {"LF is no frame end", kRiceLakeFrameFormat, "\x02" + R11 + "\n" + std::string(10, 'x'),
         std::nullopt, "\x02" + R11 + "\n" + std::string(10, 'x')},
    };
    // The buffer is copied because the cutter consumes it in place and the cases are const.
    for (const auto& Case : Cases) {
        std::string Buffer = Case.Buffer;
        EXPECT_EQ(StxGetFrame(Buffer, Case.Format), Case.Frame) << Case.Name;
        EXPECT_EQ(Buffer, Case.Left) << Case.Name;
    }
}

// The low three bits of status A place the decimal point in the six weight characters. Codes 0 to
// 2 add none, code 3 gives one decimal and codes 4 to 7 give two to five. With FlintecED 0 the
// value is taken as kilograms and divided by 1000: code 4 on 001234 gives 12.34, so 0.01234 t. Any
// nonzero FlintecED keeps 12.34 as tonnes.
TEST(FlintecFrameToMassa, ReadsPointSignUnitAndMotion) {
    struct {
        const char* Name;
        std::string Frame;
        bool CheckMotion;
        int32_t FlintecED;
        // Expected holds weight, error flag and motion in that order. Motion stays empty whenever
        // CheckMotion is false, even if status B carries the motion flag.
        TFrameResult Expected;
    } const Cases[] = {
        {"code 2, kilograms", Flintec(2, 0, "001234"), false, 0, {1.234, false, std::nullopt}},
        {"code 0", Flintec(0, 0, "001234"), false, 0, {1.234, false, std::nullopt}},
        {"code 1", Flintec(1, 0, "001234"), false, 0, {1.234, false, std::nullopt}},
        {"code 4, kilograms", Flintec(4, 0, "001234"), false, 0, {0.01234, false, std::nullopt}},
        {"code 4, tonnes", Flintec(4, 0, "001234"), false, 1, {12.34, false, std::nullopt}},
        {"any unit but 0 is tonnes", Flintec(4, 0, "001234"), false, 2, {12.34, false, {}}},
        {"negative unit value is tonnes", Flintec(4, 0, "001234"), false, -1, {12.34, false, {}}},
        {"code 3, blanks in front", Flintec(3, 0, "   123"), false, 0, {0.0123, false, {}}},
        {"code 5", Flintec(5, 0, "012345"), false, 1, {12.345, false, std::nullopt}},
        {"code 6", Flintec(6, 0, "123456"), false, 1, {12.3456, false, std::nullopt}},
        {"code 7", Flintec(7, 0, "123456"), false, 1, {1.23456, false, std::nullopt}},
        {"only the low three bits are the code",
         Flintec(0x1C, 0, "001234"),
         false,
         1,
         {12.34, false, std::nullopt}},
        {"negative", Flintec(2, 2, "001234"), false, 0, {-1.234, false, std::nullopt}},
        {"negative with a point", Flintec(4, 2, "001234"), false, 1, {-12.34, false, {}}},
        {"a negative zero is 0", Flintec(2, 2, "000000"), false, 0, {0.0, false, std::nullopt}},
        {"motion reported", Flintec(2, 8, "001234"), true, 0, {1.234, false, true}},
        {"no motion reported", Flintec(2, 0, "001234"), true, 0, {1.234, false, false}},
        {"motion not looked at", Flintec(2, 8, "001234"), false, 0, {1.234, false, {}}},
        {"motion and sign together", Flintec(2, 10, "001234"), true, 0, {-1.234, false, true}},
        {"trailing blanks", Flintec(2, 0, "1234  "), false, 0, {1.234, false, std::nullopt}},
        {"tare and status C are not read",
         "\x22\x20\xFF" + std::string("001234abcdef"),
         false,
         0,
         {1.234, false, std::nullopt}},
        // Failures: no weight taken, motion still reported.
        {"the point lands between blanks", Flintec(5, 0, "    12"), false, 0, {0.0, true, {}}},
        {"six blanks", Flintec(2, 0, "      "), true, 0, {0.0, true, false}},
        {"six blanks in motion", Flintec(2, 8, "      "), true, 0, {0.0, true, true}},
        {"a blank among the digits", Flintec(2, 0, "12 345"), false, 0, {0.0, true, {}}},
        {"a letter among the digits", Flintec(2, 0, "0012a4"), false, 0, {0.0, true, {}}},
        {"a point of its own and the code's", Flintec(4, 0, "1.2345"), false, 0, {0.0, true, {}}},
    };
    for (const auto& Case : Cases) {
        const TFrameResult Got = FlintecFrameToMassa(Case.Frame, Case.CheckMotion, Case.FlintecED);
        EXPECT_EQ(Got.ErrMsg, Case.Expected.ErrMsg) << Case.Name;
        EXPECT_EQ(Got.Motion, Case.Expected.Motion) << Case.Name;
        // The weight is compared only when the frame converted; failure cases carry 0.0 only as
        // filler.
        if (!Got.ErrMsg) {
            EXPECT_DOUBLE_EQ(Got.Massa, Case.Expected.Massa) << Case.Name;
            // EXPECT_DOUBLE_EQ counts -0.0 as equal to 0.0, so this line separately rejects the
            // negative zero that a sign flag on 000000 could produce.
            EXPECT_FALSE(std::signbit(Got.Massa) && Got.Massa == 0.0) << Case.Name;
        }
    }
}

// Position 8 of the eleven characters picks the unit: K in either case means kilograms divided by
// 1000, anything else means tonnes. Position 10 being M in either case reports motion. So "
// 1234.56KG " gives 1234.56 / 1000 = 1.23456, and "12.5 KG 7 M" has a 7 at position 8, so it is
// read as 12.57 t.
TEST(RiceLakeFrameToMassa, ReadsUnitMotionAndNumber) {
    struct {
        const char* Frame;
        bool CheckMotion;
        TFrameResult Expected;
    } const Cases[] = {
        {" 1234.56KG ", true, {1.23456, false, false}},
        {" 1234.56KGM", true, {1.23456, false, true}},
        {" 1234.56KGM", false, {1.23456, false, std::nullopt}},
        {" 1234.56kgm", true, {1.23456, false, true}}, // letters in any case
        {" 1234.56TG ", false, {1234.56, false, std::nullopt}},
        {" 1234.56 G ", false, {1234.56, false, std::nullopt}}, // anything but K: tonnes
        {"-1234.56KG ", false, {-1.23456, false, std::nullopt}},
        {"   -12.5T N", true, {-12.5, false, false}},
        {"     1.2KGM", true, {0.0012, false, true}},
        {"     .  KG ", false, {0.0, false, std::nullopt}}, // a lone point reads as 0
        {"    -0  KG ", false, {0.0, false, std::nullopt}},
        {"\x01\xC0 12.5\xFFKG ", false, {0.0125, false, std::nullopt}},
        {"12.5 KG 7 M", true, {12.57, false, true}}, // every digit counts; no K at 9: tonnes
        // Failures: no weight taken, motion still reported.
        {"1.234.56KG ", true, {0.0, true, false}},
        {"   GROSS KM", true, {0.0, true, true}},
        {"   -    KG ", false, {0.0, true, std::nullopt}},
        {"12-34.5 KG ", false, {0.0, true, std::nullopt}},
        {"--1234.5KG ", false, {0.0, true, std::nullopt}},
    };
    for (const auto& Case : Cases) {
        const TFrameResult Got = RiceLakeFrameToMassa(Case.Frame, Case.CheckMotion);
        // The frame text itself labels each failure, since these cases carry no name.
        EXPECT_EQ(Got.ErrMsg, Case.Expected.ErrMsg) << Case.Frame;
        EXPECT_EQ(Got.Motion, Case.Expected.Motion) << Case.Frame;
        if (!Got.ErrMsg) {
            EXPECT_DOUBLE_EQ(Got.Massa, Case.Expected.Massa) << Case.Frame;
        }
    }
}

// The cases accept one optional sign, digits with at most one point, an optional exponent and
// surrounding blanks. They reject tabs, commas, hex, inf, nan, a lone sign and values out of range
// such as 1E999. A lone point, signed or not, reads as 0.
TEST(ParseDecimalNumber, ReadsTheFullNumberForm) {
    struct {
        const char* Text;
        std::optional<double> Expected;
    } const Cases[] = {
        {"12", 12.0},      {"  12  ", 12.0}, {"+12", 12.0},  {"-12.5", -12.5}, {".5", 0.5},
        {"5.", 5.0},       {".", 0.0},       {"-.", 0.0},    {"+.", 0.0},      {"1E3", 1000.0},
        {"1.5e-2", 0.015}, {"2E+2 ", 200.0}, {"5.e1", 50.0}, {"-0", 0.0},      {"", {}},
        {"   ", {}},       {"+", {}},        {"-", {}},      {"1.2.3", {}},    {"1 2", {}},
        {"+-1", {}},       {"1E", {}},       {"1E+", {}},    {"E3", {}},       {"1e3.5", {}},
        {"0x10", {}},      {"inf", {}},      {"nan", {}},    {"1E999", {}},    {"1,5", {}},
        {"\t1", {}},       {". 12", {}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(ParseDecimalNumber(Case.Text), Case.Expected) << '"' << Case.Text << '"';
    }
}

// Threads that are never started, so the test drives their frame loop by hand.
template <class T> class TProbe : public T {
public:
    // The thread is constructed but never started, so ProcessData runs only when a test calls it.
    // The using declarations make the buffer, iConnect and the frame loop reachable from the test.
    explicit TProbe(const std::string& Config) : T(0, 0, ConfigOf(Config)) {}
    using TCommHardFrameThread::iConnect;
    using TCommHardFrameThread::OutBuffer;
    using TCommHardFrameThread::ProcessData;
};
using TFlintecProbe = TProbe<TCommHardFlintecThread>;
using TRiceLakeProbe = TProbe<TCommHardRiceLakeThread>;

// BlockControl is shared by every test, so each test here gets exactly one slot, and the count is
// set back to zero afterwards so no slot outlives the test.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override { BlockControl.SetCount(1); }
    void TearDown() override { BlockControl.SetCount(0); }
};

// Frames one byte short and one byte long, then the good frame.
template <class P>
void CheckOtherLengthsAreDropped(P& Probe, const std::string& Good, const TWeightSlot& Expected) {
    // The five LFs keep more than 17 bytes behind each odd frame, so both odd frames are cut in
    // one pass, and the LFs then stay as a remainder too short to cut.
    const std::string Junk(5, '\n');
    // Two passes on an empty buffer and a third over the odd frames leave iConnect at 3. Each pass
    // without a usable frame raises it, and neither odd frame reset it.
    Probe.ProcessData();
    Probe.ProcessData();
    Probe.OutBuffer = Framed(Good.substr(1)) + Framed(Good + "0") + Junk;
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, Junk);
    EXPECT_EQ(Probe.iConnect, 3);
    // A 16-byte and an 18-byte frame left the slot as the constructor cleared it.
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});

    // The leading LFs are dropped with this frame, and the trailing LF makes the buffer long
    // enough for the cut.
    Probe.OutBuffer += Framed(Good) + "\n";
    Probe.ProcessData();
    EXPECT_EQ(Probe.iConnect, 0);
    // Only a frame of the expected length resets iConnect and fills the slot.
    EXPECT_EQ(BlockControl.Read(0), Expected);
}

TEST_F(FrameLoop, FramesOfAnotherLengthHaveNoEffect) {
    {
        SCOPED_TRACE("Flintec");
        TFlintecProbe Probe("");
        CheckOtherLengthsAreDropped(Probe, Flintec(2, 0, "001234"),
                                    TWeightSlot{1.234, true, false, false});
    }
    {
        SCOPED_TRACE("Rice Lake");
        TRiceLakeProbe Probe("");
        // The K at position 8 makes 1234.5 kilograms, which is 1.2345 t.
        CheckOtherLengthsAreDropped(Probe, "  1234.5KG ", TWeightSlot{1.2345, true, false, false});
    }
}

TEST_F(FrameLoop, UnreadableWeightKeepsTheLastOneAndCountsAsLife) {
    TFlintecProbe Probe("FLINTEC_FT_MOTION=1");
    Probe.OutBuffer = Framed(Flintec(2, 0, "001500")) + "\n";
    Probe.ProcessData();
    // ASSERT is used because the later checks rely on 1.5 already sitting in the slot.
    ASSERT_EQ(BlockControl.Read(0), (TWeightSlot{1.5, true, false, false}));
    Probe.ProcessData();
    // A pass with nothing buffered raises iConnect from 0 to 1.
    EXPECT_EQ(Probe.iConnect, 1);

    // Six blanks in motion: the error and the motion show, the weight stays.
    Probe.OutBuffer += Framed(Flintec(2, 8, "      ")) + "\n";
    Probe.ProcessData();
    // A frame whose weight fails still resets iConnect, because it counts as life from the
    // indicator.
    EXPECT_EQ(Probe.iConnect, 0);
    // The error flag and motion come from the failed frame, but the weight keeps the last good
    // 1.5.
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{1.5, true, true, true}));

    Probe.OutBuffer += Framed(Flintec(2, 2, "000100")) + "\n";
    Probe.ProcessData();
    // Sign flag 2 on 000100 gives -100 kg, which is -0.1 t, and a good frame clears the error
    // flag.
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{-0.1, true, false, false}));
}

TEST_F(FrameLoop, TwoFramesOfOneReadEndWithTheSecondAndJunkIsPassedOver) {
    TRiceLakeProbe Probe("RICELAKE_MOTION=1");
    // The second frame is cut only while more than 17 bytes are left, so the LFs behind it count.
    Probe.OutBuffer = Framed("  1234.5KGM") + Framed("    2.5T G ") + "\n\n\n\n\n";
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "\n\n\n\n\n");
    // "    2.5T G " has no K at position 8 and no M at position 10, so it reads as 2.5 t without
    // motion, overwriting the first reading.
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{2.5, true, false, false}));

    // A CR before the STX: the cut only drops text, and the frame behind it is cut in the same
    // pass.
    Probe.OutBuffer = "noise\r" + Framed("     7.0KGM") + "\n\n\n\n\n";
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "\n\n\n\n\n");
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.007, true, false, true}));
    EXPECT_EQ(Probe.iConnect, 0);

    // Lines without an STX alone are no sign of life.
    Probe.OutBuffer = "noise\rnoise\rnoise\rnoise\r";
    Probe.ProcessData();
    EXPECT_EQ(Probe.OutBuffer, "noise\rnoise\r"); // 12 bytes: not looked at yet
    EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{0.007, true, false, true}));
    // The pass found only text drops, so iConnect rises to 1 and the slot keeps its reading.
    EXPECT_EQ(Probe.iConnect, 1);
}

TEST_F(FrameLoop, KeysAreReadAndTheSlotIsClearedWhenCreated) {
    struct {
        const char* Config;
        bool Motion;
        // The cases show that key names match in any letter case, and that motion is honoured only
        // for a value of exactly 1. For the ED key, " 1" and "$1" choose tonnes, while "x" and "1
        // " leave kilograms. Keys of the Rice Lake thread and the timeout key leave these results
        // unchanged.
        double Massa; // of a frame with code 4, weight characters 001234
    } const Cases[] = {
        {"", false, 0.01234},
        {"FLINTEC_FT_MOTION=1\r\nFLINTEC_FT_ED=1", true, 12.34},
        {"flintec_ft_motion=1\r\nflintec_ft_ed=2", true, 12.34},
        {"FLINTEC_FT_MOTION=01\r\nFLINTEC_FT_ED= 1", false, 12.34},
        {"FLINTEC_FT_MOTION=true\r\nFLINTEC_FT_ED=$1", false, 12.34},
        {"FLINTEC_FT_ED=x", false, 0.01234},
        {"FLINTEC_FT_ED=1 ", false, 0.01234},
        {"FLINTEC_FT_ED=0\r\nRICELAKE_MOTION=1\r\nFLINTEC_FT_TIME_OUT=0", false, 0.01234},
    };
    for (const auto& Case : Cases) {
        // A non-empty slot is published first, so the next check shows the constructor itself
        // clears slot 0.
        BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
        TFlintecProbe Probe(Case.Config);
        EXPECT_EQ(BlockControl.Read(0), TWeightSlot{}) << Case.Config;
        // Code 4 with flag 8 gives motion, so Motion appears only where the key was honoured.
        Probe.OutBuffer = Framed(Flintec(4, 8, "001234")) + "\n";
        Probe.ProcessData();
        EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{Case.Massa, true, false, Case.Motion}))
            << Case.Config;
    }
    // For Rice Lake only "RICELAKE_MOTION=1" turns motion on; the blank in " 1" is not accepted
    // here, and the Flintec key has no effect.
    for (const char* Config : {"RICELAKE_MOTION=1", "RICELAKE_MOTION= 1", "FLINTEC_FT_MOTION=1"}) {
        BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
        TRiceLakeProbe Probe(Config);
        EXPECT_EQ(BlockControl.Read(0), TWeightSlot{}) << Config;
        // The buffer holds 13 + 5 = 18 bytes, one more than needed for the frame to be cut.
        Probe.OutBuffer = Framed("     1.0KGM") + "\n\n\n\n\n";
        Probe.ProcessData();
        EXPECT_EQ(BlockControl.Read(0).Motion, std::string(Config) == "RICELAKE_MOTION=1")
            << Config;
    }
}

TEST(DeviceFactory, BuildsTheFlintecAndRiceLakeClasses) {
    // This test is outside the FrameLoop fixture, so it sizes BlockControl itself and resets the
    // count at its end.
    BlockControl.SetCount(1);
    const rtl::TStringList Config;
    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    const auto Flintec = CreateDeviceThread(htFlintec, 0, 1, Config);
    EXPECT_NE(dynamic_cast<TCommHardFlintecThread*>(Flintec.get()), nullptr);
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    // The factory returns the thread suspended, so it reads nothing until it is started.
    EXPECT_TRUE(Flintec->Suspended());
    const auto RiceLake = CreateDeviceThread(htRiceLake, 0, 1, Config);
    EXPECT_NE(dynamic_cast<TCommHardRiceLakeThread*>(RiceLake.get()), nullptr);
    // SlotIndex reads 0, the same slot the factory call cleared above.
    EXPECT_EQ(RiceLake->SlotIndex(), 0);
    BlockControl.SetCount(0);
}

} // namespace
