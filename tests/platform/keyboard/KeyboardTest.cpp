// The keyboard layer without a display, with an injected key source, and its key table.
#include "keyboard/Keyboard.h"
#include "KeySyms.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using keyboard::KeyDown;
using keyboard::SetKeyStateSource;

// No key down for any code, modifiers included.
bool NothingPressed() {
    for (int Code = -1; Code <= 256; ++Code) {
        if (KeyDown(Code)) {
            return false;
        }
    }
    return true;
}

// Both cases end without a display; whichever runs first in a process decides whether libX11 is
// loaded at all, and either way nothing may read as pressed.
TEST(Keyboard, WithoutADisplayNothingIsPressed) {
    unsetenv("DISPLAY");
    EXPECT_TRUE(NothingPressed());
}

TEST(Keyboard, ADisplayThatCannotBeReachedReportsNothingPressed) {
    setenv("DISPLAY", ":4711", 1);
    EXPECT_TRUE(NothingPressed());
}

TEST(Keyboard, AnInjectedSourceAnswersForRealKeyCodesOnly) {
    unsetenv("DISPLAY");
    std::vector<int> Asked;
    SetKeyStateSource([&Asked](int Code) {
        Asked.push_back(Code);
        return Code != keyboard::VK_SHIFT;
    });
    EXPECT_TRUE(KeyDown(0x74));
    EXPECT_FALSE(KeyDown(keyboard::VK_SHIFT));
    EXPECT_TRUE(KeyDown(1));
    EXPECT_TRUE(KeyDown(254));
    // 0 is "no key"; nothing outside a byte is a key.
    for (const int Code : {0, 255, 256, -1, 0x10074}) {
        EXPECT_FALSE(KeyDown(Code)) << Code;
    }
    EXPECT_EQ(Asked, (std::vector<int>{0x74, keyboard::VK_SHIFT, 1, 254}));

    SetKeyStateSource({});
    EXPECT_TRUE(NothingPressed());
    EXPECT_EQ(Asked.size(), 4u);
}

TEST(Keyboard, VirtualKeysMapToTheKeysymsOfTheirKeys) {
    using Syms = std::array<unsigned long, 2>;
    const struct {
        int Code;
        Syms Expected;
    } Cases[] = {
        {'0', {XK_0, 0}},
        {'9', {XK_9, 0}},
        {'A', {XK_a, 0}},
        {'Z', {XK_z, 0}},
        {0x60, {XK_KP_0, 0}},
        {0x69, {XK_KP_9, 0}},
        {0x70, {XK_F1, 0}},
        {0x74, {XK_F5, 0}},
        {0x87, {XK_F24, 0}},
        {0x0D, {XK_Return, XK_KP_Enter}},
        {keyboard::VK_SHIFT, {XK_Shift_L, XK_Shift_R}},
        {keyboard::VK_CONTROL, {XK_Control_L, XK_Control_R}},
        {keyboard::VK_MENU, {XK_Alt_L, XK_Alt_R}},
        {0xBA, {XK_semicolon, 0}},
        {0xDE, {XK_apostrophe, 0}},
        // Codes without a key here, and codes outside a byte.
        {0, {0, 0}},
        {0x88, {0, 0}},
        {0x5E, {0, 0}},
        {0xFF, {0, 0}},
        {256, {0, 0}},
        {-1, {0, 0}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(keyboard::VirtualKeyToKeySyms(Case.Code), Case.Expected) << Case.Code;
    }
}

} // namespace
