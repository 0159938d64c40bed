// A serial device that another program already has open is refused, as Windows refuses a port in
// use; pseudo-terminals are left out, since the program at their other end keeps them open.
#include "FakeProc.h"
#include "PtyLink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

using serial::FindOtherHolder;
using serial::IsPseudoTerminalSlave;

namespace {

// A forked process that keeps Path open until it is let go.
class THolder {
public:
    explicit THolder(const std::string& Path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            throw std::runtime_error("no pipe");
        FPid = fork();
        if (FPid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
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

TEST(FindOtherHolder, SeesOnlyAnotherProcessWithTheDeviceItself) {
    TPtyLink device(3), other(4);
    const std::string self = std::to_string(getpid());
    struct THold {
        std::string Pid, Fd, Target; // Target "device", "other", "file", "dangling" or a path
    };
    const struct {
        const char* Name;
        std::vector<THold> Holds;
        bool Unlistable;
        pid_t Found;
    } Cases[] = {
        {"only this process", {{self, "3", "device"}}, false, 0},
        {"other files and another tty",
         {{"200", "0", "/dev/null"},
          {"200", "1", "other"},
          {"200", "2", "file"},
          {"200", "3", "dangling"}},
         false,
         0},
        {"no process folders", {{"self", "3", "device"}, {"tty", "4", "device"}}, false, 0},
        {"a process whose descriptors cannot be listed", {}, true, 0},
        {"a holder among them all",
         {{self, "3", "device"},
          {"200", "1", "other"},
          {"self", "3", "device"},
          {"4242", "7", "device"}},
         true,
         4242},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TFakeProc proc;
        for (const THold& hold : Case.Holds) {
            const std::string target = hold.Target == "device"     ? device.SlavePath()
                                       : hold.Target == "other"    ? other.SlavePath()
                                       : hold.Target == "file"     ? proc.File()
                                       : hold.Target == "dangling" ? proc.Root() + "/gone"
                                                                   : hold.Target;
            proc.Holds(hold.Pid, hold.Fd, target);
        }
        if (Case.Unlistable)
            proc.Unlistable("300");
        EXPECT_EQ(FindOtherHolder(DeviceOf(device.SlavePath()), proc.Root()), Case.Found);
    }
    EXPECT_EQ(FindOtherHolder(DeviceOf(device.SlavePath()), "/nonexistent-proc"), 0);
}

TEST(IsPseudoTerminalSlave, AsTheKernelsDriverTableSays) {
    TPtyLink pty;
    const dev_t slave = DeviceOf(pty.SlavePath());
    EXPECT_TRUE(IsPseudoTerminalSlave(slave));
    EXPECT_FALSE(IsPseudoTerminalSlave(DeviceOf("/dev/null")));
    EXPECT_FALSE(IsPseudoTerminalSlave(DeviceOf("/dev/ptmx"))) << "the master side";

    TFakeProc proc;
    proc.Driver(slave, "serial");
    EXPECT_FALSE(IsPseudoTerminalSlave(slave, proc.Root()));
    // Without a table, the Unix98 numbering.
    EXPECT_TRUE(IsPseudoTerminalSlave(makedev(136, 0), "/nonexistent-proc"));
    EXPECT_TRUE(IsPseudoTerminalSlave(makedev(143, 255), "/nonexistent-proc"));
    EXPECT_FALSE(IsPseudoTerminalSlave(makedev(4, 64), "/nonexistent-proc"));
}

// The real /proc: a child holding a pseudo-terminal's slave is found by the search, and the open
// still succeeds, since pseudo-terminals are left out before searching.
TEST(HeldPort, AChildHoldingAPtySlaveIsFoundYetTheOpenSucceeds) {
    TPtyLink link(3);
    const dev_t slave = DeviceOf(link.SlavePath());
    EXPECT_EQ(FindOtherHolder(slave), 0);
    THolder holder(link.SlavePath());
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(FindOtherHolder(slave), holder.Pid());

    serial::TSerialHandle port;
    EXPECT_TRUE(port.Open(serial::PortPath(3)));
    port.Close();
    holder.Let();
    EXPECT_EQ(FindOtherHolder(slave), 0);
}

// A terminal that the kernel's table gives to a serial driver, held by another process: the open
// fails with EBUSY and leaves the terminal as it found it. The same device as a pseudo-terminal
// opens whoever holds it.
TEST(HeldPort, ASerialTerminalHeldElsewhereIsRefused) {
    TPtyLink link(3);
    const struct {
        const char* Driver;
        bool Held;
        bool Opens;
    } Cases[] = {
        {"serial", true, false},
        {"serial", false, true},
        {"pty:slave", true, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Driver) + (Case.Held ? ", held" : ""));
        TFakeProc proc;
        proc.Driver(DeviceOf(link.SlavePath()), Case.Driver);
        if (Case.Held)
            proc.Holds("4242", "5", link.SlavePath());
        serial::TSerialHandle port;
        errno = 0;
        EXPECT_EQ(port.Open(serial::PortPath(3)), Case.Opens);
        EXPECT_EQ(port.IsOpen(), Case.Opens);
        if (!Case.Opens) {
            EXPECT_EQ(errno, EBUSY);
            // Neither the lock nor the exclusive mode is left behind.
            const int fd = open(link.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            int exclusive = -1;
            EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0);
            close(fd);
            proc.Release("4242");
            EXPECT_TRUE(port.Open(serial::PortPath(3)));
        }
    }
}

} // namespace
