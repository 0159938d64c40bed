// Serial ports the way the drivers know them from Windows, on termios: exclusive open, raw line,
// reads that never wait, writes with a time-out, input count, purge.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace serial {

// Folder in which the COMn entries are looked up. Empty (the default) means the program's folder;
// tests point it at a temp folder of their own. Safe to call from any thread.
void SetPortFolder(const std::string& Dir);
// The folder in use, with a trailing "/".
std::string PortFolder();

// The entry "COM<Number>" of the port folder, whether it exists or not.
std::string PortLink(int Number);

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

// A process other than this one that has the character device at Path (reached through any
// links) open: one of its descriptors, the entries of <ProcRoot>/<pid>/fd, refers to that device.
// 0 when none is seen; processes whose descriptors may not be listed (another user's, unless
// running as root) are not seen. A descriptor is looked at closely only when its link reads as
// the device's node (also under another root, or deleted since), or, in a process of another
// mount namespace, as any node under /dev but a pseudo-terminal.
pid_t FindOtherHolder(const std::string& Path, const std::string& ProcRoot = "/proc");

// The program name the kernel keeps for process Pid (<ProcRoot>/<Pid>/comm, as set through
// SetProcRoot); empty when the process is gone.
std::string ProgramName(pid_t Pid);

// One open serial line. Every call returns failure instead of raising; errno tells why.
class TSerialHandle {
public:
    TSerialHandle() = default;
    ~TSerialHandle() { Close(); }
    TSerialHandle(const TSerialHandle&) = delete;
    TSerialHandle& operator=(const TSerialHandle&) = delete;

    // Opens the device for exclusive use: a second open of the same device fails while this one
    // lasts, by this layer or, for a terminal, by any program not running as root (the
    // terminal's exclusive mode, given up again by Close when this open set it). A terminal that
    // another process already has open is refused before it is opened, so that its line and
    // exclusive mode stay as that process set them, as Windows refuses a port in use; a
    // pseudo-terminal's slave is left out, since its other end commonly keeps it open itself.
    // A device in use, whoever holds it, fails with errno EBUSY. The line is not touched yet.
    // Without ForRead and ForWrite it opens for reading. An open handle is closed first.
    //
    // The look at other processes is kept cheap for a handle that keeps trying: the holders
    // found are looked at alone on the next tries while one of them keeps the device open; the
    // whole machine is looked at again at most every 5 s, and between two looks the last one's
    // answer stands.
    bool Open(const std::string& Path, bool ForRead = true, bool ForWrite = true);
    // The process that held the device when the last Open was refused; 0 when that Open was not
    // refused for a holder or the holder was not seen.
    pid_t Holder() const { return FHolder; }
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
    // A process other than this one that holds the device Node (number Device), as the look
    // described at Open finds it.
    pid_t OtherHolder(const std::string& Node, dev_t Device, const std::string& ProcRoot);

    int FFd = -1;
    bool FExclusiveOurs = false;
    pid_t FHolder = 0;
    // The last look at the whole machine: for which device, when, and the holders it found that
    // have not let go since.
    std::string FSearchedNode;
    dev_t FSearchedDevice = 0;
    std::chrono::steady_clock::time_point FSearchedAt{};
    std::vector<pid_t> FHolders;
};

} // namespace serial
