/*
 * An IPv4 TCP client and server built on non-blocking sockets. A client object owns one descriptor
 * and a state (Closed, Connecting, Connected, Broken). Connected settles a pending connect by
 * polling without waiting, and the receive and send calls never block, marking the state Broken on
 * hard errors. TTcpClient::Open resolves the host, optionally through the resolver set by
 * SetHostResolver, and starts the connect; WaitConnected then polls until it finishes. TTcpServer
 * binds and listens, and TryAccept hands each accepted descriptor to a client through Attach as
 * Connected.
 */
#include "net/Sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace net {

namespace {

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Numeric IPv4 directly; anything else through the resolver, IPv4 only. An empty text or one
// with an embedded NUL (which the C calls would silently cut) gives nothing.
std::optional<in_addr> ResolveIPv4(const std::string& host) {
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    in_addr addr{};
    // Only a full dotted quad passes inet_pton; any other text, including short numeric forms,
    // goes on to getaddrinfo.
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return std::nullopt;
    // Only the first address of the list is used; it is copied out before the list is freed.
    addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return addr;
}

// gResolverLock guards gResolver alone: ResolveRemoteHost copies the function under the lock and
// calls the copy outside it, so a slow resolver never holds the lock against SetHostResolver.
std::mutex gResolverLock;
THostResolver gResolver; // empty: the system's

// A client's remote host: as ResolveIPv4, but a name goes to the resolver set in its place when
// there is one.
std::optional<in_addr> ResolveRemoteHost(const std::string& host) {
    THostResolver resolver;
    {
        std::lock_guard<std::mutex> lock(gResolverLock);
        resolver = gResolver;
    }
    in_addr addr{};
    // Empty text, an embedded NUL and numeric IPv4 text never reach the custom resolver;
    // ResolveIPv4 rejects the first two and returns the third, so the resolver only ever sees
    // names.
    if (!resolver || host.empty() || host.find('\0') != std::string::npos ||
        inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return ResolveIPv4(host);
    // The resolver's answer must itself be a dotted-quad IPv4 address; any other text, an empty
    // one included, gives nothing, with no fallback to the system's resolver.
    const std::string numeric = resolver(host);
    if (inet_pton(AF_INET, numeric.c_str(), &addr) == 1)
        return addr;
    return std::nullopt;
}

// Listening port: decimal digits only, 1..65535. "0" would let the system pick a port.
std::optional<uint16_t> ParseListenPort(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    // The bound is checked digit by digit, so an arbitrarily long text cannot overflow: "70000"
    // fails at its last digit, while "0080" gives 80.
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value < 1)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Remote port: a 32-bit decimal integer, optionally negative, reduced to its low 16 bits the
// way a 16-bit port field takes it.
std::optional<uint16_t> ParseRemotePort(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

// The unspecified address names no host. Windows refuses to connect to it; Linux would take it
// for this machine and reach whatever listens here on that port.
bool IsUnspecified(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&a) ||
               (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr32[3] == htonl(INADDR_ANY));
    }
    return false;
}

// errno is saved across close, so a caller can close after a failed call and still report that
// call's error; setting -1 makes a second call do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        fd = -1;
    }
}

} // namespace

// ---- TCustomIpClient ------------------------------------------------------------------------

TCustomIpClient::~TCustomIpClient() {
    CloseFd(FHandle);
}

void TCustomIpClient::Attach(int fd, TState state) {
    // Any descriptor held before is closed first; a negative fd leaves the client Closed, whatever
    // state was passed.
    CloseFd(FHandle);
    FHandle = fd;
    FState = fd >= 0 ? state : TState::Closed;
}

void TCustomIpClient::Close() {
    CloseFd(FHandle);
    FState = TState::Closed;
}

bool TCustomIpClient::Connected() const {
    // A zero-timeout poll keeps this from waiting. Once the socket is writable, SO_ERROR and
    // getpeername decide between Connected and Broken; no event yet leaves it Connecting. FState
    // is assigned in this const method.
    if (FState == TState::Connecting) {
        pollfd p{FHandle, POLLOUT, 0};
        int r = ::poll(&p, 1, 0);
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            if (err == 0 && ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
                FState = TState::Connected;
            else
                FState = TState::Broken;
        } else if (r < 0 && errno != EINTR) {
            FState = TState::Broken;
        }
    }
    return FState == TState::Connected;
}

int TCustomIpClient::ReceiveBuf(void* buf, int len) {
    if (FHandle < 0) {
        errno = ENOTCONN;
        return -1;
    }
    // While the connect is still pending, this returns 0, the same as no data yet; after a close
    // or a break it returns -1 with ENOTCONN.
    if (!Connected()) {
        if (FState == TState::Connecting)
            return 0;
        errno = ENOTCONN;
        return -1;
    }
    if (buf == nullptr || len <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::recv(FHandle, buf, static_cast<size_t>(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && WouldBlock(errno))
        return 0;
    // The peer closed (0) or the connection broke.
    if (n == 0)
        errno = ENOTCONN;
    FState = TState::Broken;
    return -1;
}

int TCustomIpClient::SendBuf(const void* buf, int len) {
    if (FHandle < 0 || !Connected()) {
        // EAGAIN means the connect is still pending and a later call may succeed; ENOTCONN means
        // it never will.
        errno = FHandle < 0 || FState != TState::Connecting ? ENOTCONN : EAGAIN;
        return -1;
    }
    if (len < 0 || (buf == nullptr && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = ::send(FHandle, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return static_cast<int>(n);
    // Would-block and ENOBUFS leave the connection usable; any other error ends it.
    if (!WouldBlock(errno) && errno != ENOBUFS)
        FState = TState::Broken;
    return -1;
}

std::string TCustomIpClient::Receive(int max) {
    if (max <= 0)
        return {};
    std::string data(static_cast<size_t>(max), '\0');
    int n = ReceiveBuf(data.data(), max);
    // An error and an empty read both give an empty string; the caller checks Connected to tell
    // them apart.
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
}

bool TCustomIpClient::SendText(const std::string& text) {
    if (text.empty())
        return Connected();
    size_t sent = 0;
    while (sent < text.size()) {
        // Chunks are capped at INT_MAX because SendBuf takes an int. A would-block or an error
        // ends the loop with false, possibly after part of the text has gone out.
        int chunk = static_cast<int>(std::min<size_t>(text.size() - sent, INT_MAX));
        int n = SendBuf(text.data() + sent, chunk);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// ---- TTcpClient -----------------------------------------------------------------------------

void SetHostResolver(THostResolver resolver) {
    std::lock_guard<std::mutex> lock(gResolverLock);
    gResolver = std::move(resolver);
}

bool TTcpClient::Open() {
    // Open returns false only when the host or port does not parse or no socket can be made; a
    // connect that fails at once still returns true, with the state Broken.
    Close();
    auto addr = ResolveRemoteHost(FRemoteHost);
    auto port = ParseRemotePort(FRemotePort);
    if (!addr || !port)
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(*port);
    sa.sin_addr = *addr;
    TState state;
    // Checked on the resolved address, so that "0", "000.0.0.0" or a name mapped to 0.0.0.0
    // fail alike.
    if (IsUnspecified(reinterpret_cast<const sockaddr*>(&sa))) {
        errno = EADDRNOTAVAIL;
        state = TState::Broken;
    } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        state = TState::Connected;
    else if (errno == EINPROGRESS || errno == EINTR)
        state = TState::Connecting; // finishes in the background
    else
        state = TState::Broken; // refused at once: the attempt is over, not an error to raise
    Attach(fd, state);
    return true;
}

bool TTcpClient::WaitConnected(int ms) {
    using Clock = std::chrono::steady_clock;
    // A negative ms counts as 0, which gives a single check without waiting. duration_cast
    // truncates, so less than 1 ms left ends the wait; poll's result is ignored because Connected
    // re-reads the socket's state on the next pass.
    const auto end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (!Connected() && Connecting()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{Handle(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return Connected();
}

// ---- TTcpServer -----------------------------------------------------------------------------

TTcpServer::~TTcpServer() {
    Close();
}

void TTcpServer::Close() {
    CloseFd(FHandle);
}

bool TTcpServer::Open() {
    Close();
    auto port = ParseListenPort(FLocalPort);
    if (!port)
        return false;
    in_addr addr{};
    addr.s_addr = htonl(INADDR_ANY);
    // An empty host listens on every interface. SO_REUSEADDR lets the port be bound again while
    // old connections on it linger.
    if (!FLocalHost.empty()) {
        auto resolved = ResolveIPv4(FLocalHost);
        if (!resolved)
            return false;
        addr = *resolved;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(*port);
    sa.sin_addr = addr;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        CloseFd(fd);
        return false;
    }
    FHandle = fd;
    return true;
}

bool TTcpServer::Accept(TCustomIpClient& into) {
    return TryAccept(into) == TAcceptResult::Accepted;
}

TTcpServer::TAcceptResult TTcpServer::TryAccept(TCustomIpClient& into) {
    // A closed server reports WouldBlock, not Failed.
    if (FHandle < 0)
        return TAcceptResult::WouldBlock;
    int fd;
    do {
        // Accepted sockets are non-blocking and close-on-exec, like the ones Open creates; the
        // peer's address is not kept.
        fd = ::accept4(FHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return WouldBlock(errno) ? TAcceptResult::WouldBlock : TAcceptResult::Failed;
    into.Attach(fd, TCustomIpClient::TState::Connected);
    return TAcceptResult::Accepted;
}

bool TTcpServer::Pending() const {
    if (FHandle < 0)
        return false;
    pollfd p{FHandle, POLLIN, 0};
    // This only checks that the listener is readable; it accepts nothing.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

uint16_t TTcpServer::BoundPort() const {
    // 0 is returned both when the server is closed and when getsockname fails.
    if (FHandle < 0)
        return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

} // namespace net
