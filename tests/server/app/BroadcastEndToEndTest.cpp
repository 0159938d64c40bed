// A simulated CAS CI indicator on a pseudo-terminal, started from the settings file by the data
// module, read by its device thread and broadcast to a TCP client.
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

TEST(BroadcastEndToEnd, AnIndicatorOnACOMPortReachesATcpClient) {
    TTempDir Dir;
    serial::SetPortFolder(Dir.Path());
    int Messages = 0;
    rtl::SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
        ++Messages;
        return rtl::IDOK;
    });
    struct TRestore {
        ~TRestore() {
            rtl::SetMessageBoxHandler({});
            serial::SetPortFolder("");
            BlockControl.SetCount(0);
            BlockControl.Reset();
        }
    } Restore;

    scalesim::TPty Indicator;
    ASSERT_TRUE(Indicator.Open(Dir.Path() + "COM5"));

    // The main window's start: data module, broadcast thread, then the devices.
    TDM Module(nullptr, Dir.Path());
    TRecordingView View;
    std::unique_ptr<TServerTCPThread> Server;
    uint16_t Port = 0;
    for (int Attempt = 0; Attempt < 20; ++Attempt) {
        Port = FreePort();
        WriteFile(SettingsFilePath(Dir.Path()),
                  "[Setting]\r\nTCPServerPort=" + std::to_string(Port) +
                      "\r\nComCount=1\r\n[0]\r\nComPort=5\r\nHardwareType=2\r\n"
                      "Config=CAS_MOTION=1;\r\n");
        Server = std::make_unique<TServerTCPThread>(&View, Dir.Path());
        Server->SetLocalHost("127.0.0.1");
        Server->SetClock([] { return kTestDate; });
        if (Server->StartTCP()) {
            break;
        }
        Server.reset();
    }
    ASSERT_TRUE(Server);
    TComThreadList Threads;
    ASSERT_TRUE(Module.LoadCOM(Threads));
    EXPECT_EQ(Messages, 0);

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

    // The main window's stop: devices first, then the broadcast thread.
    ClearComThreadList(Threads);
    Server.reset();
}

} // namespace
