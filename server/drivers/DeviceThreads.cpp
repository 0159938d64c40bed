/*
 * Base behaviour shared by the device threads. TCommHardThread runs an optional settle pause and
 * then the Pass loop, reads settings and clears its weight slot; TCommHardFrameThread keeps an
 * input buffer, cuts it into frames with the subclass's GetFrame and publishes each accepted
 * frame's FrameToMassa result; the serial and TCP frame threads supply reading and reconnecting. A
 * subclass's StartComm opens its port or connection and then calls StartSettled, which records the
 * settle delay before Start, so Execute waits that long before the first Pass. iConnect counts
 * ProcessData calls without an accepted frame, and past kLossLimit the serial thread reopens its
 * port and the TCP thread reconnects.
 */
#include "drivers/DeviceThreads.h"

#include "rtl/SysUtils.h"

#include <algorithm>
#include <sys/prctl.h>

namespace {

// Read and write access, as every device thread opens its port.
constexpr uint32_t kReadWriteAccess = 0xC0000000;

} // namespace

// ---------------------------------------------------------------------------------------------
// TCommHardThread

TCommHardThread::TCommHardThread(int32_t AIndex) : Index(AIndex < 0 ? -1 : AIndex) {
    // Index is already normalised so any negative AIndex becomes -1, which ClearSlot and the
    // publishers treat as having no slot.
    ClearSlot();
}

// Each subclass destructor also calls TerminateAndWait before closing its own port or client, so
// the loop is stopped while those members still exist.
TCommHardThread::~TCommHardThread() {
    TerminateAndWait();
}

void TCommHardThread::Execute() {
    // A pause may end up to this much late. The loop's pauses are minimums (1 ms for the serial
    // devices), and the slack lets the kernel wake several device threads with one timer
    // instead of one each, which is most of what a thread costs while its device streams.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    // A stop during the settle pause ends the thread before any Pass runs.
    if (FSettleMSec > 0 && !Pause(FSettleMSec)) {
        return;
    }
    while (!Terminated()) {
        try {
            Pass();
        } catch (...) {
            // One bad pass never ends the thread; the next pass starts afresh.
        }
    }
}

bool TCommHardThread::StartSettled(uint16_t SettleMSec, const std::string& Where) {
    FSettleMSec = SettleMSec;
    if (Start()) {
        return true;
    }
    // Prefixes the error with the port path or host:port the caller passes, so the message names
    // the device that failed.
    FStartError = Where + ": " + FStartError;
    return false;
}

bool TCommHardThread::StartSettled(uint16_t SettleMSec, TComPort& Port) {
    if (StartSettled(SettleMSec, serial::PortPath(Port.Number()))) {
        return true;
    }
    // On failure the port opened by StartComm is closed again so it is not left held.
    Port.Close();
    return false;
}

bool TCommHardThread::StartSettled(uint16_t SettleMSec, net::TTcpClient& Client) {
    if (StartSettled(SettleMSec, Client.RemoteHost() + ":" + Client.RemotePort())) {
        return true;
    }
    Client.Close();
    return false;
}

void TCommHardThread::ClearSlot() {
    if (Index >= 0) {
        // An empty TWeightSlot replaces whatever this index last published.
        BlockControl.Publish(Index, TWeightSlot{});
    }
}

bool TCommHardThread::Pause(uint32_t Ms) {
    // Sleeping in steps of at most 50 ms lets a stop be noticed within one step; Pause(120) sleeps
    // 50, 50 and 20. A false result means the thread was told to stop, so callers skip the rest of
    // their step.
    constexpr uint32_t kStep = 50;
    while (Ms > 0) {
        if (Terminated()) {
            return false;
        }
        const uint32_t Step = std::min(Ms, kStep);
        Sleep(Step);
        Ms -= Step;
    }
    return !Terminated();
}

std::string TCommHardThread::ConfigText(const rtl::TStringList& Config, const std::string& Key) {
    return Config.Values(Key);
}

bool TCommHardThread::ConfigFlag(const rtl::TStringList& Config, const std::string& Key) {
    // Only the exact text "1" counts as set; "true" or " 1" read as false.
    return Config.Values(Key) == "1";
}

std::optional<int32_t> TCommHardThread::ConfigTryInt(const rtl::TStringList& Config,
                                                     const std::string& Key) {
    return rtl::TryStrToInt(Config.Values(Key));
}

int32_t TCommHardThread::ConfigInt(const rtl::TStringList& Config, const std::string& Key,
                                   int32_t Default) {
    return rtl::StrToIntDef(Config.Values(Key), Default);
}

uint16_t TCommHardThread::ConfigPort(const rtl::TStringList& Config, const std::string& Key) {
    // A missing or unparsable port gives kDefaultConverterPort, and other values keep their low 16
    // bits, so 65537 becomes 1.
    return static_cast<uint16_t>(
        static_cast<uint32_t>(ConfigInt(Config, Key, kDefaultConverterPort)) & 0xFFFFu);
}

// ---------------------------------------------------------------------------------------------
// TCommHardFrameThread

TCommHardFrameThread::TCommHardFrameThread(int32_t AIndex, std::size_t AFrameLength)
    : TCommHardThread(AIndex), FrameLength(AFrameLength) {}

void TCommHardFrameThread::ProcessData() {
    // Counted once per call and reset only by an accepted frame, so it measures calls without
    // valid data.
    ++iConnect;
    for (;;) {
        std::optional<std::string> Frame;
        try {
            Frame = GetFrame();
        } catch (...) {
            // A GetFrame that throws ends this round as an empty buffer would.
            Frame.reset();
        }
        if (!Frame) {
            break;
        }
        // An empty frame (an empty line) or one of another length has no effect at all.
        if (Frame->empty() || (FrameLength != 0 && Frame->size() != FrameLength)) {
            continue;
        }
        iConnect = 0;
        FrameAccepted();
        TFrameResult Result;
        try {
            Result = FrameToMassa(*Frame);
        } catch (...) {
            Result = TFrameResult{};
            // A throwing parser becomes an error reading, and the slot still shows the device as
            // connected.
            Result.ErrMsg = true;
        }
        ModifySlot([&Result](TWeightSlot& Slot) {
            Slot.Connect = true;
            Slot.ErrMsg = Result.ErrMsg;
            if (Result.Motion) {
                // Motion stays as last published when the parser did not report it.
                Slot.Motion = *Result.Motion;
            }
            if (!Result.ErrMsg) {
                // On an error the last good weight stays in the slot and only ErrMsg changes.
                Slot.Massa = Result.Massa;
            }
        });
    }
}

void TCommHardFrameThread::ClearState() {
    ClearSlot();
    OutBuffer.clear();
    iConnect = 0;
}

void TCommHardFrameThread::AppendInput(const std::string& Bytes) {
    OutBuffer += Bytes;
    // Input that never forms frames is discarded whole once it passes kMaxOutBuffer instead of
    // growing without bound.
    if (OutBuffer.size() > kMaxOutBuffer) {
        OutBuffer.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// TCommHardSerialFrameThread

TCommHardSerialFrameThread::TCommHardSerialFrameThread(int32_t AIndex, uint8_t CommNumber,
                                                       std::size_t AFrameLength,
                                                       uint16_t AReopenMSec)
    : TCommHardFrameThread(AIndex, AFrameLength), ComPort(kReadWriteAccess),
      ReopenMSec(AReopenMSec) {
    ComPort.SetNumber(CommNumber);
}

TCommHardSerialFrameThread::~TCommHardSerialFrameThread() {
    TerminateAndWait();
    ComPort.Close();
}

bool TCommHardSerialFrameThread::StartComm() {
    try {
        ComPort.Open(0);
    } catch (...) {
        // A failure after the open itself would leave the port held until the server restarts.
        ComPort.Close();
        FStartError = ComPort.LastError();
        return false;
    }
    return StartSettled(kStartMSec, ComPort);
}

void TCommHardSerialFrameThread::Pass() {
    ReadData();
    ProcessData();
    CheckConnect();
    // The 1 ms sleep keeps the loop from spinning; the timer slack set in Execute lets it stretch.
    Sleep(1);
}

void TCommHardSerialFrameThread::ReadData() {
    try {
        // Any port error closes the port and clears the slot and buffer, and CheckConnect reopens
        // it after kLossLimit passes without frames.
        if (ComPort.Opened() && ComPort.InputCount() > 0) {
            AppendInput(ComPort.ReadBuffer());
        }
    } catch (...) {
        ComPort.Close();
        ClearState();
    }
}

void TCommHardSerialFrameThread::CheckConnect() {
    // Both branches below reset iConnect, so the next action comes only after another kLossLimit
    // calls with no accepted frame.
    if (iConnect <= kLossLimit) {
        return;
    }
    iConnect = 0;
    if (ComPort.Opened()) {
        ClearState(); // open but silent
        return;
    }
    try {
        // A failed reopen leaves the port closed; another attempt follows once iConnect again
        // passes kLossLimit.
        ComPort.Open(ReopenMSec);
    } catch (...) {
        ComPort.Close();
    }
}

// ---------------------------------------------------------------------------------------------
// TCommHardTcpFrameThread

TCommHardTcpFrameThread::TCommHardTcpFrameThread(int32_t AIndex, const std::string& Host,
                                                 uint16_t Port, std::size_t AFrameLength)
    : TCommHardFrameThread(AIndex, AFrameLength) {
    TCPClient.SetRemoteHost(Host);
    TCPClient.SetRemotePort(std::to_string(Port));
}

TCommHardTcpFrameThread::~TCommHardTcpFrameThread() {
    TerminateAndWait();
    TCPClient.Close();
}

bool TCommHardTcpFrameThread::StartComm() {
    // A connection that does not come up yields no frames, so Reconnect deals with it once
    // iConnect passes kLossLimit.
    TCPClient.Open();
    return StartSettled(kStartMSec, TCPClient);
}

void TCommHardTcpFrameThread::Pass() {
    ReadData();
    ProcessData();
    if (iConnect > kLossLimit) {
        Reconnect();
    }
    Sleep(10);
}

void TCommHardTcpFrameThread::ReadData() {
    char Buffer[256];
    // Reads at most 256 bytes per pass; a zero or negative count adds nothing.
    const int Count = TCPClient.ReceiveBuf(Buffer, sizeof Buffer);
    if (Count > 0) {
        AppendInput(std::string(Buffer, static_cast<std::size_t>(Count)));
    }
}

void TCommHardTcpFrameThread::Reconnect() {
    ClearState();
    TCPClient.Close();
    // A stop during the 500 ms wait leaves the client closed.
    if (Pause(500)) {
        TCPClient.Open();
    }
}
