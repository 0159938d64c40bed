// Load program: how soon do many workstations read the weight again after the server restarts?
//
// The TarvexSrv program, copied into a folder of its own, runs with one CAS CI indicator behind
// a converter (simulated on the loopback). N background-edition client threads (the component's
// own TClientTCPThread, as many as N 1C workstations would run) read its weight. The server is
// killed (SIGKILL) and started again at once; for each component the time from the new start to
// its first weight read afterwards is measured. Run for N = 10, 50 and 200 unless other counts
// are given.
//
// Usage: bench_restart [N...]   (environment TARVEX_SRV_PROGRAM: another TarvexSrv to measure)
#include "ServerProcess.h"

#include "background/ClientTCPThread.h"
#include "rtl/Descriptors.h"
#include "scalesim/ScaleSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace srv_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kKilograms = 12340;

double Seconds(Clock::duration D) {
    return std::chrono::duration<double>(D).count();
}

bool ReadsTheWeight(const TClientTCPThread& C) {
    return C.Connected && C.BlockConnected && C.Massa == kKilograms;
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& Sorted, double P) {
    if (Sorted.empty())
        return 0;
    const size_t Rank = static_cast<size_t>(std::max(1.0, P / 100.0 * Sorted.size() + 0.999999));
    return Sorted[std::min(Rank, Sorted.size()) - 1];
}

bool Measure(const std::string& Source, int N) {
    scalesim::TScaleSim Indicator(CasConverterOptions("stable:12.34:1s"));
    if (!Indicator.Start()) {
        std::fprintf(stderr, "the indicator simulator did not start\n");
        return false;
    }
    TTempDir Dir;
    const std::string Program = CopyProgram(Source, Dir);
    const uint16_t Port = FreeServerPort();
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator.Port()));
    auto Server = std::make_unique<TChild>();
    if (!Server->Start({Program}, Dir.Path(), Dir.Path() + "output.txt")) {
        std::fprintf(stderr, "TarvexSrv did not start\n");
        return false;
    }

    // The components connect as their hosts start them: each start waits 100 ms, so they are
    // started side by side.
    std::vector<std::unique_ptr<TClientTCPThread>> Components;
    for (int I = 0; I < N; ++I)
        Components.push_back(std::make_unique<TClientTCPThread>("127.0.0.1", Port));
    {
        std::vector<std::thread> Starters;
        for (auto& C : Components)
            Starters.emplace_back([&C] { C->StartTCP(); });
        for (auto& T : Starters)
            T.join();
    }
    const auto AllRead = [&] {
        return std::all_of(Components.begin(), Components.end(),
                           [](const auto& C) { return ReadsTheWeight(*C); });
    };
    const auto Before = Clock::now();
    if (!WaitFor(AllRead, std::chrono::seconds(300))) {
        std::fprintf(stderr, "N=%d: not every component read the weight before the restart\n", N);
        return false;
    }
    const double FirstStart = Seconds(Clock::now() - Before);

    // Kill and start again at once, on the same port.
    Server->Signal(SIGKILL);
    Server->Wait(std::chrono::seconds(30));
    Server = std::make_unique<TChild>();
    const auto Restart = Clock::now();
    if (!Server->Start({Program}, Dir.Path(), Dir.Path() + "output.txt")) {
        std::fprintf(stderr, "TarvexSrv did not start again\n");
        return false;
    }
    // A component reads again once it has let go of the old connection (its values reset) and
    // then decodes the weight from the new server.
    std::vector<bool> Reset(static_cast<size_t>(N), false);
    std::vector<double> Times(static_cast<size_t>(N), -1.0);
    int Done = 0;
    const auto Until = Restart + std::chrono::seconds(300);
    while (Done < N && Clock::now() < Until) {
        for (size_t I = 0; I < Components.size(); ++I) {
            if (Times[I] >= 0)
                continue;
            const auto& C = *Components[I];
            if (!Reset[I]) {
                Reset[I] = !C.Connected;
            } else if (ReadsTheWeight(C)) {
                Times[I] = Seconds(Clock::now() - Restart);
                ++Done;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Components.clear();
    Server->Signal(SIGTERM);
    Server->Wait(std::chrono::seconds(30));

    std::vector<double> Sorted;
    for (double T : Times)
        if (T >= 0)
            Sorted.push_back(T);
    std::sort(Sorted.begin(), Sorted.end());
    std::printf("  N=%-4d first start: all read after %5.2f s | after the restart: %d of %d read"
                " again; first %.2f s, median %.2f s, p90 %.2f s, last %.2f s\n",
                N, FirstStart, Done, N, Sorted.empty() ? 0 : Sorted.front(), Percentile(Sorted, 50),
                Percentile(Sorted, 90), Sorted.empty() ? 0 : Sorted.back());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> Counts;
    for (int I = 1; I < argc; ++I)
        Counts.push_back(std::max(1, std::atoi(argv[I])));
    if (Counts.empty())
        Counts = {10, 50, 200};
    const char* Other = std::getenv("TARVEX_SRV_PROGRAM");
    const std::string Program = Other != nullptr && *Other != '\0' ? Other : TARVEX_SRV;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    rtl::RaiseOpenFileLimit();

    std::printf("TarvexSrv killed and started again at once; N background components (times from "
                "the new start)\n");
    bool Ok = true;
    for (int N : Counts)
        Ok = Measure(Program, N) && Ok;
    return Ok ? 0 : 1;
}
