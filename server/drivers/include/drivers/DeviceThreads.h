// The device thread family: one reader thread per configured device, chosen by its hardware
// type code. The data module creates a thread suspended, keeps it in its thread list and calls
// StartComm, which opens the port or socket and starts the thread; freeing the thread stops it.
//
// Layers:
// - TCommHardThread: the weight slot, the pass loop (no exception ends it), Config readers.
// - TCommHardFrameThread: a receive buffer cut into frames by a per-type GetFrame and converted
//   by a per-type FrameToMassa, a loss counter of passes, ProcessData and ClearState.
// - TCommHardSerialFrameThread / TCommHardTcpFrameThread: the transport with its pass and loss
//   rule (a COM port re-opened by CheckConnect, or a converter socket renewed by Reconnect).
// A device type is a small class on one of these (see CasThreads.h) plus a line in the factory.
//
// Every concrete class's destructor calls TerminateAndWait() first, so that the loop never runs
// while any part of the object is being destroyed.
#pragma once

#include "core/BlockControl.h"
#include "drivers/ComPort.h"
#include "drivers/Frames.h"
#include "net/Sockets.h"
#include "rtl/Classes.h"
#include "rtl/Thread.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class TCommHardThread : public rtl::TThread {
public:
    ~TCommHardThread() override;

    // Opens the transport and starts the thread; false when the serial port cannot be opened
    // (the thread then stays suspended until it is freed) or the system cannot make the thread
    // (it then counts as ended). StartError says why, such as "/opt/tarvex/COM3: No such file
    // or directory" or "/opt/tarvex/COM3: не удалось запустить поток: Resource temporarily
    // unavailable"; it is empty when the transport tells nothing more.
    virtual bool StartComm() = 0;

    // The weight slot this thread writes; -1 for a device without one.
    int32_t SlotIndex() const { return Index; }

    // Config readers. A key's value is the text behind the first "=" of the first line whose name
    // equals the key without regard to case; a missing key reads as empty text.
    static std::string ConfigText(const rtl::TStringList& Config, const std::string& Key);
    // A motion key is on only for the exact text "1".
    static bool ConfigFlag(const rtl::TStringList& Config, const std::string& Key);
    // A 32-bit integer (leading blanks, a sign, decimal or hexadecimal after "$", "x", "0x");
    // nothing when the value is empty or malformed.
    static std::optional<int32_t> ConfigTryInt(const rtl::TStringList& Config,
                                               const std::string& Key);
    static int32_t ConfigInt(const rtl::TStringList& Config, const std::string& Key,
                             int32_t Default);
    // A converter's TCP port: the low 16 bits of the integer value, 8234 when it is not one.
    static uint16_t ConfigPort(const rtl::TStringList& Config, const std::string& Key);

    static constexpr int32_t kDefaultConverterPort = 8234;

protected:
    // AIndex below 0: the device has no weight slot. Otherwise the slot is cleared here.
    explicit TCommHardThread(int32_t AIndex);

    // Waits out the settle time StartSettled was given, then repeats Pass until the thread is
    // told to terminate; an exception ends only that pass.
    void Execute() override;
    virtual void Pass() = 0;
    // Starts the thread that serves Port or Client, whose first pass comes SettleMSec later: a
    // freshly opened port or connection settles in the device thread, so that starting many
    // devices never holds up the main thread. False when the system cannot make the thread: the
    // port or connection is closed again, so that it is free for the next start attempt, and
    // StartError begins with the port's device path or the converter's address.
    bool StartSettled(uint16_t SettleMSec, TComPort& Port);
    bool StartSettled(uint16_t SettleMSec, net::TTcpClient& Client);

    // Slot writes; each one is a single published step.
    void ClearSlot();
    template <class F> void ModifySlot(F&& Change) {
        if (Index >= 0) {
            BlockControl.Modify(Index, std::forward<F>(Change));
        }
    }
    // Sleeps up to Ms milliseconds in short steps; false (early) once the thread is told to
    // terminate.
    bool Pause(uint32_t Ms);

    // How late a pause may end, in nanoseconds.
    static constexpr unsigned long kTimerSlackNs = 1'000'000;

    const int32_t Index;
    // Publish the device's motion state (the Config's motion key is "1").
    bool CheckMotion = false;

private:
    bool StartSettled(uint16_t SettleMSec, const std::string& Where);

    // Set before the thread starts, read only by it.
    uint16_t FSettleMSec = 0;
};

// Devices that stream frames into a receive buffer.
class TCommHardFrameThread : public TCommHardThread {
protected:
    // AFrameLength: the accepted frame length in bytes; 0 accepts any frame that is not empty.
    TCommHardFrameThread(int32_t AIndex, std::size_t AFrameLength);

    // Per type: cut the next frame off OutBuffer, nothing when no complete frame is there (an
    // empty frame: bytes were consumed, such as an empty line, and the next cut may find more);
    // convert one frame.
    virtual std::optional<std::string> GetFrame() = 0;
    virtual TFrameResult FrameToMassa(const std::string& Frame) = 0;
    // Per type: called for every accepted frame before it is converted.
    virtual void FrameAccepted() {}
    // Per transport: append what the port or socket holds to OutBuffer.
    virtual void ReadData() = 0;

    // Counts a pass, then takes frames until GetFrame finds no complete one, so that a pass
    // leaves no backlog; every accepted frame resets the loss counter and is published as one
    // step (connected; error flag; motion when known; the weight unless the conversion failed).
    void ProcessData();
    // The slot cleared, the buffer emptied, the loss counter 0.
    void ClearState();
    // Appends received bytes; a buffer that outgrows any sane stream is dropped.
    void AppendInput(const std::string& Bytes);

    std::string OutBuffer;
    // Passes since the last accepted frame (the converter thread's iReconect).
    int32_t iConnect = 0;
    const std::size_t FrameLength;

    // No valid stream keeps this much unconsumed; a guard against a peer that floods junk.
    static constexpr std::size_t kMaxOutBuffer = 64 * 1024;
};

// Frame devices on a COM port: pass = ReadData, ProcessData, CheckConnect, 1 ms pause.
class TCommHardSerialFrameThread : public TCommHardFrameThread {
public:
    ~TCommHardSerialFrameThread() override;
    // Opens the port and starts the thread, which lets the line settle for kStartMSec before its
    // first pass. A failed open, or a thread that cannot be made, closes the port again, so that
    // it is free for the next start attempt, and gives false.
    bool StartComm() override;

protected:
    // AReopenMSec: the settle pause when CheckConnect re-opens a lost port.
    TCommHardSerialFrameThread(int32_t AIndex, uint8_t CommNumber, std::size_t AFrameLength,
                               uint16_t AReopenMSec = 1000);

    void Pass() override;
    // While the port is open and bytes wait, appends up to 256 of them; a port error closes the
    // port and clears the state.
    void ReadData() override;
    // Loss rule: after more than kLossLimit passes without an accepted frame the counter
    // restarts, and an open port's slot is cleared while a closed port is opened once more.
    void CheckConnect();

    static constexpr int32_t kLossLimit = 500;
    static constexpr uint16_t kStartMSec = 1000;

    TComPort ComPort;
    const uint16_t ReopenMSec;
};

// Frame devices behind a serial-to-Ethernet converter: pass = ReadData, ProcessData, Reconnect
// after more than kLossLimit passes without an accepted frame, 10 ms pause.
class TCommHardTcpFrameThread : public TCommHardFrameThread {
public:
    ~TCommHardTcpFrameThread() override;
    // Starts a connection attempt and the thread, which gives the connection kStartMSec before
    // its first pass; true unless the system cannot make the thread (an unreachable converter
    // shows only as silence).
    bool StartComm() override;

protected:
    TCommHardTcpFrameThread(int32_t AIndex, const std::string& Host, uint16_t Port,
                            std::size_t AFrameLength);

    void Pass() override;
    // One receive of at most 256 bytes; nothing is appended when nothing came or the
    // connection is down.
    void ReadData() override;
    // ClearState, close the socket, wait 500 ms, start a new connection attempt.
    void Reconnect();

    static constexpr int32_t kLossLimit = 450;
    static constexpr uint16_t kStartMSec = 500;

    net::TTcpClient TCPClient;
};

// The thread of a device of hardware type Code, created suspended; nullptr for a code without a
// thread class. The Config list is only read here.
std::unique_ptr<TCommHardThread> CreateDeviceThread(THardwareType Code, int32_t AIndex,
                                                    uint8_t CommNumber,
                                                    const rtl::TStringList& CommConfig);
