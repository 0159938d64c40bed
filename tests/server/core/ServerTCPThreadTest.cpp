/*
 * Runs the server's broadcast thread against real loopback clients. A test publishes weights into
 * the process-wide BlockControl slots and starts a TTestServer. The server either cycles on its
 * own or only listens, in which case the test calls SendToClients itself. The tests then check the
 * lines clients receive, the number of clients the server holds, and what a refresh writes into a
 * recording window. Lines are checked by decoding them with the fixed day's keys or by comparing
 * them with an expected status encoded again. Tests that lower the descriptor or process limits
 * run them in a child process or a limited run, so this process keeps its own limits.
 */
#include "BroadcastTestSupport.h"
#include "ChildProcess.h"
#include "StatusLines.h"
#include "TaskLimit.h"

#include "core/BlockControl.h"
#include "core/ServerTCPThread.h"
#include "core/SettingsFile.h"
#include "rtl/Descriptors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace bcast_test;

namespace {

class Broadcast : public ::testing::Test {
protected:
    void SetUp() override { ResetRecord(); }
    void TearDown() override { ResetRecord(); }

    // Every server reads BlockControl, a global. Zero slots and a reset keep one test's published
    // weights and aggregates out of the next test.
    static void ResetRecord() {
        BlockControl.SetCount(0);
        BlockControl.Reset();
    }

    // Writes the settings file the server reads from Dir. PortText goes in as written, so the
    // failure cases can put malformed text there.
    void WritePort(const std::string& PortText) {
        WriteFile(SettingsFilePath(Dir.Path()),
                  "[Setting]\r\nTCPServerPort=" + PortText + "\r\nComCount=0\r\n");
    }

    // A server of this folder on a free loopback port: listening and cycling (StartTCP), or
    // only listening, so that the test drives the sends itself.
    std::unique_ptr<TTestServer> MakeServer(
        bool Cycle, TServerTCPThread::TClock Clock = [] { return kTestDate; }) {
        // FreePort only saw the port free a moment earlier, and it can be taken before the server
        // binds it, so a failed start is retried with a fresh port, up to 20 times.
        for (int Attempt = 0; Attempt < 20; ++Attempt) {
            Port = FreePort();
            WritePort(std::to_string(Port));
            auto Server = std::make_unique<TTestServer>(&View, Dir.Path());
            Server->SetLocalHost("127.0.0.1");
            Server->SetClock(Clock);
            // StartTCP listens and starts the cycle. OpenServer only listens and leaves every send
            // to the test.
            if (Cycle ? Server->StartTCP() : Server->OpenServer()) {
                return Server;
            }
        }
        // ADD_FAILURE is used because a fatal gtest assertion cannot return a value from this
        // helper. Callers ASSERT on the null instead.
        ADD_FAILURE() << "no free port";
        return nullptr;
    }

    // A client connected and waiting in the server's accept queue.
    std::unique_ptr<TLineClient> Connect() {
        auto Client = std::make_unique<TLineClient>(Port);
        // EXPECT rather than ASSERT, for the same reason: this helper returns a value.
        EXPECT_TRUE(Client->Socket().WaitConnected(20000));
        return Client;
    }

    TTempDir Dir;
    TRecordingView View;
    uint16_t Port = 0;
};

// True only if at least one line arrived and every line decodes to Status; without the emptiness
// check a client with no lines would pass.
bool AllDecodeTo(const TLineClient& Client, const std::string& Status) {
    for (const std::string& Line : Client.Lines) {
        if (DecodeLine(Line) != Status) {
            return false;
        }
    }
    return !Client.Lines.empty();
}

TEST_F(Broadcast, ClientsReceiveTheEncryptedStatusOfTheSlots) {
    BlockControl.SetCount(2);
    BlockControl.Publish(0, {12.0, true, false, false});
    BlockControl.Publish(1, {0.34, true, false, false});
    auto Server = MakeServer(true);
    ASSERT_TRUE(Server);
    TLineClient A(Port), B(Port);
    const auto PollBoth = [&] {
        A.Poll();
        B.Poll();
    };

    // At least two lines per client, so the check covers more than the first line each one got.
    ASSERT_TRUE(WaitUntil([&] { return A.Lines.size() >= 2 && B.Lines.size() >= 2; }, PollBoth));
    // Worked status: the slots 12.0 and 0.34 add up to 12.34, written with a comma and two
    // decimals. The caption checked below shows three decimals, "12,340".
    EXPECT_TRUE(AllDecodeTo(A, "CXX12,34"));
    EXPECT_TRUE(AllDecodeTo(B, "CXX12,34"));
    EXPECT_FALSE(A.Malformed || B.Malformed);
    // Comparing raw bytes with EncodeLine shows the line is exactly the status encrypted under the
    // fixed day's keys and wrapped in braces.
    EXPECT_EQ(A.Lines[0], EncodeLine("CXX12,34"));
    EXPECT_EQ(View.Caption, "12,340");
    EXPECT_EQ(View.Color, clWindowText);
    // The client count label is waited for rather than checked at once.
    EXPECT_TRUE(WaitUntil([&] { return View.Clients == "2"; }, PollBoth));

    // One device starts moving: the next lines carry the motion flag and the label turns grey.
    BlockControl.Publish(1, {0.34, true, false, true});
    // Only lines after Seen count, so a line sent before the publish cannot end the wait.
    const size_t Seen = A.Lines.size();
    EXPECT_TRUE(
        WaitUntil([&] { return A.Lines.size() > Seen && DecodeLine(A.Lines.back()) == "CMX12,34"; },
                  PollBoth));
    EXPECT_EQ(View.Color, clGray);
    EXPECT_FALSE(A.Malformed || B.Malformed);
}

TEST_F(Broadcast, ClientsConnectingWithinOneCycleAllGetThatCyclesLineFirst) {
    // Every line is keyed with a day of its own, so a line tells the cycle that sent it. The
    // first cycle waits, between its refresh and its accept, until all clients have connected.
    constexpr int kClients = 40;
    std::mutex Lock;
    std::condition_variable AllConnected;
    bool Connected = false;
    std::vector<rtl::TDate> Days;
    // The clock holds each cycle until all clients have connected. It then gives each cycle the
    // next day after the previous cycle's, so the key day of a line tells which cycle sent it: the
    // first cycle gets Days[0], the second the day after, and so on.
    auto Server = MakeServer(true, [&] {
        using namespace std::chrono;
        std::unique_lock<std::mutex> Guard(Lock);
        AllConnected.wait(Guard, [&] { return Connected; });
        const year_month_day Day{sys_days{2026y / 1 / 1} + days{Days.size()}};
        Days.push_back({int(Day.year()), int(unsigned(Day.month())), int(unsigned(Day.day()))});
        return Days.back();
    });
    ASSERT_TRUE(Server);
    std::vector<std::unique_ptr<TLineClient>> Clients;
    for (int I = 0; I < kClients; ++I) {
        // Connect only waits for the handshake; no client is taken yet, because the first cycle is
        // held inside the clock.
        Clients.push_back(Connect());
    }
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // The flag is set under the lock, so the clock's wait cannot miss the change between
        // testing the flag and going to sleep.
        Connected = true;
    }
    AllConnected.notify_all();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(Clients.begin(), Clients.end(),
                               [](const auto& C) { return !C->Lines.empty(); });
        },
        [&] {
            for (auto& C : Clients) {
                C->Poll();
            }
        }));

    // The server thread's clock writes Days, so it is read under the same lock.
    std::lock_guard<std::mutex> Guard(Lock);
    for (int I = 0; I < kClients; ++I) {
        // With no slots published the status is "CXE0,00", the same as the "relay modules only"
        // refresh case.
        EXPECT_EQ(Clients[I]->Lines[0], EncodeLine("CXE0,00", Days.at(0))) << "client " << I;
    }
}

TEST_F(Broadcast, StartFailsWithoutAUsablePort) {
    struct {
        const char* Name;
        const char* PortText; // nullptr: no settings file at all
    } const Cases[] = {
        {"no settings file", nullptr},
        {"zero", "0"},
        {"zero twice", "00"},
        {"not a number", "abc"},
        {"beyond 65535", "70000"},
        {"empty", ""},
        {"negative", "-1"},
        {"trailing text", "8810x"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::remove(SettingsFilePath(Dir.Path()).c_str());
        if (Case.PortText != nullptr) {
            WritePort(Case.PortText);
        }
        auto Server = std::make_unique<TTestServer>(&View, Dir.Path());
        Server->SetLocalHost("127.0.0.1");
        // Port returns the raw setting text, or "0" without a file, so each bad value passes
        // loading and must be refused by StartTCP.
        EXPECT_EQ(Server->Port(), Case.PortText != nullptr ? Case.PortText : "0");
        EXPECT_FALSE(Server->StartTCP());
        // A refused start leaves the thread suspended; it never ran.
        EXPECT_TRUE(Server->Suspended());
        // The global TCPThread is pointed at this server first, so the check below shows that
        // destroying the server clears it.
        TCPThread = Server.get();
        Server.reset(); // a never-started thread ends at once
        EXPECT_EQ(TCPThread, nullptr);
    }

    // A port another program listens on.
    net::TTcpServer Other;
    Other.SetLocalHost("127.0.0.1");
    // Same retry as MakeServer: the free port can be taken before Open binds it.
    for (int Attempt = 0; Attempt < 20 && !Other.Listening(); ++Attempt) {
        Other.SetLocalPort(std::to_string(FreePort()));
        Other.Open();
    }
    ASSERT_TRUE(Other.Listening());
    // The setting gets the other listener's port, so the second server's bind fails because that
    // port is in use.
    WritePort(Other.LocalPort());
    TTestServer Second(&View, Dir.Path());
    Second.SetLocalHost("127.0.0.1");
    EXPECT_FALSE(Second.StartTCP());
    EXPECT_TRUE(Second.Suspended());
}

// A cycle that the system will not make a thread for (a service's limit of processes): StartTCP
// is false with the system's reason, the port is given up again, and the end waits for nothing.
TEST_F(Broadcast, AThreadTheSystemWillNotMakeIsAFailedStartAndNothingListens) {
    // Skipped, with the reason, where the limit on processes cannot be applied.
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    Port = FreePort();
    WritePort(std::to_string(Port));
    std::unique_ptr<TTestServer> Server;
    // Made before the limit: its settings file is the test's own.
    const auto Make = [&] {
        Server = std::make_unique<TTestServer>(&View, Dir.Path());
        Server->SetLocalHost("127.0.0.1");
    };
    const auto Start = [&] {
        std::string Report;
        // Report only collects departures from the expected outcome. An empty report means the
        // start failed, the reason was the thread error, and nothing listened.
        if (Server->StartTCP())
            Report += "started; ";
        if (Server->StartError() != "не удалось запустить поток: Resource temporarily unavailable")
            Report += "reason: " + Server->StartError() + "; ";
        net::TTcpClient Client;
        Client.SetRemoteHost("127.0.0.1");
        Client.SetRemotePort(std::to_string(Port));
        Client.Open();
        // A connection within two seconds would mean the port was left listening after the failed
        // start.
        if (Client.WaitConnected(2000))
            Report += "the port listens; ";
        Server.reset();
        return Report;
    };
    EXPECT_EQ(test_files::RunWithTaskLimit(1, Start, Make), "");
}

TEST_F(Broadcast, StoppingWhileARefreshWaitsForTheMainThreadDoesNotBlock) {
    std::atomic<int> Queued{0};
    // The hook counts everything queued for the main thread. TUnhook clears the hook on any exit
    // from the test, a failed assertion included.
    rtl::SetWakeMainThreadHook([&] { ++Queued; });
    struct TUnhook {
        ~TUnhook() { rtl::SetWakeMainThreadHook({}); }
    } Unhook;

    auto Server = MakeServer(true);
    ASSERT_TRUE(Server);
    // Nothing pumps the main-thread queue: the first cycle's refresh waits there.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Plain sleeps rather than CheckSynchronize, so the queued refresh stays unserved and the
    // thread stays blocked on it.
    while (Queued.load() == 0 && std::chrono::steady_clock::now() < Until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(Queued.load(), 0);
    Server.reset(); // waits for the thread, serving the refresh it is blocked on
    // The label writes recorded here show the blocked refresh ran against the view before the
    // destructor returned.
    EXPECT_GT(View.Assignments, 0);
}

TEST_F(Broadcast, EachSendAcceptsEveryWaitingClient) {
    auto Server = MakeServer(false);
    ASSERT_TRUE(Server);
    std::vector<std::unique_ptr<TLineClient>> First;
    for (int I = 0; I < 30; ++I) {
        First.push_back(Connect());
    }
    // All 30 waiting clients are taken by this send, so each of them gets "{01}".
    Server->SendToClients("{01}");
    EXPECT_EQ(Server->ClientCount(), 30u);
    auto Late = Connect();
    // The late client is taken by the second send, making 31. The third send finds no new client.
    Server->SendToClients("{02}");
    EXPECT_EQ(Server->ClientCount(), 31u);
    Server->SendToClients("{03}");
    EXPECT_EQ(Server->ClientCount(), 31u);

    const auto PollAll = [&] {
        Late->Poll();
        for (auto& C : First) {
            C->Poll();
        }
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Late->Lines.size() == 2 &&
                   std::all_of(First.begin(), First.end(),
                               [](const auto& C) { return C->Lines.size() == 3; });
        },
        PollAll));
    // The first line each client gets is the one of the send that accepted it.
    for (const auto& C : First) {
        EXPECT_EQ(C->Lines, (std::vector<std::string>{"{01}", "{02}", "{03}"}));
    }
    EXPECT_EQ(Late->Lines, (std::vector<std::string>{"{02}", "{03}"}));
}

TEST_F(Broadcast, ClientsWaitInTheQueueWhileOnlyTheDescriptorReserveIsLeft) {
    auto Server = MakeServer(false);
    ASSERT_TRUE(Server);
    // The child lowers its own limit of open files; this process keeps its own.
    const std::string Report = test_files::RunInChild([&]() -> std::string {
        constexpr int kClients = 40;
        constexpr long kRoom = 10; // descriptors beyond the reserve when the limit is lowered
        std::vector<std::unique_ptr<TLineClient>> Clients;
        for (int I = 0; I < kClients; ++I) {
            Clients.push_back(std::make_unique<TLineClient>(Port));
            if (!Clients.back()->Socket().WaitConnected(20000)) {
                return "client did not connect";
            }
        }
        // The soft limit is set so that exactly Reserve plus Room descriptors are free, which the
        // check below confirms before anything is sent.
        const long Reserve = TServerTCPThread::DescriptorReserve;
        if (!test_files::SetSoftFileLimit(
                static_cast<rlim_t>(test_files::FillDescriptorHoles() + 1 + Reserve + kRoom))) {
            return "cannot lower the limit";
        }
        const long Room = kRoom;
        if (rtl::FreeDescriptorCount() != Reserve + Room) {
            return "free " + std::to_string(rtl::FreeDescriptorCount());
        }

        std::string Failures;
        const auto Check = [&](bool Holds, const std::string& What) {
            if (!Holds) {
                Failures += What + "; ";
            }
        };
        // The sends take clients until only the reserve is left: exactly Room, 10 of the 40, and
        // the other 30 stay queued.
        for (int I = 0; I < 3; ++I) {
            Server->SendToClients("{01}");
        }
        Check(Server->ClientCount() == static_cast<size_t>(Room),
              "clients " + std::to_string(Server->ClientCount()) + ", want " +
                  std::to_string(Room));
        Check(rtl::FreeDescriptorCount() == Reserve,
              "free " + std::to_string(rtl::FreeDescriptorCount()));

        // A device dropped by its converter can open its socket again.
        net::TTcpClient Device;
        Device.SetRemoteHost("127.0.0.1");
        Device.SetRemotePort(std::to_string(Port));
        // The reserve leaves room for other sockets of the process even while clients are still
        // queued.
        Check(Device.Open(), "a device could not open a socket");
        Device.Close();

        // Five accepted clients go away: their descriptors here and the server's for them free
        // up, and as many waiting clients are taken, keeping the reserve.
        for (int I = 0; I < 5; ++I) {
            Clients[static_cast<size_t>(I)]->Close();
        }
        // A send after the close may still be taken; the one after the peer's reset fails.
        for (int I = 0; I < 10; ++I) {
            Server->SendToClients("{02}");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Server->SendToClients("{03}");
        // Worked count: 10 accepted, less the 5 that left, plus 10 taken from the queue gives 15.
        // Each client that left freed two descriptors in this process, its own and the server's
        // for it.
        Check(Server->ClientCount() == static_cast<size_t>(Room - 5 + 10),
              "after five left: clients " + std::to_string(Server->ClientCount()) + ", want " +
                  std::to_string(Room + 5));
        Check(rtl::FreeDescriptorCount() == Reserve,
              "after five left: free " + std::to_string(rtl::FreeDescriptorCount()));
        // The client accepted last receives the line.
        TLineClient& Taken = *Clients[static_cast<size_t>(Room + 10 - 1)];
        Check(WaitUntil([&] { return !Taken.Lines.empty(); }, [&] { Taken.Poll(); }),
              "a client taken later got no line");
        TLineClient& Waiting = *Clients[static_cast<size_t>(Room + 10)];
        // Poll has to succeed while no line arrives at index 20, showing the server did not take
        // it.
        Check(Waiting.Poll() && Waiting.Lines.empty(), "a client beyond the room was taken");
        return Failures;
    });
    EXPECT_EQ(Report, "");
}

TEST_F(Broadcast, AClientThatClosesIsDroppedAndTheClientsAfterItStillGetTheLine) {
    auto Server = MakeServer(false);
    ASSERT_TRUE(Server);
    std::vector<std::unique_ptr<TLineClient>> Clients;
    std::vector<std::string> Sent;
    for (int I = 0; I < 3; ++I) {
        Clients.push_back(Connect());
        Sent.push_back("{0" + std::to_string(I) + "}");
        Server->SendToClients(Sent.back());
    }
    ASSERT_EQ(Server->ClientCount(), 3u);

    Clients[0]->Close();
    // The first send after the close may still be taken; the one after the peer's reset fails.
    for (int I = 0; I < 200 && Server->ClientCount() == 3; ++I) {
        Sent.push_back("{" + std::to_string(10 + I) + "}");
        Server->SendToClients(Sent.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Server->ClientCount(), 2u);

    // Every line, including the one of the send that dropped the first client.
    const std::vector<std::string> ForSecond(Sent.begin() + 1, Sent.end());
    const std::vector<std::string> ForThird(Sent.begin() + 2, Sent.end());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Clients[1]->Lines.size() >= ForSecond.size() &&
                   Clients[2]->Lines.size() >= ForThird.size();
        },
        [&] {
            Clients[1]->Poll();
            Clients[2]->Poll();
        }));
    EXPECT_EQ(Clients[1]->Lines, ForSecond);
    EXPECT_EQ(Clients[2]->Lines, ForThird);
}

TEST_F(Broadcast, AClientThatNeverReadsIsDroppedWithoutALineContinuedAfterACut) {
    auto Server = MakeServer(false);
    ASSERT_TRUE(Server);
    // A client that never reads, with the smallest receive buffer.
    const int Silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer lets the silent client's queue fill sooner, so the server's writes to
    // it back up within the deadline.
    const int Small = 1024;
    ::setsockopt(Silent, SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(Port);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Silent, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
    // This send takes the silent client, and the next send takes the reader, so the silent stream
    // starts with "{}{}".
    Server->SendToClients("{}");
    auto Reader = Connect();
    Server->SendToClients("{}");
    ASSERT_EQ(Server->ClientCount(), 2u);

    // A 2000-byte line: two braces around 1998 bytes.
    const std::string Line = "{" + std::string(1998, 'A') + "}";
    size_t Sends = 0;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The reader is polled after every send, so it never backs up; only the silent client can be
    // dropped.
    while (Server->ClientCount() == 2 && std::chrono::steady_clock::now() < Until) {
        Server->SendToClients(Line);
        ++Sends;
        Reader->Poll();
    }
    ASSERT_EQ(Server->ClientCount(), 1u);
    // The reading client kept up and got every line since it was accepted.
    EXPECT_TRUE(
        WaitUntil([&] { return Reader->Lines.size() == Sends + 1; }, [&] { Reader->Poll(); }));
    EXPECT_FALSE(Reader->Malformed);

    // The silent client's stream: whole lines, at most one cut short at its end, then the close.
    const timeval Timeout{20, 0};
    ::setsockopt(Silent, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    std::string Stream;
    char Buf[65536];
    ssize_t N;
    while ((N = ::recv(Silent, Buf, sizeof Buf, 0)) > 0) {
        Stream.append(Buf, static_cast<size_t>(N));
    }
    ::close(Silent);
    EXPECT_EQ(N, 0) << "the server did not close the dropped client";
    ASSERT_EQ(Stream.compare(0, 4, "{}{}"), 0);
    size_t Pos = 4;
    size_t Whole = 0;
    // The count stops once fewer than Line.size() bytes are left or the bytes differ from the
    // line.
    while (Stream.compare(Pos, Line.size(), Line) == 0) {
        Pos += Line.size();
        ++Whole;
    }
    const std::string Tail = Stream.substr(Pos);
    EXPECT_GT(Whole, 0u);
    EXPECT_LT(Tail.size(), Line.size()) << "bytes after " << Whole << " whole lines";
    // The tail has to be a prefix of the line: a cut line is allowed only at the end of the
    // stream.
    EXPECT_TRUE(Tail == Line.substr(0, Tail.size())) << "a line continued after a cut";
}

TEST_F(Broadcast, RefreshWritesTheLabelsAndTheLineCarriesTheAggregates) {
    struct {
        const char* Name;
        std::vector<TWeightSlot> Slots;
        char Separator;
        const char* Caption;
        TColor Color;
        const char* Status;
    } const Cases[] = {
        {"relay modules only", {}, ',', "Err Msg", clMaroon, "CXE0,00"},
        {"connected and stable",
         {{10.0, true, false, false}, {2.5, true, false, false}},
         ',',
         "12,500",
         clWindowText,
         "CXX12,50"},
        {"one of two in motion",
         {{10.0, true, false, true}, {2.5, true, false, false}},
         ',',
         "12,500",
         clGray,
         "CMX12,50"},
        {"one of two in error",
         {{10.0, true, true, false}, {2.5, true, false, false}},
         ',',
         "Err Msg",
         clMaroon,
         "CXE12,50"},
        {"every device in error",
         {{10.0, true, true, false}},
         ',',
         "Err Msg",
         clMaroon,
         "CXE10,00"},
        {"one not connected",
         {{10.0, false, false, true}, {2.5, true, true, false}},
         ',',
         "--,--",
         clMaroon,
         "XME12,50"},
        {"negative total near zero",
         {{-0.004, true, false, false}},
         ',',
         "-0,004",
         clWindowText,
         "CXX0,00"},
        {"user separator",
         {{12.3456, true, false, false}},
         '.',
         "12.346",
         clWindowText,
         "CXX12,35"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        BlockControl.SetCount(static_cast<int32_t>(Case.Slots.size()));
        for (size_t I = 0; I < Case.Slots.size(); ++I) {
            BlockControl.Publish(static_cast<int32_t>(I), Case.Slots[I]);
        }
        TRecordingView Window;
        std::atomic<int> ClockReadings{0};
        TTestServer Server(&Window, Dir.Path());
        Server.SetDecimalSeparator(Case.Separator);
        Server.SetClock([&] {
            ++ClockReadings;
            return kTestDate;
        });

        Server.UpdateBlockStatus();
        EXPECT_EQ(Window.Caption, Case.Caption);
        EXPECT_EQ(Window.Color, Case.Color);
        // No client is connected, so the count label reads "0".
        EXPECT_EQ(Window.Clients, "0");
        EXPECT_EQ(DecodeLine(Server.GetStatusLine()), Case.Status);
        // One refresh reads the clock exactly once, for the day of the line's keys.
        EXPECT_EQ(ClockReadings.load(), 1);

        // Labels are assigned only when they change.
        const int Assigned = Window.Assignments;
        Server.UpdateBlockStatus();
        EXPECT_EQ(Window.Assignments, Assigned);
    }
}

TEST_F(Broadcast, AFailedRefreshIsSwallowedAndKeepsTheAggregates) {
    struct TBrokenView : TRecordingView {
        // Throws at the colour write, partway through the label updates.
        void SetWeightColor(TColor) override { throw std::runtime_error("window gone"); }
    } Window;
    BlockControl.SetCount(1);
    BlockControl.Publish(0, {5.0, true, false, false});
    TTestServer Server(&Window, Dir.Path());
    Server.SetClock([] { return kTestDate; });
    EXPECT_NO_THROW(Server.UpdateBlockStatus());
    // The aggregates still hold the published slot, so the failed window write did not undo them
    // and the line still encodes them.
    EXPECT_EQ(BlockControl.MassaStatus, 5.0);
    EXPECT_TRUE(BlockControl.ConnectStatus);
    EXPECT_EQ(DecodeLine(Server.GetStatusLine()), "CXX5,00");
}

TEST_F(Broadcast, TheLineOfEachDateAndStatusIsTheOneComputedApart) {
    // Rows come from the file named by TARVEX_STATUS_LINES; each row pairs a date and a status
    // with the expected line.
    const auto Rows = test_files::ReadStatusLines(TARVEX_STATUS_LINES);
    ASSERT_FALSE(Rows.empty()) << TARVEX_STATUS_LINES;
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Line);
        // The aggregates behind the status text: three flags, then the weight.
        ASSERT_GE(Row.Status.size(), 4u);
        // The first three characters of the status are the connect, motion and error flags; each
        // is set only by its own letter.
        BlockControl.ConnectStatus = Row.Status[0] == 'C';
        BlockControl.MotionStatus = Row.Status[1] == 'M';
        BlockControl.ErrMsgStatus = Row.Status[2] == 'E';
        std::string Weight = Row.Status.substr(3);
        // stod needs a dot as separator, so the comma is swapped: "12,34" becomes 12.34.
        std::replace(Weight.begin(), Weight.end(), ',', '.');
        BlockControl.MassaStatus = std::stod(Weight);
        TTestServer Server(&View, Dir.Path());
        // The clock returns the row's date, so the line is keyed with that day.
        Server.SetClock([&Row] { return Row.Date; });
        EXPECT_EQ(Server.GetStatusLine(), Row.Line);
    }
}

} // namespace
