// A serial device that another program already has open is refused, as Windows refuses a port in
// use; pseudo-terminals are left out, since the program at their other end keeps them open.
#include "FakeProc.h"
#include "HolderProcess.h"
#include "PtyLink.h"
#include "TaskLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using serial::FindOtherHolder;
using serial::IsPseudoTerminalSlave;

namespace {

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
        EXPECT_EQ(FindOtherHolder(device.LinkPath(), proc.Root()), Case.Found);
    }
    EXPECT_EQ(FindOtherHolder(device.LinkPath(), "/nonexistent-proc"), 0);
}

// On a busy machine the look at who holds a device is shared by helper threads. Helpers that the
// system will not make (a service's limit of processes) leave their share to the threads there
// are: the same answer, and neither an exception nor an abort.
TEST(FindOtherHolder, HelpersTheSystemWillNotMakeLeaveTheSameAnswer) {
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    namespace fs = std::filesystem;
    TFakeProc proc;
    // Looked at from a child that runs as another user under root.
    fs::permissions(fs::path(proc.Root()).parent_path(),
                    fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // Enough processes for every helper there may be; numbers no real process has.
    constexpr int kFirst = 5'000'000, kProcesses = 1000;
    for (int Pid = kFirst; Pid < kFirst + kProcesses; ++Pid)
        proc.Holds(std::to_string(Pid), "0", "/dev/null");
    // The holder in turn at places spread over the tree, so that each share has one.
    for (const int Holder :
         {kFirst, kFirst + 1, kFirst + 2, kFirst + 3, kFirst + 501, kFirst + kProcesses - 1}) {
        const std::string Pid = std::to_string(Holder);
        proc.Holds(Pid, "5", "/dev/zero");
        // With every helper there may be; with none; with the first alone.
        const auto Look = [&] {
            const pid_t Found = FindOtherHolder("/dev/zero", proc.Root());
            return Found == Holder ? std::string() : "found " + std::to_string(Found);
        };
        EXPECT_EQ(Look(), "") << "holder " << Pid;
        for (const unsigned Tasks : {1u, 2u}) {
            SCOPED_TRACE("holder " + Pid + ", threads " + std::to_string(Tasks));
            EXPECT_EQ(test_files::RunWithTaskLimit(Tasks, Look), "");
        }
        fs::remove(proc.Root() + "/" + Pid + "/fd/5");
    }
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

// The real /proc: a child holding a device is found whatever name it opened the device by.
TEST(HeldPort, AChildHoldingADeviceIsFoundWhateverNameItOpenedItBy) {
    TPtyLink link(3);
    const test_files::TTempDir dir("tarvex-nodes");
    // A node made here, opened by the holder, then removed and made again, as udev does when an
    // adapter comes back under its name: the holder's link reads "<node> (deleted)". A
    // pseudo-terminal opens only through its own file system, so the node is one of a device
    // that nobody holds. Making nodes needs root and a file system that allows them.
    const std::string node = dir.Path() + "ttyX";
    const dev_t nodeDevice = DeviceOf("/dev/full");
    const bool nodes = mknod(node.c_str(), S_IFCHR | 0600, nodeDevice) == 0;
    const struct {
        const char* Name;
        std::string Opened; // the name the holder opens
        std::string Asked;  // the name we ask about
    } Cases[] = {
        {"by its node", link.SlavePath(), link.LinkPath()},
        {"through the link", link.LinkPath(), link.LinkPath()},
        {"by a node since made again", node, node},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.Opened == node && !nodes) {
            std::cout << "no device node can be made here: " << Case.Name << " is not tried\n";
            continue;
        }
        EXPECT_EQ(FindOtherHolder(Case.Asked), 0);
        THolder holder(Case.Opened);
        if (Case.Opened == node) {
            if (!holder.Holding()) {
                std::cout << "device nodes do not open here: " << Case.Name << " is not tried\n";
                continue;
            }
            std::filesystem::remove(node);
            ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, nodeDevice), 0);
        }
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(FindOtherHolder(Case.Asked), holder.Pid());
        holder.Let();
        EXPECT_EQ(FindOtherHolder(Case.Asked), 0);
    }
}

// A pseudo-terminal's slave held by another process still opens: pseudo-terminals are left out
// before searching.
TEST(HeldPort, APtySlaveHeldByAChildOpens) {
    TPtyLink link(3);
    THolder holder(link.SlavePath());
    ASSERT_TRUE(holder.Holding());
    serial::TSerialHandle port;
    EXPECT_TRUE(port.Open(serial::PortPath(3)));
    EXPECT_EQ(port.Holder(), 0);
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

// A refused open never opens the device, so the holder's line and exclusive mode stay as it set
// them; and an exclusive mode that was set before our own open stays set when we close.
TEST(HeldPort, ARefusedOpenLeavesTheHoldersTerminalUntouched) {
    TPtyLink link(3);
    for (const bool Exclusive : {false, true}) {
        SCOPED_TRACE(Exclusive ? "the holder set the exclusive mode" : "no exclusive mode");
        TFakeProc proc;
        proc.Driver(DeviceOf(link.SlavePath()), "serial");
        // The holder: a descriptor of this test, which the stand-in /proc gives to process 4242.
        const int held = open(link.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(held, 0);
        if (Exclusive) {
            ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
        }
        proc.Holds("4242", "5", link.SlavePath());
        // Every open of the device node from now on.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, link.SlavePath().c_str(), IN_OPEN), 0);
        const auto Opened = [&] {
            char events[4096];
            return read(watch, events, sizeof events) > 0;
        };
        const auto ExclusiveMode = [&] {
            int mode = -1;
            EXPECT_EQ(ioctl(held, TIOCGEXCL, &mode), 0);
            return mode;
        };

        serial::TSerialHandle port;
        errno = 0;
        EXPECT_FALSE(port.Open(serial::PortPath(3)));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(port.Holder(), 4242);
        EXPECT_FALSE(Opened()) << "the held device was opened";
        EXPECT_EQ(ExclusiveMode(), Exclusive ? 1 : 0);

        // The holder is no longer seen (the descriptor stays, now one of this process): the open
        // goes ahead, as the watch sees. Root passes an exclusive mode set by another.
        proc.Release("4242");
        if (!Exclusive || geteuid() == 0) {
            EXPECT_TRUE(port.Open(serial::PortPath(3)));
            EXPECT_EQ(port.Holder(), 0);
            EXPECT_TRUE(Opened());
            port.Close();
            EXPECT_EQ(ExclusiveMode(), Exclusive ? 1 : 0);
        }
        close(watch);
        close(held);
    }
}

} // namespace
