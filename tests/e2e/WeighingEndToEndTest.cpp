// The whole road of a weight: a simulated CAS CI indicator behind a converter, the real
// TarvexSrv program broadcasting from a folder of its own, and the 1C host stand-in reading it
// through the background edition of the component.
#include "ServerProcess.h"

#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace srv_test;

namespace {

TEST(WeighingEndToEnd, TheBackgroundEditionReadsTheIndicatorsWeightThroughTheServer) {
    TTempDir Dir;
    ::setenv("TARVEX_COM_REGISTRY", (Dir.Path() + "registry.ini").c_str(), 1);

    // The indicator: the load rises, moves and settles at 12.34 t.
    scalesim::TScaleSim Indicator(
        CasConverterOptions("rise:0..12.34:1s,motion:500ms,stable:12.34:1s"));
    ASSERT_TRUE(Indicator.Start());

    const std::string Program = CopyProgram(TARVEX_SRV, Dir);
    const uint16_t Port = FreeServerPort();
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator.Port()));
    TChild Server;
    ASSERT_TRUE(Server.Start({Program}, Dir.Path(), Dir.Path() + "server.txt"));

    std::string Output;
    ASSERT_EQ(RunProgram({TARVEX_ADDIN_HOST, "register", TARVEX_BACKGROUND_LIBRARY},
                         Dir.Path() + "register.txt", Output),
              0)
        << Output;
    // The component connects and keeps trying while the server comes up.
    const int Code =
        RunProgram({TARVEX_ADDIN_HOST, "run", "AddIn.Tarvex",
                    "call Подключиться 127.0.0.1 " + std::to_string(Port),
                    "waitfor Вес 12340 30000", "get СерверПодключен", "get ИндикаторПодключен",
                    "get ДвижениеНаПлатформе", "call Отключиться", "quit"},
                   Dir.Path() + "host.txt", Output);
    EXPECT_EQ(Code, 0) << Output << Server.Output();
    for (const char* Expected : {"Вес = 12340", "СерверПодключен = 1", "ИндикаторПодключен = 1",
                                 "ДвижениеНаПлатформе = 0"})
        EXPECT_NE(Output.find(Expected), std::string::npos) << Expected << "\n" << Output;

    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
}

} // namespace
