// The relay module thread: its Config, its hot-key rule, and its commands as a loopback
// converter receives them while an injected key source plays the operator.
#include "DriverTestSupport.h"
#include "LoopbackConverter.h"

#include "drivers/DeltaTcpThread.h"
#include "drivers/DeviceThreads.h"
#include "keyboard/Keyboard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kF5 = 0x74;
constexpr int kF6 = 0x75;

// The operator's keyboard, standing in for the system's key state while it exists.
class TKeys {
public:
    TKeys() {
        keyboard::SetKeyStateSource([this](int Code) {
            ++FQueries;
            return FDown[static_cast<std::size_t>(Code) & 0xFF].load();
        });
    }
    ~TKeys() { keyboard::SetKeyStateSource({}); }
    TKeys(const TKeys&) = delete;
    TKeys& operator=(const TKeys&) = delete;

    void Press(std::initializer_list<int> Codes) { Set(Codes, true); }
    void Release(std::initializer_list<int> Codes) { Set(Codes, false); }
    uint64_t Queries() const { return FQueries.load(); }

private:
    void Set(std::initializer_list<int> Codes, bool Down) {
        for (const int Code : Codes) {
            FDown[static_cast<std::size_t>(Code)] = Down;
        }
    }
    std::array<std::atomic<bool>, 256> FDown{};
    std::atomic<uint64_t> FQueries{0};
};

// ---------------------------------------------------------------------------------------------
// Config and hot-key rule on their own.

TEST(DeltaConfig, CommandsShortcutsAndAddressComeFromTheirKeysEachWithItsOwnFallback) {
    const struct {
        const char* Config;
        const char* Cmd1;
        const char* Cmd2;
        uint16_t HotKey1;
        uint16_t HotKey2;
        const char* Host;
        uint16_t Port;
    } Cases[] = {
        {"", "&T1O0A\r\n", "&T1O0A\r\n", 0, 0, "", 8234},
        {"DELTA_2TM_RELAY1=4\r\nDELTA_2TM_SEC1=250\r\nDELTA_2TM_RELAY2=2\r\nDELTA_2TM_SEC2=1",
         "&T4OFA\r\n", "&T2O01\r\n", 0, 0, "", 8234},
        // Relays and seconds are bytes: 300 s is 44 s, relay 257 is relay 1, -1 is 255.
        {"DELTA_2TM_SEC1=300\r\nDELTA_2TM_RELAY1=257\r\nDELTA_2TM_SEC2=-1", "&T1O2C\r\n",
         "&T1OFF\r\n", 0, 0, "", 8234},
        // A malformed value falls back for its own key only; names ignore case.
        {"DELTA_2TM_RELAY1=x\r\ndelta_2tm_sec1=$1E\r\nDELTA_2TM_RELAY2=3", "&T1O1E\r\n",
         "&T3O0A\r\n", 0, 0, "", 8234},
        // Shortcut values keep their low 16 bits; ports likewise.
        {"DELTA_2TM_HK1=16500\r\nDELTA_2TM_HK2=0x10075\r\nDELTA_2TM_IP=127.0.0.1\r\n"
         "DELTA_2TM_PORT=70000",
         "&T1O0A\r\n", "&T1O0A\r\n", 16500, 0x75, "127.0.0.1", 4464},
        {"DELTA_2TM_HK1=F5\r\nDELTA_2TM_PORT=", "&T1O0A\r\n", "&T1O0A\r\n", 0, 0, "", 8234},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Config);
        const TDeltaConfig Config = ReadDeltaConfig(ConfigText(Case.Config));
        EXPECT_EQ(Config.HotKey1Cmd, Case.Cmd1);
        EXPECT_EQ(Config.HotKey2Cmd, Case.Cmd2);
        EXPECT_EQ(Config.HotKey1, Case.HotKey1);
        EXPECT_EQ(Config.HotKey2, Case.HotKey2);
        EXPECT_EQ(Config.Host, Case.Host);
        EXPECT_EQ(Config.Port, Case.Port);
    }
}

TEST(DeltaHotKey, FiresOnItsKeyWithAnyOneOfItsModifiersOrWithoutModifiersOnItsKeyAlone) {
    using keyboard::VK_CONTROL;
    using keyboard::VK_MENU;
    using keyboard::VK_SHIFT;
    const struct {
        uint16_t Shortcut;
        std::set<int> Held;
        bool Fires;
    } Cases[] = {
        // Ctrl+F5.
        {16500, {kF5, VK_CONTROL}, true},
        {16500, {kF5}, false},
        {16500, {kF5, VK_SHIFT}, false},
        {16500, {VK_CONTROL}, false},
        // Ctrl+Shift+F5: either modifier alone is enough.
        {24692, {kF5, VK_CONTROL}, true},
        {24692, {kF5, VK_SHIFT}, true},
        {24692, {kF5}, false},
        {24692, {kF5, VK_MENU}, false},
        // Alt+F5.
        {0x8000 | kF5, {kF5, VK_MENU}, true},
        {0x8000 | kF5, {kF5, VK_CONTROL}, false},
        // F5 alone: whatever modifiers are held.
        {116, {kF5}, true},
        {116, {kF5, VK_SHIFT, VK_CONTROL, VK_MENU}, true},
        {116, {kF6}, false},
        // Bits beside the key and the three modifiers are ignored.
        {0x1000 | kF5, {kF5}, true},
        // No key: never, even with the source claiming every key down.
        {0, {0, VK_SHIFT}, false},
        {8192, {0, VK_SHIFT}, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Shortcut << " with " << Case.Held.size());
        EXPECT_EQ(HotKeyDown(SplitShortcut(Case.Shortcut),
                             [&Case](int Code) { return Case.Held.count(Code) != 0; }),
                  Case.Fires);
    }
}

TEST(DeltaHotKey, ShortcutSplitsIntoFlagsAndTheLowByte) {
    const THotKey Key = SplitShortcut(0xE000 | 0x1F74);
    EXPECT_TRUE(Key.UseShift && Key.UseCtrl && Key.UseAlt);
    EXPECT_EQ(Key.Code, 0x74);
}

// ---------------------------------------------------------------------------------------------
// The thread against a loopback converter.

class DeltaRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Converter.Listen());
        // A weight device's slot, which the relay module must never touch.
        BlockControl.SetCount(1);
        BlockControl.Publish(0, kOtherSlot);
    }
    void TearDown() override {
        Thread.reset();
        EXPECT_EQ(BlockControl.Read(0), kOtherSlot);
        BlockControl.SetCount(0);
    }

    // The address lines of a converter at Port on this machine.
    static std::string At(uint16_t Port) {
        return "DELTA_2TM_IP=127.0.0.1\r\nDELTA_2TM_PORT=" + std::to_string(Port) + "\r\n";
    }

    void StartWith(const std::string& Config) {
        Thread = CreateDeviceThread(htDeltaTcp, -1, 0, ConfigText(Config));
        ASSERT_NE(dynamic_cast<TCommHardDeltaTcpThread*>(Thread.get()), nullptr);
        EXPECT_EQ(Thread->SlotIndex(), -1);
        EXPECT_TRUE(Thread->StartComm());
        EXPECT_FALSE(Thread->Suspended());
    }
    // With the loopback converter's address.
    void Start(const std::string& Config) { StartWith(At(Converter.Port()) + Config); }

    // Until the converter has had Count commands in all.
    bool WaitForMessages(std::size_t Count) {
        return WaitUntil([&] { return Converter.Messages().size() >= Count; },
                         [&] { Converter.Poll(); });
    }
    // Until the thread has asked for keys N more times; a pass asks after any command it sent
    // has been closed, so this also lets every earlier command arrive.
    bool WaitForQueries(uint64_t N) {
        const uint64_t Until = Keys.Queries() + N;
        return WaitUntil([&] { return Keys.Queries() >= Until; }, [&] { Converter.Poll(); });
    }
    // Waits for a few passes and for every connection made before them to be read.
    bool Settle() {
        return WaitForQueries(3) && WaitUntil([&] { return Converter.Settled(); });
    }

    static constexpr TWeightSlot kOtherSlot{2.5, true, false, true};

    TKeys Keys;
    TLoopbackPort Converter;
    std::unique_ptr<TCommHardThread> Thread;
};

TEST_F(DeltaRelay, AHeldHotKeySendsItsCommandOnEachPassUntilReleased) {
    Start("DELTA_2TM_HK1=116\r\n");
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Converter.Messages().empty());

    Keys.Press({kF5});
    ASSERT_TRUE(WaitForMessages(2)); // one connection per command, repeated while held
    Keys.Release({kF5});
    ASSERT_TRUE(Settle());
    const std::size_t Sent = Converter.Messages().size();
    for (const std::string& Message : Converter.Messages()) {
        EXPECT_EQ(Message, "&T1O0A\r\n");
    }

    ASSERT_TRUE(WaitForQueries(20) && Settle());
    EXPECT_EQ(Converter.Messages().size(), Sent);
}

TEST_F(DeltaRelay, ModifiersMustBeHeldWithTheKey) {
    Start("DELTA_2TM_HK1=16500\r\nDELTA_2TM_RELAY1=4\r\nDELTA_2TM_SEC1=250\r\n");
    Keys.Press({kF5, keyboard::VK_SHIFT});
    ASSERT_TRUE(WaitForQueries(40) && Settle());
    EXPECT_TRUE(Converter.Messages().empty());

    Keys.Press({keyboard::VK_CONTROL});
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(Converter.Messages()[0], "&T4OFA\r\n");
}

TEST_F(DeltaRelay, WithBothKeysHeldOnlyHotKeyOneIsSent) {
    Start("DELTA_2TM_HK1=116\r\nDELTA_2TM_HK2=117\r\nDELTA_2TM_RELAY2=2\r\nDELTA_2TM_SEC2=1\r\n");
    Keys.Press({kF5, kF6});
    ASSERT_TRUE(WaitForMessages(3));
    Keys.Release({kF5, kF6});
    ASSERT_TRUE(Settle());
    for (const std::string& Message : Converter.Messages()) {
        EXPECT_EQ(Message, "&T1O0A\r\n");
    }

    const std::size_t Before = Converter.Messages().size();
    Keys.Press({kF6});
    ASSERT_TRUE(WaitForMessages(Before + 1));
    EXPECT_EQ(Converter.Messages()[Before], "&T2O01\r\n");
}

TEST_F(DeltaRelay, AConverterThatCannotBeReachedCostsOnlyThePress) {
    // Refused (a port bound but not listening), and no address at all.
    TLoopbackPort Refused;
    for (const std::string& Config :
         {At(Refused.Port()) + "DELTA_2TM_HK1=116\r\n", std::string("DELTA_2TM_HK1=116\r\n")}) {
        SCOPED_TRACE(Config);
        StartWith(Config);
        Keys.Press({kF5});
        // Every query while the key is held starts another attempt: the thread goes on.
        ASSERT_TRUE(WaitForQueries(4));
        Keys.Release({kF5});
        ASSERT_TRUE(WaitForQueries(3));
        EXPECT_FALSE(Thread->Finished());
        EXPECT_EQ(Thread->FatalException(), nullptr);
        Thread.reset();
    }
    EXPECT_TRUE(Converter.Settled());
    EXPECT_TRUE(Converter.Messages().empty());
}

// An address left empty in the editor is stored as 0.0.0.0; the converter's port on this
// machine must not get the command.
TEST_F(DeltaRelay, ACommandForTheUnspecifiedAddressReachesNoLocalConverter) {
    StartWith("DELTA_2TM_IP=0.0.0.0\r\nDELTA_2TM_PORT=" + std::to_string(Converter.Port()) +
              "\r\nDELTA_2TM_HK1=116\r\n");
    Keys.Press({kF5});
    ASSERT_TRUE(WaitForQueries(4));
    Keys.Release({kF5});
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Converter.Messages().empty());
}

} // namespace
