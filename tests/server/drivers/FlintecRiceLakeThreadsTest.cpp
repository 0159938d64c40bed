// The Flintec FT and Rice Lake 520 threads against simulated indicators on a pseudo-terminal
// linked as COM3: streamed frames, silence and a vanishing adapter.
#include "DriverTestSupport.h"

#include "drivers/DeviceThreads.h"
#include "drivers/FlintecRiceLakeThreads.h"
#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Flintec: weight in whole kilograms, no decimal point (code 2), sign and motion in status B.
std::string FlintecStream(double Tonnes, bool Moving) {
    const long Kg = std::lround(Tonnes * 1000.0);
    char Weight[8];
    std::snprintf(Weight, sizeof Weight, "%06ld", std::labs(Kg) % 1000000);
    const char StatusB = static_cast<char>(0x20 | (Kg < 0 ? 2 : 0) | (Moving ? 8 : 0));
    return std::string("\x02\x22") + StatusB + ' ' + Weight + "000000\r";
}

// Rice Lake: " -1500.0KGM" style, kilograms with one decimal.
std::string RiceLakeStream(double Tonnes, bool Moving) {
    char Number[16];
    std::snprintf(Number, sizeof Number, "%8.1f", Tonnes * 1000.0);
    return std::string("\x02") + Number + "KG" + (Moving ? "M" : " ") + "\r\n";
}

struct TKind {
    const char* Name;
    THardwareType Code;
    const char* MotionKey;
    std::string (*Stream)(double Tonnes, bool Moving);
    std::string Unreadable; // a whole frame, STX to CR, whose weight does not read
};

const TKind kKinds[] = {
    {"Flintec", htFlintec, "FLINTEC_FT_MOTION", &FlintecStream, "\x02\x22\x20\x20      000000\r"},
    {"RiceLake", htRiceLake, "RICELAKE_MOTION", &RiceLakeStream, "\x02   GROSS KG\r\n"},
};

void PrintTo(const TKind& Kind, std::ostream* Out) {
    *Out << Kind.Name;
}

class StxSerial : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override { ASSERT_TRUE(Pty.Open(Folder.Com(3))); }

    std::unique_ptr<TCommHardThread> Start(const std::string& Config) {
        std::unique_ptr<TCommHardThread> Thread =
            CreateDeviceThread(GetParam().Code, 0, 3, ConfigText(Config));
        EXPECT_NE(Thread, nullptr);
        if (Thread) {
            EXPECT_TRUE(Thread->StartComm());
        }
        return Thread;
    }

    // Keeps the indicator sending Bytes until the slot reads Expected.
    bool SendUntil(const std::string& Bytes, const TWeightSlot& Expected) {
        return WaitUntil([&] { return BlockControl.Read(0) == Expected; },
                         [&] { Pty.Write(Bytes); });
    }
    bool SendUntil(double Tonnes, bool Moving, const TWeightSlot& Expected) {
        return SendUntil(GetParam().Stream(Tonnes, Moving), Expected);
    }

    static bool SlotCleared() { return BlockControl.Read(0) == TWeightSlot{}; }

    TPortFolder Folder;
    scalesim::TPty Pty;
};

TEST_P(StxSerial, StreamReachesTheSlotWithMotionOnlyWhenTheKeyIsOne) {
    const std::string Key = GetParam().MotionKey;
    for (const auto& [Config, Motion] : {std::pair{Key + "=1", true}, std::pair{Key + "=0", false},
                                         std::pair{std::string(), false}}) {
        SCOPED_TRACE(Config);
        const auto Thread = Start(Config);
        EXPECT_TRUE(SendUntil(1.5, true, TWeightSlot{1.5, true, false, Motion}));
        EXPECT_TRUE(SendUntil(-0.25, false, TWeightSlot{-0.25, true, false, false}));
        // An unreadable weight keeps the last one; motion, when reported, follows the frame.
        EXPECT_TRUE(SendUntil(12.345, true, TWeightSlot{12.345, true, false, Motion}));
        EXPECT_TRUE(SendUntil(GetParam().Unreadable, TWeightSlot{12.345, true, true, false}));
        EXPECT_TRUE(SendUntil(0.0, false, TWeightSlot{0.0, true, false, false}));
    }
}

TEST_P(StxSerial, SilenceClearsTheSlotWhileThePortStaysOpen) {
    const auto Thread = Start("");
    ASSERT_TRUE(SendUntil(0.5, false, TWeightSlot{0.5, true, false, false}));
    EXPECT_TRUE(WaitUntil(SlotCleared));
    // The port was kept: the stream is read again at once.
    EXPECT_TRUE(SendUntil(0.75, false, TWeightSlot{0.75, true, false, false}));
}

TEST_P(StxSerial, HangUpClearsTheSlotAndANewDeviceIsPickedUp) {
    const auto Thread = Start(std::string(GetParam().MotionKey) + "=1");
    ASSERT_TRUE(SendUntil(3.0, true, TWeightSlot{3.0, true, false, true}));
    Pty.HangUp();
    EXPECT_TRUE(WaitUntil(SlotCleared));

    // Another adapter appears under the same name; the loss rule opens it.
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    EXPECT_TRUE(SendUntil(4.0, false, TWeightSlot{4.0, true, false, false}));
}

TEST_P(StxSerial, JunkWithoutFrameEndsIsDroppedAndTheStreamRecovers) {
    const auto Thread = Start("");
    ASSERT_TRUE(Pty.Write(std::string(200, '\x02')));
    EXPECT_TRUE(SendUntil(2.0, false, TWeightSlot{2.0, true, false, false}));
}

INSTANTIATE_TEST_SUITE_P(Types, StxSerial, ::testing::ValuesIn(kKinds),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FlintecSerial, IndicatorShowingTonnes) {
    TPortFolder Folder;
    scalesim::TPty Pty;
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    const auto Thread =
        CreateDeviceThread(htFlintec, 0, 3, ConfigText("FLINTEC_FT_ED=1\r\nFLINTEC_FT_MOTION=1"));
    ASSERT_TRUE(Thread->StartComm());
    // Code 4 (two decimals), negative, in motion: -12.34 t.
    const std::string Frame = "\x02\x24\x2A\x20" + std::string("001234000000\r\n");
    EXPECT_TRUE(WaitUntil(
        [] {
            return BlockControl.Read(0) == TWeightSlot{-12.34, true, false, true};
        },
        [&] { Pty.Write(Frame); }));
}

} // namespace
