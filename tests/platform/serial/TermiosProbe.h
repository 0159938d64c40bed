// Reads back the line speed of a tty the way the kernel keeps it (termios2), which also covers
// speeds without a B constant.
#pragma once

#include <cstdint>

// The output speed of the tty Fd in baud; 0 when it cannot be read.
uint32_t LineSpeed(int Fd);
