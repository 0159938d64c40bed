// Load program: settings files with 10 000, 100 000 and 275 000 device sections (the last about
// 1.1 million lines). For each, the time the server's readers take (the device start, the
// settings dialog, the broadcast port) and the dialog's writer, and the resident memory before
// the reads, at their peak and after them.
//
// Each size runs in a child process of its own, so the figures of one do not carry into the next.
// Usage: bench_settings_load [sections...]
#include "core/SettingsFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long StatusKb(const char* Field) {
    std::ifstream In("/proc/self/status");
    std::string Line;
    const std::string Prefix = std::string(Field) + ":";
    while (std::getline(In, Line))
        if (Line.rfind(Prefix, 0) == 0)
            return std::strtol(Line.c_str() + Prefix.size(), nullptr, 10);
    return -1;
}

// Lets VmHWM start again from the present resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
        .count();
}

size_t WriteFileOf(const std::string& Path, int Sections) {
    std::string Text =
        "[Setting]\r\nTCPServerPort=8810\r\nComCount=" + std::to_string(Sections) + "\r\n";
    size_t Lines = 3;
    for (int I = 0; I < Sections; ++I) {
        Text += "[" + std::to_string(I) + "]\r\nComPort=" + std::to_string(I % 256 + 1) +
                "\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n";
        Lines += 4;
    }
    std::ofstream(Path, std::ios::binary) << Text;
    return Lines;
}

void Measure(const std::string& Folder, int Sections) {
    const std::string Path = SettingsFilePath(Folder);
    const size_t Lines = WriteFileOf(Path, Sections);
    const long RssBefore = StatusKb("VmRSS");
    ResetPeak();

    auto Start = std::chrono::steady_clock::now();
    size_t Started = ReadStartEntries(Path).size();
    const double StartMs = MsSince(Start);
    const long RssAfterStart = StatusKb("VmRSS");
    Start = std::chrono::steady_clock::now();
    TSettings Settings = ReadSettings(Path);
    const double DialogMs = MsSince(Start);
    Start = std::chrono::steady_clock::now();
    const std::string Port = ReadTCPPortText(Path);
    const double PortMs = MsSince(Start);
    const long RssPeak = StatusKb("VmHWM");
    const size_t Devices = Settings.Devices.size();

    Start = std::chrono::steady_clock::now();
    WriteSettings(Path, 8810, Settings.Devices);
    const double WriteMs = MsSince(Start);
    Settings = {};
    const long RssAfter = StatusKb("VmRSS");

    std::printf(
        "%7d sections %8zu lines | device start %8.1f ms  dialog %8.1f ms  port %7.1f ms"
        "  write %8.1f ms | RSS before %6ld KB  peak %7ld KB  after the device start %6ld KB"
        "  after all %6ld KB%s\n",
        Sections, Lines, StartMs, DialogMs, PortMs, WriteMs, RssBefore, RssPeak, RssAfterStart,
        RssAfter,
        Started == static_cast<size_t>(Sections) && Devices == Started && Port == "8810"
            ? ""
            : "  (WRONG RESULT)");
}

} // namespace

int main(int Argc, char** Argv) {
    std::vector<int> Sizes{10000, 100000, 275000};
    if (Argc > 1) {
        Sizes.clear();
        for (int I = 1; I < Argc; ++I)
            Sizes.push_back(std::atoi(Argv[I]));
    }
    char Template[] = "/tmp/tarvex-settings-bench-XXXXXX";
    if (!::mkdtemp(Template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string Folder = Template;
    int Result = 0;
    for (int Sections : Sizes) {
        std::fflush(stdout);
        const pid_t Child = ::fork();
        if (Child == 0) {
            Measure(Folder, Sections);
            std::fflush(stdout);
            ::_exit(0);
        }
        int Status = 0;
        if (Child < 0 || ::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) ||
            WEXITSTATUS(Status) != 0)
            Result = 1;
    }
    std::remove(SettingsFilePath(Folder).c_str());
    ::rmdir(Folder.c_str());
    return Result;
}
