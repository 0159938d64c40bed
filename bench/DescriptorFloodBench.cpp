// Load program: can a stranger take the scale's weight away by holding connections?
//
// The TarvexSrv program, copied into a folder of its own, runs with its limit of open files set
// low (soft and hard, default 256) and one CAS CI indicator behind a converter (simulated on the
// loopback). One client reads every line. The converter drops its connection and comes back
// after 2 s; the time from its return to the reader seeing the weight again is measured twice:
//   1. quiet: nothing else connects (the usual reconnect time);
//   2. flood: before the drop, and all along, clients connect and never read, far more than the
//      limit allows.
// Target: the flood's figure within the usual reconnect time (the same order as the quiet one).
// Also printed: the clients the server took, and its open descriptors against its limit.
//
// Usage: bench_descriptor_flood [limit=256] [flood=2000]
//        (environment TARVEX_SRV_PROGRAM: another TarvexSrv to measure)
#include "ServerProcess.h"

#include "rtl/Descriptors.h"

#include "scalesim/ScaleSim.h"

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace srv_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kWeight[] = "CXX12,34";
constexpr int kStableSeconds = 10; // weight before the drop; the flood fills the server meanwhile
constexpr int kDownSeconds = 2;

double Seconds(Clock::duration D) {
    return std::chrono::duration<double>(D).count();
}

int OpenDescriptors(pid_t Pid) {
    int Count = 0;
    std::error_code Error;
    for (auto It =
             std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error);
         !Error && It != std::filesystem::directory_iterator(); It.increment(Error))
        ++Count;
    return Count;
}

// A socket connected to Port that never reads; -1 when none could be made.
int Stranger(uint16_t Port) {
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(Port);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr);
    return Fd;
}

struct TResult {
    bool Ok = false;
    double Recovery = -1;    // s from the converter's return to the weight at the reader
    double WeightGone = -1;  // s the reader saw no weight
    int Strangers = 0;       // connections the flood opened
    int StrangersServed = 0; // of them, taken by the server (they have lines waiting)
    int ServerFds = 0;       // the server's open descriptors just before the drop
};

TResult Run(const std::string& Source, rlim_t Limit, int Flood) {
    TResult Result;
    scalesim::TScaleSim Indicator(
        CasConverterOptions("stable:12.34:" + std::to_string(kStableSeconds) +
                            "s,hangup:" + std::to_string(kDownSeconds) + "s,stable:12.34:1s"));
    TTempDir Dir;
    const std::string Program = CopyProgram(Source, Dir);
    const uint16_t Port = FreeServerPort();
    if (!Indicator.Start()) {
        std::fprintf(stderr, "the indicator simulator did not start\n");
        return Result;
    }
    const Clock::time_point ScriptStart = Clock::now();
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator.Port()));
    TChild Server;
    Server.SetFileLimit(Limit, Limit);
    if (!Server.Start({Program}, Dir.Path(), Dir.Path() + "output.txt")) {
        std::fprintf(stderr, "TarvexSrv did not start\n");
        return Result;
    }

    // The reader: connects once the server listens, then reads every line.
    std::mutex Lock;
    Clock::time_point LastGood{}, FirstBadAfterGood{}, GoodAgain{};
    bool SawGood = false, SawDrop = false, Back = false;
    std::atomic<bool> Stop{false};
    std::thread Reader([&] {
        std::unique_ptr<TLineClient> Client;
        while (!Stop) {
            if (!Client || !Client->Poll()) {
                Client = std::make_unique<TLineClient>(Port);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            for (const std::string& Line : Client->Lines) {
                const bool Good = TLineClient::Decode(Line) == kWeight;
                const auto Now = Clock::now();
                std::lock_guard<std::mutex> Guard(Lock);
                if (Good && !SawGood) {
                    SawGood = true;
                } else if (!Good && SawGood && !SawDrop) {
                    SawDrop = true;
                    FirstBadAfterGood = Now;
                } else if (Good && SawDrop && !Back) {
                    Back = true;
                    GoodAgain = Now;
                }
                if (Good)
                    LastGood = Now;
            }
            Client->Lines.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    if (!WaitFor([&] {
            std::lock_guard<std::mutex> Guard(Lock);
            return SawGood;
        })) {
        Stop = true;
        Reader.join();
        std::fprintf(stderr, "the reader never saw the weight\n%s", Server.Output().c_str());
        return Result;
    }

    // The flood: most of it at once, then one more stranger every 20 ms while the run lasts.
    std::vector<int> Strangers;
    std::mutex FloodLock;
    std::thread Flooder;
    if (Flood > 0)
        Flooder = std::thread([&] {
            for (int I = 0; I < Flood && !Stop; ++I) {
                const int Fd = Stranger(Port);
                std::lock_guard<std::mutex> Guard(FloodLock);
                if (Fd >= 0)
                    Strangers.push_back(Fd);
            }
            while (!Stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const int Fd = Stranger(Port);
                std::lock_guard<std::mutex> Guard(FloodLock);
                if (Fd >= 0)
                    Strangers.push_back(Fd);
            }
        });

    const Clock::time_point Drop = ScriptStart + std::chrono::seconds(kStableSeconds);
    std::this_thread::sleep_until(Drop - std::chrono::milliseconds(300));
    Result.ServerFds = OpenDescriptors(Server.Pid());
    const Clock::time_point Return = Drop + std::chrono::seconds(kDownSeconds);
    const bool Recovered = WaitFor(
        [&] {
            std::lock_guard<std::mutex> Guard(Lock);
            return Back;
        },
        std::chrono::seconds(kStableSeconds + kDownSeconds + 60));
    {
        std::lock_guard<std::mutex> Guard(FloodLock);
        Result.Strangers = static_cast<int>(Strangers.size());
        for (int Fd : Strangers) {
            int Waiting = 0;
            if (::ioctl(Fd, FIONREAD, &Waiting) == 0 && Waiting > 0)
                ++Result.StrangersServed;
        }
    }
    Stop = true;
    if (Flooder.joinable())
        Flooder.join();
    Reader.join();
    for (int Fd : Strangers)
        ::close(Fd);
    Server.Signal(SIGTERM);
    Server.Wait(std::chrono::seconds(30));
    if (!Recovered) {
        std::fprintf(stderr, "the weight did not come back within a minute\n");
        return Result;
    }
    Result.Ok = true;
    Result.Recovery = Seconds(GoodAgain - Return);
    Result.WeightGone = Seconds(GoodAgain - FirstBadAfterGood);
    return Result;
}

} // namespace

int main(int argc, char** argv) {
    const rlim_t Limit = argc > 1 ? static_cast<rlim_t>(std::atol(argv[1])) : 256;
    const int Flood = argc > 2 ? std::atoi(argv[2]) : 2000;
    const char* Other = std::getenv("TARVEX_SRV_PROGRAM");
    const std::string Program = Other != nullptr && *Other != '\0' ? Other : TARVEX_SRV;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The flood's own ends of its connections live here.
    if (rtl::RaiseOpenFileLimit() < Flood + 2000L) {
        std::fprintf(stderr, "this program's hard limit of open files is too low for the flood\n");
        return 1;
    }

    std::printf("TarvexSrv with %lu open files at most, 1 CAS CI device behind a converter that "
                "drops for %d s\n",
                static_cast<unsigned long>(Limit), kDownSeconds);
    const TResult Quiet = Run(Program, Limit, 0);
    const TResult Flooded = Run(Program, Limit, Flood);
    const auto Print = [](const char* Name, const TResult& R) {
        if (!R.Ok) {
            std::printf("  %-6s weight NOT back within a minute of the converter's return "
                        "(server %d descriptors; %d strangers, %d taken)\n",
                        Name, R.ServerFds, R.Strangers, R.StrangersServed);
            return;
        }
        std::printf("  %-6s weight back %.2f s after the converter (gone %.2f s); server %d "
                    "descriptors; %d strangers, %d taken\n",
                    Name, R.Recovery, R.WeightGone, R.ServerFds, R.Strangers, R.StrangersServed);
    };
    Print("quiet", Quiet);
    Print("flood", Flooded);
    const bool Met = Quiet.Ok && Flooded.Ok && Flooded.Recovery <= Quiet.Recovery + 1.0;
    std::printf("  target: under the flood within the usual reconnect time (+1 s) -> %s\n",
                Met ? "met" : "MISSED");
    return 0;
}
