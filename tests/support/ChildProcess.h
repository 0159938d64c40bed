// Runs part of a test in a forked child, so that what it changes for the whole process (a
// lowered limit of open files) never reaches the test program; ends a child a test leaves behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace test_files {

// Runs Body in a child process and gives the text it returned: empty when all went well, else
// what went wrong. A child that ends otherwise is reported as such.
inline std::string RunInChild(const std::function<std::string()>& Body) {
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return "no pipe";
    const pid_t Pid = ::fork();
    if (Pid < 0)
        return "no fork";
    if (Pid == 0) {
        ::close(Pipe[0]);
        std::string Report;
        try {
            Report = Body();
        } catch (const std::exception& Error) {
            Report = std::string("exception: ") + Error.what();
        }
        for (size_t Done = 0; Done < Report.size();) {
            const ssize_t N = ::write(Pipe[1], Report.data() + Done, Report.size() - Done);
            if (N <= 0)
                break;
            Done += static_cast<size_t>(N);
        }
        ::_exit(0);
    }
    ::close(Pipe[1]);
    std::string Report;
    char Buf[4096];
    ssize_t N;
    while ((N = ::read(Pipe[0], Buf, sizeof Buf)) > 0)
        Report.append(Buf, static_cast<size_t>(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        Report += "; the child did not end normally (status " + std::to_string(Status) + ")";
    return Report;
}

// Kills and reaps the child Pid when it goes out of scope, unless it was reaped (Release) first:
// an assertion that fails on the way never leaves a program running.
class TChildGuard {
public:
    explicit TChildGuard(pid_t Pid) : FPid(Pid) {}
    ~TChildGuard() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TChildGuard(const TChildGuard&) = delete;
    TChildGuard& operator=(const TChildGuard&) = delete;
    // The child, now the caller's to reap.
    pid_t Release() {
        const pid_t Pid = FPid;
        FPid = -1;
        return Pid;
    }

private:
    pid_t FPid;
};

// Sets the soft limit of open files (the hard one stays); false on failure.
inline bool SetSoftFileLimit(rlim_t Soft) {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0)
        return false;
    Limit.rlim_cur = Soft;
    return ::setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

// The highest descriptor number open in this process, -1 when none.
inline int HighestOpenDescriptor() {
    int Highest = -1;
    for (int Fd = 0; Fd < 65536; ++Fd)
        if (::fcntl(Fd, F_GETFD) != -1)
            Highest = Fd;
    return Highest;
}

// Fills every free number below the highest open descriptor (with /dev/null), so that the
// numbers free under a limit are exactly those above it. The highest open descriptor.
inline int FillDescriptorHoles() {
    const int Highest = HighestOpenDescriptor();
    for (;;) {
        const int Fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (Fd < 0 || Fd > Highest) {
            if (Fd >= 0)
                ::close(Fd);
            return Highest;
        }
    }
}

} // namespace test_files
