#include "core/ServerTCPThread.h"

#include "cipher/LineKeys.h"
#include "core/BlockControl.h"
#include "core/SettingsFile.h"
#include "core/StatusText.h"
#include "rtl/Descriptors.h"

#include <algorithm>

TServerTCPThread* TCPThread = nullptr;

namespace {

constexpr uint32_t kCyclePeriodMs = 250;

// A port the settings dialog can write: decimal digits giving 1 to 65535. Anything else ("00",
// "+80", " 80", "abc", "70000") gives no port.
bool IsPortText(const std::string& Text) {
    if (Text.empty() || Text.size() > 5 ||
        !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
        return false;
    }
    const int Value = std::stoi(Text);
    return Value >= 1 && Value <= 65535;
}

} // namespace

TServerTCPThread::TServerTCPThread(IServerView* View, const std::string& ProgramFolder)
    : FView(View) {
    CryptLib = std::make_unique<TCryptLib>();
    CryptLib->SetMultKey(kLineMultKey);
    ClientSocket = std::make_unique<net::TCustomIpClient>();
    TCPServer = std::make_unique<net::TTcpServer>();
    TCPServer->SetLocalPort(ReadTCPPort(ProgramFolder));
}

TServerTCPThread::~TServerTCPThread() {
    TerminateAndWait();
    TCPServer.reset();
    ClientSocket.reset();
    ListSocket.clear();
    CryptLib.reset();
    if (TCPThread == this) {
        TCPThread = nullptr;
    }
}

std::string TServerTCPThread::ReadTCPPort(const std::string& ProgramFolder) const {
    return ReadTCPPortText(SettingsFilePath(ProgramFolder));
}

bool TServerTCPThread::OpenServer() {
    if (!IsPortText(TCPServer->LocalPort())) {
        return false;
    }
    return TCPServer->Open() && TCPServer->Listening();
}

bool TServerTCPThread::StartTCP() {
    if (!OpenServer()) {
        return false;
    }
    if (Start()) {
        return true;
    }
    // Without the cycle nobody would ever be served.
    TCPServer->Close();
    return false;
}

void TServerTCPThread::Execute() {
    while (!Terminated()) {
        Sleep(kCyclePeriodMs);
        Synchronize([this] { UpdateBlockStatus(); });
        SendToClients(GetStatusLine());
    }
}

void TServerTCPThread::UpdateBlockStatus() {
    try {
        BlockControl.UpdateAggregates();

        std::string Caption;
        if (!BlockControl.ConnectStatus) {
            Caption = NotConnectedCaption;
        } else if (BlockControl.ErrMsgStatus) {
            Caption = ErrMsgCaption;
        } else {
            Caption = MassaText(BlockControl.MassaStatus, FDecimalSeparator);
        }
        TColor Color = clWindowText;
        if (!BlockControl.ConnectStatus || BlockControl.ErrMsgStatus) {
            Color = clMaroon;
        } else if (BlockControl.MotionStatus) {
            Color = clGray;
        }
        if (FView == nullptr) {
            return;
        }
        // Assigned only when changed, so a steady label is not repainted four times a second.
        if (FView->WeightColor() != Color) {
            FView->SetWeightColor(Color);
        }
        if (FView->WeightCaption() != Caption) {
            FView->SetWeightCaption(Caption);
        }
        const std::string Clients = std::to_string(ListSocket.size());
        if (FView->ClientCountCaption() != Clients) {
            FView->SetClientCountCaption(Clients);
        }
    } catch (...) {
        // A failed refresh must not stop the broadcast; the line goes out with what was folded.
    }
}

std::string TServerTCPThread::GetStatusLine() {
    // One reading of the clock, so the additive key and the password name the same day.
    SetLineKeys(*CryptLib, FClock ? FClock() : rtl::Today());
    return "{" +
           CryptLib->EncryptStr(StatusText(BlockControl.ConnectStatus, BlockControl.MotionStatus,
                                           BlockControl.ErrMsgStatus, BlockControl.MassaStatus)) +
           "}";
}

void TServerTCPThread::AcceptClients() {
    if (!TCPServer->Pending()) {
        return;
    }
    // Every client costs a descriptor. The last DescriptorReserve are kept for the devices, the
    // settings file and the program itself, so that clients who connect and never read cannot
    // keep a device from reopening its port; further clients wait in the queue meanwhile.
    long Free = rtl::FreeDescriptorCount();
    while (Free > DescriptorReserve &&
           TCPServer->TryAccept(*ClientSocket) == net::TTcpServer::TAcceptResult::Accepted) {
        ListSocket.push_back(std::move(ClientSocket));
        ClientSocket = std::make_unique<net::TCustomIpClient>();
        --Free;
    }
}

void TServerTCPThread::SendToClients(const std::string& Line) {
    AcceptClients();
    // A client that cannot take the whole line at once is dropped: a line cut short would leave
    // its stream broken, and a client that cannot keep up must not stall the others. Kept clients
    // stay in order of acceptance.
    std::erase_if(ListSocket, [&Line](const std::unique_ptr<net::TCustomIpClient>& Client) {
        return !Client->SendText(Line);
    });
}
