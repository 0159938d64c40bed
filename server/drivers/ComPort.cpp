#include "drivers/ComPort.h"

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

namespace {

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;

// Fields of the device control block's flag word.
constexpr uint32_t kDcbBinary = 0x1;
constexpr uint32_t kDcbDtrMask = 0x30;
constexpr uint32_t kDcbRtsMask = 0x3000;

// Why the device at Path failed, for whoever runs the server as a service: the device and the
// system's reason, then what the program knows beyond it. A port in use reads the same whoever
// holds it, with the holder where it was seen. Link is where COM<n> was looked for first.
std::string FailureNote(const std::string& Path, const std::string& Link, int Error, pid_t Holder) {
    std::string Note;
    if (Path != Link)
        Note = "Нет ссылки " + Link + "; ";
    Note += Path + ": " + rtl::SysErrorMessage(Error);
    if (Error == EBUSY && Holder != 0) {
        Note += "; открыт процессом " + std::to_string(Holder);
        if (const std::string Program = serial::ProgramName(Holder); !Program.empty())
            Note += " (" + Program + ")";
    }
    if (Error == EACCES)
        Note += "; пользователю, от имени которого работает сервер, нужен доступ к устройству "
                "(в Debian: группа dialout)";
    return Note;
}

} // namespace

TComPort::TComPort(uint32_t ADesiredAcces) : FDesiredAcces(ADesiredAcces) {}

TComPort::~TComPort() {
    Close();
}

void TComPort::Open(uint16_t MSec) {
    // Opening over an open port would leave the old handle holding the device: let it go first.
    Close();
    const std::string Path = serial::PortPath(FNumber);
    FLastError.clear();
    // The messages stay fixed; why the failed step failed is kept for whoever has to find out.
    const auto Fail = [&](const char* Message) {
        const int Error = errno;
        FLastError = FailureNote(Path, serial::PortLink(FNumber), Error, hComHandle.Holder());
        throw rtl::Exception(Message);
    };
    if (!hComHandle.Open(Path, (FDesiredAcces & kGenericRead) != 0,
                         (FDesiredAcces & kGenericWrite) != 0))
        Fail("Error open ComPort");
    // Queue sizes and time-outs need no call here: the queues are the kernel's, reads never
    // wait and WriteBuffer bounds each write itself.
    const uint32_t flags = GetDCBFlags();
    // Handshake and toggle modes have no termios form; they hold their line on, as a receiver
    // that always has room would.
    if (!hComHandle.Configure(FBaudRate, FByteSize, FParity, FStopBits, (flags & kDcbDtrMask) != 0,
                              (flags & kDcbRtsMask) != 0))
        Fail("Error set DCB ComPort");
    if (!hComHandle.Purge())
        Fail("Error purge ComPort");
    if (MSec > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(MSec));
}

void TComPort::Close() {
    hComHandle.Close();
}

std::string TComPort::ReadBuffer() {
    if (!Opened())
        throw rtl::Exception("ComPort not open");
    const int n = hComHandle.Read(FBufferRead, sizeof FBufferRead);
    if (n < 0)
        throw rtl::Exception("Error read data from ComPort");
    return std::string(FBufferRead, static_cast<size_t>(n));
}

uint32_t TComPort::WriteBuffer(const std::string& ABuffer) {
    if (!Opened())
        throw rtl::Exception("ComPort not open");
    const int len = static_cast<int>(std::min<size_t>(ABuffer.size(), INT_MAX));
    const int timeout = static_cast<int>(std::min<int64_t>(10 * int64_t{len} + 100, INT_MAX));
    const int n = hComHandle.Write(ABuffer.data(), len, timeout);
    if (n < 0)
        throw rtl::Exception("Error write data to ComPort");
    return static_cast<uint32_t>(n);
}

uint32_t TComPort::InputCount() {
    if (!Opened())
        throw rtl::Exception("ComPort not open");
    const int n = hComHandle.InputCount();
    if (n < 0)
        throw rtl::Exception("Error read input count ComPort");
    return static_cast<uint32_t>(n);
}

uint32_t TComPort::GetDCBFlags() const {
    uint32_t flags = kDcbBinary;
    switch (FControlDTR) {
    case dtrEnable:
        flags |= 0x10;
        break;
    case dtrHandshake:
        flags |= 0x20;
        break;
    default:
        break;
    }
    switch (FControlRTS) {
    case rtsEnable:
        flags |= 0x1000;
        break;
    case rtsHandshake:
        flags |= 0x2000;
        break;
    case rtsToggle:
        flags |= 0x3000;
        break;
    default:
        break;
    }
    return flags;
}

void TComPort::SetNumber(uint8_t Value) {
    SetWhileClosed(FNumber, Value);
}
void TComPort::SetBaudRate(uint32_t Value) {
    SetWhileClosed(FBaudRate, Value);
}
void TComPort::SetByteSize(uint8_t Value) {
    SetWhileClosed(FByteSize, Value);
}
void TComPort::SetParity(uint8_t Value) {
    SetWhileClosed(FParity, Value);
}
void TComPort::SetStopBits(uint8_t Value) {
    SetWhileClosed(FStopBits, Value);
}
void TComPort::SetControlDTR(TDTRControl Value) {
    SetWhileClosed(FControlDTR, Value);
}
void TComPort::SetControlRTS(TRTSControl Value) {
    SetWhileClosed(FControlRTS, Value);
}
