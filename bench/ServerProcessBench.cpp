// Load program: the TarvexSrv program, copied into a folder of its own, running with one CAS CI
// indicator behind a converter (simulated here on the loopback) and 10 broadcast clients that
// read every line. Prints its resident memory (target: under 40 MB) and its CPU over a quiet
// period per thread: main thread, broadcast thread, device thread and Qt's own threads (target:
// under 1 % of a core for everything beside the device thread).
//
// The program runs offscreen, as it does without a display.
#include "ServerProcess.h"

#include "scalesim/ScaleSim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

using namespace srv_test;

namespace {

constexpr int kClients = 10;

struct TThreadTimes {
    std::string Name;
    double Seconds = 0.0;
};

// CPU seconds (user + system) of every thread of Pid.
std::map<int, TThreadTimes> ThreadTimes(pid_t Pid) {
    std::map<int, TThreadTimes> Result;
    const double Tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Tasks, Error)) {
        const int Tid = std::atoi(Entry.path().filename().c_str());
        std::string Name = ReadFile(Entry.path() / "comm");
        Name.erase(std::remove(Name.begin(), Name.end(), '\n'), Name.end());
        const std::string Stat = ReadFile(Entry.path() / "stat");
        // Fields after the name in parentheses: state is field 3, utime 14, stime 15.
        std::istringstream Fields(Stat.substr(Stat.rfind(')') + 2));
        std::string Field;
        unsigned long long UTime = 0, STime = 0;
        for (int I = 3; I <= 15 && Fields >> Field; ++I) {
            if (I == 14)
                UTime = std::stoull(Field);
            if (I == 15)
                STime = std::stoull(Field);
        }
        Result[Tid] = {Name, static_cast<double>(UTime + STime) / Tick};
    }
    return Result;
}

long StatusKb(pid_t Pid, const std::string& Key) {
    std::istringstream In(ReadFile("/proc/" + std::to_string(Pid) + "/status"));
    std::string Line;
    while (std::getline(In, Line))
        if (Line.rfind(Key + ":", 0) == 0)
            return std::atol(Line.c_str() + Key.size() + 1);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const int QuietSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    scalesim::TScaleSim Indicator(CasConverterOptions("stable:12.34:1s"));
    if (!Indicator.Start()) {
        std::fprintf(stderr, "the indicator simulator did not start\n");
        return 1;
    }

    TTempDir Dir;
    const std::string Program = CopyProgram(TARVEX_SRV, Dir);
    const uint16_t Port = FreeServerPort();
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator.Port()));
    TChild Server;
    if (!Server.Start({Program}, Dir.Path(), Dir.Path() + "output.txt")) {
        std::fprintf(stderr, "TarvexSrv did not start\n");
        return 1;
    }

    // Ten clients that read every line, on a thread of their own.
    std::atomic<bool> Stop{false};
    std::atomic<int> Reading{0};
    std::atomic<long> Lines{0};
    std::thread Readers([&] {
        std::vector<std::unique_ptr<TLineClient>> Clients(kClients);
        std::vector<std::string> Status(kClients);
        while (!Stop) {
            int Good = 0;
            for (int I = 0; I < kClients; ++I) {
                auto& Client = Clients[static_cast<size_t>(I)];
                if (!Client || !Client->Poll()) {
                    Client = std::make_unique<TLineClient>(Port);
                    Status[static_cast<size_t>(I)].clear();
                }
                Client->Poll();
                if (!Client->Lines.empty())
                    Status[static_cast<size_t>(I)] = Client->LastStatus();
                if (Status[static_cast<size_t>(I)] == "CXX12,34")
                    ++Good;
                Lines += static_cast<long>(Client->Lines.size());
                Client->Lines.clear();
            }
            Reading = Good;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    const bool Up = WaitFor([&] { return Reading == kClients; }, std::chrono::seconds(30));
    if (!Up) {
        Stop = true;
        Readers.join();
        std::fprintf(stderr, "only %d of %d clients read the weight\n%s", Reading.load(), kClients,
                     Server.Output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // settle

    const auto Begin = ThreadTimes(Server.Pid());
    const auto Clock0 = std::chrono::steady_clock::now();
    const long Lines0 = Lines;
    std::this_thread::sleep_for(std::chrono::seconds(QuietSeconds));
    const auto End = ThreadTimes(Server.Pid());
    const double Wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Clock0).count();
    const long LinesRead = Lines - Lines0;
    const long Rss = StatusKb(Server.Pid(), "VmRSS");
    const long Hwm = StatusKb(Server.Pid(), "VmHWM");
    const int StillReading = Reading;

    const pid_t Pid = Server.Pid();
    Stop = true;
    Readers.join();
    Server.Signal(SIGTERM);
    const int Code = Server.Wait(std::chrono::seconds(30));

    // The program's own threads are named after it; the broadcast thread is created before the
    // device thread, so it has the lower id.
    std::vector<int> Own;
    for (const auto& [Tid, T] : End)
        if (Tid != Pid && T.Name == "TarvexSrv")
            Own.push_back(Tid);
    std::sort(Own.begin(), Own.end());
    auto Percent = [&](int Tid) {
        const auto B = Begin.find(Tid);
        const double Start = B == Begin.end() ? 0.0 : B->second.Seconds;
        return 100.0 * (End.at(Tid).Seconds - Start) / Wall;
    };
    double Total = 0, Device = 0;
    std::printf("TarvexSrv, 1 CAS CI device behind a converter, %d clients, %.1f s measured\n",
                kClients, Wall);
    for (const auto& [Tid, T] : End) {
        std::string Role = T.Name;
        if (Tid == Pid)
            Role = "main thread";
        else if (!Own.empty() && Tid == Own.front())
            Role = "broadcast thread";
        else if (T.Name == "TarvexSrv")
            Role = "device thread";
        const double P = Percent(Tid);
        Total += P;
        if (Role == "device thread")
            Device += P;
        std::printf("  %-20s %6.2f %% of a core\n", Role.c_str(), P);
    }
    const double Beside = Total - Device;
    std::printf("  total                %6.2f %%; beside the device thread %.2f %% (target < 1 %%)"
                " -> %s\n",
                Total, Beside, Beside < 1.0 ? "met" : "MISSED");
    std::printf("  resident memory      %.1f MB (peak %.1f MB; target < 40 MB) -> %s\n",
                Rss / 1024.0, Hwm / 1024.0, Rss < 40 * 1024 ? "met" : "MISSED");
    std::printf("  lines read           %.1f per client per second; %d of %d clients reading at "
                "the end\n",
                static_cast<double>(LinesRead) / kClients / Wall, StillReading, kClients);
    std::printf("  exit code on SIGTERM %d\n", Code);
    return 0;
}
