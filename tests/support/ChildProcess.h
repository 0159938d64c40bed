// Child processes for tests: part of a test in a forked child, so that what it changes for the
// whole process (a lowered limit of open files, state kept for the life of the process) never
// reaches the test program; a program run to its end with what it printed; and the end of a child
// that a failing test leaves behind.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace test_files {

// Runs Body in a child process and gives the text it returned: empty when all went well, else
// what went wrong. A child that ends otherwise is reported as such.
inline std::string RunInChild(const std::function<std::string()>& Body) {
    int Pipe[2];
    // Close-on-exec: a program the child starts must not keep the report open.
    if (::pipe2(Pipe, O_CLOEXEC) != 0)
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

// Runs Body in a child process with its standard error going to a file; Check gets what was
// written there and gives the report as RunInChild does (empty when all went well).
inline std::string
RunInChildWithStderr(const std::function<void()>& Body,
                     const std::function<std::string(const std::string&)>& Check) {
    return RunInChild([&] {
        std::FILE* File = std::tmpfile();
        if (File == nullptr || ::dup2(::fileno(File), 2) < 0)
            return std::string("no file for standard error");
        Body();
        std::fflush(stderr);
        std::rewind(File);
        std::string Text;
        char Buf[4096];
        for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, File)) > 0;)
            Text.append(Buf, N);
        return Check(Text);
    });
}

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

// In a forked child: becomes the program Args[0] with these arguments, or ends with 127.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& Args) {
    std::vector<char*> Argv;
    for (const std::string& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
}

struct TProgramRun {
    int ExitCode = -1; // -1 when it did not end by exit
    std::string Out;
    std::string Err;
};

// Runs the program Args[0] to its end, standard input from /dev/null; what it wrote to its
// standard output and its error stream, apart.
inline TProgramRun RunToEnd(const std::vector<std::string>& Args) {
    TProgramRun Run;
    int OutPipe[2], ErrPipe[2];
    if (::pipe2(OutPipe, O_CLOEXEC) != 0)
        return Run;
    if (::pipe2(ErrPipe, O_CLOEXEC) != 0) {
        ::close(OutPipe[0]);
        ::close(OutPipe[1]);
        return Run;
    }
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::dup2(OutPipe[1], 1);
        ::dup2(ErrPipe[1], 2);
        const int In = ::open("/dev/null", O_RDONLY);
        ::dup2(In, 0);
        ExecProgram(Args);
    }
    ::close(OutPipe[1]);
    ::close(ErrPipe[1]);
    pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
    std::string* Texts[2] = {&Run.Out, &Run.Err};
    for (int Open = Pid > 0 ? 2 : 0; Open > 0;) {
        if (::poll(Fds, 2, -1) < 0)
            break;
        for (int K = 0; K < 2; ++K) {
            if (Fds[K].fd < 0 || Fds[K].revents == 0)
                continue;
            char Buf[4096];
            const ssize_t N = ::read(Fds[K].fd, Buf, sizeof Buf);
            if (N > 0) {
                Texts[K]->append(Buf, static_cast<size_t>(N));
            } else if (N < 0 && errno == EINTR) {
                continue;
            } else {
                Fds[K].fd = -1;
                --Open;
            }
        }
    }
    ::close(OutPipe[0]);
    ::close(ErrPipe[0]);
    int Status = 0;
    if (Pid > 0 && ::waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status))
        Run.ExitCode = WEXITSTATUS(Status);
    return Run;
}

} // namespace test_files
