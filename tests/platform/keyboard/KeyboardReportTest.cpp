// What the keyboard layer says on standard error when key state cannot be read, and when it can
// again. Each case runs in a child of a process that never asked for a key, so that each starts
// with the layer as a new process has it.
#include "keyboard/Keyboard.h"

#include "ChildProcess.h"
#include "WaitForKey.h"
#include "Xvfb.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// What the first questions of a process write on standard error against what they should.
std::string SaidOnce(const char* Display, const std::string& Expected) {
    return test_files::RunInChildWithStderr(
        [Display] {
            if (Display == nullptr) {
                unsetenv("DISPLAY");
            } else {
                setenv("DISPLAY", Display, 1);
            }
            for (int I = 0; I < 100; ++I) {
                keyboard::KeyDown(0x74);
            }
        },
        [&Expected](const std::string& Said) {
            return Said == Expected ? std::string() : "said \"" + Said + "\"";
        });
}

TEST(KeyboardReport, KeysThatCannotBeReadAreSaidOnceWithTheReason) {
    EXPECT_EQ(SaidOnce(nullptr, "Горячие клавиши не работают: нет дисплея X (переменная DISPLAY "
                                "не задана)\n"),
              "");
    EXPECT_EQ(SaidOnce("", "Горячие клавиши не работают: нет дисплея X (переменная DISPLAY не "
                           "задана)\n"),
              "");
    EXPECT_EQ(SaidOnce(":4711", "Горячие клавиши не работают: сервер X \":4711\" недоступен\n"),
              "");
}

// A display that comes up after the first question, breaks (its server ends) and is replaced:
// each change is said once, the process lives on and the keys read again.
TEST(KeyboardX11Retry, AServerThatComesLaterOrBreaksIsSaidOnceEachTime) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string Expected = "Горячие клавиши не работают: сервер X \":4711\" недоступен\n";
    const std::string Report = test_files::RunInChildWithStderr(
        [&Expected] {
            setenv("DISPLAY", ":4711", 1);
            for (int I = 0; I < 100; ++I) {
                keyboard::KeyDown(0x74);
            }
            for (int Round = 0; Round < 2; ++Round) {
                test_files::TXvfb Server;
                if (!Server.Start()) {
                    return;
                }
                setenv("DISPLAY", Server.Name().c_str(), 1);
                const std::string Name = "\"" + Server.Name() + "\"";
                Expected += "Горячие клавиши снова читаются с сервера X " + Name + "\n";
                {
                    test_files::TXKeyboard Keyboard(Server.Name());
                    Keyboard.Press({71});
                    if (!WaitForKey(0x74, true)) {
                        return;
                    }
                    Keyboard.Release({71});
                }
                Expected += "Горячие клавиши не работают: сервер X " + Name + " недоступен\n";
                // The server ends with the round; a later question notices.
            }
            for (int I = 0; I < 100; ++I) {
                keyboard::KeyDown(0x74);
            }
        },
        [&Expected](const std::string& Said) {
            return Said == Expected ? std::string()
                                    : "said \"" + Said + "\", not \"" + Expected + "\"";
        });
    EXPECT_EQ(Report, "");
}

} // namespace
