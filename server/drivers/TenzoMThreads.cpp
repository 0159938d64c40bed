#include "drivers/TenzoMThreads.h"

#include "core/MStrings.h"
#include "rtl/SysUtils.h"

namespace {

// Read and write access, as every device thread opens its port.
constexpr uint32_t kReadWriteAccess = 0xC0000000;

const TCharSet& WeightChars() {
    static const TCharSet Set("-0123456789");
    return Set;
}

} // namespace

bool TenzoMAnswerValid(std::string_view Answer) {
    return Answer.size() >= 9 && Answer[0] == '=' && (Answer[8] == '$' || Answer[8] == '%');
}

int32_t TenzoMWeight(std::string_view Answer) {
    // Only "-" and digits remain, so neither blanks nor a hexadecimal prefix can occur.
    return rtl::StrToIntDef(KeepChars(Answer, WeightChars()), -1);
}

std::optional<TWeightSlot> TenzoMAnswerToSlot(std::string_view Answer) {
    if (!TenzoMAnswerValid(Answer)) {
        return std::nullopt;
    }
    TWeightSlot Slot;
    Slot.Connect = true;
    Slot.Motion = Answer[8] == '%';
    const int32_t Weight = TenzoMWeight(Answer);
    if (Weight == -1) {
        Slot.ErrMsg = true;
    } else {
        Slot.Massa = Weight / 1000.0;
    }
    return Slot;
}

// ---------------------------------------------------------------------------------------------
// TCommHardTenzoMThread

TCommHardTenzoMThread::TCommHardTenzoMThread(int32_t AIndex) : TCommHardThread(AIndex) {
    ClearState();
}

void TCommHardTenzoMThread::ReadMassa() {
    if (!CanRead() || !Pause(kAnswerWaitMSec)) {
        return;
    }
    TakeAnswer(ReadData());
}

void TCommHardTenzoMThread::TakeAnswer(const std::string& Answer) {
    if (const std::optional<TWeightSlot> Slot = TenzoMAnswerToSlot(Answer)) {
        iErrMsg = 0;
        if (Index >= 0) {
            BlockControl.Publish(Index, *Slot);
        }
        return;
    }
    if (++iErrMsg >= kMissLimit) {
        MissLimitReached();
    }
}

void TCommHardTenzoMThread::ClearState() {
    iErrMsg = 0;
    ClearSlot();
    SoftwareMotion.Clear();
}

// ---------------------------------------------------------------------------------------------
// TCommHardTenzoMTcpThread

TCommHardTenzoMTcpThread::TCommHardTenzoMTcpThread(int32_t AIndex,
                                                   const rtl::TStringList& CommConfig)
    : TCommHardTenzoMThread(AIndex) {
    CheckMotion = ConfigFlag(CommConfig, "TENZO_M_TCP_MOTION");
    TCPClient.SetRemoteHost(ConfigText(CommConfig, "TENZO_M_TCP_IP"));
    TCPClient.SetRemotePort(std::to_string(ConfigPort(CommConfig, "TENZO_M_TCP_PORT")));
}

TCommHardTenzoMTcpThread::~TCommHardTenzoMTcpThread() {
    TerminateAndWait();
    TCPClient.Close();
}

bool TCommHardTenzoMTcpThread::StartComm() {
    TCPClient.Open();
    Sleep(kAnswerWaitMSec);
    Start();
    return true;
}

void TCommHardTenzoMTcpThread::Pass() {
    SendRequest();
    ReadMassa();
}

void TCommHardTenzoMTcpThread::SendRequest() {
    // A request that cannot go out shows as a miss.
    TCPClient.SendBuf(kTenzoMRequest.data(), static_cast<int>(kTenzoMRequest.size()));
}

std::string TCommHardTenzoMTcpThread::ReadData() {
    char Buffer[256];
    const int Count = TCPClient.ReceiveBuf(Buffer, sizeof Buffer);
    return Count > 0 ? std::string(Buffer, static_cast<std::size_t>(Count)) : std::string();
}

void TCommHardTenzoMTcpThread::MissLimitReached() {
    Reconnect();
}

void TCommHardTenzoMTcpThread::Reconnect() {
    ClearState();
    TCPClient.Close();
    if (!Pause(kRestartPauseMSec)) {
        return;
    }
    TCPClient.Open();
    Pause(kAnswerWaitMSec);
}

// ---------------------------------------------------------------------------------------------
// TCommHardTenzoMComThread

TCommHardTenzoMComThread::TCommHardTenzoMComThread(int32_t AIndex, uint8_t CommNumber,
                                                   const rtl::TStringList& CommConfig)
    : TCommHardTenzoMThread(AIndex), ComPort(kReadWriteAccess) {
    CheckMotion = ConfigFlag(CommConfig, "TENZO_M_COM_MOTION");
    ComPort.SetNumber(CommNumber);
}

TCommHardTenzoMComThread::~TCommHardTenzoMComThread() {
    TerminateAndWait();
    ComPort.Close();
}

bool TCommHardTenzoMComThread::StartComm() {
    try {
        ComPort.Open(0);
    } catch (...) {
        ComPort.Close();
        return false;
    }
    StartSettled(kOpenMSec);
    return true;
}

void TCommHardTenzoMComThread::Pass() {
    SendRequest();
    ReadMassa();
    ReopenPort();
}

void TCommHardTenzoMComThread::SendRequest() {
    if (!Pause(kRequestPauseMSec) || !ComPort.Opened()) {
        return;
    }
    try {
        ComPort.WriteBuffer(std::string(kTenzoMRequest));
    } catch (...) {
        ComPort.Close();
        ClearState();
    }
}

std::string TCommHardTenzoMComThread::ReadData() {
    try {
        if (ComPort.Opened() && ComPort.InputCount() > 0) {
            return ComPort.ReadBuffer();
        }
    } catch (...) {
        ComPort.Close();
        ClearState();
    }
    return {};
}

void TCommHardTenzoMComThread::MissLimitReached() {
    ClearState();
    ComPort.Close();
}

void TCommHardTenzoMComThread::ReopenPort() {
    if (ComPort.Opened() || !Pause(kRestartPauseMSec)) {
        return;
    }
    try {
        ComPort.Open(kOpenMSec);
    } catch (...) {
        ComPort.Close();
    }
}
