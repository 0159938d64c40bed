// What the keyboard layer says on standard error when key state cannot be read, and when it can
// again. Each case runs in a child of a process that never asked for a key, so that each starts
// with the layer as a new process has it.
#include "keyboard/Keyboard.h"

#include "ChildProcess.h"
#include "TestFiles.h"
#include "WaitForKey.h"
#include "XProxy.h"
#include "Xvfb.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The check of a child's standard error against Expected, both filled in by the child: empty when
// it said exactly that, else what it said, after the step that did not come to pass (Failed).
std::function<std::string(const std::string&)> SaidExactly(const std::string& Expected,
                                                           const std::string& Failed) {
    return [&Expected, &Failed](const std::string& Said) {
        if (!Failed.empty()) {
            return Failed + "; said \"" + Said + "\"";
        }
        return Said == Expected ? std::string() : "said \"" + Said + "\", not \"" + Expected + "\"";
    };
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

// An entry of an X authority file that gives Cookie for every display of every host.
std::string AuthorityEntry(const std::string& Cookie) {
    const auto Field = [](const std::string& Text) {
        return std::string{static_cast<char>(Text.size() >> 8), static_cast<char>(Text.size())} +
               Text;
    };
    return std::string(2, '\xFF') + Field("") + Field("") + Field("MIT-MAGIC-COOKIE-1") +
           Field(Cookie);
}

// A server that refuses the authorization we send (none, then a wrong cookie): the refusal is said
// once with the server's reason however often a connection is tried again, and once more when the
// reason changes, with nothing else on standard error; keys are read again once the authority
// file holds the right cookie.
TEST(KeyboardX11Retry, AServerThatRefusesIsSaidOnceWithItsReason) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const test_files::TTempDir Folder;
    const std::string Cookie = "0123456789abcdef";
    const std::string ServerAuthority = Folder.Path() + "server";
    const std::string Authority = Folder.Path() + "client";
    test_files::WriteFile(ServerAuthority, AuthorityEntry(Cookie));
    test_files::WriteFile(Authority, "");
    std::string Expected;
    std::string Failed;
    const std::string Report = test_files::RunInChildWithStderr(
        [&] {
            test_files::TXvfb Server;
            if (!Server.Start(ServerAuthority)) {
                Failed = "Xvfb did not start";
                return;
            }
            setenv("DISPLAY", Server.Name().c_str(), 1);
            setenv("XAUTHORITY", Authority.c_str(), 1);
            const std::string Refused = "Горячие клавиши не работают: сервер X \"" + Server.Name() +
                                        "\" отказал в подключении: ";
            // Keys asked for over Seconds, a try every 5 s among them.
            const auto AskFor = [](int Seconds) {
                const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
                while (std::chrono::steady_clock::now() < End) {
                    keyboard::KeyDown(0x74);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            AskFor(11);
            Expected += Refused + "Authorization required, but no authorization protocol "
                                  "specified\n";
            test_files::WriteFile(Authority, AuthorityEntry("fedcba9876543210"));
            AskFor(8);
            Expected += Refused + "Invalid MIT-MAGIC-COOKIE-1 key\n";
            test_files::WriteFile(Authority, AuthorityEntry(Cookie));
            test_files::TXKeyboard Keyboard(Server.Name());
            Keyboard.Press({71});
            if (!WaitForKey(0x74, true)) {
                Failed = "keys were not read again";
                return;
            }
            Keyboard.Release({71});
            Expected += "Горячие клавиши снова читаются с сервера X \"" + Server.Name() + "\"\n";
        },
        SaidExactly(Expected, Failed));
    EXPECT_EQ(Report, "");
}

// A connection that breaks while it is opened (in the handshake, at a later request) or while keys
// are read: the process lives, a held key reads as up meanwhile, the break
// is said once, and keys are read again once a connection goes through.
TEST(KeyboardX11Retry, AConnectionThatBreaksWhileOpenedOrReadIsTriedAgain) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string Expected;
    std::string Failed; // the step that did not come to pass
    const std::string Report = test_files::RunInChildWithStderr(
        [&Expected, &Failed] {
            test_files::TXvfb Server;
            if (!Server.Start()) {
                Failed = "Xvfb did not start";
                return;
            }
            test_files::TXProxy Proxy(Server.Name());
            if (!Proxy.Start()) {
                Failed = "the proxy did not start";
                return;
            }
            setenv("DISPLAY", Proxy.Name().c_str(), 1);
            test_files::TXKeyboard Keyboard(Server.Name());
            Keyboard.Press({71}); // F5 stays down throughout
            const std::string Unreachable =
                "Горячие клавиши не работают: сервер X \"" + Proxy.Name() + "\" недоступен\n";
            const std::string Readable =
                "Горячие клавиши снова читаются с сервера X \"" + Proxy.Name() + "\"\n";
            using TMode = test_files::TXProxy::TMode;
            // Each mode until the proxy has broken a connection in it; F5 reads as up meanwhile.
            const auto BreakIn = [&](TMode Mode) {
                const int Before = Proxy.Cuts();
                Proxy.SetMode(Mode);
                const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (Proxy.Cuts() == Before && std::chrono::steady_clock::now() < End) {
                    if (keyboard::KeyDown(0x74)) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (Proxy.Cuts() == Before || keyboard::KeyDown(0x74)) {
                    Failed = "no break in mode " + std::to_string(static_cast<int>(Mode));
                }
                return Failed.empty();
            };
            const auto LetThrough = [&] {
                Proxy.SetMode(TMode::PassThrough);
                if (!WaitForKey(0x74, true)) {
                    Failed = "keys were not read again";
                }
                return Failed.empty();
            };
            if (!BreakIn(TMode::CutInSetup) || !LetThrough()) {
                return;
            }
            Expected += Unreachable + Readable;
            for (const TMode Mode : {TMode::CutAtKeymapQuery, TMode::CutAtSecondRequest}) {
                if (!BreakIn(Mode)) {
                    return;
                }
            }
            if (!LetThrough()) {
                return;
            }
            Expected += Unreachable + Readable;
            Keyboard.Release({71});
        },
        SaidExactly(Expected, Failed));
    EXPECT_EQ(Report, "");
}

} // namespace
