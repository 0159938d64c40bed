// A private session bus for the tests that need one: dbus-daemon on a socket in a folder of its
// own, with no service activation (nothing of the machine is started on it), ended with the
// object. Tests skip where dbus-daemon is not installed.
#pragma once

#include "TestFiles.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace test_files {

class TDBusDaemon {
public:
    TDBusDaemon() = default;
    TDBusDaemon(const TDBusDaemon&) = delete;
    TDBusDaemon& operator=(const TDBusDaemon&) = delete;
    ~TDBusDaemon() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    static bool Installed() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

    // Starts the bus; false when it did not come up.
    bool Start() {
        const std::string Config = FDir.Path() + "bus.conf";
        std::string Text = "<busconfig>\n  <type>session</type>\n";
        Text += "  <listen>unix:path=" + FDir.Path() + "bus</listen>\n";
        Text += "  <auth>EXTERNAL</auth>\n";
        Text += "  <policy context=\"default\">\n";
        Text += "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n";
        Text += "    <allow own=\"*\"/>\n";
        Text += "  </policy>\n</busconfig>\n";
        WriteFile(Config, Text);
        int Pipe[2];
        if (::pipe(Pipe) != 0)
            return false;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(Pipe[0]);
            const std::string Fd = "--print-address=" + std::to_string(Pipe[1]);
            const std::string ConfigArg = "--config-file=" + Config;
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ConfigArg.c_str(),
                     Fd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(Pipe[1]);
        if (FPid < 0) {
            ::close(Pipe[0]);
            return false;
        }
        // The daemon writes its address once it accepts connections.
        std::string Reply;
        pollfd Poll{Pipe[0], POLLIN, 0};
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < End) {
            if (::poll(&Poll, 1, 500) > 0) {
                char C[256];
                const ssize_t Count = ::read(Pipe[0], C, sizeof C);
                if (Count <= 0)
                    break;
                Reply.append(C, static_cast<std::size_t>(Count));
            }
        }
        ::close(Pipe[0]);
        if (Reply.find('\n') == std::string::npos)
            return false;
        FAddress = Reply.substr(0, Reply.find('\n'));
        return true;
    }

    // What DBUS_SESSION_BUS_ADDRESS of a client names.
    const std::string& Address() const { return FAddress; }

private:
    TTempDir FDir{"tarvex-bus"};
    pid_t FPid = -1;
    std::string FAddress;
};

} // namespace test_files
