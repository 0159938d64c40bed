// The start of a private server for tests (an X server, a session bus) that says on a
// descriptor when it accepts connections. Free of names that Xlib's macros break, since it is
// included beside Xlib.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_files {

// Starts a server program that says on a descriptor when it is ready (Xvfb's -displayfd,
// dbus-daemon's --print-address): Args gets the descriptor's number and gives the command, run
// from PATH with its output dropped. True once it wrote a line there within a minute; Line gets
// that line without its end. Pid gets the child's id: above 0, the caller ends it, also when
// this is false.
inline bool StartReporting(const std::function<std::vector<std::string>(int Fd)>& Args, pid_t& Pid,
                           std::string& Line) {
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return false;
    const std::vector<std::string> Command = Args(Pipe[1]);
    Pid = ::fork();
    if (Pid == 0) {
        ::close(Pipe[0]);
        const int Null = ::open("/dev/null", O_WRONLY);
        ::dup2(Null, 1);
        ::dup2(Null, 2);
        std::vector<char*> Argv;
        for (const std::string& A : Command)
            Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        ::execvp(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    if (Pid < 0) {
        ::close(Pipe[0]);
        return false;
    }
    std::string Text;
    pollfd Poll{Pipe[0], POLLIN, 0};
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < End) {
        if (::poll(&Poll, 1, 500) > 0) {
            char C[256];
            const ssize_t Count = ::read(Pipe[0], C, sizeof C);
            if (Count <= 0)
                break;
            Text.append(C, static_cast<std::size_t>(Count));
        }
    }
    ::close(Pipe[0]);
    if (Text.find('\n') == std::string::npos)
        return false;
    Line = Text.substr(0, Text.find('\n'));
    return true;
}

} // namespace test_files
