// What the keyboard layer says on standard error when key state cannot be read, and when it can
// again. Each case runs in a child of a process that never asked for a key, so that each starts
// with the layer as a new process has it.
#include "keyboard/Keyboard.h"

#include "ChildProcess.h"
#include "TestFiles.h"
#include "WaitForKey.h"
#include "Xvfb.h"

// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "XKeyboard.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

// An X display of the test's own (":N", on the abstract socket that X clients try first) that
// forwards to a private Xvfb, and breaks connections where the test says: during the connect
// handshake, at the second request after it (while a connection is being set up) or at a keymap
// query.
class TXProxy {
public:
    enum class TMode { CutInSetup, CutAtSecondRequest, CutAtKeymapQuery, PassThrough };

    explicit TXProxy(const std::string& ServerName)
        : FServerSocket("/tmp/.X11-unix/X" + ServerName.substr(1)) {}
    ~TXProxy() {
        FStop = true;
        if (FThread.joinable()) {
            FThread.join();
        }
        for (TLink& Link : FLinks) {
            Close(Link);
        }
        if (FListener >= 0) {
            ::close(FListener);
        }
    }

    bool Start() {
        FListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int Number = 2000 + ::getpid() % 20000;
             FListener >= 0 && FName.empty() && Number < 2000 + ::getpid() % 20000 + 100;
             ++Number) {
            const std::string Path = "/tmp/.X11-unix/X" + std::to_string(Number);
            sockaddr_un Address{};
            Address.sun_family = AF_UNIX;
            Path.copy(Address.sun_path + 1, Path.size());
            if (::bind(FListener, reinterpret_cast<const sockaddr*>(&Address),
                       offsetof(sockaddr_un, sun_path) + 1 + Path.size()) == 0) {
                FName = ":" + std::to_string(Number);
            }
        }
        if (FName.empty() || ::listen(FListener, 8) != 0) {
            return false;
        }
        FThread = std::thread([this] { Run(); });
        return true;
    }

    const std::string& Name() const { return FName; }
    void SetMode(TMode Mode) { FMode = Mode; }
    // Connections broken so far.
    int Cuts() const { return FCuts; }

private:
    struct TLink {
        int Client = -1;
        int Server = -1; // once the setup has gone through
        bool Little = true;
        int Requests = 0;
        std::string FromClient; // not yet taken apart
    };

    static uint32_t Read16(const std::string& Bytes, std::size_t At, bool Little) {
        const auto B = [&](std::size_t I) { return static_cast<uint8_t>(Bytes[At + I]); };
        return Little ? B(0) | B(1) << 8 : B(0) << 8 | B(1);
    }
    static std::size_t Padded(uint32_t Length) { return (Length + 3) / 4 * 4; }

    static bool SendAll(int Fd, const char* Data, std::size_t Size) {
        while (Size > 0) {
            const ssize_t N = ::send(Fd, Data, Size, MSG_NOSIGNAL);
            if (N <= 0) {
                return false;
            }
            Data += N;
            Size -= static_cast<std::size_t>(N);
        }
        return true;
    }

    void Close(TLink& Link) {
        for (int* Fd : {&Link.Client, &Link.Server}) {
            if (*Fd >= 0) {
                ::close(*Fd);
                *Fd = -1;
            }
        }
    }

    void Cut(TLink& Link) {
        Close(Link);
        ++FCuts;
    }

    // What the client sent, taken apart: the setup first, then one request after another.
    // False when the link is to go.
    bool FromClient(TLink& Link) {
        std::string& In = Link.FromClient;
        if (Link.Server < 0) {
            if (In.size() < 12) {
                return true;
            }
            Link.Little = In[0] == 'l';
            const std::size_t Size =
                12 + Padded(Read16(In, 6, Link.Little)) + Padded(Read16(In, 8, Link.Little));
            if (In.size() < Size) {
                return true;
            }
            if (FMode == TMode::CutInSetup) {
                Cut(Link);
                return false;
            }
            Link.Server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un Address{};
            Address.sun_family = AF_UNIX;
            FServerSocket.copy(Address.sun_path, sizeof Address.sun_path - 1);
            if (::connect(Link.Server, reinterpret_cast<const sockaddr*>(&Address),
                          sizeof Address) != 0 ||
                !SendAll(Link.Server, In.data(), Size)) {
                Close(Link);
                return false;
            }
            In.erase(0, Size);
        }
        while (In.size() >= 4) {
            std::size_t Size = Read16(In, 2, Link.Little) * 4u;
            if (Size == 0) { // BIG-REQUESTS: the length follows in 32 bits
                if (In.size() < 8) {
                    return true;
                }
                const uint32_t Low = Read16(In, Link.Little ? 4 : 6, Link.Little);
                const uint32_t High = Read16(In, Link.Little ? 6 : 4, Link.Little);
                Size = (High << 16 | Low) * 4u;
            }
            if (In.size() < Size) {
                return true;
            }
            ++Link.Requests;
            const TMode Mode = FMode;
            if ((Mode == TMode::CutAtSecondRequest && Link.Requests == 2) ||
                (Mode == TMode::CutAtKeymapQuery && static_cast<uint8_t>(In[0]) == 44)) {
                Cut(Link);
                return false;
            }
            if (!SendAll(Link.Server, In.data(), Size)) {
                Close(Link);
                return false;
            }
            In.erase(0, Size);
        }
        return true;
    }

    void Run() {
        while (!FStop) {
            std::vector<pollfd> Fds{{FListener, POLLIN, 0}};
            for (const TLink& Link : FLinks) {
                Fds.push_back({Link.Client, POLLIN, 0});
                Fds.push_back({Link.Server, POLLIN, 0}); // -1 is left out by poll
            }
            if (::poll(Fds.data(), Fds.size(), 100) <= 0) {
                continue;
            }
            if ((Fds[0].revents & POLLIN) != 0) {
                const int Client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (Client >= 0) {
                    FLinks.push_back(TLink{Client});
                }
            }
            std::size_t I = 1;
            for (auto It = FLinks.begin(); It != FLinks.end() && I < Fds.size(); I += 2) {
                TLink& Link = *It;
                bool Keep = true;
                char Buffer[65536];
                if (Fds[I].revents != 0) {
                    const ssize_t N = ::recv(Link.Client, Buffer, sizeof Buffer, 0);
                    Keep = N > 0;
                    if (Keep) {
                        Link.FromClient.append(Buffer, static_cast<std::size_t>(N));
                        Keep = FromClient(Link);
                    }
                }
                if (Keep && Link.Server >= 0 && Fds[I + 1].revents != 0) {
                    const ssize_t N = ::recv(Link.Server, Buffer, sizeof Buffer, 0);
                    Keep = N > 0 && SendAll(Link.Client, Buffer, static_cast<std::size_t>(N));
                }
                if (Keep) {
                    ++It;
                } else {
                    Close(Link);
                    It = FLinks.erase(It);
                }
            }
        }
    }

    std::string FServerSocket;
    std::string FName;
    int FListener = -1;
    std::list<TLink> FLinks;
    std::atomic<TMode> FMode{TMode::PassThrough};
    std::atomic<int> FCuts{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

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
            TXProxy Proxy(Server.Name());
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
            using TMode = TXProxy::TMode;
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
