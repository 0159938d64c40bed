// Socket classes on POSIX non-blocking IPv4 TCP sockets.
//
// Nothing here ever waits on the network except TTcpClient::WaitConnected: opening starts a
// connection attempt, receives and sends take what the socket can do at once, and every send
// passes MSG_NOSIGNAL so a peer that has gone never raises SIGPIPE. Nothing raises; failures
// show as return values (errno tells why where a call returns -1). An object is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace net {

class TTcpServer;

// Looks up a host name for TTcpClient::Open: the numeric IPv4 text of the name, or empty when it
// does not resolve. Never asked for an empty host or a numeric address.
using THostResolver = std::function<std::string(const std::string& host)>;
// Replaces the system's resolver for every later TTcpClient::Open, so that tests can make names
// resolve or not without any lookup leaving the machine; an empty function restores the
// system's. Safe to call from any thread.
void SetHostResolver(THostResolver resolver);

// One connected (or connecting) TCP socket; TTcpServer::Accept fills an unconnected one.
class TCustomIpClient {
public:
    TCustomIpClient() = default;
    virtual ~TCustomIpClient();
    TCustomIpClient(const TCustomIpClient&) = delete;
    TCustomIpClient& operator=(const TCustomIpClient&) = delete;

    // True once a connection is established (a pending connect is checked here without
    // waiting); false again after the peer closed or a receive or send failed for good.
    bool Connected() const;
    // One receive of at most len bytes, never waiting: the count (> 0); 0 when nothing is there
    // yet (or the connect is still pending); -1 when the peer closed, on an error, or without
    // a connection.
    int ReceiveBuf(void* buf, int len);
    // One send call: the number of bytes taken, or -1 on any failure, including a send the
    // socket cannot take at once (errno EAGAIN) and a connection not (yet) established.
    int SendBuf(const void* buf, int len);
    // Up to max received bytes; empty when nothing is there or on failure.
    std::string Receive(int max = 256);
    // True only when the socket took the whole text without waiting; a text taken in part
    // is never reported as sent.
    bool SendText(const std::string& text);
    // Closes the socket; harmless when there is none.
    virtual void Close();
    // The socket descriptor, -1 when closed.
    int Handle() const { return FHandle; }

protected:
    enum class TState { Closed, Connecting, Connected, Broken };
    // Takes ownership of an open socket (closing any previous one).
    void Attach(int fd, TState state);
    // A connect was started and its outcome is not known yet.
    bool Connecting() const { return FState == TState::Connecting; }

private:
    friend class TTcpServer;
    int FHandle = -1;
    mutable TState FState = TState::Closed;
};

// Client socket: set RemoteHost and RemotePort, then Open starts a non-blocking connect.
class TTcpClient : public TCustomIpClient {
public:
    const std::string& RemoteHost() const { return FRemoteHost; }
    void RemoteHost(const std::string& host) { FRemoteHost = host; }
    void SetRemoteHost(const std::string& host) { FRemoteHost = host; }
    const std::string& RemotePort() const { return FRemotePort; }
    // Decimal text; a value outside 0..65535 reaches the port of its low 16 bits.
    void RemotePort(const std::string& port) { FRemotePort = port; }
    void SetRemotePort(const std::string& port) { FRemotePort = port; }

    // Closes any previous connection and starts a new attempt; never raises and never waits
    // for the peer (a host name may take a lookup). False only when the host is empty or does
    // not resolve to an IPv4 address, the port text is not a decimal integer, or no socket
    // could be made; a refused or unreachable peer shows later as Connected() staying false.
    // The unspecified address (0.0.0.0, however the host text or a lookup gives it) is refused
    // at once, as Windows refuses it: true, never connected, errno EADDRNOTAVAIL.
    bool Open();
    // Waits up to ms milliseconds for the pending connect to finish; true when connected.
    bool WaitConnected(int ms);

private:
    std::string FRemoteHost;
    std::string FRemotePort;
};

// Listening socket: non-blocking, SO_REUSEADDR, the system's largest queue of pending
// connections (SOMAXCONN), so many clients connecting at once wait there rather than retry.
class TTcpServer {
public:
    // What an accept did.
    enum class TAcceptResult {
        Accepted,   // a pending connection was taken
        WouldBlock, // none is pending (or nothing listens)
        Failed      // one was pending but could not be taken (errno tells why), for example
                    // because the process has no descriptor left
    };

    TTcpServer() = default;
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Empty: all local interfaces.
    const std::string& LocalHost() const { return FLocalHost; }
    void LocalHost(const std::string& host) { FLocalHost = host; }
    void SetLocalHost(const std::string& host) { FLocalHost = host; }
    const std::string& LocalPort() const { return FLocalPort; }
    void LocalPort(const std::string& port) { FLocalPort = port; }
    void SetLocalPort(const std::string& port) { FLocalPort = port; }

    // Closes any previous socket, then binds and listens. False on any failure, never raises:
    // a port text that is not decimal digits giving 1..65535 ("0" and "00" included, so no
    // port is ever chosen at random), a host that does not resolve, a port already in use.
    bool Open();
    bool Listening() const { return FHandle >= 0; }
    // Without waiting: true when a pending connection was taken into `into` (its previous
    // socket closed first) as a connected non-blocking socket; false when none is pending,
    // the accept failed or nothing listens. `into` is untouched on false.
    bool Accept(TCustomIpClient& into);
    // Accept that tells an empty queue from a failure.
    TAcceptResult TryAccept(TCustomIpClient& into);
    // True when a connection waits in the queue; takes nothing.
    bool Pending() const;
    // The port the socket is bound to; 0 when not listening.
    uint16_t BoundPort() const;
    void Close();
    int Handle() const { return FHandle; }

private:
    std::string FLocalHost;
    std::string FLocalPort;
    int FHandle = -1;
};

} // namespace net
