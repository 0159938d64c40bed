// The Tenzo-M TB threads polling a simulated indicator: type 10 on a pseudo-terminal linked as
// COM3, type 9 through a loopback listener standing in for the converter. The cases common to
// both run once per type.
#include "DriverTestSupport.h"
#include "TenzoMDevice.h"

#include "drivers/DeviceThreads.h"
#include "drivers/TenzoMThreads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kComNumber = 3;

class TenzoMPolling : public ::testing::TestWithParam<THardwareType> {
protected:
    void SetUp() override {
        if (IsTcp()) {
            ASSERT_TRUE(Device.Listen());
        } else {
            ASSERT_TRUE(Device.OpenPty(Folder.Com(kComNumber)));
        }
    }
    void TearDown() override {
        Thread.reset();
        BlockControl.SetCount(0);
    }

    bool IsTcp() const { return GetParam() == htTenzoMTcp; }

    // MotionKey: the value of the type's motion key; nullptr leaves the key out.
    void Start(const char* MotionKey = "1") {
        std::string Config;
        if (IsTcp()) {
            Config =
                "TENZO_M_TCP_IP=127.0.0.1\r\nTENZO_M_TCP_PORT=" + std::to_string(Device.Port()) +
                "\r\n";
        }
        if (MotionKey != nullptr) {
            Config += std::string(IsTcp() ? "TENZO_M_TCP_MOTION=" : "TENZO_M_COM_MOTION=") +
                      MotionKey + "\r\n";
        }
        Thread = CreateDeviceThread(GetParam(), 0, kComNumber, ConfigText(Config));
        ASSERT_NE(Thread, nullptr);
        ASSERT_TRUE(Thread->StartComm());
    }

    bool AnswerUntil(const std::string& Answer, const TWeightSlot& Expected) {
        Device.Answer({}, Answer);
        return WaitUntil([&] { return BlockControl.Read(0) == Expected; });
    }

    static bool SlotCleared() { return BlockControl.Read(0) == TWeightSlot{}; }

    // Destroys the thread on another thread and says whether that ended.
    bool DestroyEnds() {
        auto Done = std::async(std::launch::async, [this] { Thread.reset(); });
        return Done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

    TPortFolder Folder; // also sizes the slots: one
    TTenzoMDevice Device;
    std::unique_ptr<TCommHardThread> Thread;
};

std::string TypeName(const ::testing::TestParamInfo<THardwareType>& Info) {
    return Info.param == htTenzoMTcp ? "Converter" : "ComPort";
}

INSTANTIATE_TEST_SUITE_P(BothTypes, TenzoMPolling, ::testing::Values(htTenzoMTcp, htTenzoMCom),
                         TypeName);

TEST_P(TenzoMPolling, AnswersReachTheSlotWithMotionWhateverTheKey) {
    struct {
        const char* Answer;
        TWeightSlot Slot;
    } const Cases[] = {
        {"=0001234$", {1.234, true, false, false}},
        {"=0001234%", {1.234, true, false, true}},
        {"=-000500$", {-0.5, true, false, false}},
        {"=-000001%", {-0.001, true, false, true}},
        {"=00-0750$", {0.0, true, true, false}}, // unreadable: an error, weight 0
        {"=0000750$", {0.75, true, false, false}},
        {"=0001234$=0001234$", {1.234, true, false, false}}, // two answers: the last one
    };
    for (const char* Key : {"1", "0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(Key == nullptr ? "no motion key" : std::string("motion key ") + Key);
        Start(Key);
        for (const auto& Case : Cases) {
            EXPECT_TRUE(AnswerUntil(Case.Answer, Case.Slot)) << Case.Answer;
        }
        Thread.reset();
    }
    // The thread sends nothing but the request byte.
    const std::string Sent = Device.Received();
    EXPECT_FALSE(Sent.empty());
    EXPECT_EQ(Sent, std::string(Sent.size(), '\x10'));
}

// One answer in four comes 300 ms late: it misses the read of its own poll and lands in front
// of the next answer. Whatever the load, the slot shows that load and nothing else.
TEST_P(TenzoMPolling, LateAnswersNeverShowAnotherWeight) {
    Start();
    struct {
        const char* Answer;
        TWeightSlot Load;
    } const Loads[] = {
        {"=0000012$", {0.012, true, false, false}},
        {"=0012000$", {12.0, true, false, false}},
    };
    for (const auto& Load : Loads) {
        SCOPED_TRACE(Load.Answer);
        Device.DelayEvery(0, std::chrono::milliseconds(0));
        ASSERT_TRUE(AnswerUntil(Load.Answer, Load.Load));
        Device.DelayEvery(4, std::chrono::milliseconds(300));
        const int Until = Device.Requests() + 12;
        std::optional<TWeightSlot> Other;
        EXPECT_TRUE(WaitUntil([&] {
            const TWeightSlot Slot = BlockControl.Read(0);
            if (!(Slot == Load.Load) && !Other) {
                Other = Slot;
            }
            return Device.Requests() >= Until;
        }));
        EXPECT_EQ(Other, std::nullopt);
    }
}

TEST_P(TenzoMPolling, MissesClearTheSlotAndRestartTheConnection) {
    Start();
    ASSERT_TRUE(AnswerUntil("=0002500$", TWeightSlot{2.5, true, false, false}));
    ASSERT_EQ(Device.Opens(), 1);

    // Answers that are not answers count as misses; at the limit the connection goes.
    for (const char* Miss : {"=000250$", ""}) {
        SCOPED_TRACE(std::string("miss \"") + Miss + "\"");
        const int Closes = Device.Closes();
        Device.Answer({}, Miss);
        EXPECT_TRUE(WaitUntil([&] { return Device.Closes() > Closes && SlotCleared(); }));
        // The connection is made again and valid answers fill the slot again.
        EXPECT_TRUE(AnswerUntil("=0003000%", TWeightSlot{3.0, true, false, true}));
        EXPECT_EQ(Device.Opens(), Device.Closes() + 1);
    }
}

TEST_P(TenzoMPolling, TerminatingDuringTheRestartPauseOpensNothing) {
    Start();
    ASSERT_TRUE(AnswerUntil("=0000100$", TWeightSlot{0.1, true, false, false}));
    Device.Answer({}, "");
    ASSERT_TRUE(WaitUntil([&] { return Device.Closes() >= 1; }));
    const auto Closed = std::chrono::steady_clock::now();
    Device.StopAccepting();

    Thread->Terminate();
    // Whether the pause was cut short can only be told when it still lasted at the terminate.
    const bool InPause = std::chrono::steady_clock::now() - Closed <
                         std::chrono::milliseconds(TCommHardTenzoMThread::kRestartPauseMSec - 600);
    EXPECT_TRUE(DestroyEnds());
    EXPECT_TRUE(SlotCleared());
    if (InPause) {
        EXPECT_EQ(Device.Opens(), 1);
        EXPECT_FALSE(Device.HasPendingConnection());
    }
}

class TenzoMComPort : public ::testing::Test {
protected:
    void TearDown() override {
        Thread.reset();
        BlockControl.SetCount(0);
    }

    TPortFolder Folder;
    TTenzoMDevice Device;
    std::unique_ptr<TCommHardThread> Thread;
};

TEST_F(TenzoMComPort, UnpluggedDeviceIsPolledAgainWhenItReturns) {
    ASSERT_TRUE(Device.OpenPty(Folder.Com(kComNumber)));
    Thread = CreateDeviceThread(htTenzoMCom, 0, kComNumber, ConfigText(""));
    ASSERT_TRUE(Thread->StartComm());
    Device.Answer({}, "=0004000$");
    ASSERT_TRUE(WaitUntil([] {
        return BlockControl.Read(0) == TWeightSlot{4.0, true, false, false};
    }));

    Device.HangUp();
    EXPECT_TRUE(WaitUntil([] { return BlockControl.Read(0) == TWeightSlot{}; }));

    // The adapter comes back under the same name with another weight.
    ASSERT_TRUE(Device.OpenPty(Folder.Com(kComNumber)));
    Device.Answer({}, "=0004500%");
    EXPECT_TRUE(WaitUntil([] {
        return BlockControl.Read(0) == TWeightSlot{4.5, true, false, true};
    }));
}

TEST_F(TenzoMComPort, PortThatCannotOpenFailsTheStart) {
    Folder.Absent(kComNumber);
    Thread = CreateDeviceThread(htTenzoMCom, 0, kComNumber, ConfigText(""));
    EXPECT_FALSE(Thread->StartComm());
    EXPECT_TRUE(Thread->Suspended());
    Thread.reset(); // ends without a pass

    // A port that opens but refuses its line settings is let go again.
    std::ofstream(Folder.Com(5)) << "not a terminal";
    Thread = CreateDeviceThread(htTenzoMCom, 0, 5, ConfigText(""));
    EXPECT_FALSE(Thread->StartComm());
    serial::TSerialHandle Other;
    EXPECT_TRUE(Other.Open(Folder.Com(5)));
}

TEST(TenzoMConverter, UnreachableConverterStillStarts) {
    BlockControl.SetCount(1);
    uint16_t FreePort = 0;
    {
        TTenzoMDevice Gone; // listens only long enough to find a free port
        ASSERT_TRUE(Gone.Listen());
        FreePort = Gone.Port();
    }
    for (const std::string& Config :
         {"TENZO_M_TCP_IP=127.0.0.1\r\nTENZO_M_TCP_PORT=" + std::to_string(FreePort) + "\r\n",
          std::string("TENZO_M_TCP_PORT=4001\r\n")}) {
        const auto Thread = CreateDeviceThread(htTenzoMTcp, 0, 0, ConfigText(Config));
        EXPECT_TRUE(Thread->StartComm());
        EXPECT_FALSE(Thread->Suspended());
        EXPECT_FALSE(BlockControl.Read(0).Connect);
    }
    BlockControl.SetCount(0);
}

} // namespace
