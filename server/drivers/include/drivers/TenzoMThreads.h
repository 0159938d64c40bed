// Tenzo-M TB indicators: polled, not streaming. Each pass sends the one-byte request, waits for
// the indicator to answer and takes the single answer of one read; there is no receive buffer.
// Type 9 reaches the indicator through a serial-to-Ethernet converter, type 10 on a COM port.
//
// An answer such as "=0001234$" is "=", seven characters holding the weight in kilograms, and
// "$" (stable) or "%" (moving). A read may hold more than one answer when one came late; only
// the last complete one counts, and a read without one is a miss.
// Four polls in a row without a valid answer clear the slot and restart the connection.
#pragma once

#include "drivers/DeviceThreads.h"
#include "drivers/SoftwareMotion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The poll request, the same on the converter's stream and on the COM port.
inline constexpr std::string_view kTenzoMRequest{"\x10", 1};

// An answer: "=", seven characters, then "$" (stable) or "%" (moving).
inline constexpr std::size_t kTenzoMAnswerLength = 9;

// The last complete answer in the text of one read; nothing when it holds none.
std::optional<std::string_view> TenzoMLastAnswer(std::string_view Read);
// Every "-" and digit of the seven characters of Answer (as TenzoMLastAnswer gives it), in order,
// read as a decimal integer (kilograms); nothing when that is empty, a lone "-" or has a "-"
// after its first character.
std::optional<int32_t> TenzoMWeight(std::string_view Answer);
// The slot one read gives, from its last complete answer only: connected, motion from that
// answer, its weight in tonnes (or an error with weight 0 when the weight does not read);
// nothing for a miss.
std::optional<TWeightSlot> TenzoMAnswerToSlot(std::string_view Read);

// What the two Tenzo-M threads share: the miss counter, the answer step and the window.
// Each port or socket operation guards itself, so no pass is cut short by an exception.
class TCommHardTenzoMThread : public TCommHardThread {
public:
    // Window length of the stability filter.
    static constexpr int32_t kMotionWindow = 10;
    // Time the indicator gets to answer a request.
    static constexpr uint32_t kAnswerWaitMSec = 250;
    // Misses in a row that give the connection up.
    static constexpr int32_t kMissLimit = 4;
    // Pause before a given-up connection is made again.
    static constexpr uint32_t kRestartPauseMSec = 3100;

protected:
    explicit TCommHardTenzoMThread(int32_t AIndex);

    // Per transport: send the request; the bytes of one read (empty when nothing came); what
    // to do at the miss limit; whether ReadMassa runs at all.
    virtual void SendRequest() = 0;
    virtual std::string ReadData() = 0;
    virtual void MissLimitReached() = 0;
    virtual bool CanRead() { return true; }

    // Waits for the answer, reads once and publishes it; a miss counts towards the limit and
    // changes nothing else. Leaves at once when the thread is told to terminate.
    void ReadMassa();
    // The answer step on the text of one read.
    void TakeAnswer(const std::string& Answer);
    // Miss counter 0, slot cleared, window cleared.
    void ClearState();

    // Polls in a row without a valid answer.
    int32_t iErrMsg = 0;
    TSoftwareMotion SoftwareMotion{kMotionWindow};
};

// Type 9: Tenzo-M TB behind a converter; Config keys "TENZO_M_TCP_IP", "TENZO_M_TCP_PORT",
// "TENZO_M_TCP_MOTION" (read, but the answer's motion is published whatever it says).
class TCommHardTenzoMTcpThread : public TCommHardTenzoMThread {
public:
    TCommHardTenzoMTcpThread(int32_t AIndex, const rtl::TStringList& CommConfig);
    ~TCommHardTenzoMTcpThread() override;
    // Starts a connection attempt and the thread, which gives the connection kConnectMSec
    // before its first request; true unless the system cannot make the thread (an unreachable
    // converter shows only as misses).
    bool StartComm() override;

protected:
    void Pass() override;
    void SendRequest() override;
    std::string ReadData() override;
    void MissLimitReached() override;
    // ClearState, close the socket, pause, then a new connection attempt and kConnectMSec for
    // it; nothing is opened once the thread is told to terminate.
    void Reconnect();

    // Time a new connection attempt gets before the next request.
    static constexpr uint16_t kConnectMSec = 250;

    net::TTcpClient TCPClient;
};

// Type 10: Tenzo-M TB on COM port CommNumber at 9600 8N1; Config key "TENZO_M_COM_MOTION" (as
// for type 9). A closed port is opened again by the last step of every pass.
class TCommHardTenzoMComThread : public TCommHardTenzoMThread {
public:
    TCommHardTenzoMComThread(int32_t AIndex, uint8_t CommNumber,
                             const rtl::TStringList& CommConfig);
    ~TCommHardTenzoMComThread() override;
    // Opens the port and starts the thread, which lets the line settle for 500 ms before its
    // first pass; a failed open, or a thread that cannot be made, closes the port again and
    // gives false.
    bool StartComm() override;

protected:
    void Pass() override;
    // Waits 50 ms, then writes the request while the port is open; a write error closes the
    // port and clears the state.
    void SendRequest() override;
    // One read while the port is open and holds input; an error closes the port and clears the
    // state.
    std::string ReadData() override;
    void MissLimitReached() override;
    bool CanRead() override { return ComPort.Opened(); }
    // A closed port: pause, then Open(500); a failed open closes it for the next pass. Nothing
    // is opened once the thread is told to terminate.
    void ReopenPort();

    static constexpr uint16_t kOpenMSec = 500;
    static constexpr uint32_t kRequestPauseMSec = 50;

    TComPort ComPort;
};
