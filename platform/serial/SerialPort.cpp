#include "serial/SerialPort.h"

#include "SerialSpeed.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

std::mutex gFolderLock;
std::string gFolder;   // empty: the program's folder
std::string gProcRoot; // empty: /proc

std::string CurrentProcRoot() {
    std::lock_guard<std::mutex> lock(gFolderLock);
    return gProcRoot.empty() ? std::string("/proc") : gProcRoot;
}

bool AllDigits(const char* Name) {
    if (*Name == '\0')
        return false;
    for (; *Name != '\0'; ++Name)
        if (*Name < '0' || *Name > '9')
            return false;
    return true;
}

// A terminal that another process has open: two readers would split the bytes between them.
// Pseudo-terminals are left out before the search, since the program at the other end (a
// simulator, socat) commonly keeps the slave open itself.
bool HeldByAnotherProcess(int Fd) {
    struct stat st {};
    if (fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(Fd))
        return false;
    const std::string root = CurrentProcRoot();
    return !IsPseudoTerminalSlave(st.st_rdev, root) && FindOtherHolder(st.st_rdev, root) != 0;
}

// The B constant of a rate, B0 when there is none.
speed_t StandardSpeed(uint32_t Baud) {
    struct Entry {
        uint32_t Baud;
        speed_t Code;
    };
    static constexpr Entry kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Entry& e : kSpeeds)
        if (e.Baud == Baud)
            return e.Code;
    return B0;
}

// Raises or drops one modem line. Lines a device does not have (a pseudo-terminal has none) are
// not an error.
bool SetModemLine(int Fd, int Line, bool On) {
    if (ioctl(Fd, On ? TIOCMBIS : TIOCMBIC, &Line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

void SetProcRoot(const std::string& Dir) {
    std::lock_guard<std::mutex> lock(gFolderLock);
    gProcRoot = Dir;
}

bool IsPseudoTerminalSlave(dev_t Device, const std::string& ProcRoot) {
    // The table names the driver that owns a device number, whatever the node is called or
    // wherever it lives; pseudo-terminal slaves have no sysfs entry that could be asked instead.
    // Its lines: driver name, device node, major, minor or first-last, type.
    std::ifstream table(ProcRoot + "/tty/drivers");
    if (!table)
        return major(Device) >= 136 && major(Device) <= 143;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, node, minors, type;
        unsigned majorNumber = 0;
        if (!(fields >> name >> node >> majorNumber >> minors >> type) ||
            majorNumber != major(Device))
            continue;
        unsigned first = 0, last = 0;
        const int n = std::sscanf(minors.c_str(), "%u-%u", &first, &last);
        if (n < 1)
            continue;
        if (n == 1)
            last = first;
        if (minor(Device) >= first && minor(Device) <= last)
            return type == "pty:slave";
    }
    return false;
}

pid_t FindOtherHolder(dev_t Device, const std::string& ProcRoot) {
    DIR* processes = opendir(ProcRoot.c_str());
    if (processes == nullptr)
        return 0;
    const pid_t self = getpid();
    pid_t holder = 0;
    while (holder == 0) {
        const dirent* process = readdir(processes);
        if (process == nullptr)
            break;
        if (!AllDigits(process->d_name))
            continue; // self, thread-self and the kernel's own entries
        const pid_t pid = static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10));
        if (pid == self)
            continue;
        const std::string fdDir = ProcRoot + "/" + process->d_name + "/fd";
        DIR* descriptors = opendir(fdDir.c_str());
        if (descriptors == nullptr)
            continue; // gone meanwhile, or not ours to look at
        while (const dirent* fd = readdir(descriptors)) {
            struct stat st {};
            // stat follows the entry to the open file itself, whatever name it was opened by.
            if (AllDigits(fd->d_name) && stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == Device) {
                holder = pid;
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return holder;
}

void SetPortFolder(const std::string& Dir) {
    std::lock_guard<std::mutex> lock(gFolderLock);
    gFolder = Dir;
    if (!gFolder.empty() && gFolder.back() != '/')
        gFolder += '/';
}

std::string PortFolder() {
    {
        std::lock_guard<std::mutex> lock(gFolderLock);
        if (!gFolder.empty())
            return gFolder;
    }
    return rtl::ProgramDir();
}

std::string PortPath(int Number) {
    const std::string entry = PortFolder() + "COM" + std::to_string(Number);
    struct stat st {};
    if (Number < 1 || lstat(entry.c_str(), &st) == 0)
        return entry;
    return "/dev/ttyS" + std::to_string(Number - 1);
}

bool TSerialHandle::Open(const std::string& Path, bool ForRead, bool ForWrite) {
    Close();
    const int access = ForRead && ForWrite ? O_RDWR : (ForWrite ? O_WRONLY : O_RDONLY);
    // Not blocking: a real port would otherwise wait for carrier, and reads must never wait.
    const int fd = open(Path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // The lock keeps out only programs that take it too; the terminal's exclusive mode also
    // refuses a plain open (a terminal program, another reader), which would split the bytes.
    // Root passes it. A device that is no terminal has no such mode and fails when configured.
    if (rc == 0 && ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
        rc = -1;
    if (rc != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    FFd = fd;
    // Neither the lock nor the exclusive mode keeps out a program that opened the device before
    // us; Windows would refuse the open then.
    if (HeldByAnotherProcess(fd)) {
        Close();
        errno = EBUSY;
        return false;
    }
    return true;
}

void TSerialHandle::Close() {
    if (FFd < 0)
        return;
    // The exclusive mode belongs to the terminal, not to this descriptor: a pseudo-terminal whose
    // other side stays open would keep refusing every open, ours included.
    ioctl(FFd, TIOCNXCL);
    close(FFd); // also releases the lock
    FFd = -1;
}

bool TSerialHandle::Configure(uint32_t Baud, uint8_t ByteSize, uint8_t Parity, uint8_t StopBits,
                              bool DtrOn, bool RtsOn) {
    if (FFd < 0) {
        errno = EBADF;
        return false;
    }
    tcflag_t size;
    switch (ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    tcflag_t parity;
    switch (Parity) {
    case 0:
        parity = 0;
        break;
    case 1:
        parity = PARENB | PARODD;
        break;
    case 2:
        parity = PARENB;
        break;
    case 3:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case 4:
        parity = PARENB | CMSPAR;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    // One and a half stop bits exist only with 5 data bits (where CSTOPB means 1.5), two only
    // with 6 to 8.
    tcflag_t stop;
    if (StopBits == 0)
        stop = 0;
    else if ((StopBits == 1 && ByteSize == 5) || (StopBits == 2 && ByteSize != 5))
        stop = CSTOPB;
    else {
        errno = EINVAL;
        return false;
    }
    if (Baud == 0) {
        errno = EINVAL;
        return false;
    }

    termios tio{};
    if (tcgetattr(FFd, &tio) != 0)
        return false;
    // Raw bytes in both directions: no flow control, no character translation, no signals,
    // no echo, nulls and breaks passed on; parity is generated but not checked.
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                     IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | IEXTEN);
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    tio.c_cflag &= ~(framing | CRTSCTS);
    tio.c_cflag |= size | parity | stop | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t code = StandardSpeed(Baud);
    // A rate without a B constant is set afterwards through termios2.
    const speed_t first = code != B0 ? code : B9600;
    if (cfsetispeed(&tio, first) != 0 || cfsetospeed(&tio, first) != 0)
        return false;
    if (tcsetattr(FFd, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds when any part was taken, and a driver falls back to another speed when
    // it cannot reach the one asked for: make sure the speed holds. (The framing is not read
    // back: a pseudo-terminal always reports 8 data bits without parity.)
    termios got{};
    if (tcgetattr(FFd, &got) != 0)
        return false;
    if (code != B0 && cfgetospeed(&got) != code) {
        errno = EINVAL;
        return false;
    }
    if (code == B0 && !detail::SetOtherSpeed(FFd, Baud))
        return false;
    return SetModemLine(FFd, TIOCM_DTR, DtrOn) && SetModemLine(FFd, TIOCM_RTS, RtsOn);
}

bool TSerialHandle::Purge() {
    if (FFd < 0) {
        errno = EBADF;
        return false;
    }
    return tcflush(FFd, TCIOFLUSH) == 0;
}

bool TSerialHandle::HungUp() const {
    pollfd p{FFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int TSerialHandle::Read(void* Buf, int Max) {
    if (FFd < 0) {
        errno = EBADF;
        return -1;
    }
    if (Max <= 0)
        return 0;
    for (;;) {
        const ssize_t n = read(FFd, Buf, static_cast<size_t>(Max));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1; // EIO: the other side of a pseudo-terminal has gone
        // Nothing there; a hung-up line also reads as nothing, so ask it.
        if (HungUp()) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
}

int TSerialHandle::Write(const void* Buf, int Len, int TimeoutMs) {
    if (FFd < 0) {
        errno = EBADF;
        return -1;
    }
    if (Len <= 0)
        return 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    const char* p = static_cast<const char*>(Buf);
    int done = 0;
    while (done < Len) {
        const ssize_t n = write(FFd, p + done, static_cast<size_t>(Len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1;
        // The output queue is full: wait for room until the time-out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pf{FFd, POLLOUT, 0};
        const int rc = poll(&pf, 1, static_cast<int>(left));
        if (rc < 0 && errno != EINTR)
            return -1;
        if (rc > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            return -1;
        }
    }
    return done;
}

int TSerialHandle::InputCount() {
    if (FFd < 0) {
        errno = EBADF;
        return -1;
    }
    int count = 0;
    if (ioctl(FFd, FIONREAD, &count) != 0)
        return -1;
    // A hung-up line may still report what it had; it is gone all the same.
    if (HungUp()) {
        errno = EIO;
        return -1;
    }
    return count;
}

} // namespace serial
