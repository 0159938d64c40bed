// Serial ports the way the drivers know them from Windows, on termios: exclusive open, raw line,
// reads that never wait, writes with a time-out, input count, purge.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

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

// Folder that stands for /proc when an open looks at the kernel's tty drivers and at other
// processes' descriptors. Empty (the default) means "/proc"; tests point it at a fake tree. Safe
// to call from any thread.
void SetProcRoot(const std::string& Dir);

// True when the kernel's table of tty drivers (<ProcRoot>/tty/drivers) gives Device to the slave
// side of a pseudo-terminal. Where the table cannot be read, the Unix98 numbering decides
// (majors 136 to 143).
bool IsPseudoTerminalSlave(dev_t Device, const std::string& ProcRoot = "/proc");

// A process other than this one that has Device open: one of its descriptors, the entries of
// <ProcRoot>/<pid>/fd, refers to that character device. 0 when none is seen; processes whose
// descriptors may not be listed (another user's, unless running as root) are not seen.
pid_t FindOtherHolder(dev_t Device, const std::string& ProcRoot = "/proc");

// One open serial line. Every call returns failure instead of raising; errno tells why.
class TSerialHandle {
public:
    TSerialHandle() = default;
    ~TSerialHandle() { Close(); }
    TSerialHandle(const TSerialHandle&) = delete;
    TSerialHandle& operator=(const TSerialHandle&) = delete;

    // Opens the device for exclusive use: a second open of the same device fails while this one
    // lasts, by this layer or, for a terminal, by any program not running as root (the
    // terminal's exclusive mode, given up again by Close). A terminal that another process
    // already has open is refused too (errno EBUSY), as Windows refuses a port in use, unless it
    // is a pseudo-terminal's slave, whose other end commonly keeps it open itself. The line is
    // not touched yet. Without ForRead and ForWrite it opens for reading. An open handle is
    // closed first.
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
