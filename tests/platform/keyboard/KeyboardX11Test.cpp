// The keyboard layer against a real X server: a private Xvfb whose keys are pressed through
// the XTest extension. Skipped where Xvfb is not installed.
#include "keyboard/Keyboard.h"

#include "Xvfb.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace {

// Waits until KeyDown(Code) reads Down.
bool WaitForKey(int Code, bool Down) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keyboard::KeyDown(Code) != Down) {
        if (std::chrono::steady_clock::now() >= End) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(KeyboardX11, KeysPressedOnTheDisplayReadAsDownByVirtualKeyCode) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    test_files::TXvfb Server;
    ASSERT_TRUE(Server.Start());
    setenv("DISPLAY", Server.Name().c_str(), 1);

    Display* Dpy = XOpenDisplay(Server.Name().c_str());
    ASSERT_NE(Dpy, nullptr);
    void* Xtst = dlopen("libXtst.so.6", RTLD_NOW);
    ASSERT_NE(Xtst, nullptr);
    using TFakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
    const auto FakeKey = reinterpret_cast<TFakeKey>(dlsym(Xtst, "XTestFakeKeyEvent"));
    ASSERT_NE(FakeKey, nullptr);
    const auto Key = [&](KeySym Sym, bool Down) {
        FakeKey(Dpy, XKeysymToKeycode(Dpy, Sym), Down ? True : False, 0);
        XSync(Dpy, False);
    };

    EXPECT_FALSE(keyboard::KeyDown(0x74));
    const struct {
        KeySym Sym;
        int Code;
        int Other; // a code that must stay up meanwhile
    } Cases[] = {
        {XK_F5, 0x74, 0x75},
        {XK_a, 'A', 'B'},
        {XK_KP_Enter, 0x0D, 0x20},
        {XK_Shift_R, keyboard::VK_SHIFT, keyboard::VK_CONTROL},
        {XK_Control_L, keyboard::VK_CONTROL, keyboard::VK_MENU},
        {XK_Alt_L, keyboard::VK_MENU, keyboard::VK_SHIFT},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Code);
        Key(Case.Sym, true);
        EXPECT_TRUE(WaitForKey(Case.Code, true));
        EXPECT_FALSE(keyboard::KeyDown(Case.Other));
        Key(Case.Sym, false);
        EXPECT_TRUE(WaitForKey(Case.Code, false));
    }

    XCloseDisplay(Dpy);
}

} // namespace
