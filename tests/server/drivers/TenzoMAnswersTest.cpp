// Tenzo-M TB answers on bytes alone, and the answer step with its miss counter driven by hand on
// threads that are never started.
#include "DriverTestSupport.h"
#include "TenzoMDevice.h"

#include "drivers/DeviceThreads.h"
#include "drivers/TenzoMThreads.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

TEST(TenzoMWire, RequestIsTheSingleByte10Hex) {
    EXPECT_EQ(std::string(kTenzoMRequest), std::string(1, '\x10'));
}

TEST(TenzoMWire, AnswerGivesTheSlotOrAMiss) {
    const std::optional<TWeightSlot> Miss;
    struct {
        std::string Answer;
        std::optional<TWeightSlot> Slot;
    } const Cases[] = {
        {"=0001234$", TWeightSlot{1.234, true, false, false}},
        {"=0001234%", TWeightSlot{1.234, true, false, true}},
        {"=-000500$", TWeightSlot{-0.5, true, false, false}},
        {"=0000000$", TWeightSlot{0.0, true, false, false}},
        {"=9999999$", TWeightSlot{9999.999, true, false, false}},
        // -1 kg is a reading like any other.
        {"=-000001$", TWeightSlot{-0.001, true, false, false}},
        {"=-000001%", TWeightSlot{-0.001, true, false, true}},
        // Only the answer's own characters count; "-" and digits among them, in order.
        {"=0000500$\r\n", TWeightSlot{0.5, true, false, false}},
        {"=12a3 4.$", TWeightSlot{1.234, true, false, false}},
        {"=0000000$2147483647", TWeightSlot{0.0, true, false, false}},
        // A late answer lands with the next one: the last complete answer is the reading, with
        // its own motion.
        {"=0000012$=0000012$", TWeightSlot{0.012, true, false, false}},
        {"=0012000$=0012000$", TWeightSlot{12.0, true, false, false}},
        {"=0001500%=0001600$", TWeightSlot{1.6, true, false, false}},
        {"=0001600$=0001500%", TWeightSlot{1.5, true, false, true}},
        {"=0001500$=00016", TWeightSlot{1.5, true, false, false}}, // the next one cut short
        {"234$=0001234$", TWeightSlot{1.234, true, false, false}}, // the tail of a split one
        {" =0001234$", TWeightSlot{1.234, true, false, false}},
        {"==0001234$", TWeightSlot{1.234, true, false, false}},
        // The weight does not read: an error, weight 0.
        {"=00-0500$", TWeightSlot{0.0, true, true, false}}, // "-" inside
        {"=$$$$$$$$", TWeightSlot{0.0, true, true, false}}, // no digits
        {"=-$$$$$$$", TWeightSlot{0.0, true, true, false}}, // a lone "-"
        {"=0001234$=--$$$$$%", TWeightSlot{0.0, true, true, true}},
        // Misses: no "=", seven characters and "$" or "%" anywhere in the read.
        {"", Miss},
        {"=000123$", Miss},
        {"0001234$=", Miss},
        {"=0001234#", Miss},
        {"=00012345", Miss},
        {"=0001234=0001234", Miss},
        {std::string("=0001234\0", 9), Miss},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(TenzoMAnswerToSlot(Case.Answer), Case.Slot) << '"' << Case.Answer << '"';
    }
}

// Threads that are never started, so the test takes answers for them. They are told to
// terminate first, so that a restart at the limit does not pause.
class TTenzoMTcpProbe : public TCommHardTenzoMTcpThread {
public:
    TTenzoMTcpProbe() : TCommHardTenzoMTcpThread(0, rtl::TStringList()) { Terminate(); }
    using TCommHardTenzoMThread::iErrMsg;
    using TCommHardTenzoMThread::SoftwareMotion;
    using TCommHardTenzoMThread::TakeAnswer;
};

class TTenzoMComProbe : public TCommHardTenzoMComThread {
public:
    TTenzoMComProbe() : TCommHardTenzoMComThread(0, 3, rtl::TStringList()) { Terminate(); }
    using TCommHardTenzoMThread::iErrMsg;
    using TCommHardTenzoMThread::SoftwareMotion;
    using TCommHardTenzoMThread::TakeAnswer;
};

template <class TProbe> class TenzoMAnswerStep : public ::testing::Test {
protected:
    void SetUp() override { BlockControl.SetCount(1); }
    void TearDown() override { BlockControl.SetCount(0); }
};

using Probes = ::testing::Types<TTenzoMTcpProbe, TTenzoMComProbe>;
TYPED_TEST_SUITE(TenzoMAnswerStep, Probes);

TYPED_TEST(TenzoMAnswerStep, ThreeMissesKeepTheSlotAndTheFourthClearsIt) {
    BlockControl.Publish(0, TWeightSlot{9.0, true, true, true});
    TypeParam Probe;
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});

    const TWeightSlot A{1.5, true, false, true};
    const TWeightSlot B{2.0, true, false, false};
    struct {
        const char* Answer;
        TWeightSlot Slot;
        int32_t Misses;
    } const Steps[] = {
        {"=0001500%", A, 0},    {"=000150$", A, 1},  {"", A, 2}, {"=0001500!", A, 3},
        {"=0002000$", B, 0},    {"", B, 1},          {"", B, 2}, {"", B, 3},
        {"", TWeightSlot{}, 0}, // the fourth in a row
        {"", TWeightSlot{}, 1}, {"=0002000$", B, 0},
    };
    for (const auto& Step : Steps) {
        SCOPED_TRACE(::testing::Message() << "after \"" << Step.Answer << '"');
        Probe.TakeAnswer(Step.Answer);
        EXPECT_EQ(BlockControl.Read(0), Step.Slot);
        EXPECT_EQ(Probe.iErrMsg, Step.Misses);
    }
}

TYPED_TEST(TenzoMAnswerStep, RestartEmptiesTheWindow) {
    TypeParam Probe;
    EXPECT_EQ(Probe.SoftwareMotion.Count(), 10);
    Probe.SoftwareMotion.GetMotion(700);
    for (int I = 0; I < 4; ++I) {
        Probe.TakeAnswer("");
    }
    EXPECT_EQ(Probe.SoftwareMotion.Data(), std::vector<int32_t>(10, 0));
}

TEST(TenzoMFactory, BuildsBothTypesSuspendedWithTheSlotCleared) {
    BlockControl.SetCount(1);
    const rtl::TStringList Config;
    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    const auto Converter = CreateDeviceThread(htTenzoMTcp, 0, 7, Config);
    EXPECT_NE(dynamic_cast<TCommHardTenzoMTcpThread*>(Converter.get()), nullptr);
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    EXPECT_TRUE(Converter->Suspended());

    BlockControl.Publish(0, TWeightSlot{3.0, true, true, true});
    const auto Serial = CreateDeviceThread(htTenzoMCom, 0, 7, Config);
    EXPECT_NE(dynamic_cast<TCommHardTenzoMComThread*>(Serial.get()), nullptr);
    EXPECT_EQ(BlockControl.Read(0), TWeightSlot{});
    EXPECT_TRUE(Serial->Suspended());
    EXPECT_EQ(Serial->SlotIndex(), 0);
    BlockControl.SetCount(0);
}

} // namespace
