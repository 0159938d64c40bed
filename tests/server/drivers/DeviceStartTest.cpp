// The start of every device thread when the system will not make the thread (a service's limit
// of processes): a failed start that says what the thread serves and why, with the port given up
// again and nothing left to wait for.
#include "PtyLink.h"
#include "TaskLimit.h"

#include "core/BlockControl.h"
#include "drivers/DeviceThreads.h"
#include "rtl/Classes.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceStart, AThreadTheSystemWillNotMakeIsAFailedStartThatSaysWhereAndWhy) {
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    const auto StartEach = [] {
        // Made under the limit, so that they are this user's.
        TPtyLink Pty(3);
        BlockControl.SetCount(1);
        rtl::TStringList Config;
        Config.SetText("CAS_TCP_IP=127.0.0.1\r\nCAS_TCP_PORT=9\r\n"
                       "DELTA_2TM_IP=127.0.0.1\r\nDELTA_2TM_PORT=9\r\n"
                       "TENZO_M_TCP_IP=127.0.0.1\r\nTENZO_M_TCP_PORT=9\r\n");
        const std::string Refused =
            ": не удалось запустить поток: Resource temporarily unavailable";
        std::string Report;
        for (THardwareType Code = htBU4263Mx; Code <= htTenzoMCom; ++Code) {
            const bool Serial = Code != htCasTcp && Code != htDeltaTcp && Code != htTenzoMTcp;
            const std::string Type = "type " + std::to_string(Code) + ": ";
            auto Thread = CreateDeviceThread(Code, 0, 3, Config);
            if (Thread->StartComm())
                Report += Type + "started; ";
            const std::string Where = Serial ? Pty.LinkPath() : "127.0.0.1:9";
            if (Thread->StartError() != Where + Refused)
                Report += Type + Thread->StartError() + "; ";
            serial::TSerialHandle Port;
            if (Serial && !Port.Open(Pty.LinkPath()))
                Report += Type + "the port is still held; ";
            Thread.reset();
        }
        return Report;
    };
    EXPECT_EQ(test_files::RunWithTaskLimit(1, StartEach), "");
}

} // namespace
