#include "serial/SerialPort.h"

#include "PtyLink.h"
#include "TermiosProbe.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using serial::TSerialHandle;

namespace {

class SerialPortTest : public ::testing::Test {
protected:
    // Opens COM3 of the pty folder with the drivers' default line: 9600 8N1, DTR and RTS off.
    void OpenDefault() {
        ASSERT_TRUE(Port.Open(serial::PortPath(3)));
        ASSERT_TRUE(Port.Configure(9600, 8, 0, 0, false, false));
    }

    termios Line() {
        termios tio{};
        EXPECT_EQ(tcgetattr(Port.Handle(), &tio), 0);
        return tio;
    }

    TPtyLink Pty{3};
    TSerialHandle Port;
};

// What another program that takes no lock gets when it opens the tty Path now: 0 when the open
// succeeds, else its errno. It runs in a child process that, when this one is root, gives root up
// first (root passes the terminal's exclusive mode), so the tty is first made writable for all.
// Nothing when the child cannot give root up.
std::optional<int> PlainOpenByAnotherProgram(const std::string& Path) {
    constexpr int kNoUser = 255;
    if (geteuid() == 0 && chmod(Path.c_str(), 0666) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
             setresuid(nobody, nobody, nobody) != 0 || geteuid() == 0))
            _exit(kNoUser);
        const int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == kNoUser)
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace

TEST(SerialPortPathTest, FolderEntryWinsEvenDanglingElseTtyS) {
    TPtyLink pty(3);
    const std::string dir = pty.Folder() + "/";
    EXPECT_EQ(serial::PortFolder(), dir); // trailing "/" added
    std::filesystem::create_symlink(dir + "no-such-device", dir + "COM12");

    struct Case {
        int Number;
        std::string Path;
    };
    const Case cases[] = {
        {3, dir + "COM3"},     // link to the pty
        {12, dir + "COM12"},   // dangling link: never falls through to another port
        {1, "/dev/ttyS0"},     // no entry
        {250, "/dev/ttyS249"}, // no entry, three digits
        {0, dir + "COM0"},     // no /dev/ttyS-1: the absent entry, which fails to open
    };
    for (const Case& c : cases)
        EXPECT_EQ(serial::PortPath(c.Number), c.Path) << c.Number;
}

TEST(SerialPortPathTest, DefaultFolderIsProgramFolder) {
    serial::SetPortFolder("");
    EXPECT_EQ(serial::PortFolder(), rtl::ProgramDir());
}

TEST_F(SerialPortTest, RoundTripIsByteTransparent) {
    OpenDefault();
    // Every byte value, including those a cooked terminal would act on (CR, LF, ^C, ^S/^Q, DEL,
    // NUL).
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);

    Pty.Send(all);
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
        char buf[512];
        const int n = Port.Read(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return n < 0 || got.size() >= all.size();
    }));
    EXPECT_EQ(got, all);

    ASSERT_EQ(Port.Write(all.data(), static_cast<int>(all.size()), 5000), 256);
    EXPECT_EQ(Pty.Receive(all.size()), all);
    // Nothing echoed back to the device.
    EXPECT_EQ(Port.InputCount(), 0);
}

TEST_F(SerialPortTest, ReadTakesWhatWaitsWithoutWaiting) {
    OpenDefault();
    char buf[256];
    // With nothing received the read returns at once with nothing.
    EXPECT_EQ(Port.Read(buf, sizeof buf), 0);
    EXPECT_EQ(Port.InputCount(), 0);

    Pty.Send(std::string(300, 'x'));
    ASSERT_TRUE(WaitFor([&] { return Port.InputCount() == 300; }));
    EXPECT_EQ(Port.Read(buf, 256), 256);
    EXPECT_EQ(Port.InputCount(), 44);
    EXPECT_EQ(Port.Read(buf, 256), 44);
    EXPECT_EQ(Port.Read(buf, 256), 0);
}

TEST_F(SerialPortTest, PurgeDiscardsWaitingInput) {
    OpenDefault();
    Pty.Send("stale");
    ASSERT_TRUE(WaitFor([&] { return Port.InputCount() == 5; }));
    ASSERT_TRUE(Port.Purge());
    EXPECT_EQ(Port.InputCount(), 0);
    char buf[16];
    EXPECT_EQ(Port.Read(buf, sizeof buf), 0);
}

TEST_F(SerialPortTest, OpenIsExclusiveUntilClosed) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    TSerialHandle second;
    EXPECT_FALSE(second.Open(serial::PortPath(3)));
    EXPECT_FALSE(second.IsOpen());
    // The lock belongs to the device, not to the name it was opened by.
    EXPECT_FALSE(second.Open(Pty.SlavePath()));

    Port.Close();
    EXPECT_TRUE(second.Open(serial::PortPath(3)));
}

TEST_F(SerialPortTest, OpenSetsTheTerminalsExclusiveModeAndCloseGivesItUp) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    int exclusive = -1;
    ASSERT_EQ(ioctl(Port.Handle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // A program that knows nothing of the lock is kept out as well.
    const std::optional<int> held = PlainOpenByAnotherProgram(Pty.SlavePath());
    if (held) {
        EXPECT_EQ(*held, EBUSY);
    } else {
        std::cout << "no unprivileged user: the plain open by another program is not tried\n";
    }

    // The mode stays with the terminal while its other side is open: Close must give it up, or
    // the next open would be refused.
    Port.Close();
    const int fd = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    exclusive = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
    if (held) {
        EXPECT_EQ(PlainOpenByAnotherProgram(Pty.SlavePath()), 0);
    }
}

TEST_F(SerialPortTest, ReopeningReleasesTheOldHandle) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    Port.Close();
    TSerialHandle other;
    EXPECT_TRUE(other.Open(serial::PortPath(3)));
}

TEST_F(SerialPortTest, MissingOrClosedPortFails) {
    EXPECT_FALSE(Port.Open(Pty.Folder() + "/COM9"));
    EXPECT_FALSE(Port.IsOpen());
    char buf[8];
    EXPECT_EQ(Port.Read(buf, sizeof buf), -1);
    EXPECT_EQ(Port.Write("a", 1, 100), -1);
    EXPECT_EQ(Port.InputCount(), -1);
    EXPECT_FALSE(Port.Purge());
    EXPECT_FALSE(Port.Configure(9600, 8, 0, 0, false, false));
    Port.Close(); // harmless
}

TEST_F(SerialPortTest, NonTtyCannotBeConfigured) {
    ASSERT_TRUE(Port.Open("/dev/null"));
    EXPECT_FALSE(Port.Configure(9600, 8, 0, 0, false, false));
}

TEST_F(SerialPortTest, DriverSpeedsConfigure) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    // 14400 has no B constant and goes through termios2.
    for (uint32_t baud : {1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 57600u, 115200u}) {
        ASSERT_TRUE(Port.Configure(baud, 8, 0, 0, false, false)) << baud;
        EXPECT_EQ(LineSpeed(Port.Handle()), baud);
    }
    // Back from a termios2 speed to a B constant.
    ASSERT_TRUE(Port.Configure(14400, 8, 0, 0, false, false));
    ASSERT_TRUE(Port.Configure(9600, 8, 0, 0, false, false));
    const termios tio = Line();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(LineSpeed(Port.Handle()), 9600u);
}

TEST_F(SerialPortTest, FramingFollowsWindowsCodes) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    struct Case {
        uint8_t ByteSize, Parity, StopBits;
        tcflag_t Expected; // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB bits
    };
    const Case cases[] = {
        {8, 0, 0, CS8},
        {7, 1, 0, CS7 | PARENB | PARODD},
        {7, 2, 2, CS7 | PARENB | CSTOPB},
        {8, 3, 0, CS8 | PARENB | PARODD | CMSPAR},
        {8, 4, 0, CS8 | PARENB | CMSPAR},
        {6, 0, 2, CS6 | CSTOPB},
        {5, 0, 1, CS5 | CSTOPB}, // one and a half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ByteSize) << int(c.Parity) << int(c.StopBits));
        ASSERT_TRUE(Port.Configure(9600, c.ByteSize, c.Parity, c.StopBits, false, false));
        const termios tio = Line();
        // A pseudo-terminal forces 8 data bits without parity enable; the rest it keeps.
        const tcflag_t kept = PARODD | CMSPAR | CSTOPB;
        EXPECT_EQ(tio.c_cflag & kept, c.Expected & kept);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK | ISTRIP | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_NE(tio.c_cflag & (CLOCAL | CREAD), 0u);
    }
}

TEST_F(SerialPortTest, RefusesSettingsTheLineCannotHave) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    struct Case {
        uint32_t Baud;
        uint8_t ByteSize, Parity, StopBits;
    };
    const Case cases[] = {
        {0, 8, 0, 0},                     // no speed
        {9600, 9, 0, 0},                  // data bits
        {9600, 4, 0, 0}, {9600, 8, 5, 0}, // parity code
        {9600, 8, 0, 3},                  // stop-bit code
        {9600, 8, 0, 1},                  // 1.5 stop bits need 5 data bits
        {9600, 5, 0, 2},                  // 2 stop bits do not go with 5
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Port.Configure(c.Baud, c.ByteSize, c.Parity, c.StopBits, false, false))
            << c.Baud << " " << int(c.ByteSize) << int(c.Parity) << int(c.StopBits);
}

TEST_F(SerialPortTest, ModemLinesAbsentOnPtyAreNoError) {
    ASSERT_TRUE(Port.Open(serial::PortPath(3)));
    EXPECT_TRUE(Port.Configure(9600, 8, 0, 0, true, true));
    EXPECT_TRUE(Port.Configure(9600, 8, 0, 0, true, false));
    EXPECT_TRUE(Port.Configure(9600, 8, 0, 0, false, false));
}

TEST_F(SerialPortTest, WriteGivesUpAfterTimeOut) {
    OpenDefault();
    // Nobody reads the device side, so the queue fills and the write returns what was taken.
    const std::string big(4 * 1024 * 1024, 'w');
    const int n = Port.Write(big.data(), static_cast<int>(big.size()), 100);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
    EXPECT_EQ(Port.Write(big.data(), 0, 100), 0);
}

TEST_F(SerialPortTest, HangUpIsAnError) {
    OpenDefault();
    Pty.CloseMaster();
    char buf[16];
    EXPECT_EQ(Port.Read(buf, sizeof buf), -1);
    EXPECT_EQ(Port.InputCount(), -1);
    EXPECT_EQ(Port.Write("a", 1, 100), -1);
}

TEST_F(SerialPortTest, HangUpWithUnreadInputIsAnErrorOnceDrained) {
    OpenDefault();
    Pty.Send("last");
    ASSERT_TRUE(WaitFor([&] { return Port.InputCount() == 4; }));
    Pty.CloseMaster();
    EXPECT_EQ(Port.InputCount(), -1);
    // Whatever the line still gives, the read ends in an error rather than in silence.
    char buf[16];
    EXPECT_TRUE(WaitFor([&] { return Port.Read(buf, sizeof buf) < 0; }));
}
