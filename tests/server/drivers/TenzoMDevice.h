// A simulated Tenzo-M TB indicator for the driver tests: it answers every request byte 0x10 at
// once with the next scripted answer (or, when asked, every n-th one late), on a thread of its
// own.
// - Pty: a pseudo-terminal whose slave is linked as COMn. The slave is held by nobody but the
//   port under test, so the device sees the port being closed and opened (the master reads a
//   hang-up while no one holds the slave).
// - Tcp: a loopback listener standing in for the converter, one connection at a time.
#pragma once

#include "core/BlockControl.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Slots in test messages.
inline void PrintTo(const TWeightSlot& Slot, std::ostream* Out) {
    *Out << "{Massa " << Slot.Massa << ", Connect " << Slot.Connect << ", ErrMsg " << Slot.ErrMsg
         << ", Motion " << Slot.Motion << "}";
}

class TTenzoMDevice {
public:
    TTenzoMDevice() : FThread([this] { Run(); }) {}
    ~TTenzoMDevice() {
        FStop = true;
        FThread.join();
        CloseFd(FMaster);
        CloseFd(FClient);
        CloseFd(FListener);
    }
    TTenzoMDevice(const TTenzoMDevice&) = delete;
    TTenzoMDevice& operator=(const TTenzoMDevice&) = delete;

    // A new pseudo-terminal linked at LinkPath (replacing the link in one step); a previous one
    // is hung up first.
    bool OpenPty(const std::string& LinkPath) {
        termios Raw{};
        cfmakeraw(&Raw);
        int Master = -1;
        int Slave = -1;
        char Name[256] = {};
        if (openpty(&Master, &Slave, Name, &Raw, nullptr) != 0) {
            return false;
        }
        close(Slave);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        const std::string Temp = LinkPath + ".new";
        std::error_code Ec;
        std::filesystem::remove(Temp, Ec);
        std::filesystem::create_symlink(Name, Temp, Ec);
        if (Ec || std::rename(Temp.c_str(), LinkPath.c_str()) != 0) {
            close(Master);
            return false;
        }
        std::lock_guard<std::mutex> Guard(FLock);
        CloseFd(FMaster);
        FMaster = Master;
        FSlavePath = Name;
        FPeerOpen = false;
        return true;
    }

    // A loopback listener on a free port.
    bool Listen() {
        const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (Fd < 0) {
            return false;
        }
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Len = sizeof Addr;
        if (bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 || listen(Fd, 5) != 0 ||
            getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0) {
            close(Fd);
            return false;
        }
        std::lock_guard<std::mutex> Guard(FLock);
        FListener = Fd;
        FPort = ntohs(Addr.sin_port);
        return true;
    }
    uint16_t Port() const { return FPort; }

    // Stops listening (nothing is accepted any more); a connection attempt that is still queued
    // then shows in HasPendingConnection.
    void StopAccepting() {
        std::lock_guard<std::mutex> Guard(FLock);
        FAccepting = false;
    }
    bool HasPendingConnection() {
        std::lock_guard<std::mutex> Guard(FLock);
        pollfd P{FListener, POLLIN, 0};
        return FListener >= 0 && poll(&P, 1, 0) > 0;
    }

    // The device goes away: the pseudo-terminal's master closes (the slave vanishes once the port
    // lets it go, the link dangles), or the converter drops its connection.
    void HangUp() {
        std::lock_guard<std::mutex> Guard(FLock);
        CloseFd(FMaster);
        if (FClient >= 0) {
            CloseFd(FClient);
            ++FCloses;
        }
        FPeerOpen = false;
    }

    // The next requests take the answers of Queue in turn, every later one Standing; an empty
    // answer is silence.
    void Answer(std::vector<std::string> Queue, std::string Standing) {
        std::lock_guard<std::mutex> Guard(FLock);
        FQueue.assign(Queue.begin(), Queue.end());
        FStanding = std::move(Standing);
    }

    // From now on every Every-th answer goes out Late after its request, as an answer held up
    // on the way; 0 answers every request at once. Answers still held up are dropped.
    void DelayEvery(int Every, std::chrono::milliseconds Late) {
        std::lock_guard<std::mutex> Guard(FLock);
        FDelayEvery = Every;
        FLate = Late;
        FAnswers = 0;
        FHeld.clear();
    }

    int Requests() const { return FRequests.load(); }
    // The port was opened (a connection accepted) / closed (the connection ended) this often.
    int Opens() const { return FOpens.load(); }
    int Closes() const { return FCloses.load(); }
    // Every byte the port under test sent.
    std::string Received() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FReceived;
    }
    std::string SlavePath() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FSlavePath;
    }

private:
    static void CloseFd(int& Fd) {
        if (Fd >= 0) {
            close(Fd);
        }
        Fd = -1;
    }

    void Run() {
        while (!FStop) {
            {
                std::lock_guard<std::mutex> Guard(FLock);
                Step();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // One look at the transport, under the lock.
    void Step() {
        if (FListener >= 0 && FAccepting) {
            const int Fd = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (Fd >= 0) {
                // The newest connection replaces the current one, as a converter does.
                if (FClient >= 0) {
                    CloseFd(FClient);
                    ++FCloses;
                }
                FClient = Fd;
                ++FOpens;
            }
        }
        if (FClient >= 0) {
            char Buffer[256];
            const ssize_t Count = recv(FClient, Buffer, sizeof Buffer, 0);
            if (Count > 0) {
                Take(FClient, std::string(Buffer, static_cast<std::size_t>(Count)));
            } else if (Count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                CloseFd(FClient);
                ++FCloses;
            }
        }
        if (FMaster >= 0) {
            pollfd P{FMaster, POLLIN, 0};
            poll(&P, 1, 0);
            if ((P.revents & POLLIN) != 0) {
                char Buffer[256];
                const ssize_t Count = read(FMaster, Buffer, sizeof Buffer);
                if (Count > 0) {
                    Take(FMaster, std::string(Buffer, static_cast<std::size_t>(Count)));
                }
            }
            const bool PeerOpen = (P.revents & (POLLHUP | POLLERR)) == 0;
            if (PeerOpen != FPeerOpen) {
                ++(PeerOpen ? FOpens : FCloses);
                FPeerOpen = PeerOpen;
            }
        }
        const auto Now = std::chrono::steady_clock::now();
        while (!FHeld.empty() && FHeld.front().Due <= Now) {
            // An answer for a connection or terminal that has gone since is lost.
            if (FHeld.front().Fd == FClient || FHeld.front().Fd == FMaster) {
                Send(FHeld.front().Fd, FHeld.front().Reply);
            }
            FHeld.pop_front();
        }
    }

    void Take(int Fd, const std::string& Bytes) {
        FReceived += Bytes;
        for (const char Byte : Bytes) {
            if (Byte != '\x10') {
                continue;
            }
            ++FRequests;
            std::string Reply = FStanding;
            if (!FQueue.empty()) {
                Reply = FQueue.front();
                FQueue.pop_front();
            }
            if (Reply.empty()) {
                continue;
            }
            if (FDelayEvery > 0 && ++FAnswers % FDelayEvery == 0) {
                FHeld.push_back({std::chrono::steady_clock::now() + FLate, Fd, Reply});
            } else {
                Send(Fd, Reply);
            }
        }
    }

    void Send(int Fd, const std::string& Reply) {
        if (Fd == FClient) {
            send(Fd, Reply.data(), Reply.size(), MSG_NOSIGNAL);
        } else if (write(Fd, Reply.data(), Reply.size()) < 0) {
            // The port went away between request and answer: the answer is lost.
        }
    }

    struct THeldAnswer {
        std::chrono::steady_clock::time_point Due;
        int Fd;
        std::string Reply;
    };

    std::mutex FLock;
    int FMaster = -1;
    int FListener = -1;
    int FClient = -1;
    bool FAccepting = true;
    bool FPeerOpen = false;
    uint16_t FPort = 0;
    std::string FSlavePath;
    std::deque<std::string> FQueue;
    std::string FStanding;
    int FDelayEvery = 0;
    std::chrono::milliseconds FLate{0};
    int FAnswers = 0;
    std::deque<THeldAnswer> FHeld;
    std::string FReceived;
    std::atomic<int> FRequests{0};
    std::atomic<int> FOpens{0};
    std::atomic<int> FCloses{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
