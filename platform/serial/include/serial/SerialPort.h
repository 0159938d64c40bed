// Serial ports the way the drivers know them from Windows, on termios: exclusive open, raw line,
// reads that never wait, writes with a time-out, input count, purge.
#pragma once

#include <cstdint>
#include <string>

namespace serial {

// Folder in which the COMn entries are looked up. Empty (the default) means the program's folder;
// tests point it at a temp folder of their own. Safe to call from any thread.
void SetPortFolder(const std::string& Dir);
// The folder in use, with a trailing "/".
std::string PortFolder();

// Device path of COM port Number: the entry "COM<Number>" of the port folder when it exists
// (usually a symlink to a tty; a dangling link still counts, so a vanished device never falls
// through to another port), else "/dev/ttyS<Number-1>". Numbers below 1 have no /dev/ttyS
// counterpart and always give the folder entry, which fails to open when it is absent.
std::string PortPath(int Number);

// One open serial line. Every call returns failure instead of raising; errno tells why.
class TSerialHandle {
public:
    TSerialHandle() = default;
    ~TSerialHandle() { Close(); }
    TSerialHandle(const TSerialHandle&) = delete;
    TSerialHandle& operator=(const TSerialHandle&) = delete;

    // Opens the device for exclusive use: a second open of the same device fails while this one
    // lasts, by this layer or, for a terminal, by any program not running as root (the
    // terminal's exclusive mode, given up again by Close). The line is not touched yet. Without
    // ForRead and ForWrite it opens for reading. An open handle is closed first.
    bool Open(const std::string& Path, bool ForRead = true, bool ForWrite = true);
    bool IsOpen() const { return FFd >= 0; }
    int Handle() const { return FFd; }
    void Close();

    // Raw 8-bit line without flow control or character processing. ByteSize 5..8; Parity and
    // StopBits take the Windows codes (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits
    // 0 one, 1 one and a half (5 data bits only), 2 two (6..8 data bits)). Any baud rate above 0:
    // rates without a B constant (14400, 56000, ...) go through termios2. DTR and RTS are raised
    // or dropped where the line has them (a pseudo-terminal has none). False when the line
    // refuses a setting.
    bool Configure(uint32_t Baud, uint8_t ByteSize, uint8_t Parity, uint8_t StopBits, bool DtrOn,
                   bool RtsOn);
    // Discards whatever waits in both directions.
    bool Purge();
    // Takes at most Max bytes already received, without waiting: the count, 0 when nothing is
    // there, -1 on an error or when the line has hung up (a pseudo-terminal whose other side
    // closed, an unplugged adapter).
    int Read(void* Buf, int Max);
    // Writes all Len bytes, waiting at most TimeoutMs for the line to take them: the count taken
    // (less than Len when the time ran out), -1 on an error.
    int Write(const void* Buf, int Len, int TimeoutMs);
    // Bytes waiting to be read, -1 on an error or a hung-up line.
    int InputCount();

private:
    bool HungUp() const;

    int FFd = -1;
};

} // namespace serial
