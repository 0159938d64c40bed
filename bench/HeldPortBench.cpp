// Load program: what the serial layer's look for another holder of a port costs on a busy machine.
//
// Extra processes (default 1000) each keep 20 descriptors open (the null device, pipes, sockets,
// a file, an event and an epoll descriptor, a terminal), as on a terminal server or a build host.
// Two pseudo-terminals stand in for USB adapters: a table of tty drivers of our own gives them to a
// serial driver, and the rest of the stand-in /proc links to the real one, so every process of the
// machine is looked at. Measured:
//   1. one open of a free terminal, by a port that has never looked before (the start of the
//      server): the first and the median of 20, in ms;
//   2. the retry loop against a terminal that another process holds: one open a second (as a
//      device thread retries a lost port) for the given time; the CPU time it takes as a share of
//      one core, and how many tries were refused.
// Targets: one open under 50 ms; the retry loop under 1 % of a core.
//
// Usage: bench_held_port [processes=1000] [descriptors=20] [seconds=30]
#include "FakeProc.h"
#include "HolderProcess.h"
#include "PtyLink.h"
#include "TestFiles.h"
#include "serial/SerialPort.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

double CpuSeconds() {
    timespec Ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Ts);
    return static_cast<double>(Ts.tv_sec) + static_cast<double>(Ts.tv_nsec) / 1e9;
}

// Children that keep descriptors open until this program closes the release pipe or ends.
class TCrowd {
public:
    TCrowd(int Processes, int Descriptors, const std::string& File, const std::string& Terminal) {
        int Ready[2];
        if (pipe2(FRelease, O_CLOEXEC) != 0 || pipe2(Ready, O_CLOEXEC) != 0)
            return;
        for (int I = 0; I < Processes; ++I) {
            const pid_t Pid = fork();
            if (Pid < 0)
                break;
            if (Pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(FRelease[1]);
                close(Ready[0]);
                Fill(Descriptors, File, Terminal);
                const char Byte = 'r';
                (void)!write(Ready[1], &Byte, 1);
                close(Ready[1]);
                char Got;
                while (read(FRelease[0], &Got, 1) > 0) {
                }
                _exit(0);
            }
            FPids.push_back(Pid);
        }
        close(Ready[1]);
        char Byte;
        for (size_t I = 0; I < FPids.size(); ++I)
            if (read(Ready[0], &Byte, 1) != 1)
                break;
        close(Ready[0]);
    }
    ~TCrowd() {
        close(FRelease[1]);
        close(FRelease[0]);
        for (pid_t Pid : FPids)
            waitpid(Pid, nullptr, 0);
    }
    size_t Size() const { return FPids.size(); }

private:
    // Descriptors of the kinds a process commonly has, Count of them.
    static void Fill(int Count, const std::string& File, const std::string& Terminal) {
        int Made = 0;
        const auto Keep = [&](int Fd) {
            if (Fd >= 0)
                ++Made;
        };
        while (Made < Count) {
            const int Before = Made;
            Keep(open("/dev/null", O_RDWR));
            Keep(open("/dev/urandom", O_RDONLY));
            Keep(open(File.c_str(), O_RDONLY));
            int Pair[2];
            if (Made + 2 <= Count && pipe(Pair) == 0)
                Made += 2;
            if (Made + 2 <= Count && socketpair(AF_UNIX, SOCK_STREAM, 0, Pair) == 0)
                Made += 2;
            if (Made < Count)
                Keep(eventfd(0, 0));
            if (Made < Count)
                Keep(epoll_create1(0));
            if (Made < Count)
                Keep(open(Terminal.c_str(), O_RDWR | O_NOCTTY));
            if (Made == Before)
                break;
        }
    }

    int FRelease[2] = {-1, -1};
    std::vector<pid_t> FPids;
};

// A stand-in for /proc in Dir: the real processes (links to their folders, made now) and a table
// of tty drivers that gives each of Serial to a serial driver.
std::string MirrorProc(const std::string& Dir, const std::vector<dev_t>& Serial) {
    namespace fs = std::filesystem;
    const std::string Root = Dir + "proc";
    fs::create_directories(Root + "/tty");
    for (const auto& Entry : fs::directory_iterator("/proc")) {
        const std::string Name = Entry.path().filename().string();
        if (Name == "tty")
            continue;
        fs::create_symlink(Entry.path(), Root + "/" + Name);
    }
    std::string Drivers;
    for (const dev_t Device : Serial)
        Drivers += "bench /dev/bench " + std::to_string(major(Device)) + " " +
                   std::to_string(minor(Device)) + " serial\n";
    test_files::WriteFile(Root + "/tty/drivers", Drivers);
    return Root;
}

int CountProcesses(const std::string& Root) {
    int Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Root)) {
        const std::string Name = Entry.path().filename().string();
        if (!Name.empty() && std::all_of(Name.begin(), Name.end(), ::isdigit))
            ++Count;
    }
    return Count;
}

} // namespace

int main(int argc, char** argv) {
    const int Processes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int Descriptors = argc > 2 ? std::atoi(argv[2]) : 20;
    const int Seconds = argc > 3 ? std::atoi(argv[3]) : 30;

    TPtyLink Free(3), Held(4), Other(5);
    const test_files::TTempDir Dir("tarvex-held-bench");
    test_files::WriteFile(Dir.Path() + "file", "some data");
    const TCrowd Crowd(Processes, Descriptors, Dir.Path() + "file", Other.SlavePath());
    const THolder Holder(Held.SlavePath(), true);
    if (!Holder.Holding()) {
        std::fprintf(stderr, "the holder could not open %s\n", Held.SlavePath().c_str());
        return 1;
    }
    const std::string Root =
        MirrorProc(Dir.Path(), {DeviceOf(Free.SlavePath()), DeviceOf(Held.SlavePath())});
    serial::SetProcRoot(Root);
    std::printf("%d processes on the machine, %zu of them extra with %d descriptors each\n",
                CountProcesses(Root), Crowd.Size(), Descriptors);

    // 1. One open of a free terminal by a port that has not looked before.
    std::vector<double> Opens;
    for (int I = 0; I < 20; ++I) {
        serial::TSerialHandle Port;
        const Clock::time_point Start = Clock::now();
        const bool Ok = Port.Open(Free.LinkPath());
        Opens.push_back(Ms(Clock::now() - Start));
        if (!Ok) {
            std::fprintf(stderr, "the free terminal did not open: %s\n", std::strerror(errno));
            return 1;
        }
    }
    const double First = Opens.front();
    std::sort(Opens.begin(), Opens.end());
    std::printf("  open of a free terminal: first %.1f ms, median %.1f ms, max %.1f ms "
                "(target: under 50 ms)\n",
                First, Opens[Opens.size() / 2], Opens.back());

    // 2. The retry loop against a held terminal: one try a second.
    serial::TSerialHandle Port;
    int Tries = 0, Refused = 0;
    double Cpu = 0, FirstCpu = 0;
    const Clock::time_point Begin = Clock::now();
    for (Clock::time_point Next = Begin; Tries < Seconds; Next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(Next);
        const double Before = CpuSeconds();
        const bool Opened = Port.Open(Held.LinkPath());
        const int Error = errno;
        const double Took = CpuSeconds() - Before;
        Cpu += Took;
        if (Tries == 0)
            FirstCpu = Took;
        ++Tries;
        if (!Opened && Error == EBUSY)
            ++Refused;
        Port.Close();
    }
    // The tries are one second apart: the last one's second counts too.
    const double Wall = std::chrono::duration<double>(Clock::now() - Begin).count() + 1.0;
    std::printf("  retry loop against a held terminal: %.2f %% of a core over %d s; the first try "
                "%.1f ms CPU, the others %.3f ms each; %d of %d tries refused (target: under 1 "
                "%%)\n",
                100.0 * Cpu / Wall, Tries, 1000.0 * FirstCpu,
                Tries > 1 ? 1000.0 * (Cpu - FirstCpu) / (Tries - 1) : 0.0, Refused, Tries);
    serial::SetProcRoot("");
    return 0;
}
