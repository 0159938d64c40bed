// The relay module thread against a real X server: a private Xvfb whose keys are pressed through
// XTest under several keyboard layouts, switched while the process runs. A hot key of a letter
// fires on the key that carries the letter on a Latin layout, by its US place otherwise; every
// other hot key fires on its key's place. Skipped where Xvfb is not installed.
#include "DriverTestSupport.h"
#include "LoopbackConverter.h"

#include "drivers/DeltaTcpThread.h"
#include "drivers/DeviceThreads.h"
#include "keyboard/KeyCodes.h"

#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using DeltaRelayX11 = test_files::TXvfbKeyboardTest;

TEST_F(DeltaRelayX11, EachHotKeyFiresOnTheKeyThatTheLayoutNamesSo) {
    TLoopbackPort Converter;
    ASSERT_TRUE(Converter.Listen());

    for (const auto& Layout : test_files::kHotKeyLayouts) {
        SCOPED_TRACE(std::string(Layout.Layouts) + " group " + std::to_string(Layout.Group));
        ASSERT_TRUE(Keyboard->SetLayout(Layout.Layouts, Layout.Group));
        ASSERT_EQ(Keyboard->Layout(), Layout.Layouts);
        ASSERT_EQ(Keyboard->Group(), Layout.Group);
        for (const auto& Key : test_files::HotKeysOn(Layout)) {
            SCOPED_TRACE(Key.Text);
            // Hot key 2 (relay 2) names the same key by its US place where that is another code,
            // and would win if the key were read by its place.
            const uint16_t ByPlace = static_cast<uint16_t>(
                (Key.Value & 0xFF00) | keyboard::KeyCodeToVirtualKey(Key.KeyCodes.back()));
            const uint16_t Other = ByPlace != Key.Value ? ByPlace : 0;
            const std::unique_ptr<TCommHardThread> Thread = CreateDeviceThread(
                htDeltaTcp, -1, 0,
                ConfigText(
                    "DELTA_2TM_IP=127.0.0.1\r\nDELTA_2TM_PORT=" + std::to_string(Converter.Port()) +
                    "\r\nDELTA_2TM_RELAY1=3\r\nDELTA_2TM_RELAY2=2\r\nDELTA_2TM_HK1=" +
                    std::to_string(Key.Value) + "\r\nDELTA_2TM_HK2=" + std::to_string(Other)));
            ASSERT_TRUE(Thread->StartComm());
            const std::size_t Before = Converter.Messages().size();
            Keyboard->Press(Key.KeyCodes);
            const bool Fired = WaitUntil([&] { return Converter.Messages().size() > Before; },
                                         [&] { Converter.Poll(); }, std::chrono::seconds(20));
            Keyboard->Release(Key.KeyCodes);
            ASSERT_TRUE(Fired);
            EXPECT_EQ(Converter.Messages()[Before], "&T3O0A\r\n");
        }
    }
}

} // namespace
