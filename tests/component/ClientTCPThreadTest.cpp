#include "background/ClientTCPThread.h"

#include "LineServer.h"

#include "net/Sockets.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

// Stands in for the name service while it lives: kName resolves to 127.0.0.1 once Resolvable is
// set, no other name ever does, and no lookup leaves the machine. Outlives the threads using it.
class TNameService {
public:
    static constexpr const char* kName = "scale-server.invalid";
    TNameService() {
        net::SetHostResolver([this](const std::string& host) {
            if (host != kName)
                return std::string();
            ++Lookups;
            return Resolvable.load() ? std::string("127.0.0.1") : std::string();
        });
    }
    ~TNameService() { net::SetHostResolver({}); }
    TNameService(const TNameService&) = delete;
    TNameService& operator=(const TNameService&) = delete;

    std::atomic<bool> Resolvable{false};
    std::atomic<int> Lookups{0};
};

struct TState {
    int connected, block, motion, massa;
    bool operator==(const TState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TState& s) {
    return os << "{" << s.connected << "," << s.block << "," << s.motion << "," << s.massa << "}";
}

TState Read(const TClientTCPThread& t) {
    return {t.Connected.load() ? 1 : 0, t.BlockConnected.load() ? 1 : 0, t.Motion.load() ? 1 : 0,
            t.Massa.load()};
}

class ClientThread : public ::testing::Test {
protected:
    std::unique_ptr<TClientTCPThread> Connect(uint16_t port) {
        auto t = std::make_unique<TClientTCPThread>("127.0.0.1", port);
        EXPECT_TRUE(t->StartTCP());
        return t;
    }
    // Waits until the thread shows exactly this state.
    static bool Shows(const TClientTCPThread& t, TState s) {
        return WaitUntil([&] { return Read(t) == s; });
    }
    TLineServer Server;
};

} // namespace

TEST_F(ClientThread, ReadsStatusTexts) {
    struct Case {
        std::string status;
        TState expected;
    };
    const Case cases[] = {
        {"CXX12,34", {1, 1, 0, 12340}},
        {"CMX0,50", {1, 1, 1, 500}},
        {"XXX3,00", {1, 0, 0, 3000}},
        {"CXE0,00", {1, 0, 0, 0}},
        {"CXX-0,10", {1, 1, 0, -100}},
        {"XMX1,00", {1, 0, 1, 1000}},
        // Unreadable weights: the indicator counts as not connected and the weight as 0.
        {"CXX2147484,00", {1, 0, 0, 0}},
        {"CMXabc", {1, 0, 1, 0}},
        {"CXX2147483,64", {1, 1, 0, 2147483640}},
        // Four characters are parsed.
        {"CXX5", {1, 1, 0, 5000}},
    };
    auto t = Connect(Server.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Server.SetStatus(c.status);
        EXPECT_TRUE(Shows(*t, c.expected)) << Read(*t);
    }
}

TEST_F(ClientThread, LowercaseHexDecodes) {
    std::string line = EncryptLine("CXX1,25");
    for (char& ch : line)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Server.SetPayload(line);
    auto t = Connect(Server.Port());
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 1250})) << Read(*t);
}

TEST_F(ClientThread, LineOfAnotherDateReadsAsServerOnly) {
    Server.SetPayload(EncryptLine("CXX12,34", ShiftDate(rtl::Today(), -1)));
    auto t = Connect(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return t->Connected.load(); }));
    EXPECT_FALSE(t->BlockConnected.load());
    EXPECT_EQ(t->Massa.load(), 0);
}

TEST_F(ClientThread, SilenceResetsAndReconnects) {
    Server.SetStatus("CMX7,00");
    auto t = Connect(Server.Port());
    ASSERT_TRUE(Shows(*t, {1, 1, 1, 7000}));
    ASSERT_EQ(Server.Accepted(), 1);
    Server.SetPayload("");
    // At least 51 empty cycles of 30 ms pass before the values are cleared and a new
    // connection is made.
    ASSERT_TRUE(WaitUntil([&] { return Server.Accepted() >= 2; }));
    EXPECT_EQ(Read(*t), (TState{0, 0, 0, 0}));
    Server.SetStatus("CXX2,00");
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 2000}));
}

TEST_F(ClientThread, GarbageCountsAsSilence) {
    Server.SetStatus("CXX3,00");
    auto t = Connect(Server.Port());
    ASSERT_TRUE(Shows(*t, {1, 1, 0, 3000}));
    // Not hexadecimal, nothing between the braces, three characters, no braces at all.
    std::string threeChars = EncryptLine("CXX");
    Server.SetPayload("{NOTHEX12345678}{}" + threeChars + "no braces here at all");
    EXPECT_TRUE(Shows(*t, {0, 0, 0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return Server.Accepted() >= 2; }));
    Server.SetStatus("CXX4,00");
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 4000}));
}

TEST_F(ClientThread, LineInTwoPieces) {
    auto t = Connect(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
    std::string line = EncryptLine("CXX9,99");
    ASSERT_LT(line.size(), 31u);
    Server.SendNow(line.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(t->Connected.load(), false);
    Server.SendNow(line.substr(10));
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 9990}));
}

TEST_F(ClientThread, TailOfALineBeforeTheFirstBrace) {
    // The connection began in the middle of a line: "}" comes first. The buffer is dropped once
    // it grows past 30 bytes and decoding resumes with a later line.
    auto t = Connect(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
    std::string line = EncryptLine("CXX6,00");
    Server.SendNow("ABCD}" + line.substr(0, 12));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Server.SendNow(line.substr(12));
    // The first whole line is lost with the dropped buffer; later ones are read.
    Server.SetStatus("CXX6,00");
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 6000}));
}

TEST_F(ClientThread, UnfinishedFrameBeyondThirtyBytesIsDropped) {
    auto t = Connect(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
    // "{" then 300 hexadecimal digits without "}": more than one receive takes, so the buffer
    // holds over 30 bytes with no "}" however the bytes are split, and is emptied. The "}" that
    // follows then closes nothing. Were the digits kept, they would decode to meaningless bytes
    // and count as a line.
    std::string line = EncryptLine("CXX1,00");
    Server.SendNow("{" + std::string(300, 'A'));
    Server.SendNow("}" + line);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(t->Connected.load());
    Server.SetStatus("CXX1,00");
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 1000}));
}

TEST_F(ClientThread, UnreachablePortKeepsTrying) {
    auto t = Connect(UnusedPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Read(*t), (TState{0, 0, 0, 0}));
    // Destruction stops the loop even while it reconnects.
    t.reset();
}

TEST_F(ClientThread, NameThatDoesNotResolveYetIsLookedUpAgainAtEachAttempt) {
    TNameService names;
    Server.SetStatus("CXX5,00");
    auto t = std::make_unique<TClientTCPThread>(TNameService::kName, Server.Port());
    EXPECT_TRUE(t->StartTCP());
    EXPECT_EQ(names.Lookups.load(), 1);
    // The thread runs and its next attempt asks again.
    ASSERT_TRUE(WaitUntil([&] { return names.Lookups.load() >= 2; }));
    EXPECT_EQ(Read(*t), (TState{0, 0, 0, 0}));
    EXPECT_EQ(Server.Accepted(), 0);
    // The name service comes up: an attempt after that connects.
    names.Resolvable = true;
    EXPECT_TRUE(Shows(*t, {1, 1, 0, 5000})) << Read(*t);
    EXPECT_EQ(Server.Accepted(), 1);
}

TEST_F(ClientThread, EmptyHostStartsAndStaysUnconnected) {
    Server.SetStatus("CXX5,00");
    auto t = std::make_unique<TClientTCPThread>("", Server.Port());
    EXPECT_TRUE(t->StartTCP());
    EXPECT_FALSE(t->Suspended());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Read(*t), (TState{0, 0, 0, 0}));
    EXPECT_EQ(Server.Accepted(), 0);
}

TEST_F(ClientThread, SeveralThreadsDecodeIndependently) {
    Server.SetStatus("CMX0,75");
    auto a = Connect(Server.Port());
    auto b = Connect(Server.Port());
    EXPECT_TRUE(Shows(*a, {1, 1, 1, 750}));
    EXPECT_TRUE(Shows(*b, {1, 1, 1, 750}));
}
