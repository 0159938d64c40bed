// A private session bus for the tests that need one: dbus-daemon on a socket in a folder of its
// own, with no service activation (nothing of the machine is started on it), ended with the
// object. Tests skip where dbus-daemon is not installed.
#pragma once

#include "ServerStart.h"
#include "TestFiles.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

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
        // The daemon writes its address once it accepts connections.
        return StartReporting(
            [&](int Fd) {
                return std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                                "--config-file=" + Config,
                                                "--print-address=" + std::to_string(Fd)};
            },
            FPid, FAddress);
    }

    // What DBUS_SESSION_BUS_ADDRESS of a client names.
    const std::string& Address() const { return FAddress; }

private:
    TTempDir FDir{"tarvex-bus"};
    pid_t FPid = -1;
    std::string FAddress;
};

} // namespace test_files
