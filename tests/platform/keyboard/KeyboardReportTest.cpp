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

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// What the first questions of a process write on standard error against what they should.
std::string SaidOnce(const char* Display, const std::string& Expected) {
    return test_files::RunInChildWithStderr(
        [Display] {
            ::alarm(30); // a question that never returns ends the child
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

// Display, with the number of the display Name (":N") in place of N.
std::string WithNumber(std::string Display, const std::string& Name) {
    return Display.replace(Display.find('N'), 1, Name.substr(1));
}

// A server that takes the connection and answers nothing, named in every form that libxcb reads:
// a question answers at once, and that it does not answer is said; where libxcb would not look
// for it (a local name, a protocol, and it listens on TCP alone), it cannot be reached.
TEST(KeyboardReport, AServerThatDoesNotAnswerIsSaidSoInEveryFormOfItsName) {
    using test_files::TXProxy;
    const std::string Silent = "не отвечает", Unreachable = "недоступен";
    const struct {
        TXProxy::TListen Listen;
        const char* Display;
        const std::string& Said;
    } Cases[] = {
        {TXProxy::TListen::Local, ":N", Silent},
        {TXProxy::TListen::Local, "unix:N.0", Silent},
        {TXProxy::TListen::Local, "unix/:N", Silent},
        {TXProxy::TListen::Tcp, ":N", Silent}, // no local socket: TCP on this machine
        {TXProxy::TListen::Tcp, "unix:N", Unreachable},
        {TXProxy::TListen::Tcp, "unix/:N", Unreachable},
        {TXProxy::TListen::Tcp, "tcp/:N", Unreachable},
        {TXProxy::TListen::Tcp, "localhost:N", Silent},
        {TXProxy::TListen::Tcp, "tcp/127.0.0.1:N", Silent},
        {TXProxy::TListen::Tcp, "inet/127.0.0.1:N", Silent},
        {TXProxy::TListen::Tcp, "[::1]:N", Silent},
        {TXProxy::TListen::Tcp, "inet6/[::1]:N", Silent},
        {TXProxy::TListen::Tcp, "::ffff:127.0.0.1:N", Silent},
    };
    for (const auto& Case : Cases) {
        TXProxy StandIn;
        ASSERT_TRUE(StandIn.Start(Case.Listen, TXProxy::TMode::Silent));
        const std::string Display = WithNumber(Case.Display, StandIn.Name());
        SCOPED_TRACE(Display);
        EXPECT_EQ(SaidOnce(Display.c_str(), "Горячие клавиши не работают: сервер X \"" + Display +
                                                "\" " + Case.Said + "\n"),
                  "");
    }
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

// An entry of an X authority file that gives Cookie for every display of every host, or for the
// display Number of the host Address of the family Family (256: this machine by its name, 0: an
// IPv4 address, 6: an IPv6 one).
std::string AuthorityEntry(const std::string& Cookie, uint16_t Family = 0xFFFF,
                           const std::string& Address = "", const std::string& Number = "") {
    const auto Field = [](const std::string& Text) {
        return std::string{static_cast<char>(Text.size() >> 8), static_cast<char>(Text.size())} +
               Text;
    };
    return std::string{static_cast<char>(Family >> 8), static_cast<char>(Family)} + Field(Address) +
           Field(Number) + Field("MIT-MAGIC-COOKIE-1") + Field(Cookie);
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

// Asks for F5 over Seconds (a try every 5 s among them) while the display does not answer: empty
// when it read as up each time and within the bound, else what came instead.
std::string UpWithinTheBound(int Seconds) {
    using TClock = std::chrono::steady_clock;
    const auto End = TClock::now() + std::chrono::seconds(Seconds);
    TClock::duration Longest{};
    while (TClock::now() < End) {
        const auto Asked = TClock::now();
        if (keyboard::KeyDown(0x74)) {
            return "F5 read as down";
        }
        Longest = std::max(Longest, TClock::now() - Asked);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Half a second for the connection and as much for a reply, with a margin.
    const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Longest).count();
    return Ms < 1500 ? "" : "a question took " + std::to_string(Ms) + " ms";
}

enum class TSilence { StandInAnswersNothing, StandInAnswersTheSetupAlone, ServerStoppedAfterRead };

class KeyboardX11Silent : public ::testing::TestWithParam<TSilence> {};

// A display that takes the connection and answers nothing, or the setup alone (a stand-in in
// front of a real server), or a real server stopped after keys were read: each question reads the
// key as up within the bound, that the server does not answer is said once however often a
// connection is tried again, and keys are read again once the server answers.
TEST_P(KeyboardX11Silent, KeysReadAsUpAtOnceAndTheSilenceIsSaidOnce) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    using test_files::TXProxy;
    const TSilence Silence = GetParam();
    const bool Stopped = Silence == TSilence::ServerStoppedAfterRead;
    // The server here, so that it ends with the test whatever becomes of the child.
    test_files::TXvfb Server;
    ASSERT_TRUE(Server.Start());
    test_files::TXKeyboard Keyboard(Server.Name());
    ASSERT_TRUE(Keyboard.Open());
    Keyboard.Press({71}); // F5 stays down throughout
    std::string Expected;
    std::string Failed;
    const std::string Report = test_files::RunInChildWithStderr(
        [&] {
            ::alarm(90); // a question that never returns ends the child
            TXProxy StandIn(Server.Name());
            if (!Stopped &&
                !StandIn.Start(TXProxy::TListen::Local, Silence == TSilence::StandInAnswersNothing
                                                            ? TXProxy::TMode::Silent
                                                            : TXProxy::TMode::SetupOnly)) {
                Failed = "the stand-in did not start";
                return;
            }
            const std::string Display = Stopped ? Server.Name() : StandIn.Name();
            setenv("DISPLAY", Display.c_str(), 1);
            if (Stopped && (!WaitForKey(0x74, true) || !Server.Signal(SIGSTOP))) {
                Failed = "keys were not read before the stop";
                return;
            }
            Failed = UpWithinTheBound(7);
            if (!Failed.empty()) {
                return;
            }
            Expected += "Горячие клавиши не работают: сервер X \"" + Display + "\" не отвечает\n";
            if (Stopped) {
                Server.Signal(SIGCONT);
            } else {
                StandIn.SetMode(TXProxy::TMode::PassThrough);
            }
            if (!WaitForKey(0x74, true)) {
                Failed = "keys were not read again";
                return;
            }
            Expected += "Горячие клавиши снова читаются с сервера X \"" + Display + "\"\n";
        },
        SaidExactly(Expected, Failed));
    EXPECT_EQ(Report, "");
    Server.Signal(SIGCONT);
    Keyboard.Release({71});
}

std::string SilenceName(const ::testing::TestParamInfo<TSilence>& Info) {
    static const char* const Names[] = {"StandInAnswersNothing", "StandInAnswersTheSetupAlone",
                                        "ServerStoppedAfterRead"};
    return Names[static_cast<int>(Info.param)];
}

INSTANTIATE_TEST_SUITE_P(, KeyboardX11Silent,
                         ::testing::Values(TSilence::StandInAnswersNothing,
                                           TSilence::StandInAnswersTheSetupAlone,
                                           TSilence::ServerStoppedAfterRead),
                         SilenceName);

// The authority file's entry as libxcb picks it: this machine by its name for a local socket and
// the loopback (IPv4, IPv6, and IPv4 mapped into IPv6), any other address by itself. A server that
// takes one cookie, and entries by address, where an entry of the wrong address has another: keys
// are read through every form of the name, and nothing is said.
TEST(KeyboardX11Authority, EachFormOfTheNameSendsTheEntryOfItsAddress) {
    if (!test_files::TXvfb::Installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const test_files::TTempDir Folder;
    const std::string Cookie = "0123456789abcdef", Wrong = "fedcba9876543210";
    const std::string ServerAuthority = Folder.Path() + "server";
    const std::string Authority = Folder.Path() + "client";
    test_files::WriteFile(ServerAuthority, AuthorityEntry(Cookie));
    test_files::TXvfb Server;
    ASSERT_TRUE(Server.Start(ServerAuthority, true));
    const std::string Number = Server.Name().substr(1);
    char Host[256] = {};
    ASSERT_EQ(::gethostname(Host, sizeof Host - 1), 0);
    const auto Ip6 = [](const char* Text) {
        in6_addr Address{};
        ::inet_pton(AF_INET6, Text, &Address);
        return std::string(reinterpret_cast<const char*>(Address.s6_addr), 16);
    };
    test_files::WriteFile(Authority, AuthorityEntry(Cookie, 256, Host, Number) +
                                         AuthorityEntry(Cookie, 0, "\x7f\0\0\x02"s, Number) +
                                         AuthorityEntry(Wrong, 0, "\x7f\0\0\x01"s, Number) +
                                         AuthorityEntry(Wrong, 6, Ip6("::1"), Number) +
                                         AuthorityEntry(Wrong, 6, Ip6("::ffff:127.0.0.1"), Number) +
                                         AuthorityEntry(Wrong, 6, Ip6("::ffff:127.0.0.2"), Number));
    setenv("XAUTHORITY", Authority.c_str(), 1);
    test_files::TXKeyboard Keyboard(Server.Name());
    ASSERT_TRUE(Keyboard.Open());
    Keyboard.Press({71});
    for (const char* Form : {":N", "unix/:N", "127.0.0.1:N", "127.0.0.2:N", "[::1]:N",
                             "::ffff:127.0.0.1:N", "::ffff:127.0.0.2:N", "tcp/localhost:N"}) {
        const std::string Display = WithNumber(Form, Server.Name());
        SCOPED_TRACE(Display);
        const std::string Nothing;
        std::string Failed;
        EXPECT_EQ(test_files::RunInChildWithStderr(
                      [&] {
                          ::alarm(60);
                          setenv("DISPLAY", Display.c_str(), 1);
                          if (!WaitForKey(0x74, true)) {
                              Failed = "keys were not read";
                          }
                      },
                      SaidExactly(Nothing, Failed)),
                  "");
    }
    Keyboard.Release({71});
}

} // namespace
