// The request edition's two operations: one weight reading and one relay command, each on a
// connection of its own that lives only for the call.
#pragma once

#include <cstdint>
#include <string>

// Result codes of ReadWeight; any other result is the total weight in kilograms.
constexpr int32_t kWeightNoFrame = -1;      // no complete line within the attempts
constexpr int32_t kWeightNotConnected = -2; // not every device connected
constexpr int32_t kWeightInMotion = -3;     // some device in motion
constexpr int32_t kWeightBadFrame = -4;     // unreadable line, a device in error, bad number

// Connects to the weight server, waits for one broadcast line (six attempts 150 ms apart) and
// decodes it.
int32_t ReadWeight(const std::string& Host, int32_t Port);

// Connects to a relay module's converter, waits 300 ms and sends the relay command once. True
// only when the whole command was taken by the socket.
bool SendRelayCommand(const std::string& Host, int32_t Port, int32_t Relay, int32_t Seconds);
