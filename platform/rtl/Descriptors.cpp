#include "rtl/Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace rtl {

namespace {

long SoftLimit() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0)
        return 0;
    // An unlimited or huge soft limit still ends at the largest descriptor number.
    return static_cast<long>(std::min<rlim_t>(Limit.rlim_cur, 1L << 30));
}

// Descriptors in use below Limit, from the process's own descriptor folder; -1 when there is
// none to read.
long UsedBelowFromFolder(long Limit) {
    DIR* Folder = ::opendir("/proc/self/fd");
    if (Folder == nullptr)
        Folder = ::opendir("/dev/fd");
    if (Folder == nullptr)
        return -1;
    const int Own = ::dirfd(Folder);
    long Used = 0;
    while (const dirent* Entry = ::readdir(Folder)) {
        char* End = nullptr;
        const long Fd = std::strtol(Entry->d_name, &End, 10);
        if (End == Entry->d_name || *End != '\0' || Fd == Own)
            continue;
        if (Fd < Limit)
            ++Used;
    }
    ::closedir(Folder);
    return Used;
}

} // namespace

long RaiseOpenFileLimit() {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
        Limit.rlim_cur = Limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Limit);
    }
    return SoftLimit();
}

long FreeDescriptorCount() {
    const long Limit = SoftLimit();
    long Used = UsedBelowFromFolder(Limit);
    if (Used < 0) {
        // Without the folder: ask the numbers one by one, as far as a cycle can afford.
        Used = 0;
        for (long Fd = 0; Fd < std::min(Limit, 65536L); ++Fd)
            if (::fcntl(static_cast<int>(Fd), F_GETFD) != -1 || errno != EBADF)
                ++Used;
    }
    return std::max(0L, Limit - Used);
}

} // namespace rtl
