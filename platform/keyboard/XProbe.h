// Whether an X server takes a connection, asked before libxcb is: libxcb writes the reason a
// server gives for a refusal straight to standard error, at every attempt.
#pragma once

#include <chrono>
#include <string>

namespace keyboard {

struct TXProbe {
    enum class TAnswer { Accepted, Refused, Undecided };
    TAnswer Answer = TAnswer::Undecided;
    std::string Reason; // the server's, on one line, when refused
};

// Opens a connection to the display Name as libxcb does, sends the connection setup with the
// authorization libxcb would send, reads the server's answer and closes again. Undecided where
// that cannot be known within Limit or in the way libxcb would see it: a name of another form,
// an authorization other than a magic cookie, a server that cannot be reached or answers late.
TXProbe ProbeXDisplay(const std::string& Name, std::chrono::milliseconds Limit);

} // namespace keyboard
