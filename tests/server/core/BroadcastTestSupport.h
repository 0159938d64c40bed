// Helpers of the broadcast and device start tests: temp folders, free loopback ports, a recording
// main window, a client that collects broadcast lines, and waiting with the main-thread pump.
#pragma once

#include "LineClient.h"
#include "TestFiles.h"

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"
#include "core/ServerTCPThread.h"
#include "core/ServerView.h"
#include "net/Sockets.h"
#include "rtl/SysUtils.h"
#include "rtl/Thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bcast_test {

using test_files::ReadFile;
using test_files::WriteFile;

// A temp folder of its own.
struct TTempDir : test_files::TTempDir {
    TTempDir() : test_files::TTempDir("tarvex-bc") {}
};

// A fixed day for the line keys, so no test depends on the clock passing midnight.
inline const rtl::TDate kTestDate{2026, 3, 15};

// The thread with the steps of its cycle in reach, so a test can run them one by one.
class TTestServer : public TServerTCPThread {
public:
    using TServerTCPThread::ClientCount;
    using TServerTCPThread::GetStatusLine;
    using TServerTCPThread::OpenServer;
    using TServerTCPThread::SendToClients;
    using TServerTCPThread::TServerTCPThread;
    using TServerTCPThread::UpdateBlockStatus;
};

// A loopback port that was free a moment ago (the caller retries when it is taken meanwhile).
inline uint16_t FreePort() {
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof Addr;
    ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr);
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len);
    ::close(Fd);
    return ntohs(Addr.sin_port);
}

// Runs the main-thread queue (the broadcast thread's refresh) and Poll until Done holds or the
// generous deadline passes; the result of Done at the end.
inline bool WaitUntil(const std::function<bool()>& Done, const std::function<void()>& Poll = {},
                      std::chrono::milliseconds Deadline = std::chrono::seconds(20)) {
    const auto Until = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        if (Poll) {
            Poll();
        }
        if (Done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > Until) {
            return false;
        }
        rtl::CheckSynchronize(5);
    }
}

// The main window's labels as the refresh leaves them, with a count of assignments.
class TRecordingView : public IServerView {
public:
    std::string WeightCaption() const override { return Caption; }
    void SetWeightCaption(const std::string& Text) override {
        Caption = Text;
        ++Assignments;
    }
    TColor WeightColor() const override { return Color; }
    void SetWeightColor(TColor C) override {
        Color = C;
        ++Assignments;
    }
    std::string ClientCountCaption() const override { return Clients; }
    void SetClientCountCaption(const std::string& Text) override {
        Clients = Text;
        ++Assignments;
    }

    // Design-time texts of the window.
    std::string Caption = "0,000";
    TColor Color = clMaroon;
    std::string Clients = "Не определены";
    int Assignments = 0;
};

using test_files::TLineClient;

// The status text inside a broadcast line under the keys of Date (the tests' fixed day).
inline std::string DecodeLine(const std::string& Line, const rtl::TDate& Date = kTestDate) {
    return test_files::DecodeLine(Line, Date);
}

// The line the server sends for Status on Date.
inline std::string EncodeLine(const std::string& Status, const rtl::TDate& Date = kTestDate) {
    TCryptLib Crypt;
    SetLineKeys(Crypt, Date);
    return "{" + Crypt.EncryptStr(Status) + "}";
}

} // namespace bcast_test
