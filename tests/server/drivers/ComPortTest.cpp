/*
 * Tests TComPort against a pseudo-terminal that the fixture makes reachable as COM3 in a private
 * folder, driving the device side through Pty and checking what the port reads, writes and raises.
 * Line settings are checked through LineOf, which opens the tty behind the link on a descriptor of
 * its own, so the port's own state is never consulted. Failures are compared by the text of the
 * rtl::Exception that RaisedMessage catches, and for failed opens also by LastError. Port must be
 * opened by each test; it starts closed and set to number 3.
 */
#include "drivers/ComPort.h"

#include "ChildProcess.h"
#include "FakeProc.h"
#include "PtyLink.h"
#include "TermiosProbe.h"
#include "TestFiles.h"
#include "rtl/Classes.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint32_t kReadWrite = 0xC0000000;

// The message of the rtl::Exception that F raises.
template <typename F> std::string RaisedMessage(F f) {
    // Only rtl::Exception is caught; any other exception propagates and fails the test, and a call
    // that returns normally yields the sentinel so the comparison fails with a readable value.
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

struct TLine {
    // Value-initialised, so a tty that cannot be opened gives an all-zero line, and a failed open
    // never leaves the checks reading garbage.
    termios Tio{};
    uint32_t Baud = 0;
};

// The line settings of the tty behind Path, read through a descriptor of our own.
TLine LineOf(const std::string& Path) {
    TLine line;
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting on a line with no carrier.
    const int fd = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return line;
    EXPECT_EQ(tcgetattr(fd, &line.Tio), 0);
    line.Baud = LineSpeed(fd);
    close(fd);
    return line;
}

class ComPortTest : public ::testing::Test {
protected:
    // Matches the number Pty is built with, so Port.Open finds COM3.
    void SetUp() override { Port.SetNumber(3); }

    TLine Line() { return LineOf(Pty.SlavePath()); }

    // Declared before Port, so Port is destroyed first and closes its descriptor while the link
    // and tty still exist.
    TPtyLink Pty{3};
    TComPort Port{kReadWrite};
};

} // namespace

TEST_F(ComPortTest, DefaultsGiveThe9600RawLineWithoutFlowControl) {
    TComPort fresh(kReadWrite);
    EXPECT_EQ(fresh.Number(), 1);
    EXPECT_EQ(fresh.BaudRate(), 9600u);
    EXPECT_EQ(fresh.ByteSize(), 8);
    EXPECT_EQ(fresh.Parity(), 0);
    EXPECT_EQ(fresh.StopBits(), 0);
    EXPECT_EQ(fresh.ControlDTR(), dtrDisable);
    EXPECT_EQ(fresh.ControlRTS(), rtsDisable);
    EXPECT_FALSE(fresh.Opened());

    Port.Open(0);
    EXPECT_TRUE(Port.Opened());
    const TLine line = Line();
    EXPECT_EQ(line.Baud, 9600u);
    // Only CS8 may remain among these bits: 8 data bits, no parity, one stop bit, no hardware flow
    // control.
    EXPECT_EQ(line.Tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    // Software flow control or CR-to-NL translation here would swallow or change bytes such as the
    // \x11, \x13 and \r that RoundTrip sends.
    EXPECT_EQ(line.Tio.c_iflag & (IXON | IXOFF | INPCK | ICRNL), 0u);
    EXPECT_EQ(line.Tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.Tio.c_oflag & OPOST, 0u);
}

TEST_F(ComPortTest, RoundTrip) {
    Port.Open(0);
    // The length is given because the frame holds a \0; \x03 would raise a signal on a line with
    // ISIG, and \x11 and \x13 would be taken as flow control with IXON.
    const std::string frame("=0012.34\r\n\0\x03\x11\x13", 14);
    Pty.Send(frame);
    // Waits until the whole frame is counted, so one ReadBuffer returns it all instead of whatever
    // had arrived so far.
    ASSERT_TRUE(WaitFor([&] { return Port.InputCount() == frame.size(); }));
    EXPECT_EQ(Port.ReadBuffer(), frame);

    EXPECT_EQ(Port.WriteBuffer("P\r\n"), 3u);
    EXPECT_EQ(Pty.Receive(3), "P\r\n");
    // An empty write is not an error and reports zero bytes.
    EXPECT_EQ(Port.WriteBuffer(""), 0u);
}

TEST_F(ComPortTest, ReadBufferTakesAtMost256AndNeverWaits) {
    Port.Open(0);
    EXPECT_EQ(Port.ReadBuffer(), ""); // nothing arrived: empty, no error, no wait

    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>('A' + i % 26);
    Pty.Send(data);
    ASSERT_TRUE(WaitFor([&] { return Port.InputCount() == 300; }));
    // 300 bytes arrive and a read takes 256, leaving 300 - 256 = 44 for the next read, after which
    // the buffer is empty.
    EXPECT_EQ(Port.ReadBuffer(), data.substr(0, 256));
    EXPECT_EQ(Port.InputCount(), 44u);
    EXPECT_EQ(Port.ReadBuffer(), data.substr(256));
    EXPECT_EQ(Port.ReadBuffer(), "");
}

TEST_F(ComPortTest, OpenIsExclusive) {
    Port.Open(0);
    TComPort second(kReadWrite);
    second.SetNumber(3);
    // A second TComPort on the same number is refused while the first holds the port, and is not
    // left half open.
    EXPECT_EQ(RaisedMessage([&] { second.Open(0); }), "Error open ComPort");
    EXPECT_FALSE(second.Opened());

    Port.Close();
    // Once the first port closes, the same number opens again.
    second.Open(0);
    EXPECT_TRUE(second.Opened());
}

TEST_F(ComPortTest, MissingPortRaisesOpenError) {
    test_files::LinkAbsentPort(Pty.Folder(), 7);
    test_files::LinkAbsentPort(Pty.Folder(), 250);
    // 0: no COM0 entry; 7 and 250: dangling links, which must not fall back to /dev/ttyS<n-1>.
    for (uint8_t number : {0, 7, 250}) {
        TComPort port(kReadWrite);
        port.SetNumber(number);
        // The number is printed as int, since a uint8_t would stream as a character.
        EXPECT_EQ(RaisedMessage([&] { port.Open(0); }), "Error open ComPort") << int(number);
        EXPECT_FALSE(port.Opened());
    }
}

TEST_F(ComPortTest, MultiDigitNumbersOpen) {
    // 12 and 255 need COM names of two and three digits.
    for (uint8_t number : {12, 255}) {
        TPtyLink pty(number);
        TComPort port(kReadWrite);
        port.SetNumber(number);
        port.Open(0);
        pty.Send("w");
        ASSERT_TRUE(WaitFor([&] { return port.InputCount() == 1; })) << int(number);
        EXPECT_EQ(port.ReadBuffer(), "w");
    }
}

TEST_F(ComPortTest, ClosedPortRaisesNotOpen) {
    auto expectNotOpen = [&] {
        EXPECT_EQ(RaisedMessage([&] { Port.ReadBuffer(); }), "ComPort not open");
        EXPECT_EQ(RaisedMessage([&] { Port.WriteBuffer("x"); }), "ComPort not open");
        EXPECT_EQ(RaisedMessage([&] { Port.InputCount(); }), "ComPort not open");
    };
    expectNotOpen(); // never opened
    Port.Open(0);
    Port.Close();
    EXPECT_FALSE(Port.Opened());
    expectNotOpen();
    Port.Close(); // harmless
}

TEST_F(ComPortTest, SettingsWrittenWhileOpenAreIgnoredAndForgotten) {
    Port.Open(0);
    Port.SetBaudRate(19200);
    Port.SetNumber(4);
    Port.SetByteSize(7);
    Port.SetParity(2);
    Port.SetStopBits(2);
    Port.SetControlDTR(dtrEnable);
    Port.SetControlRTS(rtsEnable);
    // Every setter called while open is ignored, and each getter still returns the value the port
    // was opened with.
    EXPECT_EQ(Port.BaudRate(), 9600u);
    EXPECT_EQ(Port.Number(), 3);
    EXPECT_EQ(Port.ByteSize(), 8);
    EXPECT_EQ(Port.Parity(), 0);
    EXPECT_EQ(Port.StopBits(), 0);
    EXPECT_EQ(Port.ControlDTR(), dtrDisable);
    EXPECT_EQ(Port.ControlRTS(), rtsDisable);
    EXPECT_EQ(Line().Baud, 9600u);

    Port.Close();
    Port.Open(0); // nothing was kept for the next open
    EXPECT_EQ(Line().Baud, 9600u);

    Port.Close();
    // Closed, the setter is kept and used by the next Open.
    Port.SetBaudRate(19200); // while closed it takes effect at the next open
    EXPECT_EQ(Port.BaudRate(), 19200u);
    Port.Open(0);
    EXPECT_EQ(Line().Baud, 19200u);
}

TEST_F(ComPortTest, SpeedWithoutBConstantOpens) {
    // 14400 has no B constant in termios.h, so the line reading 14400 shows the speed is set
    // without one.
    Port.SetBaudRate(14400);
    Port.Open(0);
    EXPECT_EQ(Line().Baud, 14400u);
}

TEST_F(ComPortTest, ModemLineModesOpenOnPtyWithoutLines) {
    // A pty has no DTR or RTS lines, yet each mode that would drive them must still open.
    const std::pair<TDTRControl, TRTSControl> modes[] = {
        {dtrEnable, rtsDisable}, {dtrHandshake, rtsHandshake}, {dtrDisable, rtsToggle}};
    for (const auto& [dtr, rts] : modes) {
        TComPort port(kReadWrite);
        port.SetNumber(3);
        port.SetControlDTR(dtr);
        port.SetControlRTS(rts);
        port.Open(0);
        EXPECT_TRUE(port.Opened());
    }
}

TEST_F(ComPortTest, RefusedLineSettingsLeaveThePortOpen) {
    // /dev/null opens but takes no terminal settings, so the settings step fails as it does for a
    // byte size of 9.
    std::filesystem::create_symlink("/dev/null", Pty.Folder() + "/COM5"); // not a tty
    TComPort badSize(kReadWrite);
    badSize.SetNumber(3);
    badSize.SetByteSize(9);
    TComPort notTty(kReadWrite);
    notTty.SetNumber(5);
    for (TComPort* port : {&badSize, &notTty}) {
        EXPECT_EQ(RaisedMessage([&] { port->Open(0); }), "Error set DCB ComPort");
        EXPECT_TRUE(port->Opened());
        // The port stays open after that failure, so it must be closed here before the next case.
        port->Close();
    }
}

TEST_F(ComPortTest, OpenSleepsOnlyWhenAsked) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    Port.Open(1000);
    // The argument is a pause in milliseconds, so Open(1000) returns no sooner than one second
    // later.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    Port.Close();

    start = Clock::now();
    Port.Open(0);
    // Far below the second a sleeping open would take.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(ComPortTest, OpenOverAnOpenPortLetsTheOldHandleGo) {
    Port.Open(0);
    // Had the first handle stayed open, other.Open below would be refused, as in OpenIsExclusive.
    Port.Open(0);
    EXPECT_TRUE(Port.Opened());
    Port.Close();
    TComPort other(kReadWrite);
    other.SetNumber(3);
    other.Open(0);
    EXPECT_TRUE(other.Opened());
}

TEST_F(ComPortTest, HangUpRaises) {
    Port.Open(0);
    Pty.CloseMaster(); // the device side is gone
    EXPECT_EQ(RaisedMessage([&] { Port.InputCount(); }), "Error read input count ComPort");
    EXPECT_EQ(RaisedMessage([&] { Port.ReadBuffer(); }), "Error read data from ComPort");
    EXPECT_EQ(RaisedMessage([&] { Port.WriteBuffer("x"); }), "Error write data to ComPort");
    // Each call raises its own message and leaves the port open.
    EXPECT_TRUE(Port.Opened()); // closing is the caller's decision
}

// A serial line that another program opened first (here one the stand-in /proc shows holding it,
// with the kernel's table giving the device to a serial driver) cannot be opened.
TEST_F(ComPortTest, PortHeldByAnotherProgramRaisesErrorOpen) {
    TFakeProc Proc;
    Proc.Driver(DeviceOf(Pty.SlavePath()), "serial");
    Proc.Holds("4242", "0", Pty.SlavePath());
    EXPECT_EQ(RaisedMessage([&] { Port.Open(0); }), "Error open ComPort");
    EXPECT_FALSE(Port.Opened());

    // Once the fake process no longer holds the tty, the same port opens.
    Proc.Release("4242");
    Port.Open(0);
    EXPECT_TRUE(Port.Opened());
}

// Why an open failed, as a failed start's last line says it: the device tried and the system's
// reason, where COM<n> was looked for when no link named it, who holds a port in use (another
// instance of the server reads the same), and who needs access.
TEST_F(ComPortTest, AFailedOpenSaysWhereItLookedAndWhy) {
    const std::string Folder = Pty.Folder() + "/";
    test_files::LinkAbsentPort(Pty.Folder(), 7);
    const auto HeldBy4242 = [&](TFakeProc& Proc) {
        Proc.Driver(DeviceOf(Pty.SlavePath()), "serial");
        Proc.Holds("4242", "5", Pty.SlavePath());
    };
    // The message shared by the three cases where COM3 exists but is taken.
    const std::string Busy = Folder + "COM3: Device or resource busy";
    enum TBy { kThisProcess, kAnotherInstance, kNobody };
    const struct {
        const char* Name;
        uint8_t Number;
        std::function<void(TFakeProc&)> Prepare;
        TBy OpenedBy; // kAnotherInstance: it holds the lock; kNobody: a user without access
        std::string Note;
    } Cases[] = {
        {"neither a link nor a device", 255, nullptr, kThisProcess,
         "Нет ссылки " + Folder + "COM255; /dev/ttyS254: No such file or directory"},
        {"a link to nothing", 7, nullptr, kThisProcess, Folder + "COM7: No such file or directory"},
        {"held by another program", 3,
         [&](TFakeProc& Proc) {
             HeldBy4242(Proc);
             Proc.Runs("4242", "minicom");
         },
         kThisProcess, Busy + "; открыт процессом 4242 (minicom)"},
        {"held by a program whose name is gone", 3, HeldBy4242, kThisProcess,
         Busy + "; открыт процессом 4242"},
        {"locked by another instance", 3, nullptr, kAnotherInstance, Busy},
        {"no access", 3, nullptr, kNobody,
         Folder + "COM3: Permission denied; пользователю, от имени которого работает сервер, "
                  "нужен доступ к устройству (в Debian: группа dialout)"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Number 255 falls back to /dev/ttyS254, so a machine with that device would open it and
        // the case would not fail.
        if (Case.Number == 255 && std::filesystem::exists("/dev/ttyS254")) {
            std::cout << "this machine has /dev/ttyS254: " << Case.Name << " is not tried\n";
            continue;
        }
        TFakeProc Proc;
        if (Case.Prepare)
            Case.Prepare(Proc);
        const auto OpenFailure = [&] {
            TComPort Other(kReadWrite);
            Other.SetNumber(Case.Number);
            const std::string Message = RaisedMessage([&] { Other.Open(0); });
            // LastError is read only when the expected open error was raised; anything else comes
            // back as "raised" plus its message, so a mismatch shows what happened.
            return Message == "Error open ComPort" ? Other.LastError() : "raised " + Message;
        };
        if (Case.OpenedBy == kAnotherInstance) {
            // Its lock, without the terminal's exclusive mode.
            const int Locked = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(Locked, 0);
            // LOCK_NB makes the lock fail at once instead of blocking if something already holds
            // it.
            ASSERT_EQ(flock(Locked, LOCK_EX | LOCK_NB), 0);
            EXPECT_EQ(OpenFailure(), Case.Note);
            close(Locked);
        } else if (Case.OpenedBy == kNobody) {
            // A device nobody may open, tried by a user other than root, which may open it all
            // the same.
            struct stat Mode {};
            ASSERT_EQ(stat(Pty.SlavePath().c_str(), &Mode), 0);
            // Mode 0 denies everyone but root, and the folder is made searchable so the link can
            // still be followed by another user.
            ASSERT_EQ(chmod(Pty.SlavePath().c_str(), 0), 0);
            ASSERT_EQ(chmod(Pty.Folder().c_str(), 0755), 0);
            EXPECT_EQ(test_files::RunInChild([&]() -> std::string {
                          const uid_t Nobody = 65534;
                          // setgroups and setresgid come before setresuid, because a process that
                          // has given up root can no longer change its groups; the change cannot
                          // be undone, so it runs inside RunInChild's function.
                          if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                                                 setresgid(Nobody, Nobody, Nobody) != 0 ||
                                                 setresuid(Nobody, Nobody, Nobody) != 0))
                              return "cannot give root up";
                          return OpenFailure();
                      }),
                      Case.Note);
            // Restores the permission bits saved by stat, so later cases and the fixture find the
            // tty as it was.
            chmod(Pty.SlavePath().c_str(), Mode.st_mode & 07777);
        } else {
            EXPECT_EQ(OpenFailure(), Case.Note);
        }
    }
}
