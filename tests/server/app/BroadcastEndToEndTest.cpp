// Simulated CAS CI indicators, on pseudo-terminals or behind a loopback converter, started from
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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace bcast_test;

namespace {

// Indicators that stream ten lines a second, each on a pseudo-terminal linked as COM5, COM6...;
// every indicator repeats the line the test gave it last.
class TIndicators {
public:
    TIndicators(const std::string& Folder, int Count) : FLines(static_cast<size_t>(Count)) {
        for (int I = 0; I < Count; ++I) {
            FPtys.push_back(std::make_unique<scalesim::TPty>());
            FOpened = FPtys.back()->Open(Folder + "COM" + std::to_string(5 + I)) && FOpened;
        }
    }
    ~TIndicators() { Stop(); }

    bool Opened() const { return FOpened; }
    void Send(int Indicator, const std::string& Line) {
        std::lock_guard<std::mutex> Guard(FLock);
        FLines[static_cast<size_t>(Indicator)] = Line;
        if (!FFeeder.joinable()) {
            FFeeder = std::thread([this] { Feed(); });
        }
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FFeeder.joinable()) {
            FFeeder.join();
        }
    }
    // The indicator goes away (after Stop).
    void HangUp(int Indicator) { FPtys[static_cast<size_t>(Indicator)]->HangUp(); }

private:
    void Feed() {
        std::unique_lock<std::mutex> Guard(FLock);
        while (!FStop) {
            for (size_t I = 0; I < FPtys.size(); ++I) {
                if (!FLines[I].empty()) {
                    FPtys[I]->Write(FLines[I]);
                }
            }
            FWake.wait_for(Guard, std::chrono::milliseconds(100));
        }
    }

    std::vector<std::unique_ptr<scalesim::TPty>> FPtys;
    bool FOpened = true;
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::string> FLines;
    bool FStop = false;
    std::thread FFeeder;
};

class BroadcastEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        serial::SetPortFolder(Dir.Path());
        rtl::SetMessageBoxHandler([this](const std::string&, const std::string&, unsigned) {
            ++Messages;
            return rtl::IDOK;
        });
    }
    void TearDown() override {
        StopServer();
        rtl::SetMessageBoxHandler({});
        serial::SetPortFolder("");
        BlockControl.SetCount(0);
        BlockControl.Reset();
    }

    // The main window's start: data module, broadcast thread on a free loopback port, then the
    // devices of the sections Devices ("[0]\r\n...") of the settings file.
    void Start(int Count, const std::string& Devices) {
        Module = std::make_unique<TDM>(nullptr, Dir.Path());
        for (int Attempt = 0; Attempt < 20; ++Attempt) {
            Port = FreePort();
            WriteFile(SettingsFilePath(Dir.Path()),
                      "[Setting]\r\nTCPServerPort=" + std::to_string(Port) +
                          "\r\nComCount=" + std::to_string(Count) + "\r\n" + Devices);
            Server = std::make_unique<TServerTCPThread>(&View, Dir.Path());
            Server->SetLocalHost("127.0.0.1");
            Server->SetClock([] { return kTestDate; });
            if (Server->StartTCP()) {
                break;
            }
            Server.reset();
        }
        ASSERT_TRUE(Server);
        ASSERT_TRUE(Module->LoadCOM(Threads));
        EXPECT_EQ(Messages, 0);
        Client = std::make_unique<TLineClient>(Port);
    }

    // The main window's stop: devices first, then the broadcast thread.
    void StopServer() {
        ClearComThreadList(Threads);
        Server.reset();
        Module.reset();
    }

    // Waits until the newest line the client received carries Status.
    bool Receives(const std::string& Status) {
        return WaitUntil(
            [&] { return !Client->Lines.empty() && DecodeLine(Client->Lines.back()) == Status; },
            [&] { Client->Poll(); });
    }

    TTempDir Dir;
    int Messages = 0;
    TRecordingView View;
    std::unique_ptr<TDM> Module;
    std::unique_ptr<TServerTCPThread> Server;
    TComThreadList Threads;
    uint16_t Port = 0;
    std::unique_ptr<TLineClient> Client;
};

TEST_F(BroadcastEndToEnd, AnIndicatorOnACOMPortReachesATcpClient) {
    TIndicators Indicator(Dir.Path(), 1);
    ASSERT_TRUE(Indicator.Opened());
    Start(1, "[0]\r\nComPort=5\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n");
    Indicator.Send(0, scalesim::CasLine(12.34, true));

    EXPECT_TRUE(Receives("CXX12,34"));
    EXPECT_EQ(View.Caption, "12,340");
    EXPECT_EQ(View.Color, clWindowText);

    Indicator.Send(0, scalesim::CasLine(12.34, false));
    EXPECT_TRUE(Receives("CMX12,34"));
    EXPECT_EQ(View.Color, clGray);

    // The indicator goes away: its slot is cleared and the clients see it.
    Indicator.Stop();
    Indicator.HangUp(0);
    EXPECT_TRUE(Receives("XXX0,00"));
    EXPECT_EQ(View.Caption, "--,--");
    EXPECT_EQ(View.Color, clMaroon);
    EXPECT_FALSE(Client->Malformed);
    EXPECT_EQ(View.Clients, "1");
}

TEST_F(BroadcastEndToEnd, OneOfTwoIndicatorsInErrorMarksTheTotal) {
    TIndicators Indicators(Dir.Path(), 2);
    ASSERT_TRUE(Indicators.Opened());
    Start(2, "[0]\r\nComPort=5\r\nHardwareType=2\r\n[1]\r\nComPort=6\r\nHardwareType=2\r\n");
    Indicators.Send(0, scalesim::CasLine(5.0, true));
    Indicators.Send(1, scalesim::CasLine(2.0, true));
    EXPECT_TRUE(Receives("CXX7,00"));

    // The first indicator is overloaded: its lines no longer give a weight. The total keeps its
    // last weight but is no longer to be trusted.
    Indicators.Send(0, "ST,GS,OL\r\n");
    EXPECT_TRUE(Receives("CXE7,00"));
    EXPECT_EQ(View.Caption, "Err Msg");
    EXPECT_EQ(View.Color, clMaroon);

    // Its next good line clears the mark.
    Indicators.Send(0, scalesim::CasLine(4.5, true));
    EXPECT_TRUE(Receives("CXX6,50"));
    EXPECT_EQ(View.Caption, "6,500");
    EXPECT_EQ(View.Color, clWindowText);
    EXPECT_FALSE(Client->Malformed);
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
        Start(1, "[0]\r\nComPort=0\r\nHardwareType=7\r\nConfig=CAS_TCP_IP=" +
                     std::string(Case.Address) +
                     ";CAS_TCP_PORT=" + std::to_string(Converter.Port()) + ";\r\n");
        // Any connection that reaches the converter is fed readings.
        const auto Feed = [&] {
            Client->Poll();
            Converter.AcceptPending();
            Converter.Write(scalesim::CasLine(12.34, true));
        };
        if (Case.Reached) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return !Client->Lines.empty() && DecodeLine(Client->Lines.back()) == "CXX12,34";
                },
                Feed));
        } else {
            // Two seconds of lines: the first connection attempt was long made by then.
            EXPECT_TRUE(WaitUntil([&] { return Client->Lines.size() >= 8; }, Feed));
            for (const std::string& Line : Client->Lines) {
                EXPECT_EQ(DecodeLine(Line), "XXX0,00");
            }
            EXPECT_EQ(Converter.Accepted(), 0);
        }
        StopServer();
    }
}

} // namespace
