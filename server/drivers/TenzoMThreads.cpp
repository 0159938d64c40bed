/*
 * Polls Tenzo-M indicators by request and answer, over TCP or a serial port. TCommHardTenzoMThread
 * holds the shared part: ReadMassa waits kAnswerWaitMSec, takes what ReadData returns and
 * publishes the newest framed answer, counting misses until MissLimitReached. The TCP subclass
 * sends each request and reconnects at the miss limit; the serial subclass pauses before each
 * request, closes the port at the miss limit and reopens it at the end of a later pass.
 */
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

std::optional<std::string_view> TenzoMLastAnswer(std::string_view Read) {
    // A late answer lands in front of the next one; the newest is the one to publish.
    for (std::size_t End = Read.size(); End >= kTenzoMAnswerLength; --End) {
        const std::string_view Answer = Read.substr(End - kTenzoMAnswerLength, kTenzoMAnswerLength);
        if (Answer.front() == '=' && (Answer.back() == '$' || Answer.back() == '%')) {
            return Answer;
        }
    }
    return std::nullopt;
}

std::optional<int32_t> TenzoMWeight(std::string_view Answer) {
    // Only "-" and digits of the seven characters between "=" and "$" or "%" remain, so
    // neither blanks nor a hexadecimal prefix can occur, nor a value beyond 32 bits.
    return rtl::TryStrToInt(KeepChars(Answer.substr(1, kTenzoMAnswerLength - 2), WeightChars()));
}

std::optional<TWeightSlot> TenzoMAnswerToSlot(std::string_view Read) {
    const std::optional<std::string_view> Answer = TenzoMLastAnswer(Read);
    if (!Answer) {
        return std::nullopt;
    }
    TWeightSlot Slot;
    Slot.Connect = true;
    // A % ending marks motion and $ a stable weight; the number is in thousandths, so 1500 reads
    // as 1.5.
    Slot.Motion = Answer->back() == '%';
    if (const std::optional<int32_t> Weight = TenzoMWeight(*Answer)) {
        Slot.Massa = *Weight / 1000.0;
    } else {
        // A framed answer without a number still counts as contact, shown as an error.
        Slot.ErrMsg = true;
    }
    return Slot;
}

// ---------------------------------------------------------------------------------------------
// TCommHardTenzoMThread

TCommHardTenzoMThread::TCommHardTenzoMThread(int32_t AIndex) : TCommHardThread(AIndex) {
    ClearState();
}

void TCommHardTenzoMThread::ReadMassa() {
    // A stop during the answer wait skips the read.
    if (!CanRead() || !Pause(kAnswerWaitMSec)) {
        return;
    }
    TakeAnswer(ReadData());
}

void TCommHardTenzoMThread::TakeAnswer(const std::string& Answer) {
    if (const std::optional<TWeightSlot> Slot = TenzoMAnswerToSlot(Answer)) {
        // Any framed answer, even one flagged as an error, resets the miss count.
        iErrMsg = 0;
        if (Index >= 0) {
            // The whole slot is published at once, replacing the previous reading.
            BlockControl.Publish(Index, *Slot);
        }
        return;
    }
    // The count keeps rising past the limit until ClearState resets it, which both
    // MissLimitReached versions call.
    if (++iErrMsg >= kMissLimit) {
        MissLimitReached();
    }
}

void TCommHardTenzoMThread::ClearState() {
    iErrMsg = 0;
    ClearSlot();
    // The motion history is reset along with the slot.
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
    return StartSettled(kConnectMSec, TCPClient);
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
    // Returns at most 256 bytes; several answers in them are resolved by TenzoMLastAnswer.
    return Count > 0 ? std::string(Buffer, static_cast<std::size_t>(Count)) : std::string();
}

void TCommHardTenzoMTcpThread::MissLimitReached() {
    Reconnect();
}

void TCommHardTenzoMTcpThread::Reconnect() {
    ClearState();
    TCPClient.Close();
    // A stop during the restart pause leaves the client closed.
    if (!Pause(kRestartPauseMSec)) {
        return;
    }
    TCPClient.Open();
    // Gives the new connection kConnectMSec before the next request.
    Pause(kConnectMSec);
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
        FStartError = ComPort.LastError();
        return false;
    }
    return StartSettled(kOpenMSec, ComPort);
}

void TCommHardTenzoMComThread::Pass() {
    SendRequest();
    ReadMassa();
    ReopenPort();
}

void TCommHardTenzoMComThread::SendRequest() {
    // Each request waits kRequestPauseMSec first, and nothing is sent while the port is closed.
    if (!Pause(kRequestPauseMSec) || !ComPort.Opened()) {
        return;
    }
    try {
        ComPort.WriteBuffer(std::string(kTenzoMRequest));
    } catch (...) {
        // A write error closes the port; ReopenPort at the end of the same pass retries after
        // kRestartPauseMSec.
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
    // Runs every pass but acts only on a closed port; a stop during the pause skips the reopen,
    // and a failed open leaves the port closed for the next pass.
    if (ComPort.Opened() || !Pause(kRestartPauseMSec)) {
        return;
    }
    try {
        ComPort.Open(kOpenMSec);
    } catch (...) {
        ComPort.Close();
    }
}
