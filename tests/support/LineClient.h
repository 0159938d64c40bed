// A loopback client of the broadcast port: collects the lines it receives, checking their
// framing, and decodes them with the line keys of a date.
#pragma once

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"
#include "net/Sockets.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_files {

class TLineClient {
public:
    explicit TLineClient(uint16_t Port) {
        FClient.SetRemoteHost("127.0.0.1");
        FClient.SetRemotePort(std::to_string(Port));
        FClient.Open();
    }
    // Takes what has arrived and cuts it into lines; false once the connection was refused or
    // closed by the server.
    bool Poll() {
        char Buf[4096];
        for (;;) {
            const int N = FClient.ReceiveBuf(Buf, sizeof Buf);
            if (N <= 0) {
                if (N < 0)
                    Closed = true;
                break;
            }
            FPending.append(Buf, static_cast<size_t>(N));
        }
        while (!FPending.empty()) {
            if (FPending[0] != '{') {
                Malformed = true;
                break;
            }
            const size_t End = FPending.find('}');
            if (End == std::string::npos)
                break;
            Lines.push_back(FPending.substr(0, End + 1));
            FPending.erase(0, End + 1);
        }
        return !Closed;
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
inline std::string DecodeLine(const std::string& Line, const rtl::TDate& Date) {
    if (Line.size() < 2 || Line.front() != '{' || Line.back() != '}' || Line.size() % 2 != 0)
        return {};
    const std::string Hex = Line.substr(1, Line.size() - 2);
    if (Hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return {};
    TCryptLib Crypt;
    SetLineKeys(Crypt, Date);
    return Crypt.DecryptStr(Hex);
}

} // namespace test_files
