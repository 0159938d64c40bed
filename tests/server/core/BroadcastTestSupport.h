// Helpers of the broadcast and device start tests: temp folders, free loopback ports, a recording
// main window, a client that collects broadcast lines, and waiting with the main-thread pump.
#pragma once

#include "TestFiles.h"

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"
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

// A loopback client that collects the broadcast lines it receives, checking their framing.
class TLineClient {
public:
    explicit TLineClient(uint16_t Port) {
        FClient.SetRemoteHost("127.0.0.1");
        FClient.SetRemotePort(std::to_string(Port));
        FClient.Open();
    }
    // Takes what has arrived and cuts it into lines.
    void Poll() {
        char Buf[4096];
        for (;;) {
            const int N = FClient.ReceiveBuf(Buf, sizeof Buf);
            if (N > 0) {
                FPending.append(Buf, static_cast<size_t>(N));
                continue;
            }
            if (N < 0) {
                Closed = true; // the server closed the connection (or it never came up)
            }
            break;
        }
        for (;;) {
            if (FPending.empty()) {
                return;
            }
            if (FPending[0] != '{') {
                Malformed = true;
                return;
            }
            const size_t End = FPending.find('}');
            if (End == std::string::npos) {
                return;
            }
            Lines.push_back(FPending.substr(0, End + 1));
            FPending.erase(0, End + 1);
        }
    }
    void Close() { FClient.Close(); }
    net::TTcpClient& Socket() { return FClient; }
    // Bytes of a line not complete yet.
    const std::string& Pending() const { return FPending; }

    std::vector<std::string> Lines;
    bool Malformed = false;
    bool Closed = false;

private:
    net::TTcpClient FClient;
    std::string FPending;
};

// The status text inside a broadcast line, decrypted under the keys of Date; empty when the line
// is not "{" + an even number of uppercase hexadecimal digits + "}".
inline std::string DecodeLine(const std::string& Line, const rtl::TDate& Date = kTestDate) {
    if (Line.size() < 2 || Line.front() != '{' || Line.back() != '}' || Line.size() % 2 != 0) {
        return {};
    }
    const std::string Hex = Line.substr(1, Line.size() - 2);
    if (Hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        return {};
    }
    TCryptLib Crypt;
    SetLineKeys(Crypt, Date);
    return Crypt.DecryptStr(Hex);
}

// The line the server sends for Status on Date.
inline std::string EncodeLine(const std::string& Status, const rtl::TDate& Date = kTestDate) {
    TCryptLib Crypt;
    SetLineKeys(Crypt, Date);
    return "{" + Crypt.EncryptStr(Status) + "}";
}

} // namespace bcast_test
