// The send phase of one broadcast cycle (accept attempt + one line to every client) with many
// connected loopback clients. Target: under 5 ms for 1000 clients.
//
// Two figures: with the clients' side reading while the server sends, and with it holding off
// during the measured phase. On loopback the kernel runs the receiving side's TCP work inside the
// sender's send call, so the first figure also carries the contention with the readers' work.
//
// Usage: bench_broadcast_send [clients=1000] [rounds=200]
#include "BroadcastTestSupport.h" // tests/server/core: the server with its steps in reach
#include "core/BlockControl.h"
#include "core/ServerTCPThread.h"
#include "core/SettingsFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBenchServer = bcast_test::TTestServer;
using bcast_test::FreePort;

bool RaiseFileLimit(rlim_t Needed) {
    rlimit Limit{};
    ::getrlimit(RLIMIT_NOFILE, &Limit);
    if (Limit.rlim_cur >= Needed) {
        return true;
    }
    Limit.rlim_cur = std::min(Needed, Limit.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur >= Needed;
}

double Percentile(std::vector<double> Values, double P) {
    std::sort(Values.begin(), Values.end());
    const size_t I = static_cast<size_t>(P * static_cast<double>(Values.size() - 1) + 0.5);
    return Values[I];
}

} // namespace

int main(int argc, char** argv) {
    const int Clients = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int Rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (Clients < 1 || Rounds < 1) {
        std::fprintf(stderr, "usage: %s [clients] [rounds]\n", argv[0]);
        return 2;
    }
    // Each client costs two descriptors here (its end and the server's); the server keeps its
    // reserve free.
    if (!RaiseFileLimit(
            static_cast<rlim_t>(2 * Clients + TServerTCPThread::DescriptorReserve + 64))) {
        std::fprintf(stderr, "cannot raise the open file limit for %d clients\n", Clients);
        return 1;
    }

    char Pattern[] = "/tmp/tarvex-bench-XXXXXX";
    const std::string Dir = std::string(::mkdtemp(Pattern)) + "/";
    std::unique_ptr<TBenchServer> Server;
    uint16_t Port = 0;
    for (int Attempt = 0; Attempt < 20 && !Server; ++Attempt) {
        Port = FreePort();
        std::ofstream(SettingsFilePath(Dir), std::ios::trunc)
            << "[Setting]\r\nTCPServerPort=" << Port << "\r\n";
        Server = std::make_unique<TBenchServer>(nullptr, Dir);
        Server->SetLocalHost("127.0.0.1");
        if (!Server->OpenServer()) {
            Server.reset();
        }
    }
    std::filesystem::remove_all(Dir);
    if (!Server) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    // The clients' side drains everything on a thread of its own, as real readers would.
    const int Poller = ::epoll_create1(0);
    std::atomic<bool> Stop{false};
    std::atomic<bool> Quiet{false}; // readers hold off while a send phase is measured
    std::atomic<uint64_t> Received{0};
    std::thread Drainer([&] {
        epoll_event Events[256];
        char Buf[65536];
        while (!Stop.load()) {
            if (Quiet.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const int N = ::epoll_wait(Poller, Events, 256, 50);
            for (int I = 0; I < N; ++I) {
                ssize_t Got;
                while ((Got = ::recv(Events[I].data.fd, Buf, sizeof Buf, MSG_DONTWAIT)) > 0) {
                    Received += static_cast<uint64_t>(Got);
                }
            }
        }
    });

    BlockControl.UpdateAggregates();
    const std::string Line = Server->GetStatusLine();
    std::vector<int> Fds;
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(Port);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int I = 0; I < Clients; ++I) {
        const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (Fd < 0 || ::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0) {
            std::perror("connect");
            return 1;
        }
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
        epoll_event Event{};
        Event.events = EPOLLIN;
        Event.data.fd = Fd;
        ::epoll_ctl(Poller, EPOLL_CTL_ADD, Fd, &Event);
        Fds.push_back(Fd);
        while (Server->ClientCount() < static_cast<size_t>(I + 1)) {
            Server->SendToClients(Line);
        }
    }

    const auto Measure = [&](bool QuietReaders) {
        std::vector<double> Ms;
        for (int R = 0; R < Rounds; ++R) {
            Quiet = QuietReaders;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto T0 = std::chrono::steady_clock::now();
            Server->SendToClients(Line);
            const auto T1 = std::chrono::steady_clock::now();
            Quiet = false;
            Ms.push_back(std::chrono::duration<double, std::milli>(T1 - T0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Ms;
    };
    const std::vector<double> Reading = Measure(false);
    const std::vector<double> Waiting = Measure(true);
    const size_t Kept = Server->ClientCount();

    Stop = true;
    Drainer.join();
    Server.reset();
    for (int Fd : Fds) {
        ::close(Fd);
    }
    ::close(Poller);

    std::printf("broadcast send phase: %d clients, line %zu bytes, %d rounds, clients kept %zu\n",
                Clients, Line.size(), Rounds, Kept);
    const auto Report = [](const char* Title, const std::vector<double>& Ms) {
        double Sum = 0;
        for (double V : Ms) {
            Sum += V;
        }
        std::printf("  %-34s ms: min %.3f  median %.3f  mean %.3f  p90 %.3f  p99 %.3f  max %.3f\n",
                    Title, Percentile(Ms, 0), Percentile(Ms, 0.5),
                    Sum / static_cast<double>(Ms.size()), Percentile(Ms, 0.9), Percentile(Ms, 0.99),
                    Percentile(Ms, 1.0));
    };
    Report("clients reading during the phase", Reading);
    Report("clients reading between phases", Waiting);
    std::printf("  target: under 5 ms\n");
    return Kept == static_cast<size_t>(Clients) ? 0 : 1;
}
