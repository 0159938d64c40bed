// Another program holding a device: a forked process that keeps it open until it is let go.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class THolder {
public:
    // With Exclusive, the holder also sets the terminal's exclusive mode, as a terminal program
    // does.
    explicit THolder(const std::string& Path, bool Exclusive = false) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            throw std::runtime_error("no pipe");
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(release[1]);
            const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0 && Exclusive)
                ioctl(fd, TIOCEXCL);
            const char ok = fd >= 0 ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            char byte;
            while (read(release[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        FRelease = release[1];
        char ok = '0';
        FHolding = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~THolder() { Let(); }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;

    pid_t Pid() const { return FPid; }
    bool Holding() const { return FHolding; }
    // Ends the process; its descriptors are gone once it has been waited for.
    void Let() {
        if (FRelease < 0)
            return;
        close(FRelease);
        FRelease = -1;
        waitpid(FPid, nullptr, 0);
    }

private:
    pid_t FPid = -1;
    int FRelease = -1;
    bool FHolding = false;
};
