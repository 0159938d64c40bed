#include "background/ClientTCPThread.h"

#include "cipher/LineKeys.h"
#include "component/StatusLine.h"

namespace {

// Empty cycles in a row after which the connection is made anew.
constexpr int32_t kReconnectAfter = 50;
// A buffer holding an unfinished frame is dropped beyond this size; a line is shorter.
constexpr size_t kMaxPartialFrame = 30;
constexpr int kReceiveMax = 256;

} // namespace

TClientTCPThread::TClientTCPThread(const std::string& AHost, uint16_t APort) {
    CryptLib = std::make_unique<TCryptLib>();
    CryptLib->SetMultKey(kLineMultKey);
    ResetState();
    TCPClient = std::make_unique<net::TTcpClient>();
    TCPClient->SetRemoteHost(AHost);
    TCPClient->SetRemotePort(std::to_string(APort));
}

TClientTCPThread::~TClientTCPThread() {
    TerminateAndWait();
    TCPClient->Close();
}

bool TClientTCPThread::StartTCP() {
    // An attempt that cannot even start (a name the network does not resolve yet) is as good as
    // a refused one: the loop tries again, looking the name up anew each time.
    TCPClient->Open();
    Sleep(100);
    return Start();
}

void TClientTCPThread::Execute() {
    while (!Terminated()) {
        try {
            ReceiveData();
            Sleep(10);
            ProcessFrame();
            Sleep(10);
            CheckReconnect();
            Sleep(10);
        } catch (...) {
            // A failed step costs this cycle only; the loop must keep running.
        }
    }
}

void TClientTCPThread::ReceiveData() {
    char buf[kReceiveMax];
    int n = TCPClient->ReceiveBuf(buf, kReceiveMax);
    if (n > 0)
        TCPOutBuffer.append(buf, static_cast<size_t>(n));
}

std::string TClientTCPThread::ExtractFrame() {
    std::string s;
    try {
        if (TCPOutBuffer.size() <= 2)
            return s;
        size_t b = TCPOutBuffer.find('{');
        size_t c = TCPOutBuffer.find('}');
        if (b != std::string::npos && c != std::string::npos && b < c) {
            std::string inner = TCPOutBuffer.substr(b + 1, c - b - 1);
            TCPOutBuffer.erase(0, c + 1);
            s = DecryptStatusText(*CryptLib, inner);
        } else if (b == std::string::npos) {
            TCPOutBuffer.clear();
        } else if (TCPOutBuffer.size() > kMaxPartialFrame) {
            TCPOutBuffer.clear();
        }
    } catch (...) {
        s.clear();
    }
    return s;
}

void TClientTCPThread::ProcessFrame() {
    std::string s = ExtractFrame();
    if (s.size() <= 3) {
        ++iReconect;
        return;
    }
    iReconect = 0;
    Connected.store(true);
    Massa.store(ParseStatus(s));
}

int32_t TClientTCPThread::ParseStatus(const std::string& S) {
    // Decided before anything is published, so a reader never sees a flag that the weight
    // text is about to take back.
    std::optional<int32_t> massa = WeightTextToMassa(std::string_view(S).substr(3));
    Motion.store(S[1] == 'M');
    BlockConnected.store(massa && S[0] == 'C' && S[2] == 'X');
    return massa.value_or(0);
}

void TClientTCPThread::CheckReconnect() {
    if (iReconect > kReconnectAfter)
        Reconnect();
}

void TClientTCPThread::Reconnect() {
    ResetState();
    TCPClient->Close();
    Sleep(100);
    TCPClient->Open();
    Sleep(100);
}

void TClientTCPThread::ResetState() {
    iReconect = 0;
    Connected.store(false);
    Motion.store(false);
    BlockConnected.store(false);
    Massa.store(0);
    TCPOutBuffer.clear();
}
