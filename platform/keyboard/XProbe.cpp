#include "keyboard/XProbe.h"

#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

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

// How an attempt to connect to one address ended: connected, refused or absent (Error), or late
// where libxcb's own connect would wait: no handshake before End, or a local server whose queue
// of connections is full.
struct TAttempt {
    TSocket Socket;
    int Error = 0;
    bool Late = false;
};

TAttempt Connect(const sockaddr* Address, socklen_t Size, TClock::time_point End) {
    TSocket Socket(::socket(Address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (Socket.Fd() < 0) {
        return {TSocket(-1), errno};
    }
    if (::connect(Socket.Fd(), Address, Size) == 0) {
        return {std::move(Socket)};
    }
    int Error = errno;
    if (Error == EAGAIN) {
        return {TSocket(-1), Error, true};
    }
    if (Error != EINPROGRESS) {
        return {TSocket(-1), Error};
    }
    if (!WaitFor(Socket.Fd(), POLLOUT, End)) {
        return {TSocket(-1), 0, true};
    }
    socklen_t Length = sizeof Error;
    if (::getsockopt(Socket.Fd(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) {
        Error = errno;
    }
    if (Error != 0) {
        return {TSocket(-1), Error};
    }
    return {std::move(Socket)};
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

// The entry that libxcb sends to a peer: a local socket or the loopback address (an IPv4 one
// mapped into IPv6 too) is this machine by its name, any other peer is its address.
TAuth AuthFor(const sockaddr* Peer, const std::string& Display) {
    unsigned short Family = FamilyLocal;
    std::string Address;
    if (Peer->sa_family == AF_INET6) {
        const in6_addr& Ip6 = reinterpret_cast<const sockaddr_in6*>(Peer)->sin6_addr;
        const char* Bytes = reinterpret_cast<const char*>(Ip6.s6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&Ip6)) {
            Address.assign(Bytes + 12, 4);
        } else if (!IN6_IS_ADDR_LOOPBACK(&Ip6)) {
            Family = kFamilyInternet6;
            Address.assign(Bytes, 16);
        }
    } else if (Peer->sa_family == AF_INET) {
        Address.assign(
            reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(Peer)->sin_addr),
            4);
    }
    if (Address.size() == 4 && Address != std::string("\x7f\0\0\x01", 4)) {
        Family = kFamilyInternet;
    }
    if (Family == FamilyLocal) {
        char Host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(Host, sizeof Host - 1) != 0) {
            return nullptr;
        }
        Address = Host;
    }
    return FindAuth(Family, Address, Display);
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
    // A transfer ends early only when the connection breaks.
    const auto Failed = [End] {
        return TXProbe{TClock::now() >= End ? TAnswer::NoAnswer : TAnswer::Unreachable};
    };
    std::string Request = SetupRequest(Auth.get());
    unsigned char Header[8];
    if (!Transfer(Socket, true, Request.data(), Request.size(), End) ||
        !Transfer(Socket, false, reinterpret_cast<char*>(Header), sizeof Header, End)) {
        return Failed();
    }
    if (Header[0] == kSuccess) {
        return {TAnswer::Accepted};
    }
    if (Header[0] != kFailed && Header[0] != kAuthenticate) {
        return {};
    }
    const std::size_t Size = Header[0] == kFailed ? Header[1] : (Header[6] | Header[7] << 8) * 4u;
    std::string Reason(std::min(Size, MaxReason), '\0');
    if (!Transfer(Socket, false, Reason.data(), Reason.size(), End)) {
        return Failed();
    }
    return {TAnswer::Refused, OneLine(Reason)};
}

// The local socket as libxcb opens it: its abstract name first, the file when that is absent;
// nothing when neither takes the connection.
std::optional<TXProbe> AskLocal(const std::string& Display, TClock::time_point End) {
    const std::string Path = "/tmp/.X11-unix/X" + Display;
    for (const bool Abstract : {true, false}) {
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        Path.copy(Address.sun_path + Abstract, Path.size());
        const auto* Peer = reinterpret_cast<const sockaddr*>(&Address);
        const TAttempt Attempt = Connect(
            Peer, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Abstract + Path.size()),
            End);
        if (Attempt.Socket.Fd() >= 0) {
            return Ask(Attempt.Socket, Peer, Display, End);
        }
        if (Attempt.Late) {
            return TXProbe{TAnswer::NoAnswer};
        }
        if (Abstract && Attempt.Error != ENOENT && Attempt.Error != ECONNREFUSED) {
            return TXProbe{TAnswer::Unreachable};
        }
    }
    return std::nullopt;
}

// TCP as libxcb opens it: under no protocol or one that names TCP, an IPv6 address in brackets
// taken as such, the addresses of the host in turn until one takes the connection.
TXProbe AskTcp(std::string Host, const std::optional<std::string>& Protocol, int Number,
               const std::string& Display, TClock::time_point End) {
    if (Protocol && *Protocol != "tcp" && *Protocol != "inet" && *Protocol != "inet6") {
        return {TAnswer::Unreachable};
    }
    addrinfo Hints{};
    Hints.ai_flags = AI_NUMERICSERV;
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    if (Host.size() > 1 && Host.front() == '[' && Host.back() == ']') {
        Host = Host.substr(1, Host.size() - 2);
        Hints.ai_flags |= AI_NUMERICHOST;
        Hints.ai_family = AF_INET6;
    }
    // The port as libxcb reckons it, in 16 bits.
    const std::string Port = std::to_string(static_cast<unsigned short>(6000 + Number));
    addrinfo* Found = nullptr;
    if (::getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &Found) != 0) {
        return {TAnswer::Unreachable};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> Owned(Found, ::freeaddrinfo);
    for (const addrinfo* Address = Found; Address != nullptr; Address = Address->ai_next) {
        const TAttempt Attempt = Connect(Address->ai_addr, Address->ai_addrlen, End);
        if (Attempt.Socket.Fd() >= 0) {
            return Ask(Attempt.Socket, Address->ai_addr, Display, End);
        }
        if (Attempt.Late) {
            return {TAnswer::NoAnswer};
        }
    }
    return {TAnswer::Unreachable};
}

} // namespace

bool WaitFor(int Fd, short Events, std::chrono::steady_clock::time_point End) {
    for (;;) {
        // Rounded up, so that a wait ends only once End has come.
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(End - TClock::now()).count();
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

TXProbe ProbeXDisplay(const std::string& Name, std::chrono::milliseconds Limit) {
    const TClock::time_point End = TClock::now() + Limit;
    char* Parsed = nullptr;
    int Number = 0;
    if (xcb_parse_display(Name.c_str(), &Parsed, &Number, nullptr) == 0) {
        return {TAnswer::Unreachable};
    }
    const std::string Host = Parsed;
    std::free(Parsed);
    const std::size_t Slash = Name.rfind('/');
    const std::optional<std::string> Protocol =
        Slash == std::string::npos ? std::nullopt : std::optional(Name.substr(0, Slash));
    const std::string Display = std::to_string(Number);
    // A host names TCP, unless it or the protocol is "unix" (no protocol is not "unix").
    if (Protocol != "unix" && !Host.empty() && Host != "unix") {
        return AskTcp(Host, Protocol, Number, Display, End);
    }
    if (Protocol && *Protocol != "unix") {
        return {TAnswer::Unreachable};
    }
    if (std::optional<TXProbe> Local = AskLocal(Display, End)) {
        return *Local;
    }
    // A bare ":N" goes on to TCP on this machine when no local socket takes it.
    if (!Protocol && Host.empty()) {
        return AskTcp("localhost", Protocol, Number, Display, End);
    }
    return {TAnswer::Unreachable};
}

} // namespace keyboard
