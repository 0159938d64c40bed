#include "serial/SerialPort.h"

#include "SerialSpeed.h"
#include "rtl/SysUtils.h"
#include "rtl/Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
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

// A look at the whole machine stands this long for a handle that keeps trying a device.
constexpr std::chrono::seconds kSearchInterval{5};
// A look at many processes is shared by up to this many threads, each taking at least this many.
constexpr size_t kMaxThreads = 4;
constexpr size_t kProcessesPerThread = 200;

// What the kernel's table of tty drivers (<ProcRoot>/tty/drivers) says of Device: the type of the
// driver that owns it ("serial", "pty:slave", "system", ...), empty when no tty driver does,
// nothing when the table cannot be read.
std::optional<std::string> TtyDriverType(dev_t Device, const std::string& ProcRoot) {
    // The table names the driver that owns a device number, whatever the node is called or
    // wherever it lives; pseudo-terminal slaves have no sysfs entry that could be asked instead.
    // Its lines: driver name, device node, major, minor or first-last, type.
    std::ifstream table(ProcRoot + "/tty/drivers");
    if (!table)
        return std::nullopt;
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
            return type;
    }
    return std::string();
}

bool Unix98PseudoTerminalSlave(dev_t Device) {
    return major(Device) >= 136 && major(Device) <= 143;
}

// A terminal that two readers would split the bytes of, so that another holder keeps us out.
// Pseudo-terminal slaves are left out, since the program at the other end (a simulator, socat)
// commonly keeps the slave open itself. Without the table every other character device counts.
bool HolderMatters(dev_t Device, const std::string& ProcRoot) {
    const std::optional<std::string> type = TtyDriverType(Device, ProcRoot);
    if (!type)
        return !Unix98PseudoTerminalSlave(Device);
    return !type->empty() && *type != "pty:slave";
}

// A device as a descriptor on it reads in /proc/<pid>/fd.
struct TTarget {
    dev_t Device = 0;
    // Its node (every link resolved, which is what the link of a descriptor opened through any
    // name of ours reads) from its last "/dev/" on: a descriptor opened under another root (a
    // chroot, a container that kept the name) reads it behind that root's path.
    std::string Tail;
};

TTarget MakeTarget(dev_t Device, const std::string& Node) {
    const size_t dev = Node.rfind("/dev/");
    return {Device, dev == std::string::npos ? Node : Node.substr(dev)};
}

// One look at the processes of a /proc tree for those that hold a device. The link of each
// descriptor is read first and the descriptor followed only when the link may name the device:
// following it would ask the file's own file system, which for a hung network or FUSE mount
// waits, and it costs more.
class TProcessLook {
public:
    TProcessLook(const std::string& ProcRoot, const TTarget& Target)
        : FRootPath(ProcRoot), FTarget(Target),
          FRoot(open(ProcRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        FOwnNamespace = Namespace("self");
    }
    ~TProcessLook() {
        if (FRoot >= 0)
            close(FRoot);
    }
    TProcessLook(const TProcessLook&) = delete;
    TProcessLook& operator=(const TProcessLook&) = delete;

    // True when process Pid (the name of its folder) has the device open.
    bool Holds(const std::string& Pid) const {
        if (FRoot < 0)
            return false;
        const int dir = openat(FRoot, (Pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return false; // gone meanwhile, or not ours to look at
        DIR* descriptors = fdopendir(dir);
        if (descriptors == nullptr) {
            close(dir);
            return false;
        }
        std::optional<bool> foreign; // asked once, and only when a link needs it
        bool found = false;
        while (!found) {
            const dirent* fd = readdir(descriptors);
            if (fd == nullptr)
                break;
            if (!AllDigits(fd->d_name))
                continue;
            char text[PATH_MAX];
            const ssize_t n = readlinkat(dir, fd->d_name, text, sizeof text);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof text)
                continue;
            if (!MayBeTarget(std::string_view(text, static_cast<size_t>(n)), [&] {
                    if (!foreign)
                        foreign = OtherNamespace(Pid);
                    return *foreign;
                }))
                continue;
            struct stat st {};
            // fstatat follows the entry to the open file itself.
            found = fstatat(dir, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
                    st.st_rdev == FTarget.Device;
        }
        closedir(descriptors);
        return found;
    }

    // Every process but this one that has the device open, in the order of the tree.
    std::vector<pid_t> All() const {
        std::vector<std::string> pids;
        DIR* processes = opendir(FRootPath.c_str());
        if (processes == nullptr)
            return {};
        const std::string self = std::to_string(getpid());
        while (const dirent* process = readdir(processes)) {
            // Not self, thread-self and the kernel's own entries.
            if (AllDigits(process->d_name) && process->d_name != self)
                pids.emplace_back(process->d_name);
        }
        closedir(processes);
        // The kernel answers each descriptor's look on its own (some microseconds each), so a
        // machine with thousands of processes is looked at by a few threads at once.
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t threads =
            std::clamp<size_t>(pids.size() / kProcessesPerThread, 1, std::min(kMaxThreads, cores));
        std::vector<char> holds(pids.size(), 0);
        const auto look = [&](size_t First) {
            for (size_t i = First; i < pids.size(); i += threads)
                holds[i] = Holds(pids[i]) ? 1 : 0;
        };
        // A helper that the system will not make (a service's limit of processes) leaves its
        // share, and those of the helpers after it, to this thread: the answer stays the same.
        std::vector<std::thread> helpers(threads - 1);
        size_t made = 0;
        while (made < helpers.size() &&
               rtl::StartThread(helpers[made], [&look, made] { look(made + 1); }) == 0)
            ++made;
        for (size_t t = made + 1; t < threads; ++t)
            look(t);
        look(0);
        for (size_t t = 0; t < made; ++t)
            helpers[t].join();
        std::vector<pid_t> holders;
        for (size_t i = 0; i < pids.size(); ++i)
            if (holds[i] != 0)
                holders.push_back(static_cast<pid_t>(std::strtol(pids[i].c_str(), nullptr, 10)));
        return holders;
    }

private:
    // Whether a descriptor whose link reads Text may be on the device. Foreign() tells whether
    // the process lives in another mount namespace, whose names are not ours.
    template <typename F> bool MayBeTarget(std::string_view Text, F Foreign) const {
        // Pipes, sockets and anonymous inodes read "pipe:[...]" and the like.
        if (Text.empty() || Text.front() != '/')
            return false;
        constexpr std::string_view kDeleted = " (deleted)";
        if (Text.ends_with(kDeleted))
            Text.remove_suffix(kDeleted.size());
        if (Text.ends_with(FTarget.Tail))
            return true;
        // Another namespace may name the device otherwise, under its /dev; its pseudo-terminals
        // are its own.
        return Text.starts_with("/dev/") && !Text.starts_with("/dev/pts/") && Foreign();
    }

    std::string Namespace(const std::string& Pid) const {
        char text[64];
        const ssize_t n =
            FRoot < 0 ? -1 : readlinkat(FRoot, (Pid + "/ns/mnt").c_str(), text, sizeof text);
        return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    }

    // Known to live in another mount namespace than this process.
    bool OtherNamespace(const std::string& Pid) const {
        if (FOwnNamespace.empty())
            return false;
        const std::string other = Namespace(Pid);
        return !other.empty() && other != FOwnNamespace;
    }

    std::string FRootPath;
    const TTarget& FTarget;
    int FRoot;
    std::string FOwnNamespace;
};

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
    const std::optional<std::string> type = TtyDriverType(Device, ProcRoot);
    return type ? *type == "pty:slave" : Unix98PseudoTerminalSlave(Device);
}

pid_t FindOtherHolder(const std::string& Path, const std::string& ProcRoot) {
    struct stat st {};
    char node[PATH_MAX];
    if (stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        realpath(Path.c_str(), node) == nullptr)
        return 0;
    const TTarget target = MakeTarget(st.st_rdev, node);
    const std::vector<pid_t> holders = TProcessLook(ProcRoot, target).All();
    return holders.empty() ? 0 : holders.front();
}

std::string ProgramName(pid_t Pid) {
    std::ifstream comm(CurrentProcRoot() + "/" + std::to_string(Pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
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

std::string PortLink(int Number) {
    return PortFolder() + "COM" + std::to_string(Number);
}

std::string PortPath(int Number) {
    const std::string entry = PortLink(Number);
    struct stat st {};
    if (Number < 1 || lstat(entry.c_str(), &st) == 0)
        return entry;
    return "/dev/ttyS" + std::to_string(Number - 1);
}

bool TSerialHandle::Open(const std::string& Path, bool ForRead, bool ForWrite) {
    Close();
    FHolder = 0;
    // Whether another process holds the device is decided before any open of ours: an open
    // would raise the modem lines of a line that process drives, and a refusal after it would
    // have to undo what was done. Neither the lock nor the exclusive mode keeps out a program
    // that opened the device before us; Windows would refuse the open then.
    struct stat st {};
    if (stat(Path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string root = CurrentProcRoot();
        char node[PATH_MAX];
        if (HolderMatters(st.st_rdev, root) && realpath(Path.c_str(), node) != nullptr) {
            FHolder = OtherHolder(node, st.st_rdev, root);
            if (FHolder != 0) {
                errno = EBUSY;
                return false;
            }
        }
    }
    const int access = ForRead && ForWrite ? O_RDWR : (ForWrite ? O_WRONLY : O_RDONLY);
    // Not blocking: a real port would otherwise wait for carrier, and reads must never wait.
    const int fd = open(Path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // Locked by another of our kind: in use, as a device that another program holds.
    if (rc != 0 && errno == EWOULDBLOCK)
        errno = EBUSY;
    // The lock keeps out only programs that take it too; the terminal's exclusive mode also
    // refuses a plain open (a terminal program, another reader), which would split the bytes.
    // Root passes it. A mode that is set already was set by someone else and stays theirs. A
    // device that is no terminal has no such mode and fails when configured.
    bool exclusiveOurs = false;
    int wasExclusive = 0;
    if (rc == 0 && (ioctl(fd, TIOCGEXCL, &wasExclusive) != 0 || wasExclusive == 0)) {
        if (ioctl(fd, TIOCEXCL) == 0)
            exclusiveOurs = true;
        else if (errno != ENOTTY)
            rc = -1;
    }
    if (rc != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    FFd = fd;
    FExclusiveOurs = exclusiveOurs;
    return true;
}

pid_t TSerialHandle::OtherHolder(const std::string& Node, dev_t Device,
                                 const std::string& ProcRoot) {
    if (Node != FSearchedNode || Device != FSearchedDevice) {
        FSearchedNode.clear();
        FHolders.clear();
    }
    const TTarget target = MakeTarget(Device, Node);
    const TProcessLook look(ProcRoot, target);
    // The holders found before are looked at alone while one of them keeps the device.
    std::erase_if(FHolders, [&](pid_t Pid) { return !look.Holds(std::to_string(Pid)); });
    const auto now = std::chrono::steady_clock::now();
    if (FHolders.empty() && (FSearchedNode.empty() || now - FSearchedAt >= kSearchInterval)) {
        FHolders = look.All();
        FSearchedNode = Node;
        FSearchedDevice = Device;
        FSearchedAt = now;
    }
    return FHolders.empty() ? 0 : FHolders.front();
}

void TSerialHandle::Close() {
    if (FFd < 0)
        return;
    // The exclusive mode belongs to the terminal, not to this descriptor: a pseudo-terminal whose
    // other side stays open would keep refusing every open, ours included. One that was set
    // before our open is not ours to give up.
    if (FExclusiveOurs)
        ioctl(FFd, TIOCNXCL);
    FExclusiveOurs = false;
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
