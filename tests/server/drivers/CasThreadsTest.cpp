// The CAS CI threads against simulated indicators: a pseudo-terminal linked as COM3 for type 2,
// a loopback TCP server standing in for the converter for type 7.
#include "DriverTestSupport.h"

#include "drivers/CasThreads.h"
#include "drivers/DeviceThreads.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using scalesim::CasLine;

// Whether any descriptor of this process still refers to the device at Path.
bool HoldsDevice(const std::string& Path) {
    // Each entry in /proc/self/fd is a link to what the descriptor refers to. A device removed
    // while still open reads as its path with " (deleted)" appended, so both forms count. The
    // error_code overloads mean that a descriptor which vanishes during the walk is skipped
    // instead of throwing.
    std::error_code Ec;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Ec)) {
        const std::string Target = std::filesystem::read_symlink(Entry.path(), Ec).string();
        if (!Ec && (Target == Path || Target == Path + " (deleted)")) {
            return true;
        }
    }
    return false;
}

// Binds the shared serial indicator fixture to the CAS CI hardware code.
class CasSerial : public TSerialIndicatorTest<htCasCI> {};

// Each case starts its own thread, and that thread is destroyed at the end of its loop pass.
// Motion shows only with CAS_MOTION=1: "true" and an empty Config both leave it off. A line with
// no number raises the error and keeps 12.34.
TEST_F(CasSerial, StreamedLinesReachTheSlotWithMotionOnlyWhenTheKeyIsOne) {
    struct {
        const char* Config;
        bool Motion;
    } const Cases[] = {{"CAS_MOTION=1", true}, {"CAS_MOTION=true", false}, {"", false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Config);
        const auto Thread = Start(Case.Config);
        EXPECT_TRUE(SendUntil(CasLine(1.5, false), TWeightSlot{1.5, true, false, Case.Motion}));
        EXPECT_TRUE(SendUntil(CasLine(12.34, true), TWeightSlot{12.34, true, false, false}));
        EXPECT_TRUE(SendUntil("ST,GS,no weight,kg\r\n", TWeightSlot{12.34, true, true, false}));
        EXPECT_TRUE(SendUntil(CasLine(-0.25, true), TWeightSlot{-0.25, true, false, false}));
    }
}

// Both lines arrive in one write, and the slot ends with the second: 2.0 with no motion.
TEST_F(CasSerial, TwoLinesInOneWriteEndWithTheSecond) {
    const auto Thread = Start("CAS_MOTION=1");
    ASSERT_TRUE(Pty.Write(CasLine(1.0, false) + CasLine(2.0, true)));
    EXPECT_TRUE(WaitUntil([] {
        return BlockControl.Read(0) == TWeightSlot{2.0, true, false, false};
    }));
}

// After silence clears the slot, the next line is taken without any reopen.
TEST_F(CasSerial, SilenceClearsTheSlotWhileThePortStaysOpen) {
    const auto Thread = Start("");
    ASSERT_TRUE(SendUntil(CasLine(0.5, true), TWeightSlot{0.5, true, false, false}));
    EXPECT_TRUE(WaitUntil(SlotCleared));
    // The port was kept: the next line is read at once.
    EXPECT_TRUE(SendUntil(CasLine(0.75, true), TWeightSlot{0.75, true, false, false}));
}

// A serial thread that is never started, so the test counts its passes by hand.
class TCasSerialProbe : public TCommHardCasCIThread {
public:
    // Slot 0 on COM3 with an empty Config; the test opens the port itself.
    TCasSerialProbe() : TCommHardCasCIThread(0, 3, ::ConfigText("")) {}
    using TCommHardFrameThread::OutBuffer;
    using TCommHardFrameThread::ProcessData;
    using TCommHardSerialFrameThread::CheckConnect;
    using TCommHardSerialFrameThread::ComPort;
};

// The first line must be longer than 21 bytes for the cutter to take it. After that, each
// ProcessData with no data followed by CheckConnect is one silent pass. The reading holds through
// 500 such passes, is cleared on the 501st, and the port stays open.
TEST_F(CasSerial, SilentPortKeepsTheSlotFor500PassesAndClearsItOnThe501st) {
    TCasSerialProbe Probe;
    Probe.ComPort.Open(0);
    Probe.OutBuffer = CasLine(0.5, true);
    ASSERT_GT(Probe.OutBuffer.size(), 21u);
    Probe.ProcessData();
    Probe.CheckConnect();
    const TWeightSlot Reading{0.5, true, false, false};
    ASSERT_EQ(BlockControl.Read(0), Reading);
    for (int Pass = 1; Pass <= 500; ++Pass) {
        Probe.ProcessData();
        Probe.CheckConnect();
        ASSERT_EQ(BlockControl.Read(0), Reading) << "pass " << Pass;
    }
    Probe.ProcessData();
    Probe.CheckConnect();
    EXPECT_TRUE(SlotCleared());
    EXPECT_TRUE(Probe.ComPort.Opened());
}

// The wait ends only when the slot is cleared and no descriptor of this process still refers to
// the hung-up device. This shows the thread closed its port rather than keeping the old one.
TEST_F(CasSerial, HangUpClosesThePortAndANewDeviceIsPickedUp) {
    const auto Thread = Start("CAS_MOTION=1");
    ASSERT_TRUE(SendUntil(CasLine(3.0, false), TWeightSlot{3.0, true, false, true}));
    const std::string OldDevice = Pty.SlavePath();
    Pty.HangUp();
    EXPECT_TRUE(WaitUntil([&] { return SlotCleared() && !HoldsDevice(OldDevice); }));

    // Another adapter appears under the same name; the loss rule opens it.
    ASSERT_TRUE(Pty.Open(Folder.Com(3)));
    EXPECT_TRUE(SendUntil(CasLine(4.0, true), TWeightSlot{4.0, true, false, false}));
}

// Two failures are checked: a port that does not exist, and a regular file that opens but is not a
// terminal. In both cases StartComm fails and the thread stays suspended.
TEST_F(CasSerial, FailedStartLeavesThePortFree) {
    // No such port at all.
    Folder.Absent(4);
    const auto Missing = CreateDeviceThread(htCasCI, 0, 4, ConfigText(""));
    EXPECT_FALSE(Missing->StartComm());
    EXPECT_TRUE(Missing->Suspended());

    // A port that opens but refuses its line settings (not a terminal): it must not stay held.
    std::ofstream(Folder.Com(5)) << "not a terminal";
    const auto Refused = CreateDeviceThread(htCasCI, 0, 5, ConfigText(""));
    EXPECT_FALSE(Refused->StartComm());
    EXPECT_TRUE(Refused->Suspended());
    // Opening the same file again succeeds, which shows the failed start did not keep it held.
    serial::TSerialHandle Other;
    EXPECT_TRUE(Other.Open(Folder.Com(5)));
}

// Listening on port 0 lets the system pick a free loopback port. TearDown destroys the thread
// before the slot count drops to zero, so the thread is gone before its slot is.
class CasConverter : public ::testing::Test {
protected:
    void SetUp() override {
        BlockControl.SetCount(1);
        ASSERT_TRUE(Server.Listen("127.0.0.1", 0));
    }
    void TearDown() override {
        Thread.reset();
        BlockControl.SetCount(0);
    }

    void Start() {
        Thread = CreateDeviceThread(
            htCasTcp, 0, 0,
            ConfigText("CAS_TCP_IP=127.0.0.1\r\nCAS_TCP_PORT=" + std::to_string(Server.Port()) +
                       "\r\nCAS_TCP_MOTION=1\r\n"));
        ASSERT_NE(Thread, nullptr);
        EXPECT_TRUE(Thread->StartComm());
    }

    // Pending connections are accepted on every pass, so a thread that has reconnected gets the
    // bytes on its new connection.
    bool SendUntil(const std::string& Bytes, const TWeightSlot& Expected) {
        return WaitUntil([&] { return BlockControl.Read(0) == Expected; },
                         [&] {
                             Server.AcceptPending();
                             Server.Write(Bytes);
                         });
    }

    // The converter is silent until the thread has given up its connection and made a new one.
    bool WaitForReconnect() {
        return WaitUntil(
            [&] { return Server.Accepted() >= 2 && BlockControl.Read(0) == TWeightSlot{}; },
            [&] { Server.AcceptPending(); });
    }

    scalesim::TLineServer Server;
    std::unique_ptr<TCommHardThread> Thread;
};

// After one reading the server sends nothing. The thread should drop its connection and connect
// again, and a reading then gets through on the new connection.
TEST_F(CasConverter, SilencePastTheLimitMakesItReconnect) {
    Start();
    ASSERT_TRUE(SendUntil(CasLine(3.0, false), TWeightSlot{3.0, true, false, true}));
    EXPECT_EQ(Server.Accepted(), 1);
    EXPECT_TRUE(WaitForReconnect());
    EXPECT_TRUE(SendUntil(CasLine(4.0, true), TWeightSlot{4.0, true, false, false}));
}

// A connection closed from the server side should lead to the same clear-and-reconnect as silence.
TEST_F(CasConverter, ConverterHangingUpIsTreatedLikeSilence) {
    Start();
    ASSERT_TRUE(SendUntil(CasLine(1.25, true), TWeightSlot{1.25, true, false, false}));
    Server.HangUp();
    EXPECT_TRUE(WaitForReconnect());
    EXPECT_TRUE(SendUntil(CasLine(2.5, true), TWeightSlot{2.5, true, false, false}));
}

// With nothing listening, StartComm still succeeds and the thread runs, but the slot does not
// report a connection.
TEST_F(CasConverter, UnreachableConverterStillStarts) {
    const uint16_t Port = Server.Port();
    Server.Close(); // nothing listens there any more
    Thread = CreateDeviceThread(
        htCasTcp, 0, 0,
        ConfigText("CAS_TCP_IP=127.0.0.1\r\nCAS_TCP_PORT=" + std::to_string(Port) + "\r\n"));
    EXPECT_TRUE(Thread->StartComm());
    EXPECT_FALSE(Thread->Suspended());
    EXPECT_FALSE(BlockControl.Read(0).Connect);
}

} // namespace
