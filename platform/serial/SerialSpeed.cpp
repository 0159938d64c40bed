#include "SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial::detail {

bool SetOtherSpeed(int Fd, uint32_t Baud) {
    struct termios2 tio {};
    if (ioctl(Fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = Baud;
    tio.c_ospeed = Baud;
    if (ioctl(Fd, TCSETS2, &tio) != 0)
        return false;
    // A driver that cannot reach the rate falls back to another one; report that as a refusal,
    // but allow the small deviation a baud-rate divisor brings (a UART tolerates about 2 %).
    struct termios2 got {};
    if (ioctl(Fd, TCGETS2, &got) != 0)
        return false;
    const uint64_t diff = got.c_ospeed > Baud ? got.c_ospeed - Baud : Baud - got.c_ospeed;
    return diff * 50 <= Baud;
}

} // namespace serial::detail
