// The indicator simulator: its script syntax, its lines as the CAS CI driver reads them, and
// the player on a pseudo-terminal, on loopback TCP and as a program.
#include "scalesim/ScaleSim.h"
#include "ChildProcess.h"
#include "TaskLimit.h"
#include "TestFiles.h"
#include "drivers/CasThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that Spawn can hand the test's own environment to posix_spawn, and the child
// sees the same variables the test runs with.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using scalesim::TStep;
using scalesim::TStepKind;

// Shows the accepted syntax: kind:args:duration steps separated by commas, with a space after a
// comma tolerated, a leading + on a weight, fractional seconds and a zero duration.
TEST(ScaleSimScript, ParsesEveryKind) {
    const std::vector<TStep> Steps = scalesim::ParseScript(
        "rise:0..12.34:3s, motion:2s,stable:+12.34:1.5s,motion:-1:250ms,junk:1s,silence:0s,"
        "hangup:2s,rise:5..-5:1s");
    // Each expected step is {kind, from, to, flag, duration}, and the flag is true only where the
    // step names a weight; "stable:+12.34:1.5s" becomes from = to = 12.34 with 1500 ms, while
    // "motion:2s" names no weight and so gets 0, 0, false.
    const std::vector<TStep> Expected = {
        {TStepKind::Rise, 0.0, 12.34, true, 3000ms},     {TStepKind::Motion, 0, 0, false, 2000ms},
        {TStepKind::Stable, 12.34, 12.34, true, 1500ms}, {TStepKind::Motion, -1, -1, true, 250ms},
        {TStepKind::Junk, 0, 0, false, 1000ms},          {TStepKind::Silence, 0, 0, false, 0ms},
        {TStepKind::Hangup, 0, 0, false, 2000ms},        {TStepKind::Rise, 5.0, -5.0, true, 1000ms},
    };
    EXPECT_EQ(Steps, Expected);
}

// Each string must throw invalid_argument: an empty script, a missing duration, a weight that is
// not a number, a duration without unit, a negative duration, a rise without a range or with half
// of one, an unknown kind, an empty step between commas, too many fields, a unit with no number,
// and a weight beyond the range of double.
TEST(ScaleSimScript, RejectsMalformedSteps) {
    for (const char* Bad :
         {"", "stable:1", "stable:x:1s", "stable:1:1", "stable:1:-1s", "rise:1:1s", "rise:1..:1s",
          "fly:1s", "silence:1s,,stable:1:1s", "motion:1:2:3s", "junk:s", "stable:1e999:1s"}) {
        EXPECT_THROW(scalesim::ParseScript(Bad), std::invalid_argument) << Bad;
    }
}

// Round trip through the driver's own parser: for zero, negative, four-decimal and large weights,
// stable or not, the line must come back as the same mass and the opposite motion flag.
TEST(ScaleSimLine, IsWhatTheDriverReads) {
    for (const double Tonnes : {0.0, 12.34, -0.5, 0.0125, 99999.9}) {
        for (const bool Stable : {true, false}) {
            std::string Buffer = scalesim::CasLine(Tonnes, Stable);
            ASSERT_EQ(Buffer.size(), 22u) << Buffer; // cut as soon as it has arrived
            // CasGetFrame removes the frame it finds from Buffer, so an empty Buffer afterwards
            // proves the line is one frame with nothing left over; value_or("") turns a missing
            // frame into text that the next checks reject.
            const std::string Frame = CasGetFrame(Buffer).value_or("");
            EXPECT_EQ(Buffer, "");
            const TFrameResult Result = CasFrameToMassa(Frame, true);
            EXPECT_FALSE(Result.ErrMsg) << Frame;
            EXPECT_NEAR(Result.Massa, Tonnes, 1e-9) << Frame;
            // Motion is reported exactly when the line was built as not stable.
            EXPECT_EQ(Result.Motion, !Stable) << Frame;
        }
    }
}

// Reads from Fd into Seen until Enough(Seen) holds (true), the peer closes or the deadline
// passes (false).
template <class F>
bool ReadWhileNot(int Fd, std::string& Seen, F&& Enough, std::chrono::milliseconds Deadline = 30s) {
    // The end time is fixed once, so the whole wait over many reads is bounded by Deadline, not
    // each read.
    const auto End = std::chrono::steady_clock::now() + Deadline;
    while (!Enough(Seen)) {
        // The remaining time is worked out again on every turn; with a 30 s deadline and 12 s
        // already spent, poll waits at most 18000 ms.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            End - std::chrono::steady_clock::now());
        if (Left.count() <= 0) {
            return false;
        }
        pollfd P{Fd, POLLIN, 0};
        // A poll timeout or error goes back to the loop, where the deadline check decides whether
        // to try again.
        if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) {
            continue;
        }
        char Buffer[512];
        const ssize_t N = read(Fd, Buffer, sizeof Buffer);
        // EAGAIN comes from descriptors opened with O_NONBLOCK, such as the terminal link below,
        // and EINTR from a signal; both are retried.
        if (N < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // Zero is end of file, meaning the peer closed; any other read error also ends the wait
        // with false.
        if (N <= 0) {
            return false;
        }
        // Seen keeps everything read, including text from earlier calls, and the predicate sees
        // all of it.
        Seen.append(Buffer, static_cast<std::size_t>(N));
    }
    return true;
}

// Reads from Fd until Text has arrived (true), the peer closes or the deadline passes (false).
bool ReadUntil(int Fd, const std::string& Text, std::string& Seen,
               std::chrono::milliseconds Deadline = 30s) {
    // The whole of Seen is searched, so Text that arrived during an earlier call counts at once,
    // without another read.
    return ReadWhileNot(
        Fd, Seen, [&](const std::string& S) { return S.find(Text) != std::string::npos; },
        Deadline);
}

// Reads from Fd until Seen holds Count whole lines.
bool ReadLines(int Fd, std::size_t Count, std::string& Seen) {
    return ReadWhileNot(Fd, Seen, [&](const std::string& S) {
        // Newlines are counted in all of Seen, so Count is the total number of lines since Seen
        // was empty; a later call with Count 3 on the same string waits for one more line after a
        // call with 2.
        return static_cast<std::size_t>(std::count(S.begin(), S.end(), '\n')) >= Count;
    });
}

// Returns a connected descriptor, or -1 when connect fails; the callers assert it is not negative.
int ConnectLoopback(uint16_t Port) {
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    // s_addr and sin_port are in network byte order, which is why htonl and htons are applied.
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
        close(Fd);
        return -1;
    }
    return Fd;
}

TEST(ScaleSimPlayer, TcpStreamsLinesAndHangsUp) {
    scalesim::TSimOptions Options;
    // Stable 1.5 t for 3 s, then a 200 ms hang-up, then motion at 2 t for 1 s.
    Options.Script = scalesim::ParseScript("stable:1.5:3s,hangup:200ms,motion:2:1s");
    scalesim::TScaleSim Sim(Options);
    ASSERT_TRUE(Sim.Start());
    ASSERT_NE(Sim.Port(), 0);

    int Fd = ConnectLoopback(Sim.Port());
    ASSERT_GE(Fd, 0);
    std::string Seen;
    EXPECT_TRUE(ReadUntil(Fd, scalesim::CasLine(1.5, true), Seen));
    // The hang-up closes this connection: reading ends without the next weight.
    EXPECT_FALSE(ReadUntil(Fd, "US,", Seen));
    close(Fd);

    // The last step goes on: a new connection gets its lines.
    Fd = ConnectLoopback(Sim.Port());
    ASSERT_GE(Fd, 0);
    Seen.clear();
    // The last step is a motion step, so its lines carry the not-stable flag.
    EXPECT_TRUE(ReadUntil(Fd, scalesim::CasLine(2.0, false), Seen));
    EXPECT_GE(Sim.Connections(), 2);
    close(Fd);
    Sim.Stop();
}

TEST(ScaleSimPlayer, PtyIsLinkedAndUnlinkedOnStop) {
    char Dir[] = "/tmp/tarvex-scalesim-XXXXXX";
    // mkdtemp fills in the XXXXXX of Dir in place; the directory is removed at the end of the
    // test.
    ASSERT_NE(mkdtemp(Dir), nullptr);
    const std::string Link = std::string(Dir) + "/COM7";
    scalesim::TSimOptions Options;
    Options.Transport = scalesim::TSimOptions::TTransport::Pty;
    Options.LinkPath = Link;
    Options.Script = scalesim::ParseScript("motion:0.5:500ms,stable:0.75:1s");
    {
        scalesim::TScaleSim Sim(Options);
        ASSERT_TRUE(Sim.Start());
        // The link must point at exactly the terminal path the simulator reports.
        EXPECT_EQ(std::filesystem::read_symlink(Link).string(), Sim.SlavePath());
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; with
        // O_NONBLOCK a read without data gives EAGAIN, which ReadWhileNot retries after poll.
        const int Fd = open(Link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        std::string Seen;
        EXPECT_TRUE(ReadUntil(Fd, scalesim::CasLine(0.75, true), Seen));
        // The motion step plays first, so its line must already be in Seen once the stable line
        // has arrived.
        EXPECT_NE(Seen.find(scalesim::CasLine(0.5, false)), std::string::npos);
        close(Fd);
        Sim.Stop();
        // Stop must take the link away.
        EXPECT_FALSE(std::filesystem::is_symlink(Link));
    }
    std::filesystem::remove_all(Dir);
}

// Runs the program with Args; its standard output is read through OutFd.
pid_t Spawn(const std::vector<std::string>& Args, int& OutFd) {
    int Pipe[2];
    // Both ends close at exec in the child; only the copy that dup2 places on standard output
    // survives, because dup2 does not carry close-on-exec over.
    if (pipe2(Pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    std::vector<char*> Argv;
    // Copies of the program path and the arguments are kept because argv needs non-const char
    // pointers that stay valid until posix_spawn returns.
    std::string Exe = SCALE_SIM_EXE;
    Argv.push_back(Exe.data());
    std::vector<std::string> Copy = Args;
    for (std::string& Arg : Copy) {
        Argv.push_back(Arg.data());
    }
    // argv must end with a null pointer.
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    const int Rc = posix_spawn(&Pid, Exe.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // The parent closes its write end so that reading sees end of file once the child exits,
    // instead of waiting out the deadline.
    close(Pipe[1]);
    if (Rc != 0) {
        close(Pipe[0]);
        throw std::runtime_error("spawn failed");
    }
    // The caller owns OutFd and closes it.
    OutFd = Pipe[0];
    return Pid;
}

int ExitCode(pid_t Pid) {
    int Status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps to 128 plus the signal number, as shells report it; for example
    // SIGTERM (15) gives 143, so a crash or an unhandled signal never reads as exit 0.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

TEST(ScaleSimProgram, PrintsItsPortAndStopsOnSigterm) {
    int Out = -1;
    test_files::TChildGuard Sim(Spawn({"--tcp", "127.0.0.1:0", "--script", "stable:2.5:1s"}, Out));
    std::string Printed;
    // The program's first line of output tells the port it was given.
    ASSERT_TRUE(ReadUntil(Out, "\n", Printed));
    // rfind with position 0 can only match at the start, which makes this a starts-with test.
    ASSERT_EQ(Printed.rfind("PORT=", 0), 0u) << Printed;
    // atoi reads past the five characters of "PORT=" and stops at the newline: "PORT=40123\n"
    // gives 40123.
    const int Port = std::atoi(Printed.c_str() + 5);
    ASSERT_GT(Port, 0);

    const int Fd = ConnectLoopback(static_cast<uint16_t>(Port));
    ASSERT_GE(Fd, 0);
    std::string Seen;
    EXPECT_TRUE(ReadUntil(Fd, scalesim::CasLine(2.5, true), Seen));
    close(Fd);

    // The pid returned by Release is signalled and reaped by the test itself.
    const pid_t Pid = Sim.Release();
    kill(Pid, SIGTERM);
    // Exit code 0 after SIGTERM shows that the program handles the signal and ends normally; dying
    // from it would give 143 here.
    EXPECT_EQ(ExitCode(Pid), 0);
    close(Out);
}

TEST(ScaleSimProgram, BadArgumentsExitWithTwo) {
    test_files::TTempDir Dir("tarvex-scale-sim");
    const std::string Link = Dir.Path() + "COM3";
    // Arguments that would play a short script to its end if they were taken.
    auto Short = [](std::vector<std::string> Args) {
        Args.insert(Args.end(), {"--once", "--script", "stable:1:100ms"});
        return Args;
    };
    struct Case {
        std::vector<std::string> Args;
        std::string Problem; // "" where any will do
    };
    // Cases, in order: no transport, a step without a duration, a port above 65535, a rate of 0,
    // both transports in either order, and --loop together with --once.
    const Case Cases[] = {
        {{"--script", "stable:1:1s"}, "give --tcp or --pty"},
        {{"--tcp", "127.0.0.1:0", "--script", "stable:1"}, ""},
        {{"--tcp", "127.0.0.1:99999"}, ""},
        {{"--tcp", "127.0.0.1:0", "--rate", "0"}, ""},
        {Short({"--tcp", "127.0.0.1:0", "--pty", Link}), "--tcp and --pty exclude each other"},
        {Short({"--pty", Link, "--tcp", "127.0.0.1:0"}), "--pty and --tcp exclude each other"},
        {Short({"--tcp", "127.0.0.1:0", "--loop"}), "--loop and --once exclude each other"},
    };
    for (const Case& C : Cases) {
        std::vector<std::string> Args = {SCALE_SIM_EXE};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const test_files::TProgramRun Run = test_files::RunToEnd(Args);
        EXPECT_EQ(Run.ExitCode, 2) << C.Problem << "\n" << Run.Err;
        EXPECT_EQ(Run.Out, "");
        // Where Problem is "" the search is for "scale-sim: " alone, which any message with that
        // prefix matches.
        EXPECT_NE(Run.Err.find("scale-sim: " + C.Problem), std::string::npos) << Run.Err;
        EXPECT_NE(Run.Err.find("usage: scale-sim"), std::string::npos) << Run.Err;
    }
    // symlink_status does not follow a link, so even a dangling link left behind would be found;
    // no rejected run may create the terminal link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
}

TEST(ScaleSimProgram, APortThatCannotBeOpenedGivesTheSystemsReason) {
    // A port another program listens on.
    const int Taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(bind(Taken, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(listen(Taken, 1), 0);
    ASSERT_EQ(getsockname(Taken, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    const std::string InUse = "127.0.0.1:" + std::to_string(ntohs(Address.sin_port));

    // 192.0.2.1 is kept for documentation: no interface of this machine has it.
    for (const auto& [Where, Reason] :
         {std::pair<std::string, std::string>{InUse, "Address already in use"},
          {"192.0.2.1:0", "Cannot assign requested address"}}) {
        // Exit code 1, not 2, separates a system failure from wrong usage, and the error text must
        // end with the system's own message for the failure.
        const test_files::TProgramRun Run = test_files::RunToEnd(
            {SCALE_SIM_EXE, "--tcp", Where, "--once", "--script", "stable:1:100ms"});
        EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
        EXPECT_EQ(Run.Err, "scale-sim: cannot open " + Where + ": " + Reason + "\n");
        EXPECT_EQ(Run.Out, "");
    }
    close(Taken);
}

// A player's thread that the system will not make (a limit of processes) is a failed start with
// the system's reason, not an abort.
TEST(ScaleSimProgram, APlayerThreadTheSystemWillNotMakeGivesTheSystemsReason) {
    // Skipped with the reason given where the task limit cannot be applied on this machine.
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    // The command starts with the prefix that TaskLimitPrefix gives for a limit of 1, followed by
    // the program's own command line.
    std::vector<std::string> Args = test_files::TaskLimitPrefix(1);
    Args.insert(Args.end(),
                {SCALE_SIM_EXE, "--tcp", "127.0.0.1:0", "--once", "--script", "stable:1:100ms"});
    const test_files::TProgramRun Run = test_files::RunToEnd(Args);
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    // The ending is the standard message for EAGAIN, which thread creation returns when the
    // process limit is reached.
    EXPECT_EQ(Run.Err, "scale-sim: cannot open 127.0.0.1:0: no thread to play on: Resource "
                       "temporarily unavailable\n");
    EXPECT_EQ(Run.Out, "");
}

// A hang-up takes the link away before the terminal closes, so that it never names a terminal
// whose number the system may give to another program; afterwards the link names a new
// terminal, which a new SLAVE= line tells.
TEST(ScaleSimProgram, AHangUpOnAPtyRemovesTheLinkAndLinksANewTerminal) {
    test_files::TTempDir Dir("tarvex-scale-sim");
    const std::string Link = Dir.Path() + "COM3";
    int Out = -1;
    test_files::TChildGuard Sim(
        Spawn({"--pty", Link, "--script", "stable:1:1s,hangup:3s,stable:2:1s"}, Out));
    std::string Printed;
    // The first two lines are PTY= with the link and SLAVE= with the terminal.
    ASSERT_TRUE(ReadLines(Out, 2, Printed));
    ASSERT_EQ(Printed.rfind("PTY=" + Link + "\nSLAVE=/dev/pts/", 0), 0u) << Printed;

    const int First = open(Link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(First, 0);
    std::string Seen;
    EXPECT_TRUE(ReadUntil(First, scalesim::CasLine(1.0, true), Seen));
    // Reading ends when the terminal closes; by then the link is gone.
    EXPECT_FALSE(ReadUntil(First, "US,", Seen));
    // symlink_status checks the link itself, so a link left pointing at the closed terminal would
    // still be caught.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
    close(First);

    // A third line in total means one more line after the first two: the SLAVE= line for the new
    // terminal.
    ASSERT_TRUE(ReadLines(Out, 3, Printed));
    // The last SLAVE= line is the one that names the new terminal.
    const std::string NewLine = Printed.substr(Printed.rfind("SLAVE="));
    ASSERT_EQ(NewLine.rfind("SLAVE=/dev/pts/", 0), 0u) << Printed;
    // substr(6) drops "SLAVE="; for "SLAVE=/dev/pts/5\n" the link must read "/dev/pts/5".
    EXPECT_EQ(std::filesystem::read_symlink(Link).string() + "\n", NewLine.substr(6));
    const int Second = open(Link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Second, 0);
    Seen.clear();
    EXPECT_TRUE(ReadUntil(Second, scalesim::CasLine(2.0, true), Seen));
    close(Second);

    const pid_t Pid = Sim.Release();
    kill(Pid, SIGTERM);
    EXPECT_EQ(ExitCode(Pid), 0);
    // After SIGTERM, the program must also take away the link to the second terminal.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
    close(Out);
}

TEST(ScaleSimProgram, OnceEndsAfterTheScript) {
    int Out = -1;
    // About 200 ms of script with --once: ExitCode blocks until the program ends on its own.
    const pid_t Pid =
        Spawn({"--tcp", "127.0.0.1:0", "--once", "--script", "silence:100ms,stable:1:100ms"}, Out);
    EXPECT_EQ(ExitCode(Pid), 0);
    close(Out);
}

TEST(ScaleSimProgram, HelpTellsTheScriptAndWhatEachTransportPrints) {
    const test_files::TProgramRun Run = test_files::RunToEnd({SCALE_SIM_EXE, "--help"});
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Err, "");
    // Each fact must appear in the help text on standard output.
    for (const char* Fact :
         {// the grammar: every kind, the units of weights and durations
          "stable:W:DUR", "motion:DUR", "motion:W:DUR", "rise:A..B:DUR", "junk:DUR", "silence:DUR",
          "hangup:DUR", "W, A, B: tonnes", "DUR: a number with \"s\" or \"ms\"",
          // the default load and the rate's unit
          "\"rise:0..12.34:3s,motion:2s,stable:12.34:10s\"", "lines per second",
          // what each transport makes and prints
          "PORT 0 lets the", "Prints PORT=<the port>", "symbolic link LINK", "PTY=<LINK>",
          "SLAVE=<the terminal, /dev/pts/N>"})
        EXPECT_NE(Run.Out.find(Fact), std::string::npos) << Fact << "\n" << Run.Out;
}

TEST(ScaleSimProgram, PtyReplacesOnlyASymbolicLink) {
    test_files::TTempDir Dir("tarvex-scale-sim");
    const std::string Link = Dir.Path() + "COM3";

    // Someone's file stays as it was.
    test_files::WriteFile(Link, "settings worth keeping\n");
    test_files::TProgramRun Run = test_files::RunToEnd(
        {SCALE_SIM_EXE, "--pty", Link, "--once", "--script", "stable:1:100ms"});
    // The run fails with 1 and the regular file keeps its content and stays a regular file.
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_EQ(Run.Err, "scale-sim: cannot open " + Link + ": " + Link +
                           " exists and is not a symbolic link; it is left as it is\n");
    EXPECT_EQ(Run.Out, "");
    EXPECT_FALSE(std::filesystem::is_symlink(Link));
    EXPECT_EQ(test_files::ReadFile(Link), "settings worth keeping\n");

    // A link left dangling by a vanished device is taken over, and removed at the end.
    std::filesystem::remove(Link);
    // A link to a terminal that does not exist, as a vanished device leaves behind.
    std::filesystem::create_symlink("/dev/pts/no-such-terminal", Link);
    Run = test_files::RunToEnd(
        {SCALE_SIM_EXE, "--pty", Link, "--once", "--script", "stable:1:100ms"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    // The taken-over link is reported in the same PTY= and SLAVE= lines as a new one.
    EXPECT_EQ(Run.Out.rfind("PTY=" + Link + "\nSLAVE=/dev/pts/", 0), 0u) << Run.Out;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
}

} // namespace
