// Text of the relay module's command, shared by the server's relay thread and the component.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "&T" + relay in decimal + "O" + seconds in uppercase hexadecimal of at least two digits (a
// negative value as its 32-bit two's complement) + CR LF. The server passes values already
// reduced to a byte; the component passes the script's values as they are.
inline std::string RelayCommand(int32_t Relay, int32_t Seconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "&T%dO%02X\r\n", Relay, static_cast<uint32_t>(Seconds));
    return buf;
}
