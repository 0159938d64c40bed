// Latency of the two component editions against a running weight server, everything real and in
// one process:
//   simulated CAS indicator (the simulator's converter socket and line format)
//   -> CAS TCP device thread started by the data module from a settings file
//   -> broadcast thread, its refresh served by this program's main thread
//   -> component library loaded through the COM layer by its programmatic identifier.
// The main thread plays the weight server's main thread (it pumps the synchronous calls); the
// 1C host's side runs on a thread of its own, since in real use it is another process.
//
// 1. Request edition: ПолучитьВес called N times (default 50), each call timed. Target: p50
//    under 300 ms, p99 under 450 ms.
// 2. Background edition: the indicator's weight alternates between two values about once a
//    second (default 40 changes); latency is from the moment the indicator writes the first line
//    of the new weight to the moment the component's Вес, polled every 5 ms, shows it. Target:
//    p99 under 300 ms.
//
// Percentiles are nearest-rank (with 50 samples p99 is the largest).
//
// Usage: bench_component_latency [calls=50] [changes=40]
#include "LineServer.h" // tests/component: UnusedPort
#include "TestHost.h"   // tests/component: the host's connection object and member calls

#include "AddInHost.h" // tools/addin-host: registration as the host program does it
#include "app/DMU.h"
#include "com/Creation.h"
#include "core/ServerTCPThread.h"
#include "core/SettingsFile.h"
#include "rtl/Thread.h"
#include "scalesim/ScaleSim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace com;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kProgID[] = "AddIn.Tarvex";
constexpr double kWeightA = 12.34; // tonnes
constexpr double kWeightB = 5.67;

int32_t Kilograms(double Tonnes) {
    return static_cast<int32_t>(std::lround(Tonnes * 1000.0));
}

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// A CAS indicator behind a converter, streaming stable lines at the simulator's rate of 10 a
// second. The simulator's scripted player does not tell when a step begins, so this one plays the
// two weights itself on the simulator's converter socket and line format. A new weight goes out at
// once and the stream goes on from there, so its moment is random against the readers' cycles.
class TIndicator {
public:
    explicit TIndicator(double Tonnes) : FWeight(Tonnes) {}
    ~TIndicator() { Stop(); }

    bool Start() {
        if (!FServer.Listen("127.0.0.1", 0)) {
            return false;
        }
        FThread = std::thread([this] { Play(); });
        return true;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) {
            FThread.join();
        }
        FServer.Close();
    }
    uint16_t Port() const { return FServer.Port(); }

    // Changes the weight and returns the moment the first line of it was written to a connected
    // reader; nothing when none was within 5 s.
    std::optional<Clock::time_point> Change(double Tonnes) {
        std::unique_lock<std::mutex> Guard(FLock);
        FWeight = Tonnes;
        FChanged = true;
        FChangeDue = true;
        FFirstLine.reset();
        FWake.notify_all();
        FWake.wait_for(Guard, std::chrono::seconds(5), [this] { return FFirstLine.has_value(); });
        return FFirstLine;
    }

private:
    void Play() {
        constexpr auto kPeriod = std::chrono::milliseconds(100);
        std::unique_lock<std::mutex> Guard(FLock);
        Clock::time_point Next = Clock::now();
        while (!FStopping) {
            FWake.wait_until(Guard, Next, [this] { return FStopping || FChangeDue; });
            if (FStopping) {
                break;
            }
            FChangeDue = false;
            FServer.AcceptPending();
            const Clock::time_point At = Clock::now();
            const bool Sent = FServer.Write(scalesim::CasLine(FWeight, true));
            // A change that found no reader goes out again with the next regular line.
            if (FChanged && Sent) {
                FChanged = false;
                FFirstLine = At;
                FWake.notify_all();
            }
            Next = At + kPeriod;
        }
    }

    scalesim::TLineServer FServer;
    std::mutex FLock;
    std::condition_variable FWake;
    double FWeight;
    bool FChanged = false;   // the new weight has not reached a reader yet
    bool FChangeDue = false; // write a line now, out of the period
    bool FStopping = false;
    std::optional<Clock::time_point> FFirstLine;
    std::thread FThread;
};

struct TFigures {
    std::vector<double> Ms;
    int Wrong = 0; // results or values other than expected, timeouts
};

double Percentile(std::vector<double> Values, double P) {
    std::sort(Values.begin(), Values.end());
    const size_t Rank = static_cast<size_t>(std::ceil(P * static_cast<double>(Values.size())));
    return Values[std::clamp<size_t>(Rank, 1, Values.size()) - 1];
}

void Report(const char* Title, const TFigures& F) {
    std::printf("%s\n", Title);
    if (F.Ms.empty()) {
        std::printf("  no samples (%d failed)\n", F.Wrong);
        return;
    }
    std::printf("  count %zu (failed %d)  ms: min %.1f  p50 %.1f  p95 %.1f  p99 %.1f  max %.1f\n",
                F.Ms.size(), F.Wrong, Percentile(F.Ms, 0.0), Percentile(F.Ms, 0.50),
                Percentile(F.Ms, 0.95), Percentile(F.Ms, 0.99), Percentile(F.Ms, 1.0));
}

// Registers a component library into the registry file in use, as `addin-host register` does.
bool Register(const std::string& Library) {
    std::istringstream In;
    std::ostringstream Out;
    std::ostringstream Err;
    if (addinhost::Run({"register", Library}, In, Out, Err) != 0) {
        std::fprintf(stderr, "register %s: %s%s\n", Library.c_str(), Out.str().c_str(),
                     Err.str().c_str());
        return false;
    }
    return true;
}

// The host's side of one component object: created by programmatic identifier, initialised with
// the connection object, ended with Done and released.
class THostSide {
public:
    bool Create() {
        TComPtr<IInitDone> Init;
        HRESULT Hr = CoCreateInstanceByProgID(kProgID, IID_IInitDone, Init.PutVoid());
        if (Hr != S_OK || !Init) {
            std::fprintf(stderr, "cannot create %s: %s\n", kProgID, LastLoadError().c_str());
            return false;
        }
        if (Init->Init(&Connection) != S_OK || QueryInterfaceOf(Init.Get(), Ext.Put()) != S_OK) {
            std::fprintf(stderr, "the component did not initialise\n");
            return false;
        }
        return true;
    }
    ~THostSide() {
        if (Ext) {
            TComPtr<IInitDone> Init;
            if (QueryInterfaceOf(Ext.Get(), Init.Put()) == S_OK) {
                Init->Done();
            }
        }
        Ext.Reset();
        CoFreeUnusedLibraries();
        if (!Connection.Errors.empty()) {
            std::fprintf(stderr, "the component reported %zu error(s)\n", Connection.Errors.size());
        }
    }

    TTestConnection Connection; // outlives the object below
    TComPtr<ILanguageExtender> Ext;
};

TFigures RequestBench(uint16_t ServerPort, int Calls, std::mt19937& Random) {
    TFigures F;
    if (!Register(TARVEX_REQUEST_LIBRARY)) {
        return F;
    }
    THostSide Host;
    if (!Host.Create()) {
        return F;
    }
    const auto ReadWeight = [&] {
        const TVariant R =
            Call(Host.Ext.Get(), u"ПолучитьВес", {Text(u"127.0.0.1"), Int(ServerPort)});
        return R.vt == VT_I4 ? R.lVal : INT32_MIN;
    };
    // Until the server broadcasts the indicator's weight; not measured.
    const Clock::time_point Deadline = Clock::now() + std::chrono::seconds(15);
    while (ReadWeight() != Kilograms(kWeightA)) {
        if (Clock::now() > Deadline) {
            std::fprintf(stderr, "the server never broadcast the weight\n");
            return F;
        }
    }
    // Calls start at random moments of the server's 250 ms cycle.
    std::uniform_int_distribution<int> Pause(0, 250);
    for (int I = 0; I < Calls; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Pause(Random)));
        const Clock::time_point T0 = Clock::now();
        const int32_t Result = ReadWeight();
        const Clock::time_point T1 = Clock::now();
        if (Result == Kilograms(kWeightA)) {
            F.Ms.push_back(Ms(T1 - T0));
        } else {
            std::fprintf(stderr, "  call %d answered %d\n", I + 1, Result);
            ++F.Wrong;
        }
    }
    return F;
}

TFigures BackgroundBench(uint16_t ServerPort, TIndicator& Indicator, int Changes,
                         std::mt19937& Random) {
    TFigures F;
    if (!Register(TARVEX_BACKGROUND_LIBRARY)) {
        return F;
    }
    THostSide Host;
    if (!Host.Create()) {
        return F;
    }
    ILanguageExtender* Ext = Host.Ext.Get();
    const TVariant R = Call(Ext, u"Подключиться", {Text(u"127.0.0.1"), Int(ServerPort)});
    if (R.vt != VT_I4 || R.lVal != 1) {
        std::fprintf(stderr, "Подключиться failed\n");
        return F;
    }
    // Polls Вес every 5 ms until it shows Kg; the moment it was seen.
    const auto WaitFor = [&](int32_t Kg, int TimeoutMs) -> std::optional<Clock::time_point> {
        const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (Clock::time_point Next = Clock::now();; Next += std::chrono::milliseconds(5)) {
            std::this_thread::sleep_until(Next);
            const Clock::time_point At = Clock::now();
            if (PropInt(Ext, u"Вес") == Kg) {
                return At;
            }
            if (At > Deadline) {
                return std::nullopt;
            }
        }
    };
    double Current = kWeightA;
    if (!WaitFor(Kilograms(Current), 15000)) {
        std::fprintf(stderr, "the component never showed the weight\n");
        return F;
    }
    // About one change a second, at random moments of the server's and the readers' cycles.
    std::uniform_int_distribution<int> Pause(1000, 1250);
    for (int I = 0; I < Changes; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Pause(Random)));
        Current = Current == kWeightA ? kWeightB : kWeightA;
        const std::optional<Clock::time_point> Written = Indicator.Change(Current);
        const std::optional<Clock::time_point> Seen =
            Written ? WaitFor(Kilograms(Current), 5000) : std::nullopt;
        if (Written && Seen) {
            F.Ms.push_back(Ms(*Seen - *Written));
        } else {
            std::fprintf(stderr, "  change %d: %s\n", I + 1,
                         Written ? "Вес did not follow within 5 s" : "the indicator had no reader");
            ++F.Wrong;
            if (!Written) {
                break;
            }
        }
    }
    return F;
}

} // namespace

int main(int argc, char** argv) {
    const int Calls = argc > 1 ? std::atoi(argv[1]) : 50;
    const int Changes = argc > 2 ? std::atoi(argv[2]) : 40;
    if (Calls < 1 || Changes < 1) {
        std::fprintf(stderr, "usage: %s [calls] [changes]\n", argv[0]);
        return 2;
    }
    rtl::SetMainThread();

    char Pattern[] = "/tmp/tarvex-bench-XXXXXX";
    if (::mkdtemp(Pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string Dir = std::string(Pattern) + "/";
    ::setenv("TARVEX_COM_REGISTRY", (Dir + "com-registry.ini").c_str(), 1);

    TIndicator Indicator(kWeightA);
    if (!Indicator.Start()) {
        std::fprintf(stderr, "the indicator cannot listen\n");
        return 1;
    }

    // The server as it starts: the data module starts the devices of the settings file, then
    // the broadcast thread listens on the file's port.
    TComThreadList ComThreadList;
    std::unique_ptr<TDM> DataModule;
    std::unique_ptr<TServerTCPThread> Server;
    uint16_t ServerPort = 0;
    for (int Attempt = 0; Attempt < 20 && !Server; ++Attempt) {
        ServerPort = UnusedPort();
        WriteSettings(SettingsFilePath(Dir), ServerPort,
                      {TDeviceEntry{0, htCasTcp,
                                    "CAS_TCP_IP=127.0.0.1\r\nCAS_TCP_PORT=" +
                                        std::to_string(Indicator.Port()) + "\r\n"}});
        if (!DataModule) {
            DataModule = std::make_unique<TDM>(nullptr, Dir);
            if (!DataModule->LoadCOM(ComThreadList)) {
                std::fprintf(stderr, "the device thread did not start\n");
                return 1;
            }
        }
        Server = std::make_unique<TServerTCPThread>(nullptr, Dir);
        Server->SetLocalHost("127.0.0.1");
        if (!Server->StartTCP()) {
            Server.reset();
        }
    }
    if (!Server) {
        std::fprintf(stderr, "the server cannot listen\n");
        return 1;
    }

    TFigures Request;
    TFigures Background;
    std::atomic<bool> HostDone{false};
    std::thread HostThread([&] {
        std::mt19937 Random(20240917);
        Request = RequestBench(ServerPort, Calls, Random);
        Background = BackgroundBench(ServerPort, Indicator, Changes, Random);
        HostDone = true;
    });
    while (!HostDone) {
        rtl::CheckSynchronize(50);
    }
    HostThread.join();

    Server.reset(); // serves its last refresh while it waits
    ClearComThreadList(ComThreadList);
    Indicator.Stop();
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);

    Report("request edition, ПолучитьВес (connect, wait for a line, decode):", Request);
    if (!Request.Ms.empty()) {
        std::printf("  target p50 < 300 ms: %s; p99 < 450 ms: %s\n",
                    Percentile(Request.Ms, 0.5) < 300 ? "met" : "MISSED",
                    Percentile(Request.Ms, 0.99) < 450 ? "met" : "MISSED");
    }
    Report("background edition, indicator line -> Вес (polled every 5 ms):", Background);
    if (!Background.Ms.empty()) {
        std::printf("  target p99 < 300 ms: %s\n",
                    Percentile(Background.Ms, 0.99) < 300 ? "met" : "MISSED");
    }
    const bool Complete = static_cast<int>(Request.Ms.size()) == Calls &&
                          static_cast<int>(Background.Ms.size()) == Changes;
    return Complete ? 0 : 1;
}
