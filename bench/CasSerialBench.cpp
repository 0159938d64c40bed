// Load program: four CAS CI indicators on pseudo-terminals, each streaming 10 lines a second,
// read by four serial device threads for about ten seconds. Prints the CPU time the threads
// take as a percentage of one core (target: under 4 % for all four together).
//
// The indicators play in a child process, so this process's CPU time (getrusage) is the
// drivers' alone.
#include "drivers/DeviceThreads.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDevices = 4;

double CpuSeconds() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// The child: plays the indicators until its parent closes the pipe.
[[noreturn]] void PlayIndicators(const std::string& Folder, int ReadyFd, int StopFd) {
    std::vector<std::unique_ptr<scalesim::TScaleSim>> Sims;
    for (int I = 1; I <= kDevices; ++I) {
        scalesim::TSimOptions Options;
        Options.Transport = scalesim::TSimOptions::TTransport::Pty;
        Options.LinkPath = Folder + "/COM" + std::to_string(I);
        Options.Script = scalesim::ParseScript("stable:12.34:1s");
        Options.Rate = 10.0;
        Sims.push_back(std::make_unique<scalesim::TScaleSim>(Options));
        if (!Sims.back()->Start()) {
            _exit(1);
        }
    }
    const char Ready = 'r';
    (void)!write(ReadyFd, &Ready, 1);
    char Byte;
    (void)!read(StopFd, &Byte, 1); // returns when the parent closes its end
    for (auto& Sim : Sims) {
        Sim->Stop();
    }
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const int Seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char Dir[] = "/tmp/tarvex-bench-XXXXXX";
    if (mkdtemp(Dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string Folder = Dir;
    int Ready[2];
    int Stop[2];
    if (pipe(Ready) != 0 || pipe(Stop) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t Child = fork();
    if (Child == 0) {
        close(Ready[0]);
        close(Stop[1]);
        PlayIndicators(Folder, Ready[1], Stop[0]);
    }
    close(Ready[1]);
    close(Stop[0]);
    char Byte = 0;
    if (read(Ready[0], &Byte, 1) != 1) {
        std::fprintf(stderr, "the indicators did not start\n");
        return 1;
    }

    serial::SetPortFolder(Folder);
    BlockControl.SetCount(kDevices);
    std::vector<std::unique_ptr<TCommHardThread>> Threads;
    for (int I = 0; I < kDevices; ++I) {
        Threads.push_back(
            CreateDeviceThread(htCasCI, I, static_cast<uint8_t>(I + 1), rtl::TStringList()));
        if (!Threads.back()->StartComm()) {
            std::fprintf(stderr, "COM%d did not open\n", I + 1);
            return 1;
        }
    }
    // Let every thread settle into its stream before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto Wall0 = std::chrono::steady_clock::now();
    const double Cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    const double Cpu1 = CpuSeconds();
    const double Wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Wall0).count();

    int Connected = 0;
    for (int I = 0; I < kDevices; ++I) {
        const TWeightSlot Slot = BlockControl.Read(I);
        Connected += Slot.Connect && Slot.Massa == 12.34 ? 1 : 0;
    }
    Threads.clear();
    close(Stop[1]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    std::filesystem::remove_all(Folder);

    const double Percent = 100.0 * (Cpu1 - Cpu0) / Wall;
    std::printf("%d CAS serial threads, %d of them reading 12.34 t, over %.1f s: "
                "CPU %.3f s = %.2f %% of one core (target < 4 %%)\n",
                kDevices, Connected, Wall, Cpu1 - Cpu0, Percent);
    return Connected == kDevices ? 0 : 1;
}
