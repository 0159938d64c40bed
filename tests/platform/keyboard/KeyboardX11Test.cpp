// The keyboard layer against a real X server: a private Xvfb whose keys are pressed through
// the XTest extension. Skipped where Xvfb is not installed.
#include "keyboard/Keyboard.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Xvfb on a display number of its own choosing, ended with the test.
class TXvfb {
public:
    bool Start() {
        int Pipe[2];
        if (pipe(Pipe) != 0) {
            return false;
        }
        FPid = fork();
        if (FPid == 0) {
            close(Pipe[0]);
            const std::string Fd = std::to_string(Pipe[1]);
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "320x240x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(Pipe[1]);
        if (FPid < 0) {
            close(Pipe[0]);
            return false;
        }
        // Xvfb writes its display number once it accepts connections.
        std::string Number;
        pollfd Poll{Pipe[0], POLLIN, 0};
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < End) {
            if (poll(&Poll, 1, 500) > 0) {
                char C[16];
                const ssize_t Count = read(Pipe[0], C, sizeof C);
                if (Count <= 0) {
                    break;
                }
                Number.append(C, static_cast<std::size_t>(Count));
            }
        }
        close(Pipe[0]);
        if (Number.find('\n') == std::string::npos) {
            return false;
        }
        FName = ":" + Number.substr(0, Number.find('\n'));
        return true;
    }
    ~TXvfb() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    const std::string& Name() const { return FName; }

private:
    pid_t FPid = -1;
    std::string FName;
};

bool XvfbInstalled() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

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
    if (!XvfbInstalled()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    TXvfb Server;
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
