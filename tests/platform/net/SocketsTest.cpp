/*
 * Drives the TCP server and client wrappers over the loopback interface. The NetTest fixture opens
 * a listening server on a free port in SetUp; each test then sets RemoteHost and RemotePort on a
 * client, calls Open, and polls server.Accept into a TCustomIpClient. The tests then check sends,
 * receives, closes and failure codes. WaitFor polls with a deadline because Open, Accept and the
 * receives answer at once rather than wait, so every outcome is checked by polling.
 */
#include "net/Sockets.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Checks pred, then sleeps a millisecond between checks; it returns true as soon as pred holds and
// false once limit has passed. With the 10s default and a pred that never holds, that is at most
// about 10000 checks.
template <class Pred> bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A raw socket bound to 127.0.0.1 on a port the system picks; listening when asked.
struct RawSocket {
    // Stays -1 when socket() fails; the destructor closes only a real descriptor.
    int fd = -1;
    uint16_t port = 0;
    // The steps run in order socket, bind, listen when asked, then getsockname.
    explicit RawSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // sin_port is left 0, so bind takes a port the system picks, and getsockname writes it
        // back into sa.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        // Short-circuit evaluation stops at the first failing call, so errno names that step. The
        // failure is recorded, but construction still finishes.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
            (listening && ::listen(fd, 1) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            ADD_FAILURE() << "raw socket: " << std::strerror(errno);
        // If bind or getsockname failed, sa still holds its zeroed port, so port reads 0.
        port = ntohs(sa.sin_port);
    }
    ~RawSocket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A port that nothing listens on right now.
uint16_t UnusedPort() {
    // The temporary socket closes at the end of this statement, so the port is free when returned
    // but may be taken again before the caller binds it.
    return RawSocket(false).port;
}

// Another test may take the port between the probe and the bind; try again then.
void OpenServer(net::TTcpServer& server) {
    server.LocalHost("127.0.0.1");
    // Up to 50 fresh ports are tried; the host set above is kept across attempts.
    for (int attempt = 0; attempt < 50; ++attempt) {
        server.LocalPort(std::to_string(UnusedPort()));
        if (server.Open())
            return;
    }
    // FAIL only returns from this function; SetUp's ASSERT_TRUE on Listening is what stops the
    // test.
    FAIL() << "no free loopback port";
}

// Connects `client` to `server` and accepts the connection into `accepted`.
void Connect(net::TTcpServer& server, net::TTcpClient& client, net::TCustomIpClient& accepted,
             const std::string& host = "127.0.0.1") {
    client.RemoteHost(host);
    client.RemotePort(std::to_string(server.BoundPort()));
    // Open returning true means an attempt was started, not that it completed; see
    // ClosedPortNeverConnectsAndNeverRaises.
    ASSERT_TRUE(client.Open());
    // The connection may not be queued yet when Open returns, so Accept is polled until it takes
    // one.
    ASSERT_TRUE(WaitFor([&] { return server.Accept(accepted); }));
    ASSERT_TRUE(client.WaitConnected(10000));
    ASSERT_TRUE(accepted.Connected());
}

// Receives until `count` bytes have come or the peer closed.
std::string ReceiveAtLeast(net::TCustomIpClient& from, size_t count) {
    std::string got;
    WaitFor([&] {
        char buf[4096];
        // A return of 0 means nothing has arrived yet; a negative return means the peer closed or
        // the read failed, and either ends the wait.
        int n = from.ReceiveBuf(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        // Stops once count bytes are in; more may be appended if a read brings them. After a peer
        // closes with nothing sent, this returns "" on the first negative read.
        return got.size() >= count || n < 0;
    });
    return got;
}

void ShrinkBuffers(int fd) {
    // Requests 4096-byte kernel buffers so little data fills them; the system may adjust the size,
    // and the return values are not checked.
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A send without MSG_NOSIGNAL to a closed peer must kill this process, not pass quietly.
        std::signal(SIGPIPE, SIG_DFL);
        OpenServer(server);
        ASSERT_TRUE(server.Listening());
    }
    // gtest builds a new fixture for each test, so these three objects start unopened in every
    // test.
    net::TTcpServer server;
    net::TTcpClient client;
    net::TCustomIpClient accepted;
};

TEST_F(NetTest, ConnectAcceptAndExchangeBothWays) {
    // Both hosts reuse the same client and accepted objects, which is why both are closed at the
    // end of each pass.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Connect(server, client, accepted, host);

        int flags = ::fcntl(accepted.Handle(), F_GETFL);
        EXPECT_NE(flags & O_NONBLOCK, 0) << "accepted socket must not block";

        // Nothing sent yet: a receive answers at once with nothing.
        char buf[256];
        // 0 here means no data yet, distinct from the -1 the later tests expect after the peer
        // closed.
        EXPECT_EQ(accepted.ReceiveBuf(buf, sizeof buf), 0);
        EXPECT_EQ(client.Receive(), "");

        EXPECT_TRUE(client.SendText("hello server"));
        EXPECT_EQ(ReceiveAtLeast(accepted, 12), "hello server");

        const std::string line(1000, 'x');
        // SendBuf returns the byte count taken; 1000 bytes fit in the default buffers in one call.
        EXPECT_EQ(accepted.SendBuf(line.data(), static_cast<int>(line.size())), 1000);
        ASSERT_TRUE(WaitFor([&] {
            // The 1000 bytes would take at least four Receive calls; the loop stops at the first
            // non-empty part.
            std::string part = client.Receive(); // at most 256 bytes per call
            EXPECT_LE(part.size(), 256u);
            return !part.empty();
        }));
        client.Close();
        accepted.Close();
    }
}

TEST_F(NetTest, AcceptWithoutPendingConnectionReturnsFalseAtOnce) {
    EXPECT_FALSE(server.Accept(accepted));
    // A failed Accept leaves the target without a descriptor.
    EXPECT_EQ(accepted.Handle(), -1);

    // An unopened server reports port 0, refuses Accept, and tolerates Close.
    net::TTcpServer idle; // never opened
    EXPECT_FALSE(idle.Listening());
    EXPECT_EQ(idle.BoundPort(), 0);
    EXPECT_FALSE(idle.Accept(accepted));
    idle.Close();
}

TEST_F(NetTest, AcceptTakesOnePendingConnectionPerCall) {
    net::TTcpClient first, second;
    // Both connects complete before anything is accepted, so both wait in the listen queue at
    // once.
    for (auto* c : {&first, &second}) {
        c->RemoteHost("127.0.0.1");
        c->RemotePort(std::to_string(server.BoundPort()));
        ASSERT_TRUE(c->Open());
        ASSERT_TRUE(c->WaitConnected(10000));
    }
    net::TCustomIpClient a, b, c;
    ASSERT_TRUE(WaitFor([&] { return server.Accept(a); }));
    ASSERT_TRUE(WaitFor([&] { return server.Accept(b); }));
    // The queue held exactly two, so a third Accept finds it empty.
    EXPECT_FALSE(server.Accept(c));
    EXPECT_NE(a.Handle(), b.Handle());
}

TEST_F(NetTest, ManyClientsConnectAtOnceAndWaitInTheQueueUntilAccepted) {
    // Far more than a short queue holds; beyond it the system would drop their handshakes and
    // they would retry only after seconds.
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<net::TTcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<net::TTcpClient>());
        clients.back()->RemoteHost("127.0.0.1");
        clients.back()->RemotePort(std::to_string(server.BoundPort()));
        ASSERT_TRUE(clients.back()->Open());
    }
    // Five seconds is enough to tell: a dropped handshake would not complete within it.
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->Connected(); });
        },
        5s))
        << "not every client completed its connect while nothing accepted";

    EXPECT_TRUE(server.Pending());
    int taken = 0;
    std::vector<std::unique_ptr<net::TCustomIpClient>> accepted;
    // A new target is allocated on each pass; the one that ends the loop stays unused.
    for (;;) {
        accepted.push_back(std::make_unique<net::TCustomIpClient>());
        const auto result = server.TryAccept(*accepted.back());
        if (result != net::TTcpServer::TAcceptResult::Accepted) {
            EXPECT_EQ(result, net::TTcpServer::TAcceptResult::WouldBlock);
            break;
        }
        ++taken;
    }
    // All 64 must come out one per call, followed by WouldBlock rather than Failed.
    EXPECT_EQ(taken, kClients);
    EXPECT_FALSE(server.Pending());
}

TEST_F(NetTest, TryAcceptTellsAnEmptyQueueFromAFailure) {
    EXPECT_FALSE(server.Pending());
    EXPECT_EQ(server.TryAccept(accepted), net::TTcpServer::TAcceptResult::WouldBlock);
    net::TTcpServer idle;
    // An unopened server reports an empty queue, not a failure.
    EXPECT_EQ(idle.TryAccept(accepted), net::TTcpServer::TAcceptResult::WouldBlock);
    EXPECT_FALSE(idle.Pending());

    // A connection waits, but the process has no descriptor left to take it into.
    EXPECT_EQ(test_files::RunInChild([&]() -> std::string {
                  net::TTcpClient client;
                  client.RemoteHost("127.0.0.1");
                  client.RemotePort(std::to_string(server.BoundPort()));
                  if (!client.Open() || !client.WaitConnected(10000))
                      return "no connection";
                  if (!server.Pending())
                      return "nothing pending";
                  // Lowers the soft descriptor limit to one above the highest descriptor now open.
                  // For example, if 9 is the highest, the limit becomes 10, allowing only 0 to 9.
                  if (!test_files::SetSoftFileLimit(
                          static_cast<rlim_t>(test_files::HighestOpenDescriptor() + 1)))
                      return "cannot lower the limit";
                  // Fills every free slot below the limit until open fails, so the next accept has
                  // nowhere to put a descriptor.
                  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
                  }
                  net::TCustomIpClient into;
                  const auto result = server.TryAccept(into);
                  // Must report Failed with errno EMFILE; WouldBlock would wrongly say the queue
                  // is empty.
                  if (result != net::TTcpServer::TAcceptResult::Failed || errno != EMFILE)
                      return "result " + std::to_string(static_cast<int>(result)) + ", errno " +
                             std::to_string(errno);
                  // The failed accept must leave the target unset and the connection still queued.
                  if (into.Handle() != -1 || !server.Pending())
                      return "the failed accept took the connection";
                  return "";
              }),
              "");
}

TEST(TTcpServer, RefusesPortTextThatIsNotAPort) {
    // Rejected texts cover empty, zero, out of range, a sign, surrounding spaces, non-digits and
    // overflow.
    for (const char* port :
         {"", "0", "00", "abc", "70000", "65536", "-1", "+80", " 80", "80 ", "8o", "99999999999"}) {
        SCOPED_TRACE(std::string("port '") + port + "'");
        net::TTcpServer server;
        server.LocalHost("127.0.0.1");
        server.LocalPort(port);
        EXPECT_FALSE(server.Open());
        EXPECT_FALSE(server.Listening());
        EXPECT_EQ(server.BoundPort(), 0);
    }
}

TEST(TTcpServer, RefusesPortInUse) {
    RawSocket other(true);
    net::TTcpServer server;
    server.LocalHost("127.0.0.1");
    server.LocalPort(std::to_string(other.port));
    EXPECT_FALSE(server.Open());
    EXPECT_FALSE(server.Listening());

    net::TTcpServer first, second;
    OpenServer(first);
    second.LocalHost("127.0.0.1");
    // LocalPort() reads back the text first was opened with, so second asks for the very port
    // first holds.
    second.LocalPort(first.LocalPort());
    EXPECT_FALSE(second.Open());
    EXPECT_TRUE(first.Listening()) << "the holder keeps its port";
}

TEST_F(NetTest, ReopensOnSamePortRightAfterServingAClient) {
    // The server side closing first leaves the port in TIME_WAIT; SO_REUSEADDR lets a restarted
    // server listen again at once.
    Connect(server, client, accepted);
    accepted.Close();
    // An empty result confirms the client saw the server side close before it closed itself.
    ASSERT_EQ(ReceiveAtLeast(client, 1), "");
    client.Close();
    const uint16_t port = server.BoundPort();
    server.Close();
    EXPECT_FALSE(server.Listening());
    EXPECT_TRUE(server.Open());
    // The restarted server must get the same port back at once.
    EXPECT_EQ(server.BoundPort(), port);
}

TEST_F(NetTest, SendToPeerThatClosedFailsWithoutSignal) {
    Connect(server, client, accepted);
    client.Close();
    const char ch = 'x';
    // The first sends may still be taken; once the peer's reset is in, send fails.
    EXPECT_TRUE(WaitFor([&] { return accepted.SendBuf(&ch, 1) == -1; }));
    // After the failed send, Connected reports false, and SendText fails too.
    EXPECT_FALSE(accepted.Connected());
    EXPECT_FALSE(accepted.SendText("more"));
}

TEST_F(NetTest, ReceiveDeliversDataThenReportsClosedPeer) {
    Connect(server, client, accepted);
    ASSERT_TRUE(accepted.SendText("last words"));
    accepted.Close();
    // Data sent before the close still arrives, and only then does ReceiveBuf report -1.
    EXPECT_EQ(ReceiveAtLeast(client, 10), "last words");
    char buf[16];
    EXPECT_TRUE(WaitFor([&] { return client.ReceiveBuf(buf, sizeof buf) == -1; }));
    EXPECT_FALSE(client.Connected());
}

TEST_F(NetTest, NeverReadingPeerMakesSendFailInsteadOfBlocking) {
    Connect(server, client, accepted);
    ShrinkBuffers(accepted.Handle());
    ShrinkBuffers(client.Handle());
    const std::string chunk(64 * 1024, 'w');
    int result = 0;
    int err = 0;
    // Stops at the first negative result or after 100000 sends. errno is saved right after each
    // call so a later call cannot overwrite it.
    for (int i = 0; i < 100000 && result >= 0; ++i) {
        result = accepted.SendBuf(chunk.data(), static_cast<int>(chunk.size()));
        err = errno;
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << std::strerror(err);
    // A send that would block must fail with EAGAIN while the connection stays usable.
    EXPECT_TRUE(accepted.Connected()) << "a full buffer is not a broken connection";
}

TEST_F(NetTest, SendTextReportsOnlyWholeTexts) {
    Connect(server, client, accepted);
    EXPECT_TRUE(client.SendText("{0A1B}"));
    EXPECT_EQ(ReceiveAtLeast(accepted, 6), "{0A1B}");

    // Far more than the buffers hold: taken in part at best, and then it must say false.
    ShrinkBuffers(client.Handle());
    ShrinkBuffers(accepted.Handle());
    std::string text(1024 * 1024, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    // The client is never read while sending, so with small buffers only part of the megabyte can
    // be taken, and SendText must return false.
    EXPECT_FALSE(client.SendText(text));
    // Closing lets ReceiveAtLeast end on the closed peer after draining what arrived.
    client.Close();
    // What did arrive is the text's beginning, unbroken.
    std::string got = ReceiveAtLeast(accepted, text.size());
    EXPECT_LT(got.size(), text.size());
    EXPECT_EQ(got, text.substr(0, got.size()));
}

TEST(TTcpClient, ClosedPortNeverConnectsAndNeverRaises) {
    std::signal(SIGPIPE, SIG_DFL);
    net::TTcpClient client;
    client.RemoteHost("127.0.0.1");
    client.RemotePort(std::to_string(UnusedPort()));
    bool opened = false;
    EXPECT_NO_THROW(opened = client.Open());
    // Open reports that an attempt was started even though the port refuses it; the refusal shows
    // only in WaitConnected and the calls after it.
    EXPECT_TRUE(opened) << "a refused attempt is still an attempt";
    EXPECT_FALSE(client.WaitConnected(5000));
    EXPECT_FALSE(client.Connected());
    char buf[256];
    EXPECT_EQ(client.ReceiveBuf(buf, sizeof buf), -1);
    EXPECT_EQ(client.SendBuf("x", 1), -1);
    EXPECT_FALSE(client.SendText("&T1O05\r\n"));
    // A second Close must also be harmless and leave Handle at -1.
    client.Close();
    client.Close();
    EXPECT_EQ(client.Handle(), -1);
}

TEST(TTcpClient, OpenRefusesWhatCannotBeAddressed) {
    struct Case {
        const char* host;
        const char* port;
    };
    for (const Case& c :
         {Case{"", "8234"}, Case{"127.0.0.1", ""}, Case{"127.0.0.1", "abc"},
          Case{"127.0.0.1", "1.5"}, Case{"127.0.0.1", "99999999999"}, Case{"127.0.0.1", "-"}}) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        net::TTcpClient client;
        client.RemoteHost(c.host);
        client.RemotePort(c.port);
        // Each of these fails in Open itself, before any connection is attempted.
        EXPECT_FALSE(client.Open());
        EXPECT_FALSE(client.Connected());
    }
    net::TTcpClient client;
    // The host is 14 characters long, with a NUL after the address, and must not be accepted as
    // just the text before the NUL.
    client.SetRemoteHost(std::string("127.0.0.1\0junk", 14));
    client.SetRemotePort("8234");
    EXPECT_FALSE(client.Open()) << "a host cut at an embedded NUL is not the host given";
}

TEST_F(NetTest, PortOutsideRangeReachesItsLowSixteenBits) {
    const int port = server.BoundPort();
    // Both out-of-range numbers must reach the server. For example, with bound port 40000,
    // "105536" and "-25536" both connect to port 40000.
    for (int text : {port + 65536, port - 65536}) {
        SCOPED_TRACE(text);
        client.RemoteHost("127.0.0.1");
        client.RemotePort(std::to_string(text));
        ASSERT_TRUE(client.Open());
        EXPECT_TRUE(client.WaitConnected(10000));
        EXPECT_TRUE(WaitFor([&] { return server.Accept(accepted); }));
        client.Close();
    }
}

// The same client object reopens after Close; the server side first sees the close as an empty
// read.
TEST_F(NetTest, ClientReconnectsAfterClose) {
    Connect(server, client, accepted);
    client.Close();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(ReceiveAtLeast(accepted, 1), "") << "the server side sees the close";

    ASSERT_TRUE(client.Open());
    net::TCustomIpClient again;
    ASSERT_TRUE(WaitFor([&] { return server.Accept(again); }));
    ASSERT_TRUE(client.WaitConnected(10000));
    EXPECT_TRUE(again.SendText("{AB}"));
    EXPECT_EQ(ReceiveAtLeast(client, 4), "{AB}");
}

TEST(TCustomIpClient, UnconnectedObjectIsHarmless) {
    net::TCustomIpClient idle;
    // Every call on a never-connected object fails quietly, and repeated Close calls are harmless.
    idle.Close();
    idle.Close();
    EXPECT_FALSE(idle.Connected());
    EXPECT_EQ(idle.Handle(), -1);
    char buf[8];
    EXPECT_EQ(idle.ReceiveBuf(buf, sizeof buf), -1);
    EXPECT_EQ(idle.SendBuf("x", 1), -1);
    EXPECT_EQ(idle.Receive(), "");
    EXPECT_FALSE(idle.SendText("x"));

    net::TTcpClient never; // destroyed without ever opening
    never.Close();
}

// 0.0.0.0 names no host: the attempt fails at once, as on Windows, instead of reaching whatever
// listens on this machine. What decides is the address the text resolves to.
TEST_F(NetTest, TheUnspecifiedAddressReachesNothingHoweverItIsWritten) {
    struct Case {
        const char* host;
        bool byName; // resolved by a stand-in resolver that maps the name to 0.0.0.0
    };
    struct TRestore {
        // Resetting the resolver in a destructor restores it even when an assertion ends the test
        // early.
        ~TRestore() { net::SetHostResolver({}); }
    } restore;
    // The numeric spellings besides the dotted quad go to the system's resolver.
    for (const Case& c : {Case{"0.0.0.0", false}, Case{"0", false}, Case{"000.0.0.0", false},
                          Case{"0.0", false}, Case{"0x0", false}, Case{"scale.unset.test", true}}) {
        SCOPED_TRACE(c.host);
        // Numeric spellings use the default resolver; only the named host is mapped to 0.0.0.0.
        net::SetHostResolver(
            c.byName ? net::THostResolver([](const std::string&) { return std::string("0.0.0.0"); })
                     : net::THostResolver());
        client.RemoteHost(c.host);
        client.RemotePort(std::to_string(server.BoundPort()));
        // errno is cleared first so the EADDRNOTAVAIL checked next can only come from this Open.
        errno = 0;
        EXPECT_TRUE(client.Open()) << "an attempt that fails is still an attempt";
        EXPECT_EQ(errno, EADDRNOTAVAIL);
        EXPECT_FALSE(client.WaitConnected(1000));
        char buf[16];
        EXPECT_EQ(client.ReceiveBuf(buf, sizeof buf), -1);
        EXPECT_FALSE(client.SendText("&T1O0A\r\n"));
        client.Close();
    }
    // A connection to this machine would be in the queue by now.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(server.Pending());
    EXPECT_FALSE(server.Accept(accepted));
}

} // namespace
