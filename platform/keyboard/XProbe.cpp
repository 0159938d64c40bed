#include "XProbe.h"

#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace keyboard {
namespace {

using TClock = std::chrono::steady_clock;
using TAnswer = TXProbe::TAnswer;

// Host families of the X protocol, as the authority file stores them.
constexpr unsigned short kFamilyInternet = 0;
constexpr unsigned short kFamilyInternet6 = 6;

// A socket descriptor, closed with the object.
class TSocket {
public:
    explicit TSocket(int Fd) : FFd(Fd) {}
    TSocket(TSocket&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    ~TSocket() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TSocket& operator=(TSocket&&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// Waits until Fd is ready for Events or has failed; false when End came first.
bool WaitFor(int Fd, short Events, TClock::time_point End) {
    for (;;) {
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(End - TClock::now()).count();
        if (Left <= 0) {
            return false;
        }
        pollfd Poll{Fd, Events, 0};
        const int Count = ::poll(&Poll, 1, static_cast<int>(Left));
        if (Count > 0) {
            return true;
        }
        if (Count < 0 && errno != EINTR) {
            return false;
        }
    }
}

// A socket connected to Address before End, or none (a negative descriptor).
TSocket Connect(const sockaddr* Address, socklen_t Size, TClock::time_point End) {
    TSocket Socket(::socket(Address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (Socket.Fd() < 0 || ::connect(Socket.Fd(), Address, Size) == 0) {
        return Socket;
    }
    int Error = errno;
    socklen_t Length = sizeof Error;
    if (Error != EINPROGRESS || !WaitFor(Socket.Fd(), POLLOUT, End) ||
        ::getsockopt(Socket.Fd(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0 || Error != 0) {
        return TSocket(-1);
    }
    return Socket;
}

struct TAuthFree {
    void operator()(Xauth* Auth) const { XauDisposeAuth(Auth); }
};
using TAuth = std::unique_ptr<Xauth, TAuthFree>;

// The entry of the authority file for this address and display, among the names libxcb sends.
TAuth FindAuth(unsigned short Family, const std::string& Address, const std::string& Display) {
    static const char* const Names[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
    static const int Lengths[] = {19, 18};
    return TAuth(XauGetBestAuthByAddr(Family, static_cast<unsigned short>(Address.size()),
                                      Address.data(), static_cast<unsigned short>(Display.size()),
                                      Display.data(), 2, const_cast<char**>(Names), Lengths));
}

// The entry that libxcb sends to a peer: a local socket or the loopback address is this machine
// by its name, any other peer is its address.
TAuth AuthFor(const sockaddr* Peer, const std::string& Display) {
    if (Peer->sa_family == AF_INET) {
        const in_addr& Address = reinterpret_cast<const sockaddr_in*>(Peer)->sin_addr;
        if (Address.s_addr != htonl(INADDR_LOOPBACK)) {
            return FindAuth(kFamilyInternet,
                            std::string(reinterpret_cast<const char*>(&Address), 4), Display);
        }
    } else if (Peer->sa_family == AF_INET6) {
        const in6_addr& Address = reinterpret_cast<const sockaddr_in6*>(Peer)->sin6_addr;
        if (!IN6_IS_ADDR_LOOPBACK(&Address)) {
            return FindAuth(kFamilyInternet6,
                            std::string(reinterpret_cast<const char*>(&Address), 16), Display);
        }
    }
    char Host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(Host, sizeof Host - 1) != 0) {
        return nullptr;
    }
    return FindAuth(FamilyLocal, Host, Display);
}

// Sends or receives Size bytes in full before End.
bool Transfer(const TSocket& Socket, bool Send, char* Bytes, std::size_t Size,
              TClock::time_point End) {
    for (std::size_t Done = 0; Done < Size;) {
        const ssize_t Count = Send ? ::send(Socket.Fd(), Bytes + Done, Size - Done, MSG_NOSIGNAL)
                                   : ::recv(Socket.Fd(), Bytes + Done, Size - Done, 0);
        if (Count > 0) {
            Done += static_cast<std::size_t>(Count);
        } else if (Count == 0 || (errno != EAGAIN && errno != EINTR) ||
                   !WaitFor(Socket.Fd(), Send ? POLLOUT : POLLIN, End)) {
            return false;
        }
    }
    return true;
}

// The connection setup in our byte order (least significant first), protocol 11.0.
std::string SetupRequest(const Xauth* Auth) {
    const std::string Name = Auth ? std::string(Auth->name, Auth->name_length) : "";
    const std::string Data = Auth ? std::string(Auth->data, Auth->data_length) : "";
    const auto Padded = [](std::string Text) {
        Text.resize((Text.size() + 3) / 4 * 4, '\0');
        return Text;
    };
    std::string Request = {'l', 0, 11, 0, 0, 0};
    for (const std::size_t Length : {Name.size(), Data.size()}) {
        Request += static_cast<char>(Length & 0xFF);
        Request += static_cast<char>(Length >> 8);
    }
    Request += std::string(2, '\0');
    return Request + Padded(Name) + Padded(Data);
}

// The server's reason on one line of printable text.
std::string OneLine(std::string Reason) {
    for (char& C : Reason) {
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) {
            C = ' ';
        }
    }
    Reason.erase(Reason.find_last_not_of(' ') + 1);
    return Reason;
}

// The server's answer to a connection setup on Socket, connected to Peer.
TXProbe Ask(const TSocket& Socket, const sockaddr* Peer, const std::string& Display,
            TClock::time_point End) {
    constexpr uint8_t kFailed = 0, kSuccess = 1, kAuthenticate = 2;
    // Enough of any reason for one line.
    constexpr std::size_t MaxReason = 256;
    const TAuth Auth = AuthFor(Peer, Display);
    if (Auth && std::string(Auth->name, Auth->name_length) != "MIT-MAGIC-COOKIE-1") {
        return {};
    }
    std::string Request = SetupRequest(Auth.get());
    unsigned char Header[8];
    if (!Transfer(Socket, true, Request.data(), Request.size(), End) ||
        !Transfer(Socket, false, reinterpret_cast<char*>(Header), sizeof Header, End)) {
        return {};
    }
    if (Header[0] == kSuccess) {
        return {TAnswer::Accepted, ""};
    }
    if (Header[0] != kFailed && Header[0] != kAuthenticate) {
        return {};
    }
    const std::size_t Size = Header[0] == kFailed ? Header[1] : (Header[6] | Header[7] << 8) * 4u;
    std::string Reason(std::min(Size, MaxReason), '\0');
    if (!Transfer(Socket, false, Reason.data(), Reason.size(), End)) {
        return {};
    }
    return {TAnswer::Refused, OneLine(Reason)};
}

} // namespace

TXProbe ProbeXDisplay(const std::string& Name, std::chrono::milliseconds Limit) {
    const TClock::time_point End = TClock::now() + Limit;
    // A protocol or a path before the host is left to libxcb.
    char* Parsed = nullptr;
    int Number = 0;
    if (Name.find('/') != std::string::npos ||
        xcb_parse_display(Name.c_str(), &Parsed, &Number, nullptr) == 0) {
        return {};
    }
    const std::string Host = Parsed;
    std::free(Parsed);
    const std::string Display = std::to_string(Number);
    // The first address that takes a connection, as libxcb tries them.
    const auto AskFirst = [&](const auto& Addresses) -> TXProbe {
        for (const auto& [Address, Size] : Addresses) {
            const TSocket Socket = Connect(Address, Size, End);
            if (Socket.Fd() >= 0) {
                return Ask(Socket, Address, Display, End);
            }
        }
        return {};
    };
    if (Host.empty() || Host == "unix") {
        // The local socket: its abstract name first, then the file.
        const std::string Path = "/tmp/.X11-unix/X" + Display;
        sockaddr_un Local[2]{};
        std::vector<std::pair<const sockaddr*, socklen_t>> Addresses;
        for (const int Abstract : {1, 0}) {
            sockaddr_un& Address = Local[1 - Abstract];
            Address.sun_family = AF_UNIX;
            Path.copy(Address.sun_path + Abstract, Path.size());
            Addresses.emplace_back(reinterpret_cast<const sockaddr*>(&Address),
                                   offsetof(sockaddr_un, sun_path) + Abstract + Path.size());
        }
        return AskFirst(Addresses);
    }
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* Found = nullptr;
    if (::getaddrinfo(Host.c_str(), std::to_string(6000 + Number).c_str(), &Hints, &Found) != 0) {
        return {};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> Owned(Found, ::freeaddrinfo);
    std::vector<std::pair<const sockaddr*, socklen_t>> Addresses;
    for (const addrinfo* Address = Found; Address != nullptr; Address = Address->ai_next) {
        Addresses.emplace_back(Address->ai_addr, Address->ai_addrlen);
    }
    return AskFirst(Addresses);
}

} // namespace keyboard
