// The indicators whose stream is cut into lines, with empty lines between their readings (as
// some converters and indicator settings send them): one pass consumes every complete line, so
// each reading shows after the pass that read it and no backlog builds up. The threads are never
// started; the test reads the port and runs the frame loop by hand, one pass per reading.
#include "DriverTestSupport.h"

#include "drivers/CasThreads.h"
#include "drivers/FlintecRiceLakeThreads.h"
#include "drivers/MicrosimThread.h"
#include "drivers/We2110Thread.h"
#include "scalesim/ScaleSim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Slots in test messages.
static void PrintTo(const TWeightSlot& Slot, std::ostream* Out) {
    *Out << "{Massa " << Slot.Massa << ", Connect " << Slot.Connect << ", ErrMsg " << Slot.ErrMsg
         << ", Motion " << Slot.Motion << "}";
}

namespace {

// What the test does with a thread: take what the transport holds, run the frame loop once.
class TPassRunner {
public:
    virtual ~TPassRunner() = default;
    virtual void TakeInput() = 0;
    virtual void RunFrameLoop() = 0;
    virtual const std::string& Buffer() const = 0;
};

template <class TBase> class TRunner : public TBase, public TPassRunner {
public:
    explicit TRunner(const std::string& Config) : TBase(0, 3, ConfigText(Config)) {}
    void TakeInput() override { this->ReadData(); }
    void RunFrameLoop() override { this->ProcessData(); }
    const std::string& Buffer() const override { return this->OutBuffer; }
};

template <class TBase> class TSerialRunner : public TRunner<TBase> {
public:
    explicit TSerialRunner(const std::string& Config) : TRunner<TBase>(Config) {
        this->ComPort.Open(0);
    }
};

class TCasTcpRunner : public TRunner<TCommHardCasTcpThread> {
public:
    explicit TCasTcpRunner(const std::string& Config) : TRunner(Config) { TCPClient.Open(); }
};

std::string Printf(const char* Format, double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, Format, Value);
    return Text;
}

std::string Cas(double Tonnes) {
    return scalesim::CasLine(Tonnes, true);
}
std::string Microsim(double Tonnes) {
    return "AC" + Printf("%7.3f", Tonnes) + " BD \r\n";
}
std::string We2110(double Tonnes) {
    return "G " + Printf("%6.2f", Tonnes) + " T";
}
std::string We2110Lines(double Tonnes) {
    return We2110(Tonnes) + "\r\n";
}
std::string We2110Messages(double Tonnes) {
    return "\x02" + We2110(Tonnes) + "\x03";
}
std::string Flintec(double Tonnes) {
    return "\x02\x22\x20 " + Printf("%06.0f", Tonnes * 1000.0) + "000000\r";
}
std::string RiceLake(double Tonnes) {
    return "\x02" + Printf("%8.1f", Tonnes * 1000.0) + "KG \r\n";
}

struct TKind {
    const char* Name;
    std::function<std::unique_ptr<TPassRunner>(const std::string& Config)> Create;
    std::string Config;
    std::string (*Reading)(double Tonnes);
    std::string Blank; // what the device sends between two readings
    bool Tcp = false;
};

template <class TRunnerClass> std::unique_ptr<TPassRunner> Make(const std::string& Config) {
    return std::make_unique<TRunnerClass>(Config);
}

const TKind kKinds[] = {
    {"CasCI", Make<TSerialRunner<TCommHardCasCIThread>>, "", Cas, "\r\n"},
    {"CasTcp", Make<TCasTcpRunner>, "CAS_TCP_IP=127.0.0.1\r\n", Cas, "\r\n", true},
    {"Microsim", Make<TSerialRunner<TCommHardMicrosimThread>>, "", Microsim, "\r\n"},
    {"We2110Lines", Make<TSerialRunner<TCommHardWE2110Thread>>,
     "WE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\nWE2110_END_CH2=10\r\n", We2110Lines, "\r\n"},
    {"We2110Messages", Make<TSerialRunner<TCommHardWE2110Thread>>, "", We2110Messages, "\x02\x03"},
    {"Flintec", Make<TSerialRunner<TCommHardFlintecThread>>, "", Flintec, "\r\n"},
    {"RiceLake", Make<TSerialRunner<TCommHardRiceLakeThread>>, "", RiceLake, "\r\n"},
};

void PrintTo(const TKind& Kind, std::ostream* Out) {
    *Out << Kind.Name;
}

class LineCutPass : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override {
        if (GetParam().Tcp) {
            ASSERT_TRUE(Server.Listen());
            Runner = GetParam().Create(GetParam().Config +
                                       "CAS_TCP_PORT=" + std::to_string(Server.Port()) + "\r\n");
            ASSERT_TRUE(WaitUntil([&] { return Server.AcceptPending() || Server.Connected(); }));
        } else {
            ASSERT_TRUE(Pty.Open(Folder.Com(3)));
            Runner = GetParam().Create(GetParam().Config);
        }
    }

    bool Send(const std::string& Bytes) {
        return GetParam().Tcp ? Server.Write(Bytes) : Pty.Write(Bytes);
    }

    // Takes input until Size bytes wait in the thread's buffer.
    bool TakeUntil(std::size_t Size) {
        return WaitUntil([&] {
            Runner->TakeInput();
            return Runner->Buffer().size() >= Size;
        });
    }

    TPortFolder Folder; // also sizes the slots: one
    scalesim::TPty Pty;
    scalesim::TLineServer Server;
    std::unique_ptr<TPassRunner> Runner;
};

std::string KindName(const ::testing::TestParamInfo<TKind>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(LineCutTypes, LineCutPass, ::testing::ValuesIn(kKinds), KindName);

TEST_P(LineCutPass, EveryReadingShowsAfterThePassThatReadItWhateverEmptyLinesCameBetween) {
    const TKind& Kind = GetParam();
    for (int Round = 1; Round <= 8; ++Round) {
        SCOPED_TRACE(::testing::Message() << "reading " << Round);
        const double Tonnes = Round * 0.5;
        const std::string Bytes = Kind.Reading(Tonnes) + Kind.Blank + Kind.Blank;
        const std::size_t Waiting = Runner->Buffer().size() + Bytes.size();
        ASSERT_TRUE(Send(Bytes));
        ASSERT_TRUE(TakeUntil(Waiting));
        Runner->RunFrameLoop();
        EXPECT_EQ(BlockControl.Read(0), (TWeightSlot{Tonnes, true, false, false}));
        // Less than a reading is left: the backlog does not grow.
        EXPECT_LT(Runner->Buffer().size(), Kind.Reading(Tonnes).size());
    }
}

} // namespace
