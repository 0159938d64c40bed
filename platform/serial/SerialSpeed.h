// Line speeds without a B constant, through termios2. Kept in its own translation unit because
// the kernel's <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace serial::detail {

// Sets input and output speed of the open tty Fd to Baud exactly; false when refused.
bool SetOtherSpeed(int Fd, uint32_t Baud);

} // namespace serial::detail
