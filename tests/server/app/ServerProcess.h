// Helpers of the tests that run TarvexSrv and the tools as programs: a program folder of its
// own, free ports, the settings file of a CAS CI indicator behind a converter, child processes
// with their output, and a client that decodes the broadcast lines.
#pragma once

#include "ChildProcess.h"
#include "LineClient.h"
#include "TestFiles.h"

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"
#include "net/Sockets.h"
#include "rtl/SysUtils.h"
#include "scalesim/ScaleSim.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace srv_test {

using test_files::ReadFile;
using test_files::WriteFile;

struct TTempDir : test_files::TTempDir {
    TTempDir() : test_files::TTempDir("tarvex-app") {}
};

namespace fs = std::filesystem;

// A port on which nothing listens, below the range the system hands out to outgoing
// connections, so no client of a test running beside this one takes it meanwhile.
inline uint16_t FreeServerPort() {
    static std::mt19937 Random(std::random_device{}());
    std::uniform_int_distribution<int> Pick(20000, 32000);
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
        const uint16_t Port = static_cast<uint16_t>(Pick(Random));
        const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_ANY);
        Addr.sin_port = htons(Port);
        const bool Free = ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0;
        ::close(Fd);
        if (Free)
            return Port;
    }
    throw std::runtime_error("no free port");
}

// TarvexSrv.conf for a server on ServerPort with a CAS CI indicator behind a converter on the
// loopback at IndicatorPort, or with the given device sections.
inline std::string CasTcpSettings(uint16_t ServerPort, uint16_t IndicatorPort) {
    return "[Setting]\r\nTCPServerPort=" + std::to_string(ServerPort) +
           "\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=7\r\n"
           "Config=CAS_TCP_IP=127.0.0.1;CAS_TCP_PORT=" +
           std::to_string(IndicatorPort) + ";CAS_TCP_MOTION=1;\r\n";
}

// A simulated CAS CI indicator behind a converter on the loopback, playing Script.
inline scalesim::TSimOptions CasConverterOptions(const std::string& Script) {
    scalesim::TSimOptions Options;
    Options.Transport = scalesim::TSimOptions::TTransport::Tcp;
    Options.Script = scalesim::ParseScript(Script);
    return Options;
}

// The program Source copied into Dir as TarvexSrv, where it finds its settings; its path.
inline std::string CopyProgram(const std::string& Source, const TTempDir& Dir) {
    const std::string Program = Dir.Path() + "TarvexSrv";
    std::filesystem::copy_file(Source, Program);
    return Program;
}

// Polls Done every few milliseconds until it holds or the generous deadline passes.
inline bool WaitFor(const std::function<bool()>& Done,
                    std::chrono::milliseconds Deadline = std::chrono::seconds(30)) {
    const auto Until = std::chrono::steady_clock::now() + Deadline;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child process with its standard output and error collected in a file.
class TChild {
public:
    TChild() = default;
    ~TChild() { test_files::TChildGuard End(FPid); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The limit of open files the program starts with (before Start); otherwise this one's.
    void SetFileLimit(rlim_t Soft, rlim_t Hard) { FFileLimit = rlimit{Soft, Hard}; }

    // Runs Args[0] in Folder (empty: the current one); output goes to OutputFile.
    bool Start(const std::vector<std::string>& Args, const std::string& Folder,
               const std::string& OutputFile) {
        FOutput = OutputFile;
        FPid = ::fork();
        if (FPid < 0)
            return false;
        if (FPid == 0) {
            const int Out = ::open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int In = ::open("/dev/null", O_RDONLY);
            ::dup2(In, 0);
            ::dup2(Out, 1);
            ::dup2(Out, 2);
            if (!Folder.empty() && ::chdir(Folder.c_str()) != 0)
                ::_exit(126);
            if (FFileLimit && ::setrlimit(RLIMIT_NOFILE, &*FFileLimit) != 0)
                ::_exit(125);
            test_files::ExecProgram(Args);
        }
        return true;
    }
    pid_t Pid() const { return FPid; }
    std::string Output() const { return ReadFile(FOutput); }
    bool Signal(int Sig) const { return FPid > 0 && ::kill(FPid, Sig) == 0; }
    // Waits up to Deadline for the end; the exit code, or -1 (still running, or ended by a
    // signal; ExitSignal then tells which).
    int Wait(std::chrono::milliseconds Deadline) {
        if (FPid <= 0)
            return FExitCode;
        const bool Ended = WaitFor(
            [this] {
                int Status = 0;
                if (::waitpid(FPid, &Status, WNOHANG) != FPid)
                    return false;
                FExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
                FExitSignal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
                FPid = -1;
                return true;
            },
            Deadline);
        return Ended ? FExitCode : -1;
    }
    bool Running() const { return FPid > 0; }
    int ExitSignal() const { return FExitSignal; }

private:
    pid_t FPid = -1;
    int FExitCode = -1;
    int FExitSignal = 0;
    std::string FOutput;
    std::optional<rlimit> FFileLimit;
};

// Runs a program to its end and gives its exit code and output.
inline int RunProgram(const std::vector<std::string>& Args, const std::string& OutputFile,
                      std::string& Output,
                      std::chrono::milliseconds Deadline = std::chrono::seconds(60)) {
    TChild Child;
    if (!Child.Start(Args, {}, OutputFile))
        return -1;
    const int Code = Child.Wait(Deadline);
    Output = Child.Output();
    return Code;
}

// A loopback client that collects broadcast lines and decodes them under the keys of today (or
// of yesterday, for a line sent just before midnight).
class TLineClient : public test_files::TLineClient {
public:
    using test_files::TLineClient::TLineClient;
    // The status text of the newest line; empty when there is none.
    std::string LastStatus() const {
        if (Lines.empty())
            return {};
        return Decode(Lines.back());
    }
    static std::string Decode(const std::string& Line) {
        const std::time_t Now = std::time(nullptr);
        for (const std::time_t When : {Now, Now - 24 * 3600}) {
            std::tm Local{};
            ::localtime_r(&When, &Local);
            try {
                const std::string Status = test_files::DecodeLine(
                    Line, {Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday});
                if (Status.size() >= 7 && (Status[0] == 'C' || Status[0] == 'X') &&
                    (Status[1] == 'M' || Status[1] == 'X') &&
                    (Status[2] == 'E' || Status[2] == 'X'))
                    return Status;
            } catch (...) {
            }
        }
        return {};
    }
};

} // namespace srv_test
