#include "TermiosProbe.h"

// Apart from every <termios.h> user: the kernel's header clashes with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t LineSpeed(int Fd) {
    struct termios2 tio {};
    if (ioctl(Fd, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ospeed;
}
