// An X display of the test's own (":N"): a stand-in X server that takes connections and answers
// as the test says: nothing at all, the connection setup alone, or everything by passing it
// through to a real server (a private Xvfb), breaking connections where the test says. It
// listens on the abstract socket that X clients try first, or on TCP on the loopback (IPv4 and
// IPv6, port 6000 + N) with its local name taken but not listening, so that ":N" falls back to
// TCP as libxcb does.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace test_files {

class TXProxy {
public:
    enum class TMode {
        Silent,             // takes the setup and answers nothing
        SetupOnly,          // accepts the setup itself, then answers no request
        CutInSetup,         // passes one setup (a probe's) and breaks the next, in turn
        CutAtSecondRequest, // while a connection is being set up
        CutAtKeymapQuery,
        PassThrough,
    };
    enum class TListen { Local, Tcp };

    // ServerName: the real server that connections are passed to (":N"); none for a stand-in
    // that only holds or answers the setup.
    explicit TXProxy(const std::string& ServerName = "")
        : FServerSocket(ServerName.empty() ? "" : "/tmp/.X11-unix/X" + ServerName.substr(1)) {}
    ~TXProxy() {
        FStop = true;
        if (FThread.joinable()) {
            FThread.join();
        }
        for (TLink& Link : FLinks) {
            Close(Link);
        }
        for (const int Fd : FListeners) {
            ::close(Fd);
        }
    }
    TXProxy(const TXProxy&) = delete;
    TXProxy& operator=(const TXProxy&) = delete;

    bool Start(TListen Listen = TListen::Local, TMode Mode = TMode::PassThrough) {
        FMode = Mode;
        const int First = 2000 + ::getpid() % 20000;
        for (int Number = First; FName.empty() && Number < First + 100; ++Number) {
            if (Bind(Number, Listen)) {
                FName = ":" + std::to_string(Number);
            } else {
                for (const int Fd : FListeners) {
                    ::close(Fd);
                }
                FListeners.clear();
            }
        }
        if (FName.empty()) {
            return false;
        }
        FThread = std::thread([this] { Run(); });
        return true;
    }

    const std::string& Name() const { return FName; }
    void SetMode(TMode Mode) {
        FSetupsInMode = 0;
        FMode = Mode;
    }
    // Connections broken so far; connection setups and requests received so far.
    int Cuts() const { return FCuts; }
    int Setups() const { return FSetups; }
    int Requests() const { return FRequests; }

private:
    struct TLink {
        int Client = -1;
        int Server = -1; // once the setup has been passed through
        bool SetUp = false;
        bool Held = false; // answered by the stand-in, or not at all
        bool Little = true;
        int Requests = 0;
        std::string FromClient; // not yet taken apart
    };

    // The display's local name (listening when Listen is Local) and, for Tcp, its ports.
    bool Bind(int Number, TListen Listen) {
        const std::string Path = "/tmp/.X11-unix/X" + std::to_string(Number);
        if (::access(Path.c_str(), F_OK) == 0) {
            return false;
        }
        sockaddr_un Local{};
        Local.sun_family = AF_UNIX;
        Path.copy(Local.sun_path + 1, Path.size());
        if (!Add(AF_UNIX, reinterpret_cast<const sockaddr*>(&Local),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Path.size()),
                 Listen == TListen::Local)) {
            return false;
        }
        if (Listen == TListen::Local) {
            return true;
        }
        sockaddr_in Ip4{};
        Ip4.sin_family = AF_INET;
        Ip4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Ip4.sin_port = htons(static_cast<uint16_t>(6000 + Number));
        sockaddr_in6 Ip6{};
        Ip6.sin6_family = AF_INET6;
        Ip6.sin6_addr = in6addr_loopback;
        Ip6.sin6_port = Ip4.sin_port;
        return Add(AF_INET, reinterpret_cast<const sockaddr*>(&Ip4), sizeof Ip4, true) &&
               Add(AF_INET6, reinterpret_cast<const sockaddr*>(&Ip6), sizeof Ip6, true);
    }

    bool Add(int Family, const sockaddr* Address, socklen_t Size, bool Listen) {
        const int Fd = ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0) {
            return false;
        }
        FListeners.push_back(Fd);
        const int On = 1;
        if (Family == AF_INET6) {
            ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof On);
        }
        return ::bind(Fd, Address, Size) == 0 && (!Listen || ::listen(Fd, 8) == 0);
    }

    static uint32_t Read16(const std::string& Bytes, std::size_t At, bool Little) {
        const auto B = [&](std::size_t I) { return static_cast<uint8_t>(Bytes[At + I]); };
        return Little ? B(0) | B(1) << 8 : B(0) << 8 | B(1);
    }
    static std::size_t Padded(uint32_t Length) { return (Length + 3) / 4 * 4; }

    // A successful setup with no vendor, no formats and no screens, in the client's byte order.
    static std::string SetupReply(bool Little) {
        std::string Reply;
        const auto Put = [&](uint32_t Value, int Bytes) {
            for (int I = 0; I < Bytes; ++I) {
                const int Shift = 8 * (Little ? I : Bytes - 1 - I);
                Reply += static_cast<char>(Value >> Shift & 0xFF);
            }
        };
        Put(1, 1);          // success
        Put(0, 1);          //
        Put(11, 2);         // protocol 11.0
        Put(0, 2);          //
        Put(8, 2);          // 32 bytes follow
        Put(0, 4);          // release
        Put(0x00200000, 4); // resource id base
        Put(0x001FFFFF, 4); // resource id mask
        Put(0, 4);          // motion buffer
        Put(0, 2);          // vendor length
        Put(0xFFFF, 2);     // longest request
        Put(0, 1);          // screens
        Put(0, 1);          // pixmap formats
        Put(0, 2);          // image and bitmap orders
        Put(32, 1);         // scanline unit
        Put(32, 1);         // scanline pad
        Put(8, 1);          // key codes 8..255
        Put(255, 1);
        Put(0, 4);
        return Reply;
    }

    static bool SendAll(int Fd, const char* Data, std::size_t Size) {
        while (Size > 0) {
            const ssize_t N = ::send(Fd, Data, Size, MSG_NOSIGNAL);
            if (N <= 0) {
                return false;
            }
            Data += N;
            Size -= static_cast<std::size_t>(N);
        }
        return true;
    }

    void Close(TLink& Link) {
        for (int* Fd : {&Link.Client, &Link.Server}) {
            if (*Fd >= 0) {
                ::close(*Fd);
                *Fd = -1;
            }
        }
    }

    void Cut(TLink& Link) {
        Close(Link);
        ++FCuts;
    }

    // The setup, answered as the mode says. False when the link is to go.
    bool SetUp(TLink& Link, std::size_t Size) {
        ++FSetups;
        const TMode Mode = FMode;
        Link.SetUp = true;
        if (Mode == TMode::CutInSetup && ++FSetupsInMode % 2 == 0) {
            Cut(Link);
            return false;
        }
        if (Mode == TMode::Silent || Mode == TMode::SetupOnly) {
            Link.Held = true;
            const std::string Reply = SetupReply(Link.Little);
            return Mode == TMode::Silent || SendAll(Link.Client, Reply.data(), Reply.size());
        }
        Link.Server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        FServerSocket.copy(Address.sun_path, sizeof Address.sun_path - 1);
        return !FServerSocket.empty() &&
               ::connect(Link.Server, reinterpret_cast<const sockaddr*>(&Address),
                         sizeof Address) == 0 &&
               SendAll(Link.Server, Link.FromClient.data(), Size);
    }

    // What the client sent, taken apart: the setup first, then one request after another.
    // False when the link is to go.
    bool FromClient(TLink& Link) {
        std::string& In = Link.FromClient;
        if (!Link.SetUp) {
            if (In.size() < 12) {
                return true;
            }
            Link.Little = In[0] == 'l';
            const std::size_t Size =
                12 + Padded(Read16(In, 6, Link.Little)) + Padded(Read16(In, 8, Link.Little));
            if (In.size() < Size) {
                return true;
            }
            if (!SetUp(Link, Size)) {
                return false;
            }
            In.erase(0, Size);
        }
        while (In.size() >= 4) {
            std::size_t Size = Read16(In, 2, Link.Little) * 4u;
            if (Size == 0) { // BIG-REQUESTS: the length follows in 32 bits
                if (In.size() < 8) {
                    return true;
                }
                const uint32_t Low = Read16(In, Link.Little ? 4 : 6, Link.Little);
                const uint32_t High = Read16(In, Link.Little ? 6 : 4, Link.Little);
                Size = (High << 16 | Low) * 4u;
            }
            if (In.size() < Size) {
                return true;
            }
            ++FRequests;
            ++Link.Requests;
            const TMode Mode = FMode;
            if (!Link.Held &&
                ((Mode == TMode::CutAtSecondRequest && Link.Requests == 2) ||
                 (Mode == TMode::CutAtKeymapQuery && static_cast<uint8_t>(In[0]) == 44))) {
                Cut(Link);
                return false;
            }
            if (!Link.Held && !SendAll(Link.Server, In.data(), Size)) {
                return false;
            }
            In.erase(0, Size);
        }
        return true;
    }

    void Run() {
        while (!FStop) {
            std::vector<pollfd> Fds;
            for (const int Fd : FListeners) {
                Fds.push_back({Fd, POLLIN, 0});
            }
            for (const TLink& Link : FLinks) {
                Fds.push_back({Link.Client, POLLIN, 0});
                Fds.push_back({Link.Server, POLLIN, 0}); // -1 is left out by poll
            }
            if (::poll(Fds.data(), Fds.size(), 100) <= 0) {
                continue;
            }
            std::size_t I = 0;
            for (; I < FListeners.size(); ++I) {
                if ((Fds[I].revents & POLLIN) != 0) {
                    const int Client = ::accept4(Fds[I].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (Client >= 0) {
                        FLinks.push_back(TLink{Client});
                    }
                }
            }
            for (auto It = FLinks.begin(); It != FLinks.end() && I < Fds.size(); I += 2) {
                TLink& Link = *It;
                bool Keep = true;
                char Buffer[65536];
                if (Fds[I].revents != 0) {
                    const ssize_t N = ::recv(Link.Client, Buffer, sizeof Buffer, 0);
                    Keep = N > 0;
                    if (Keep) {
                        Link.FromClient.append(Buffer, static_cast<std::size_t>(N));
                        Keep = FromClient(Link);
                    }
                }
                if (Keep && Link.Server >= 0 && Fds[I + 1].revents != 0) {
                    const ssize_t N = ::recv(Link.Server, Buffer, sizeof Buffer, 0);
                    Keep = N > 0 && SendAll(Link.Client, Buffer, static_cast<std::size_t>(N));
                }
                if (Keep) {
                    ++It;
                } else {
                    Close(Link);
                    It = FLinks.erase(It);
                }
            }
        }
    }

    std::string FServerSocket;
    std::string FName;
    std::vector<int> FListeners;
    std::list<TLink> FLinks;
    std::atomic<TMode> FMode{TMode::PassThrough};
    std::atomic<int> FSetupsInMode{0};
    std::atomic<int> FCuts{0};
    std::atomic<int> FSetups{0};
    std::atomic<int> FRequests{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace test_files
