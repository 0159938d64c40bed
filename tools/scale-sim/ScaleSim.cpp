/*
 * Simulates a weighing device that sends weight lines over a pseudo-terminal or a TCP connection,
 * following a script. ParseScript turns the script text into TStep values, and any bad step throws
 * std::invalid_argument. TScaleSim::Start opens the transport (TPty or TLineServer) and runs Play
 * on its own thread. Play paces lines at Rate per second and sends each one through Emit; hangup
 * steps drop the device and later bring it back. FLock guards the terminal and the thread error,
 * which callers read from other threads. FWaitLock and FWake let Stop cut a pacing wait short.
 */
#include "scalesim/ScaleSim.h"

#include "rtl/SysUtils.h"
#include "rtl/Thread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <netinet/in.h>
#include <pty.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace scalesim {

// ---------------------------------------------------------------------------------------------
// Lines and scripts

std::string CasLine(double Tonnes, bool Stable) {
    // The sign is written separately and only the magnitude is formatted, so -0.5 tonnes gives '-'
    // and 500.0 kg.
    const double Kilograms = std::fabs(Tonnes) * 1000.0;
    char Text[64];
    // Example: CasLine(12.34, true) gives "ST,GS,+00012340.0 kg\r\n". %010.1f zero-pads the number
    // to ten characters, counting the point, and larger weights simply take more characters.
    std::snprintf(Text, sizeof Text, "%s,GS,%c%010.1f kg\r\n", Stable ? "ST" : "US",
                  Tonnes < 0 ? '-' : '+', Kilograms);
    return Text;
}

// The grammar that ParseScript and ParseStep accept, written as usage text.
const char* const kScriptSyntax =
    "Steps separated by \",\" (blanks around a step are ignored), each KIND:ARGUMENTS:\n"
    "  stable:W:DUR    stable lines (\"ST\") of weight W\n"
    "  motion:DUR      lines in motion (\"US\") of the last weight sent (0 at first)\n"
    "  motion:W:DUR    lines in motion of weight W\n"
    "  rise:A..B:DUR   lines in motion whose weight goes linearly from A to B (either way)\n"
    "  junk:DUR        bytes that hold no line end, one burst per line period\n"
    "  silence:DUR     nothing\n"
    "  hangup:DUR      the device goes away: the link to the pseudo-terminal is removed and\n"
    "                  the terminal closed, or the TCP connection is closed; DUR later a new\n"
    "                  pseudo-terminal is linked, or the next connection is taken\n"
    "W, A, B: tonnes, a decimal number with \".\" (\"12.34\", \"-0.5\").\n"
    "DUR: a number with \"s\" or \"ms\" (\"3s\", \"1.5s\", \"250ms\").\n";

namespace {

// Every parse error ends up here. The message names the whole step text, so the user sees which
// step of a long script failed.
[[noreturn]] void Bad(std::string_view Step, const char* Why) {
    throw std::invalid_argument("bad script step '" + std::string(Step) + "': " + Why);
}

// A leading '+' is stripped because from_chars accepts '-' but not '+'. The whole text must be
// consumed, so "12kg" and "" fail. The isfinite check rejects "inf" and "nan", which from_chars
// would otherwise parse.
double ParseWeight(std::string_view Text, std::string_view Step) {
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
    }
    double Value = 0.0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() ||
        !std::isfinite(Value)) {
        Bad(Step, "weight is not a decimal number of tonnes");
    }
    return Value;
}

// "ms" is tested before "s" because "250ms" also ends in "s". "1.5s" gives 1.5 * 1000 = 1500 ms
// and "0.0004s" rounds to 0 ms. The !(Value >= 0) test also rejects NaN, and the 1e12 ms cap keeps
// llround in range.
std::chrono::milliseconds ParseDuration(std::string_view Text, std::string_view Step) {
    double Scale = 0.0;
    if (Text.ends_with("ms")) {
        Text.remove_suffix(2);
        Scale = 1.0;
    } else if (Text.ends_with("s")) {
        Text.remove_suffix(1);
        Scale = 1000.0;
    } else {
        Bad(Step, "duration needs a unit, s or ms");
    }
    double Value = 0.0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() ||
        !(Value >= 0.0) || Value * Scale > 1e12) {
        Bad(Step, "duration is not a number of seconds or milliseconds");
    }
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(Value * Scale)));
}

// Always returns at least one part, and empty parts are kept: Split("a,,b", ",") gives "a", "",
// "b", and Split("", ",") gives one empty part.
std::vector<std::string_view> Split(std::string_view Text, std::string_view Separator) {
    std::vector<std::string_view> Parts;
    for (;;) {
        const std::size_t At = Text.find(Separator);
        Parts.push_back(Text.substr(0, At));
        if (At == std::string_view::npos) {
            return Parts;
        }
        Text.remove_prefix(At + Separator.size());
    }
}

// Only spaces are trimmed; tabs stay and then make the step's kind unknown.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') {
        Text.remove_prefix(1);
    }
    while (!Text.empty() && Text.back() == ' ') {
        Text.remove_suffix(1);
    }
    return Text;
}

// Parts[0] always exists because Split never returns an empty vector. The duration is always the
// last field, whatever the field count. HasWeight is set only when the step names a weight.
TStep ParseStep(std::string_view Text) {
    const std::vector<std::string_view> Parts = Split(Text, ":");
    const std::string_view Kind = Parts[0];
    TStep Step;
    auto Expect = [&](std::size_t Count) {
        if (Parts.size() != Count) {
            Bad(Text, "wrong number of ':' fields");
        }
    };
    if (Kind == "stable") {
        Expect(3);
        Step.Kind = TStepKind::Stable;
        Step.From = Step.To = ParseWeight(Parts[1], Text);
        Step.HasWeight = true;
    } else if (Kind == "motion") {
        // A motion step with a weight has three fields. Without one it has two, and HasWeight
        // stays false so Play reuses the last weight sent.
        if (Parts.size() == 3) {
            Step.From = Step.To = ParseWeight(Parts[1], Text);
            Step.HasWeight = true;
        } else {
            Expect(2);
        }
        Step.Kind = TStepKind::Motion;
    } else if (Kind == "rise") {
        Expect(3);
        // "rise:12..0:2s" is accepted and falls from 12 to 0. A range such as "1..2..3" splits
        // into three parts and is rejected.
        const std::vector<std::string_view> Range = Split(Parts[1], "..");
        if (Range.size() != 2) {
            Bad(Text, "rise needs FROM..TO");
        }
        Step.Kind = TStepKind::Rise;
        Step.From = ParseWeight(Range[0], Text);
        Step.To = ParseWeight(Range[1], Text);
        Step.HasWeight = true;
    } else if (Kind == "junk" || Kind == "silence" || Kind == "hangup") {
        Expect(2);
        Step.Kind = Kind == "junk"      ? TStepKind::Junk
                    : Kind == "silence" ? TStepKind::Silence
                                        : TStepKind::Hangup;
    } else {
        Bad(Text, "unknown kind (stable, motion, rise, junk, silence, hangup)");
    }
    Step.Duration = ParseDuration(Parts.back(), Text);
    return Step;
}

} // namespace

// An empty step anywhere throws, including an empty script or a trailing comma, so a script parsed
// here is never empty. "stable:1:1s, silence:2s" gives two steps, and one bad step fails the whole
// parse.
std::vector<TStep> ParseScript(std::string_view Text) {
    std::vector<TStep> Steps;
    for (std::string_view Part : Split(Text, ",")) {
        Part = Trim(Part);
        if (Part.empty()) {
            throw std::invalid_argument("empty script step");
        }
        Steps.push_back(ParseStep(Part));
    }
    return Steps;
}

// ---------------------------------------------------------------------------------------------
// TPty

TPty::~TPty() {
    Close();
}

// Unlike HangUp, Close also forgets the link path.
void TPty::Close() {
    HangUp();
    FLinkPath.clear();
}

// Any open terminal is dropped first. On every failure path FError is set and no descriptor stays
// open, and the members are assigned only after the link is in place.
bool TPty::Open(const std::string& LinkPath) {
    HangUp();
    FError.clear();
    // Only a link is ours to replace: a file there may be someone's data.
    std::error_code Ec;
    // symlink_status does not follow the link, so a dangling link still counts as a link and is
    // replaced. Ec is not checked: a missing path reports "not found" and the open goes ahead.
    const std::filesystem::file_status Existing = std::filesystem::symlink_status(LinkPath, Ec);
    if (std::filesystem::exists(Existing) && !std::filesystem::is_symlink(Existing)) {
        FError = LinkPath + " exists and is not a symbolic link; it is left as it is";
        return false;
    }
    // Raw mode turns off line processing on the terminal, so "\r\n" and junk bytes reach the
    // reader unchanged.
    termios Raw{};
    cfmakeraw(&Raw);
    cfsetispeed(&Raw, B9600);
    cfsetospeed(&Raw, B9600);
    char Name[256] = {};
    int Master = -1;
    int Slave = -1;
    if (openpty(&Master, &Slave, Name, &Raw, nullptr) != 0) {
        FError = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // The master never waits: a line the port does not take is dropped, as on a real line
    // nobody listens to.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    // Close-on-exec keeps child processes from inheriting the terminal descriptors.
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    // Link in one step: a reader sees the old entry or the new one, never none.
    const std::string Temp = LinkPath + ".new" + std::to_string(getpid());
    // A stale temporary entry is removed first, because create_symlink fails when the name already
    // exists.
    std::filesystem::remove(Temp, Ec);
    std::filesystem::create_symlink(Name, Temp, Ec);
    if (Ec || std::rename(Temp.c_str(), LinkPath.c_str()) != 0) {
        FError = "cannot link it: " + (Ec ? Ec.message() : std::string(std::strerror(errno)));
        std::filesystem::remove(Temp, Ec);
        close(Master);
        close(Slave);
        return false;
    }
    FMaster = Master;
    // Held open so that the line keeps its settings while the port side closes and reopens.
    FSlave = Slave;
    FSlavePath = Name;
    FLinkPath = LinkPath;
    return true;
}

// Returns false when no terminal is open, or when write returns 0 or fails, for example with
// EAGAIN on a full buffer. Bytes already written stay written, and Emit counts only complete
// writes.
bool TPty::Write(std::string_view Bytes) {
    std::size_t Done = 0;
    while (FMaster >= 0 && Done < Bytes.size()) {
        const ssize_t N = write(FMaster, Bytes.data() + Done, Bytes.size() - Done);
        if (N > 0) {
            Done += static_cast<std::size_t>(N);
        } else if (N < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return FMaster >= 0 && Done == Bytes.size();
}

void TPty::HangUp() {
    // The link goes first, as an unplugged adapter's node does: once the terminal is closed the
    // system may give its number to another program, which the link must never name. It is
    // removed only while it still names our slave: someone may have linked another device there.
    if (FMaster >= 0 && !FLinkPath.empty()) {
        std::error_code Ec;
        const std::filesystem::path Target = std::filesystem::read_symlink(FLinkPath, Ec);
        // Compared with the slave name recorded by Open. The link is removed only while FMaster is
        // open, so a second HangUp leaves the link path alone.
        if (!Ec && Target == FSlavePath) {
            std::filesystem::remove(FLinkPath, Ec);
        }
    }
    if (FSlave >= 0) {
        close(FSlave);
        FSlave = -1;
    }
    if (FMaster >= 0) {
        close(FMaster);
        FMaster = -1;
    }
}

// ---------------------------------------------------------------------------------------------
// TLineServer

TLineServer::~TLineServer() {
    Close();
}

// Resolves the host for IPv4 only and uses the first address. Port 0 lets the system choose, and
// getsockname reads the real port back into FPort. The listener is non-blocking, so AcceptPending
// never waits.
bool TLineServer::Listen(const std::string& Host, uint16_t Port) {
    Close();
    FError.clear();
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    if (const int Rc = getaddrinfo(Host.c_str(), nullptr, &Hints, &Found); Rc != 0) {
        FError = Rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(Rc);
        return false;
    }
    sockaddr_in Address = *reinterpret_cast<const sockaddr_in*>(Found->ai_addr);
    freeaddrinfo(Found);
    Address.sin_port = htons(Port);
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) {
        FError = std::strerror(errno);
        return false;
    }
    const int On = 1;
    // Lets a restarted simulator bind the port again while old connections on it are still
    // closing.
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    socklen_t Length = sizeof Address;
    if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(Fd, 5) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        FError = std::strerror(errno);
        close(Fd);
        return false;
    }
    FListener = Fd;
    FPort = ntohs(Address.sin_port);
    return true;
}

// Drains every waiting connection. Each new one replaces the current client, so only the newest
// reader is kept. Returns true when at least one was taken; EAGAIN or any other error ends the
// loop.
bool TLineServer::AcceptPending() {
    bool Taken = false;
    while (FListener >= 0) {
        const int Fd = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        HangUp();
        FClient = Fd;
        ++FAccepted;
        Taken = true;
    }
    return Taken;
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps a slow reader from
// stalling the playing thread. On EAGAIN the rest of the line is dropped but the client is kept.
bool TLineServer::Write(std::string_view Bytes) {
    std::size_t Done = 0;
    while (FClient >= 0 && Done < Bytes.size()) {
        const ssize_t N =
            send(FClient, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (N > 0) {
            Done += static_cast<std::size_t>(N);
        } else if (N < 0 && errno == EINTR) {
            continue;
        } else {
            if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                HangUp(); // the driver has gone
            }
            return false;
        }
    }
    return FClient >= 0 && Done == Bytes.size();
}

void TLineServer::HangUp() {
    if (FClient >= 0) {
        close(FClient);
        FClient = -1;
    }
}

// The port reads 0 once the listener is closed.
void TLineServer::Close() {
    HangUp();
    if (FListener >= 0) {
        close(FListener);
        FListener = -1;
    }
    FPort = 0;
}

// ---------------------------------------------------------------------------------------------
// TScaleSim

TScaleSim::TScaleSim(TSimOptions Options) : FOptions(std::move(Options)) {
    // !(Rate > 0) also rejects NaN. The upper bound keeps the period at 1 ms or more.
    if (!(FOptions.Rate > 0.0) || FOptions.Rate > 1000.0) {
        throw std::invalid_argument("rate must be above 0 and at most 1000 lines per second");
    }
}

TScaleSim::~TScaleSim() {
    Stop();
}

// Calling Start again while the thread exists returns true and does nothing. The terminal is
// opened under FLock because SlavePath and Error read it from other threads. OnLinked hears of the
// first link before any line is played.
bool TScaleSim::Start() {
    if (FThread.joinable()) {
        return true;
    }
    bool Opened = false;
    if (FOptions.Transport == TSimOptions::TTransport::Pty) {
        std::lock_guard<std::mutex> Guard(FLock);
        Opened = FPty.Open(FOptions.LinkPath);
    } else {
        Opened = FServer.Listen(FOptions.Host, FOptions.Port);
    }
    if (!Opened) {
        return false;
    }
    if (FOptions.Transport == TSimOptions::TTransport::Pty && FOptions.OnLinked) {
        FOptions.OnLinked(true, SlavePath());
    }
    if (const int Error = rtl::StartThread(FThread, [this] { Play(); }); Error != 0) {
        std::lock_guard<std::mutex> Guard(FLock);
        // Error() reports FThreadError ahead of any transport error.
        FThreadError = "no thread to play on: " + rtl::SysErrorMessage(Error);
        FPty.Close();
        FServer.Close();
        return false;
    }
    return true;
}

// FStopping is set under FWaitLock before the notify, so the predicate in WaitUntil cannot miss
// it. The thread is joined before the transports close because Play writes to them.
void TScaleSim::Stop() {
    {
        std::lock_guard<std::mutex> Guard(FWaitLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) {
        FThread.join();
    }
    std::lock_guard<std::mutex> Guard(FLock);
    FPty.Close();
    FServer.Close();
}

std::string TScaleSim::Error() const {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FThreadError.empty()) {
        return FThreadError;
    }
    return FOptions.Transport == TSimOptions::TTransport::Pty ? FPty.Error() : FServer.Error();
}

uint16_t TScaleSim::Port() const {
    return FServer.Port();
}

std::string TScaleSim::SlavePath() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FPty.SlavePath();
}

// Returns true when the deadline passes and false when Stop has been requested. A deadline already
// in the past returns true at once unless Stop was requested.
bool TScaleSim::WaitUntil(std::chrono::steady_clock::time_point Until) {
    std::unique_lock<std::mutex> Guard(FWaitLock);
    return !FWake.wait_until(Guard, Until, [this] { return FStopping; });
}

// Nothing is sent while the device is down. Over TCP, a reader that connects in the middle of a
// step is taken before the write and gets this line. FLines counts only lines sent in full.
void TScaleSim::Emit(const std::string& Bytes) {
    if (FDeviceDown) {
        return;
    }
    bool Sent = false;
    if (FOptions.Transport == TSimOptions::TTransport::Pty) {
        Sent = FPty.Write(Bytes);
    } else {
        FServer.AcceptPending();
        Sent = FServer.Write(Bytes);
    }
    if (Sent) {
        ++FLines;
    }
}

// Over TCP only the client is closed. The listener stays open, so connections made during the
// hangup wait in its backlog.
void TScaleSim::DropDevice() {
    FDeviceDown = true;
    if (FOptions.Transport == TSimOptions::TTransport::Pty) {
        std::lock_guard<std::mutex> Guard(FLock);
        FPty.HangUp();
    } else {
        FServer.HangUp();
    }
}

// Over TCP there is nothing to reopen: the next tick's AcceptPending takes a waiting connection.
// For the terminal, OnLinked receives the new slave path or the error text, and it is called after
// FLock is released.
void TScaleSim::BringDeviceBack() {
    FDeviceDown = false;
    if (FOptions.Transport != TSimOptions::TTransport::Pty) {
        return;
    }
    bool Linked = false;
    std::string Text;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Linked = FPty.Open(FOptions.LinkPath);
        Text = Linked ? FPty.SlavePath() : FPty.Error();
    }
    if (FOptions.OnLinked) {
        FOptions.OnLinked(Linked, Text);
    }
}

void TScaleSim::Play() {
    using Clock = std::chrono::steady_clock;
    // Rate 4 gives a period of 250 ms.
    const auto Period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / FOptions.Rate));
    // A fixed seed for a standard generator.
    std::minstd_rand Random(20240917); // junk is the same in every run
    double LastWeight = 0.0;
    const std::vector<TStep>& Script = FOptions.Script;
    // FDone is set here too, so a caller sees an empty script as finished.
    if (Script.empty()) {
        FDone = true;
        return;
    }
    // With End set to Loop the script restarts at its first step; any other setting ends after the
    // last step. With Hold, Endless makes the last step run until Stop.
    for (std::size_t I = 0;; ++I) {
        if (I == Script.size()) {
            if (FOptions.End != TSimOptions::TEnd::Loop) {
                break;
            }
            I = 0;
        }
        const TStep& Step = Script[I];
        const bool Endless = FOptions.End == TSimOptions::TEnd::Hold && I + 1 == Script.size();
        const Clock::time_point Begin = Clock::now();
        if (Step.Kind == TStepKind::Hangup) {
            DropDevice();
        }
        // Ticks are timed from the step's start, so a late wake-up does not push later ticks back.
        // Example: 1s at Rate 4 fires at 0, 250, 500 and 750 ms, and tick 4 at 1000 ms ends the
        // step, giving 4 lines. A 0 ms step sends nothing unless it is Endless.
        for (int64_t Tick = 0;; ++Tick) {
            const Clock::time_point Due = Begin + Tick * Period;
            const auto Elapsed = Due - Begin;
            if (!Endless && Elapsed >= Step.Duration) {
                break;
            }
            // Stop ends playback in the middle of a step, without bringing a hung-up device back
            // and without setting FDone.
            if (!WaitUntil(Due)) {
                return;
            }
            // The fraction of the step elapsed at this tick, capped at 1; a zero-length step
            // counts as finished.
            const double Progress =
                Step.Duration.count() == 0
                    ? 1.0
                    : std::min(1.0, std::chrono::duration<double>(Elapsed) /
                                        std::chrono::duration<double>(Step.Duration));
            switch (Step.Kind) {
            case TStepKind::Stable:
                LastWeight = Step.From;
                Emit(CasLine(LastWeight, true));
                break;
            case TStepKind::Motion:
                if (Step.HasWeight) {
                    LastWeight = Step.From;
                }
                Emit(CasLine(LastWeight, false));
                break;
            case TStepKind::Rise:
                // Example: 0..10 over 1s at Rate 4 sends 0, 2.5, 5 and 7.5 tonnes. The final value
                // 10 is never sent because the last tick comes before the end. An Endless rise
                // stays at To once its progress reaches 1.
                LastWeight = Step.From + (Step.To - Step.From) * Progress;
                Emit(CasLine(LastWeight, false));
                break;
            case TStepKind::Junk: {
                // 22 random bytes, redrawn whenever one is CR or LF, so a reader never finds a
                // line end in them.
                std::string Junk(22, '\0');
                for (char& Ch : Junk) {
                    do {
                        Ch = static_cast<char>(Random() & 0xFF);
                    } while (Ch == '\r' || Ch == '\n');
                }
                Emit(Junk);
                break;
            }
            case TStepKind::Silence:
            case TStepKind::Hangup:
                // Silence keeps taking new connections, so a reader is ready for the next step's
                // lines. During a hangup FDeviceDown blocks this, and connections wait in the
                // backlog.
                if (FOptions.Transport == TSimOptions::TTransport::Tcp && !FDeviceDown) {
                    FServer.AcceptPending();
                }
                break;
            }
        }
        // Reached only after the hangup has lasted its full duration.
        if (Step.Kind == TStepKind::Hangup) {
            BringDeviceBack();
        }
    }
    // Set only when the script ends by itself, never when Stop interrupts it.
    FDone = true;
}

} // namespace scalesim
