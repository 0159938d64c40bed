// The keyboard layer against a real X server: a private Xvfb whose keys are pressed through
// the XTest extension. Skipped where Xvfb is not installed.
#include "keyboard/Keyboard.h"

#include "WaitForKey.h"

#include "Xvfb.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using KeyboardX11 = test_files::TXvfbKeyboardTest;

TEST_F(KeyboardX11, KeysPressedOnTheDisplayReadAsDownByVirtualKeyCode) {
    EXPECT_FALSE(keyboard::KeyDown(0x74));
    const struct {
        unsigned KeyCode;
        int Code;
        int Other; // a code that must stay up meanwhile
    } Cases[] = {
        {71, 0x74, 0x75}, // F5
        {38, 'A', 'B'},
        {104, 0x0D, 0x20}, // keypad Enter
        {62, keyboard::VK_SHIFT, keyboard::VK_CONTROL},
        {37, keyboard::VK_CONTROL, keyboard::VK_MENU},
        {64, keyboard::VK_MENU, keyboard::VK_SHIFT},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Code);
        Keyboard->Press({Case.KeyCode});
        EXPECT_TRUE(WaitForKey(Case.Code, true));
        EXPECT_FALSE(keyboard::KeyDown(Case.Other));
        Keyboard->Release({Case.KeyCode});
        EXPECT_TRUE(WaitForKey(Case.Code, false));
    }
}

} // namespace
