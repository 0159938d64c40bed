// The serial port of one device thread: opened exclusively with fixed line settings, read without
// waiting, written with a time-out. Every failure raises rtl::Exception with a fixed message.
#pragma once

#include "serial/SerialPort.h"

#include <cstdint>
#include <string>

enum TDTRControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

class TComPort {
public:
    // ADesiredAcces: the Windows access mask; the device threads pass read and write,
    // 0xC0000000.
    explicit TComPort(uint32_t ADesiredAcces);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Opens COM<Number> (see serial::PortPath), sets the line and purges it, then waits MSec ms.
    // A failure after the open itself leaves the port open; closing it is the caller's choice.
    // Whatever fails, LastError says why.
    void Open(uint16_t MSec);
    // Why the last Open failed, in one line: the device path and the system's reason, such as
    // "/opt/tarvex/COM3: No such file or directory", after "Нет ссылки <folder>/COM<n>; " when
    // no link of the program's folder named the device, and followed by the process that holds
    // a port in use or by who needs access; empty after an Open that succeeded. Close keeps it.
    const std::string& LastError() const { return FLastError; }
    void Close();
    // What has arrived so far, at most 256 bytes; empty when nothing has. Never waits.
    std::string ReadBuffer();
    // Writes all of ABuffer, giving up after 10 ms per byte plus 100 ms; the count written.
    uint32_t WriteBuffer(const std::string& ABuffer);
    // Bytes waiting to be read.
    uint32_t InputCount();
    bool Opened() const { return hComHandle.IsOpen(); }

    // Line settings: a write while the port is open is ignored and not kept for later.
    uint8_t Number() const { return FNumber; }
    void SetNumber(uint8_t Value);
    uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(uint32_t Value);
    uint8_t ByteSize() const { return FByteSize; }
    void SetByteSize(uint8_t Value);
    // Windows codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
    uint8_t Parity() const { return FParity; }
    void SetParity(uint8_t Value);
    // Windows codes: 0 one, 1 one and a half, 2 two.
    uint8_t StopBits() const { return FStopBits; }
    void SetStopBits(uint8_t Value);
    TDTRControl ControlDTR() const { return FControlDTR; }
    void SetControlDTR(TDTRControl Value);
    TRTSControl ControlRTS() const { return FControlRTS; }
    void SetControlRTS(TRTSControl Value);

private:
    // The flag word of the Windows device control block for these settings: binary mode plus
    // the DTR and RTS control fields.
    uint32_t GetDCBFlags() const;
    template <typename T> void SetWhileClosed(T& Field, T Value) {
        if (!Opened() && Field != Value)
            Field = Value;
    }

    serial::TSerialHandle hComHandle;
    // Queue size asked of the driver; Linux keeps its own queues, so nothing asks for one.
    uint32_t FBufferSize = 0;
    uint32_t FDesiredAcces;
    uint8_t FNumber = 1;
    uint32_t FBaudRate = 9600;
    uint8_t FByteSize = 8;
    uint8_t FParity = 0;
    uint8_t FStopBits = 0;
    TDTRControl FControlDTR = dtrDisable;
    TRTSControl FControlRTS = rtsDisable;
    char FBufferRead[256] = {};
    std::string FLastError;
};
