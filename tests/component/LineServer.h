// Loopback stand-ins for what the component talks to: the weight server's broadcast port and a
// relay module's converter. Both listen on 127.0.0.1 on a port the system picks.
#pragma once

#include "rtl/SysUtils.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// "{" + hexadecimal text + "}" for a status text, encrypted with the line keys of Date.
std::string EncryptLine(const std::string& StatusText, const rtl::TDate& Date = rtl::Today());
// The same date moved by Days (through the day number, so month ends are handled).
rtl::TDate ShiftDate(const rtl::TDate& Date, int Days);

// Polls Cond every 5 ms until it holds or TimeoutMs passes; true when it held.
bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs = 15000);

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t UnusedPort();

// Broadcast server: accepts every client at once and, every PeriodMs, sends the current payload
// to each (nothing while the payload is empty). Clients whose send fails are dropped.
class TLineServer {
public:
    explicit TLineServer(int PeriodMs = 50);
    ~TLineServer();
    uint16_t Port() const { return FPort; }
    void SetPayload(const std::string& Bytes);
    // Sends StatusText as a line keyed to today, the date taken once for each line sent, so that a
    // test running across midnight still sends lines of the day they are read on.
    void SetStatus(const std::string& StatusText);
    // Sends these bytes once to every client now, outside the period.
    void SendNow(const std::string& Bytes);
    // Connections accepted so far.
    int Accepted() const { return FAccepted.load(); }
    int ClientCount();
    // Closes every client connection (the listener stays).
    void DropClients();

private:
    void Run();
    void AcceptPending();
    void SendToAll(const std::string& Bytes);

    int FListen = -1;
    uint16_t FPort = 0;
    int FPeriodMs;
    std::mutex FLock;
    std::condition_variable FWake;
    std::string FPayload;
    std::string FStatus; // sent instead of the payload when not empty
    std::vector<int> FClients;
    std::atomic<int> FAccepted{0};
    bool FStop = false;
    std::thread FThread;
};

// Relay module's converter: accepts connections and collects what each one sends until it
// closes. With ResetOnAccept, every connection is reset at once (a converter that went away).
class TConverterServer {
public:
    explicit TConverterServer(bool ResetOnAccept = false);
    ~TConverterServer();
    uint16_t Port() const { return FPort; }
    // The bytes of every finished connection, in order.
    std::vector<std::string> Received();
    int Accepted() const { return FAccepted.load(); }

private:
    void Run();

    int FListen = -1;
    uint16_t FPort = 0;
    bool FReset;
    std::mutex FLock;
    std::vector<std::string> FReceived;
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
