// Simulated CAS CI indicators, on a pseudo-terminal or behind a loopback converter, started from
// the settings file by the data module, read by their device threads and broadcast to a TCP
// client.
#include "BroadcastTestSupport.h"

#include "app/DMU.h"
#include "core/BlockControl.h"
#include "core/ServerTCPThread.h"
#include "core/SettingsFile.h"
#include "rtl/Dialogs.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace bcast_test;

namespace {

// The main window's start from a settings file of the given devices, with the broadcast on a
// free loopback port; the main window's stop at the end.
class BroadcastEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        serial::SetPortFolder(Dir.Path());
        rtl::SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
            ++Messages;
            return rtl::IDOK;
        });
    }
    void TearDown() override {
        Stop();
        rtl::SetMessageBoxHandler({});
        serial::SetPortFolder("");
    }

    // Devices: the settings file's device sections, ComCount=1.
    void Start(const std::string& Devices) {
        for (int Attempt = 0; Attempt < 20; ++Attempt) {
            Port = FreePort();
            WriteFile(SettingsFilePath(Dir.Path()),
                      "[Setting]\r\nTCPServerPort=" + std::to_string(Port) + "\r\nComCount=1\r\n" +
                          Devices);
            Server = std::make_unique<TServerTCPThread>(&View, Dir.Path());
            Server->SetLocalHost("127.0.0.1");
            Server->SetClock([] { return kTestDate; });
            if (Server->StartTCP()) {
                break;
            }
            Server.reset();
        }
        ASSERT_TRUE(Server);
        ASSERT_TRUE(Module.LoadCOM(Threads));
        EXPECT_EQ(Messages, 0);
    }
    // The main window's stop: devices first, then the broadcast thread.
    void Stop() {
        ClearComThreadList(Threads);
        Server.reset();
        BlockControl.SetCount(0);
        BlockControl.Reset();
    }

    TTempDir Dir;
    int Messages = 0;
    TDM Module{nullptr, Dir.Path()};
    TRecordingView View;
    std::unique_ptr<TServerTCPThread> Server;
    uint16_t Port = 0;
    TComThreadList Threads;
};

TEST_F(BroadcastEndToEnd, AnIndicatorOnACOMPortReachesATcpClient) {
    scalesim::TPty Indicator;
    ASSERT_TRUE(Indicator.Open(Dir.Path() + "COM5"));
    Start("[0]\r\nComPort=5\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n");

    // The indicator streams ten lines a second, stable or moving as the test says.
    std::atomic<bool> Stable{true};
    std::atomic<bool> Stop{false};
    std::thread Feeder([&] {
        while (!Stop.load()) {
            Indicator.Write(scalesim::CasLine(12.34, Stable.load()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    struct TJoin {
        std::atomic<bool>& Stop;
        std::thread& Feeder;
        ~TJoin() {
            Stop = true;
            if (Feeder.joinable()) {
                Feeder.join();
            }
        }
    } Join{Stop, Feeder};

    TLineClient Client(Port);
    const auto Receives = [&](const std::string& Status) {
        return WaitUntil(
            [&] { return !Client.Lines.empty() && DecodeLine(Client.Lines.back()) == Status; },
            [&] { Client.Poll(); });
    };

    EXPECT_TRUE(Receives("CXX12,34"));
    EXPECT_EQ(View.Caption, "12,340");
    EXPECT_EQ(View.Color, clWindowText);

    Stable = false;
    EXPECT_TRUE(Receives("CMX12,34"));
    EXPECT_EQ(View.Color, clGray);

    // The indicator goes away: its slot is cleared and the clients see it.
    Stop = true;
    Feeder.join();
    Indicator.HangUp();
    EXPECT_TRUE(Receives("XXX0,00"));
    EXPECT_EQ(View.Caption, "--,--");
    EXPECT_EQ(View.Color, clMaroon);
    EXPECT_FALSE(Client.Malformed);
    EXPECT_EQ(View.Clients, "1");
}

// The device editor writes 0.0.0.0 for a converter whose address was left empty. That address
// reaches no converter: whatever listens on this machine at the converter's port is not asked,
// and the clients go on seeing a device that is not connected. 127.0.0.1 shows the same
// converter would be read.
TEST_F(BroadcastEndToEnd, AConverterAtTheUnspecifiedAddressIsNeverReached) {
    struct {
        const char* Address;
        bool Reached;
    } const Cases[] = {{"127.0.0.1", true}, {"0.0.0.0", false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Address);
        scalesim::TLineServer Converter;
        ASSERT_TRUE(Converter.Listen("127.0.0.1", 0));
        Start(
            "[0]\r\nComPort=0\r\nHardwareType=7\r\nConfig=CAS_TCP_IP=" + std::string(Case.Address) +
            ";CAS_TCP_PORT=" + std::to_string(Converter.Port()) + ";\r\n");
        TLineClient Client(Port);
        // Any connection that reaches the converter is fed readings.
        const auto Feed = [&] {
            Client.Poll();
            Converter.AcceptPending();
            Converter.Write(scalesim::CasLine(12.34, true));
        };
        if (Case.Reached) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return !Client.Lines.empty() && DecodeLine(Client.Lines.back()) == "CXX12,34";
                },
                Feed));
        } else {
            // Two seconds of lines: the first connection attempt was long made by then.
            EXPECT_TRUE(WaitUntil([&] { return Client.Lines.size() >= 8; }, Feed));
            for (const std::string& Line : Client.Lines) {
                EXPECT_EQ(DecodeLine(Line), "XXX0,00");
            }
            EXPECT_EQ(Converter.Accepted(), 0);
        }
        Stop();
    }
}

} // namespace
