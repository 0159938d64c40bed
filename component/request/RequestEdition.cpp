/*
 * Reads one weight from the weight server and sends one relay command, each over a TCP connection
 * opened and closed within the call. ReadWeight polls the socket, joins whatever arrives until the
 * first "{...}" pair appears, and hands the text between the braces to DecodeFrame. DecodeFrame
 * decrypts that text with today's line keys and maps its flag characters to a result code or to
 * the weight in kilograms. SendRelayCommand pauses after connecting and then sends the text built
 * by RelayCommand.
 */
#include "request/RequestEdition.h"

#include "cipher/CryptLib.h"
#include "cipher/LineKeys.h"
#include "cipher/RelayCommand.h"
#include "component/StatusLine.h"
#include "net/Sockets.h"
#include "rtl/Thread.h"

namespace {

constexpr int kAttempts = 6;
constexpr uint32_t kAttemptPauseMs = 150;
constexpr uint32_t kRelayConnectPauseMs = 300;
constexpr int kReceiveMax = 256;
// Shorter text between the braces cannot hold three flags and a weight.
constexpr size_t kMinFrameText = 8;

// The checks run in a fixed order: X first, then M second, so a text with both gives
// kWeightNotConnected. Only C first with X third leads to a weight, read from the fourth character
// on, so "12,34" there gives 12340. Decryption errors, such as non-hexadecimal text, end in
// kWeightBadFrame.
int32_t DecodeFrame(TCryptLib& CryptLib, const std::string& Inner) {
    if (Inner.size() < kMinFrameText)
        return kWeightBadFrame;
    try {
        std::string s = DecryptStatusText(CryptLib, Inner);
        if (s.size() < 3)
            return kWeightBadFrame;
        if (s[0] == 'X')
            return kWeightNotConnected;
        if (s[1] == 'M')
            return kWeightInMotion;
        if (s[0] == 'C' && s[2] == 'X')
            return WeightTextToMassa(std::string_view(s).substr(3)).value_or(kWeightBadFrame);
    } catch (...) {
    }
    return kWeightBadFrame;
}

} // namespace

int32_t ReadWeight(const std::string& Host, int32_t Port) {
    // Stays kWeightNoFrame when none of the six reads completes a braced line.
    int32_t result = kWeightNoFrame;
    TCryptLib CryptLib;
    CryptLib.SetMultKey(kLineMultKey);
    net::TTcpClient client;
    client.SetRemoteHost(Host);
    client.SetRemotePort(std::to_string(Port));
    client.Open();
    std::string received;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        rtl::TThread::Sleep(kAttemptPauseMs);
        char buf[kReceiveMax];
        int n = client.ReceiveBuf(buf, kReceiveMax);
        if (n <= 0)
            continue;
        // Data is appended across attempts, so a line split over several reads is joined before
        // the braces are searched.
        received.append(buf, static_cast<size_t>(n));
        size_t b = received.find('{');
        size_t c = received.find('}');
        if (b == std::string::npos || c == std::string::npos || c < b)
            continue;
        // The first complete line decides, whatever it holds.
        result = DecodeFrame(CryptLib, received.substr(b + 1, c - b - 1));
        break;
    }
    client.Close();
    return result;
}

bool SendRelayCommand(const std::string& Host, int32_t Port, int32_t Relay, int32_t Seconds) {
    net::TTcpClient client;
    client.SetRemoteHost(Host);
    client.SetRemotePort(std::to_string(Port));
    bool result = false;
    if (client.Open()) {
        rtl::TThread::Sleep(kRelayConnectPauseMs);
        result = client.SendText(RelayCommand(Relay, Seconds));
    }
    client.Close();
    return result;
}
