// The relay module thread against a real X server: a private Xvfb whose keys are pressed through
// XTest under several keyboard layouts. Each hot key fires on its physical key, whatever the
// layout types there. Skipped where Xvfb is not installed.
#include "DriverTestSupport.h"
#include "LoopbackConverter.h"

#include "drivers/DeltaTcpThread.h"
#include "drivers/DeviceThreads.h"

#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using DeltaRelayX11 = test_files::TXvfbKeyboardTest;

TEST_F(DeltaRelayX11, EachHotKeyFiresOnItsPhysicalKeyWhateverTheLayout) {
    TLoopbackPort Converter;
    ASSERT_TRUE(Converter.Listen());

    for (const auto& Layout : test_files::kHotKeyLayouts) {
        SCOPED_TRACE(Layout.Layouts);
        ASSERT_TRUE(Keyboard->SetLayout(Layout.Layouts, Layout.Group));
        ASSERT_EQ(Keyboard->Layout(), Layout.Layouts);
        ASSERT_EQ(Keyboard->Group(), Layout.Group);
        for (const auto& Key : test_files::kPhysicalHotKeys) {
            SCOPED_TRACE(Key.Text);
            const std::unique_ptr<TCommHardThread> Thread = CreateDeviceThread(
                htDeltaTcp, -1, 0,
                ConfigText(
                    "DELTA_2TM_IP=127.0.0.1\r\nDELTA_2TM_PORT=" + std::to_string(Converter.Port()) +
                    "\r\nDELTA_2TM_RELAY1=3\r\nDELTA_2TM_HK1=" + std::to_string(Key.Value)));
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
