// Whether an X server takes a connection, asked before libxcb is: libxcb writes the reason a
// server gives for a refusal straight to standard error, at every attempt, and waits for the
// server's answer without a bound.
#pragma once

#include <chrono>
#include <string>

namespace keyboard {

struct TXProbe {
    enum class TAnswer {
        Accepted,
        Refused,
        NoAnswer,    // connected, but no answer within the bound
        Unreachable, // no connection where libxcb would look for one
        Undecided,   // an authorization that only libxcb can send, or an answer it alone reads
    };
    TAnswer Answer = TAnswer::Undecided;
    std::string Reason; // the server's, on one line, when refused
};

// Opens a connection to the display Name where libxcb would (a protocol before the host, a local
// socket with its fallback to TCP, an IPv6 address in brackets), sends the connection setup with
// the authorization libxcb would send, reads the server's answer within Limit and closes again.
TXProbe ProbeXDisplay(const std::string& Name, std::chrono::milliseconds Limit);

// Waits until the descriptor Fd is ready for poll's Events, or has failed; false when End came
// first.
bool WaitFor(int Fd, short Events, std::chrono::steady_clock::time_point End);

} // namespace keyboard
