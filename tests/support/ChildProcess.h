// Runs part of a test in a forked child, so that what it changes for the whole process (a
// lowered limit of open files, state kept for the life of the process) never reaches the test
// program.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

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

} // namespace test_files
