// The background edition's connection to the weight server: one thread per connected component
// object that receives the broadcast lines, decodes them and keeps the latest state.
#pragma once

#include "cipher/CryptLib.h"
#include "net/Sockets.h"
#include "rtl/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TClientTCPThread : public rtl::TThread {
public:
    // Builds the suspended thread with its cipher and a client for AHost:APort; opens nothing.
    TClientTCPThread(const std::string& AHost, uint16_t APort);
    // Stops the loop (waiting for the current cycle), then closes the client.
    ~TClientTCPThread() override;

    // Starts the connection attempt, waits 100 ms and starts the thread. An attempt that cannot
    // start (an empty host, a name that does not resolve yet, no socket) is retried by the
    // thread's reconnect loop like a refused one. False only when the system cannot make the
    // thread, which then counts as ended.
    bool StartTCP();

    // The latest state, written by the thread and read by the host's thread at any time. Each
    // value is published by itself: a reader may see values of different lines side by side.
    std::atomic<bool> Connected{false};      // a status text was decoded since the last reset
    std::atomic<bool> BlockConnected{false}; // every device connected, none in error
    std::atomic<bool> Motion{false};         // some device in motion
    std::atomic<int32_t> Massa{0};           // total weight in kilograms

protected:
    void Execute() override;

private:
    void ReceiveData();
    void ProcessFrame();
    std::string ExtractFrame();
    int32_t ParseStatus(const std::string& S);
    void CheckReconnect();
    void Reconnect();
    void ResetState();

    // Touched only by the thread once it runs.
    std::string TCPOutBuffer;
    int32_t iReconect = 0;
    std::unique_ptr<net::TTcpClient> TCPClient;
    std::unique_ptr<TCryptLib> CryptLib;
};
