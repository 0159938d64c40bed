// TarvexSrv run as a service runs it (headless, no runtime folder) with a relay module, its hot
// keys read from an X display that takes connections but does not answer: a stand-in of the test
// that answers nothing, or the connection setup alone. SIGTERM ends the program within 2 s all the
// same, since the relay thread's stop waits for no answer from X.
#include "ServerProcess.h"
#include "XProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

using namespace srv_test;

namespace {

// How many lines of Output are Line.
int LinesSaying(const std::string& Output, const std::string& Line) {
    int Count = 0;
    for (std::size_t At = Output.find(Line + "\n"); At != std::string::npos;
         At = Output.find(Line + "\n", At + 1)) {
        Count += At == 0 || Output[At - 1] == '\n';
    }
    return Count;
}

TEST(RelayOnASilentDisplay, TheProgramEndsWithin2sOfSigterm) {
    using test_files::TXProxy;
    for (const TXProxy::TMode Mode : {TXProxy::TMode::Silent, TXProxy::TMode::SetupOnly}) {
        SCOPED_TRACE(Mode == TXProxy::TMode::Silent ? "no answer" : "the setup answered alone");
        TXProxy StandIn;
        ASSERT_TRUE(StandIn.Start(TXProxy::TListen::Local, Mode));
        TTempDir Dir;
        const std::string Program = CopyProgram(TARVEX_SRV, Dir);
        const uint16_t Port = FreeServerPort();
        // Hot key 1 is F5; the converter is never called, since no key is read as down.
        WriteFile(Dir.Path() + "TarvexSrv.conf",
                  "[Setting]\r\nTCPServerPort=" + std::to_string(Port) +
                      "\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=8\r\n"
                      "Config=DELTA_2TM_IP=127.0.0.1;DELTA_2TM_PORT=" +
                      std::to_string(FreeServerPort()) + ";DELTA_2TM_HK1=116;\r\n");
        std::filesystem::create_directories(Dir.Path() + "tmp");
        TChild Server;
        ASSERT_TRUE(Server.Start({"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "XDG_RUNTIME_DIR",
                                  "QT_QPA_PLATFORM=offscreen", "DISPLAY=" + StandIn.Name(),
                                  "TMPDIR=" + Dir.Path() + "tmp", Program},
                                 Dir.Path(), Dir.Path() + "output.txt"));
        // Running: its lines come.
        std::unique_ptr<TLineClient> Client;
        ASSERT_TRUE(WaitFor([&] {
            if (!Client || !Client->Poll())
                Client = std::make_unique<TLineClient>(Port);
            Client->Poll();
            return !Client->Lines.empty();
        })) << Server.Output();
        // The end asked for while the relay thread waits for the stand-in: right after it has
        // tried again (every 5 s).
        const auto Asked = [&] {
            return Mode == TXProxy::TMode::Silent ? StandIn.Setups() : StandIn.Requests();
        };
        const int Before = Asked();
        WaitFor([&] { return Asked() > Before; }, std::chrono::seconds(7));
        ASSERT_TRUE(Server.Signal(SIGTERM));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(2)), 0) << Server.Output();
        EXPECT_EQ(LinesSaying(Server.Output(), "Горячие клавиши не работают: сервер X \"" +
                                                   StandIn.Name() + "\" не отвечает"),
                  1)
            << Server.Output();
    }
}

} // namespace
