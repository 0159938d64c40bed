/*
 * Runs two loopback test servers, each on its own thread, over a listener from ListenLoopback on a
 * port the system chooses. TLineServer accepts clients and, every period, sends either the raw
 * payload or a freshly encrypted status line. It shares one mutex between its thread and its
 * public setters. TConverterServer polls its listener and open connections and reads each
 * connection until it closes or fails. It then appends that connection's bytes to a mutex-guarded
 * list. Helpers build encrypted lines, shift dates, wait for conditions and find a free port.
 */
#include "LineServer.h"

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds port 0 so the system picks a free one, and getsockname reads the chosen port back into
// Port. The listener is made non-blocking, so accept on it fails at once instead of waiting when
// no client is pending.
int ListenLoopback(uint16_t& Port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Port = ntohs(a.sin_port);
    return fd;
}

} // namespace

std::string EncryptLine(const std::string& StatusText, const rtl::TDate& Date) {
    TCryptLib crypt;
    SetLineKeys(crypt, Date);
    return "{" + crypt.EncryptStr(StatusText) + "}";
}

// Goes through sys_days, so a shift crosses month and year ends: the first day of a month shifted
// by -1 gives the last day of the month before.
rtl::TDate ShiftDate(const rtl::TDate& Date, int Days) {
    using namespace std::chrono;
    year_month_day ymd{year{Date.Year}, month{static_cast<unsigned>(Date.Month)},
                       day{static_cast<unsigned>(Date.Day)}};
    year_month_day r{sys_days{ymd} + days{Days}};
    return {static_cast<int>(r.year()), static_cast<int>(static_cast<unsigned>(r.month())),
            static_cast<int>(static_cast<unsigned>(r.day()))};
}

// Cond is tested before the deadline, so it is evaluated at least once even with a zero timeout,
// and a condition that turns true just before expiry still counts.
bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        if (Cond())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

uint16_t UnusedPort() {
    uint16_t port = 0;
    int fd = ListenLoopback(port);
    ::close(fd);
    return port;
}

// Port and listener are set before the thread starts, since Run uses FListen straight away.
TLineServer::TLineServer(int PeriodMs) : FPeriodMs(PeriodMs) {
    FListen = ListenLoopback(FPort);
    FThread = std::thread([this] { Run(); });
}

TLineServer::~TLineServer() {
    {
        // FStop is set under the lock so the predicate of Run's wait_for cannot miss it. The join
        // comes before the sockets are closed because the thread still uses them.
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
    for (int fd : FClients)
        ::close(fd);
    ::close(FListen);
}

void TLineServer::SetPayload(const std::string& Bytes) {
    std::lock_guard<std::mutex> g(FLock);
    FPayload = Bytes;
    FStatus.clear();
}

void TLineServer::SetStatus(const std::string& StatusText) {
    std::lock_guard<std::mutex> g(FLock);
    // Payload and status exclude each other: Run sends the status whenever it is not empty, so
    // clearing the other field keeps the last setter in effect.
    FPayload.clear();
    FStatus = StatusText;
}

void TLineServer::SendNow(const std::string& Bytes) {
    std::lock_guard<std::mutex> g(FLock);
    // Accepting first lets a client that connected since Run's last loop receive these bytes too.
    AcceptPending();
    SendToAll(Bytes);
}

int TLineServer::ClientCount() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FClients.size());
}

void TLineServer::DropClients() {
    std::lock_guard<std::mutex> g(FLock);
    for (int fd : FClients)
        ::close(fd);
    FClients.clear();
}

void TLineServer::AcceptPending() {
    for (;;) {
        // Loops until accept fails, which on the non-blocking listener happens once no connection
        // is pending; callers hold FLock.
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        FClients.push_back(fd);
        ++FAccepted;
    }
}

void TLineServer::SendToAll(const std::string& Bytes) {
    if (Bytes.empty())
        return;
    // i advances only after a successful send, because erasing a failed client shifts the next one
    // into slot i. MSG_NOSIGNAL turns a send to a closed peer into an error return rather than a
    // signal.
    for (size_t i = 0; i < FClients.size();) {
        ssize_t n = ::send(FClients[i], Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            ::close(FClients[i]);
            FClients.erase(FClients.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void TLineServer::Run() {
    // The lock is held throughout except while wait_for sleeps, so the setters and SendNow run
    // only between loops.
    std::unique_lock<std::mutex> lock(FLock);
    auto next = std::chrono::steady_clock::now();
    while (!FStop) {
        // Accept promptly, send on the period.
        AcceptPending();
        if (std::chrono::steady_clock::now() >= next) {
            // EncryptLine takes today's date on each call, so every line sent carries the date of
            // the moment it is sent.
            SendToAll(FStatus.empty() ? FPayload : EncryptLine(FStatus));
            // next moves by the period from its own last value, not from now, so after a late
            // round the loop sends on every 5 ms wake until it has caught up.
            next += std::chrono::milliseconds(FPeriodMs);
        }
        FWake.wait_for(lock, std::chrono::milliseconds(5), [&] { return FStop; });
    }
}

TConverterServer::TConverterServer(bool ResetOnAccept) : FReset(ResetOnAccept) {
    FListen = ListenLoopback(FPort);
    FThread = std::thread([this] { Run(); });
}

TConverterServer::~TConverterServer() {
    // FStop is atomic and no condition variable is used; Run notices it within its 10 ms poll
    // timeout.
    FStop = true;
    FThread.join();
    ::close(FListen);
}

std::vector<std::string> TConverterServer::Received() {
    std::lock_guard<std::mutex> g(FLock);
    return FReceived;
}

void TConverterServer::Run() {
    struct Conn {
        int fd;
        std::string data;
    };
    std::vector<Conn> conns;
    while (!FStop) {
        std::vector<pollfd> fds{{FListen, POLLIN, 0}};
        for (auto& c : conns)
            fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 10);
        // poll only bounds the sleep to 10 ms. Accept is tried every round and fails at once on
        // the non-blocking listener when nobody is waiting.
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ++FAccepted;
            if (FReset) {
                // Linger on with a zero timeout makes close send a reset instead of an orderly
                // shutdown.
                linger l{1, 0}; // close with a reset
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
            } else {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                conns.push_back({fd, {}});
            }
        }
        for (size_t i = 0; i < conns.size();) {
            char buf[256];
            ssize_t n = ::recv(conns[i].fd, buf, sizeof buf, 0);
            if (n > 0) {
                conns[i].data.append(buf, static_cast<size_t>(n));
                // Reads the same connection again without advancing, until it has no more data for
                // now.
                continue;
            }
            // End of stream or a real error finishes the connection: its bytes go to FReceived,
            // and erase brings the next connection into slot i.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(conns[i].fd);
                std::lock_guard<std::mutex> g(FLock);
                FReceived.push_back(conns[i].data);
                conns.erase(conns.begin() + static_cast<long>(i));
                continue;
            }
            ++i;
        }
    }
    // Connections still open at stop are closed without their bytes being recorded.
    for (auto& c : conns)
        ::close(c.fd);
}
