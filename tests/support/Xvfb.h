// A private X server for the tests that need a real one: Xvfb on a display number of its own
// choosing, ended with the object; it keeps its settings (a keyboard layout) when clients leave.
// It takes every client, or with an authority file only those that send a cookie from it; it
// listens on its local sockets, and on TCP too where asked. Tests skip where Xvfb is not installed.
#pragma once

#include "ServerStart.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace test_files {

// The name of a local X display that nothing serves: no socket for its number in the file system
// or among the abstract sockets, and no lock file of a server that is starting.
inline std::string FreeDisplay() {
    std::ifstream Sockets("/proc/net/unix");
    const std::string Listed((std::istreambuf_iterator<char>(Sockets)),
                             std::istreambuf_iterator<char>());
    for (int Number = 4700; Number < 5700; ++Number) {
        const std::string Socket = "/tmp/.X11-unix/X" + std::to_string(Number);
        if (access(Socket.c_str(), F_OK) != 0 &&
            access(("/tmp/.X" + std::to_string(Number) + "-lock").c_str(), F_OK) != 0 &&
            Listed.find("@" + Socket + "\n") == std::string::npos)
            return ":" + std::to_string(Number);
    }
    return ":4711";
}

class TXvfb {
public:
    TXvfb() = default;
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    bool Start(const std::string& AuthFile = "", bool ListenTcp = false) {
        // Xvfb writes its display number once it accepts connections.
        std::string Number;
        if (!StartReporting(
                [&](int Fd) {
                    const char* Tcp = ListenTcp ? "-listen" : "-nolisten";
                    std::vector<std::string> Command{"Xvfb",     "-displayfd", std::to_string(Fd),
                                                     "-noreset", Tcp,          "tcp",
                                                     "-screen",  "0",          "800x600x24"};
                    if (!AuthFile.empty()) {
                        Command.insert(Command.end(), {"-auth", AuthFile});
                    }
                    return Command;
                },
                FPid, Number)) {
            return false;
        }
        FName = ":" + Number;
        return true;
    }
    ~TXvfb() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            kill(FPid, SIGCONT); // a stopped server ends too
            waitpid(FPid, nullptr, 0);
        }
    }
    const std::string& Name() const { return FName; }
    // Sends Sig to the server (SIGSTOP, SIGCONT); false when it does not run.
    bool Signal(int Sig) const { return FPid > 0 && kill(FPid, Sig) == 0; }

    static bool Installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

    // Starts the server and points Qt of this process at it through its X11 platform, with no
    // session bus (D-Bus would otherwise start one for this display). False when it did not
    // start.
    bool StartForQt() {
        if (!Start()) {
            return false;
        }
        setenv("DISPLAY", FName.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus", 1);
        return true;
    }

private:
    pid_t FPid = -1;
    std::string FName;
};

} // namespace test_files
