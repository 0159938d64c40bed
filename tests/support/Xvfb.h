// A private X server for the tests that need a real one: Xvfb on a display number of its own
// choosing, ended with the object; it keeps its settings (a keyboard layout) when clients leave.
// Tests skip where Xvfb is not installed.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
            execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-noreset", "-nolisten", "tcp",
                   "-screen", "0", "800x600x24", static_cast<char*>(nullptr));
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
