// The BU-4263-M and Tenzo-Izmeritel BU 4263 threads against simulated indicators on a
// pseudo-terminal linked as COM3: the poll requests the port sends, answers and streams of
// frames, silence, and a line that goes away and comes back.
#include "DriverTestSupport.h"

#include "drivers/Bu4263Threads.h"
#include "drivers/DeviceThreads.h"
#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kRequest("#0\x03"
                           "3\0$",
                           6);

// A BU-4263-M answer for a raw value (two's complement over 17 bits).
std::string BU4263MxAnswer(int32_t Raw, char Letter = 'M') {
    const auto Value = static_cast<uint32_t>(Raw);
    return std::string{'#',
                       Letter,
                       static_cast<char>(Value & 0xFF),
                       static_cast<char>((Value >> 8) & 0xFF),
                       static_cast<char>(Raw < 0 ? 0xFF : 0x00),
                       '$'};
}

// A Tenzo-Izmeritel frame for a value of up to five digits.
std::string TenzoFrame(int32_t Value) {
    const int32_t Abs = Value < 0 ? -Value : Value;
    int Digit[5];
    for (int I = 0, Rest = Abs; I < 5; ++I, Rest /= 10) {
        Digit[I] = Rest % 10;
    }
    return std::string{static_cast<char>(Digit[0] << 4 | (Value < 0 ? 0x0F : 0x0E)),
                       static_cast<char>(Digit[2] << 4 | Digit[1]),
                       static_cast<char>(Digit[4] << 4 | Digit[3])};
}

bool SlotCleared() {
    return BlockControl.Read(0) == TWeightSlot{};
}

class Bu4263Serial : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Pty.Open(Folder.Com(3))); }

    std::unique_ptr<TCommHardThread> Start(THardwareType Code, const std::string& Config) {
        std::unique_ptr<TCommHardThread> Thread =
            CreateDeviceThread(Code, 0, 3, ConfigText(Config));
        EXPECT_NE(Thread, nullptr);
        EXPECT_TRUE(Thread->StartComm());
        return Thread;
    }

    // Collects what the port has sent, without waiting.
    void Collect() {
        char Buffer[256];
        while (Pty.Master() >= 0) {
            const ssize_t N = read(Pty.Master(), Buffer, sizeof Buffer);
            if (N <= 0) {
                break;
            }
            FromPort.append(Buffer, static_cast<std::size_t>(N));
        }
    }

    // Waits for the next request; everything the port sends must be whole requests.
    bool NextRequest(std::chrono::milliseconds Deadline = 60s) {
        if (!WaitUntil([&] { return FromPort.size() >= kRequest.size(); }, [&] { Collect(); },
                       Deadline)) {
            return false;
        }
        EXPECT_EQ(FromPort.substr(0, kRequest.size()), kRequest);
        FromPort.erase(0, kRequest.size());
        return true;
    }

    // Answers the next request with Answer; true once the slot reads Expected.
    bool AnswerNext(const std::string& Answer, const TWeightSlot& Expected) {
        return NextRequest() && Pty.Write(Answer) &&
               WaitUntil([&] { return BlockControl.Read(0) == Expected; });
    }

    // Writes Bytes once; true once the slot reads Expected.
    bool SendOnce(const std::string& Bytes, const TWeightSlot& Expected) {
        return Pty.Write(Bytes) && WaitUntil([&] { return BlockControl.Read(0) == Expected; });
    }

    // Keeps the indicator sending Bytes until the slot reads Expected (the port may be closed
    // for a while and drops what came before it opened).
    bool SendUntil(const std::string& Bytes, const TWeightSlot& Expected) {
        return WaitUntil([&] { return BlockControl.Read(0) == Expected; },
                         [&] { Pty.Write(Bytes); });
    }

    TPortFolder Folder;
    scalesim::TPty Pty;
    std::string FromPort;
};

// A thread that is never started, its port opened by the test, so that each request decision
// can be driven by hand.
class TBU4263MxProbe : public TCommHardBU4263MxThread {
public:
    explicit TBU4263MxProbe(const std::string& Config)
        : TCommHardBU4263MxThread(0, 3, ::ConfigText(Config)) {}
    using TCommHardBU4263MxThread::NextPoll;
    using TCommHardBU4263MxThread::PollDT;
    using TCommHardBU4263MxThread::SendRequest;
    using TCommHardSerialFrameThread::ComPort;
};

TEST_F(Bu4263Serial, RequestGoesOutWhenAnsweredOrOverdue) {
    TBU4263MxProbe Probe("BU4253MX_INTERVAL_WEIGHT=400\r\n");
    Probe.ComPort.Open(0);
    Probe.SendRequest(); // the first pass asks at once
    EXPECT_FALSE(Probe.NextPoll);
    ASSERT_TRUE(NextRequest());

    Probe.SendRequest();
    Probe.PollDT = std::chrono::steady_clock::now() - 300ms;
    Probe.SendRequest(); // not yet overdue
    Probe.PollDT = std::chrono::steady_clock::now() - 401ms;
    Probe.SendRequest(); // overdue
    ASSERT_TRUE(NextRequest());
    Probe.NextPoll = true; // an answer came
    Probe.SendRequest();
    ASSERT_TRUE(NextRequest());
    EXPECT_FALSE(NextRequest(300ms)) << "one request too many";
}

TEST_F(Bu4263Serial, NoRequestWithoutAPeriodOrAPort) {
    for (const char* Config : {"", "BU4253MX_INTERVAL_WEIGHT=0", "BU4253MX_INTERVAL_WEIGHT=-5",
                               "BU4253MX_INTERVAL_WEIGHT=x"}) {
        TBU4263MxProbe Probe(Config);
        Probe.ComPort.Open(0);
        Probe.SendRequest();
        EXPECT_TRUE(Probe.NextPoll) << Config;
    }
    TBU4263MxProbe Closed("BU4253MX_INTERVAL_WEIGHT=200");
    Closed.SendRequest();
    EXPECT_TRUE(Closed.NextPoll);
    EXPECT_FALSE(NextRequest(300ms));
}

TEST_F(Bu4263Serial, FailedRequestClosesThePortAndClearsTheSlot) {
    TBU4263MxProbe Probe("BU4253MX_INTERVAL_WEIGHT=200");
    Probe.ComPort.Open(0);
    BlockControl.Publish(0, TWeightSlot{2.5, true, false, true});
    Pty.HangUp();
    Probe.SendRequest();
    EXPECT_FALSE(Probe.ComPort.Opened());
    EXPECT_TRUE(SlotCleared());
}

TEST_F(Bu4263Serial, BU4263MxAsksAndEachAnswerCallsForTheNext) {
    const auto Thread = Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=800\r\nBU4253MX_FLOAT=2\r\n");
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(1234), TWeightSlot{12.34, true, false, false}));
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(-1234, 'J'), TWeightSlot{-12.34, true, false, false}));
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(65535, 'N'), TWeightSlot{655.35, true, false, false}));
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(-1, 'Q'), TWeightSlot{-0.01, true, false, false}));
    // Junk and a broken answer around a good one.
    EXPECT_TRUE(AnswerNext(std::string("\x01#M\x05\x00\x01$", 7) + BU4263MxAnswer(5),
                           TWeightSlot{0.05, true, false, false}));
}

TEST_F(Bu4263Serial, BU4263MxWithoutAPeriodOnlyListens) {
    const auto Thread = Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=0\r\nBU4253MX_FLOAT=1\r\n");
    EXPECT_TRUE(SendOnce(BU4263MxAnswer(15), TWeightSlot{1.5, true, false, false}));
    EXPECT_TRUE(SendOnce(BU4263MxAnswer(-7), TWeightSlot{-0.7, true, false, false}));
    Collect();
    EXPECT_EQ(FromPort, "");
}

TEST_F(Bu4263Serial, BU4263MxSilenceRepeatsTheRequestAndClearsTheSlot) {
    const auto Thread = Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=200\r\nBU4253MX_FLOAT=3\r\n");
    // Unanswered requests come again once overdue.
    for (int I = 0; I < 3; ++I) {
        ASSERT_TRUE(NextRequest()) << I;
    }
    EXPECT_TRUE(SlotCleared());
    ASSERT_TRUE(AnswerNext(BU4263MxAnswer(500), TWeightSlot{0.5, true, false, false}));
    EXPECT_TRUE(WaitUntil(SlotCleared, [&] { Collect(); }));
    // The port stayed open: the requests go on and the next answer is taken.
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(750), TWeightSlot{0.75, true, false, false}));
}

TEST_F(Bu4263Serial, BU4263MxLostLineIsReopenedAndKeepsItsWindow) {
    const auto Thread = Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=200\r\nBU4263MX_MOTION=1\r\n"
                                          "BU4253MX_ARRAY_COUNT=3\r\nBU4253MX_DIFFERENCE=50\r\n"
                                          "BU4253MX_FLOAT=3\r\n");
    ASSERT_TRUE(AnswerNext(BU4263MxAnswer(1000), TWeightSlot{1.0, true, false, true}));
    ASSERT_TRUE(AnswerNext(BU4263MxAnswer(1020), TWeightSlot{1.02, true, false, true}));
    Pty.HangUp();
    FromPort.clear();
    EXPECT_TRUE(WaitUntil(SlotCleared));

    // Another adapter under the same name: the loss rule opens it and the requests resume. The
    // window still holds the two readings from before the loss, so the third fills it.
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(1040), TWeightSlot{1.04, true, false, false}));
    EXPECT_TRUE(AnswerNext(BU4263MxAnswer(1100), TWeightSlot{1.1, true, false, true}));
}

TEST_F(Bu4263Serial, TenzoStreamGoesThroughTheWindow) {
    const auto Thread = Start(htTenzo, "TENZO_BU4263_MOTION=1\r\nTENZO_BU4263_ARRAY_COUNT=3\r\n"
                                       "TENZO_BU4263_DIFFERENCE=40\r\nTENZO_BU4263_FLOAT=3\r\n");
    const struct {
        int32_t Kg;
        bool Motion;
    } Readings[] = {{1000, true},  {1010, true}, {1020, false}, {1100, true}, {1101, true},
                    {1102, false}, {-5, true},   {-5, true},    {-5, false}};
    for (const auto& Reading : Readings) {
        EXPECT_TRUE(SendOnce(TenzoFrame(Reading.Kg),
                             TWeightSlot{Reading.Kg / 1000.0, true, false, Reading.Motion}))
            << Reading.Kg;
    }

    // A burst of frames with junk between them, in one write: the slot ends with the last one.
    std::string Burst;
    for (int32_t Kg = 2000; Kg < 2100; ++Kg) {
        Burst += TenzoFrame(Kg) + "\x11";
    }
    Burst += TenzoFrame(3000) + TenzoFrame(3000) + TenzoFrame(3000);
    EXPECT_TRUE(SendOnce(Burst, TWeightSlot{3.0, true, false, false}));

    // A damaged frame: an error, the weight stays; the next good frame clears the error.
    EXPECT_TRUE(SendOnce("\x5E\x3A\x12", TWeightSlot{3.0, true, true, false}));
    EXPECT_TRUE(SendOnce(TenzoFrame(3000), TWeightSlot{3.0, true, false, false}));
}

TEST_F(Bu4263Serial, TenzoSilenceClearsTheSlotAndHangUpReopens) {
    const auto Thread = Start(htTenzo, "TENZO_BU4263_FLOAT=2\r\n");
    ASSERT_TRUE(SendOnce(TenzoFrame(-1234), TWeightSlot{-12.34, true, false, false}));
    EXPECT_TRUE(WaitUntil(SlotCleared));
    // Silence kept the port open: one frame is read at once.
    EXPECT_TRUE(SendOnce(TenzoFrame(250), TWeightSlot{2.5, true, false, false}));

    Pty.HangUp();
    EXPECT_TRUE(WaitUntil(SlotCleared));
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    EXPECT_TRUE(SendUntil(TenzoFrame(99999), TWeightSlot{999.99, true, false, false}));
}

TEST_F(Bu4263Serial, FailedStartLeavesTheThreadSuspended) {
    Folder.Absent(4);
    for (THardwareType Code : {htBU4263Mx, htTenzo}) {
        const auto Thread = CreateDeviceThread(Code, 0, 4, ConfigText(""));
        ASSERT_NE(Thread, nullptr);
        EXPECT_FALSE(Thread->StartComm()) << Code;
        EXPECT_TRUE(Thread->Suspended()) << Code;
    }
}

} // namespace
