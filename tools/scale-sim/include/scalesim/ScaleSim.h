// A CAS CI weighing indicator for tests and demonstrations: it plays a weight script as the
// indicator's stream of text lines on a pseudo-terminal (linked as a COMn entry, for the serial
// driver) or on a loopback TCP port (standing in for a serial-to-Ethernet converter).
//
// Script syntax: kScriptSyntax below (the program's help shows it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace scalesim {

// One indicator line with its CR LF: "ST,GS,+00012340.0 kg" (stable) or "US,GS,..." (moving),
// 20 characters before the line end, the weight in kilograms with one decimal.
std::string CasLine(double Tonnes, bool Stable);

enum class TStepKind { Stable, Motion, Rise, Junk, Silence, Hangup };

struct TStep {
    TStepKind Kind = TStepKind::Silence;
    double From = 0.0;      // stable, motion with a weight, rise: the weight (at the start)
    double To = 0.0;        // rise: the weight at the end
    bool HasWeight = false; // motion: a weight was given
    std::chrono::milliseconds Duration{0};

    bool operator==(const TStep&) const = default;
};

// The weight script's syntax, as its reader (ParseScript) takes it.
extern const char* const kScriptSyntax;

// Parses a weight script; raises std::invalid_argument naming the bad step.
std::vector<TStep> ParseScript(std::string_view Text);

// A pseudo-terminal in raw mode whose slave is linked at a path; the device side is the master.
class TPty {
public:
    TPty() = default;
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    // A new pseudo-terminal (any previous one is hung up first); LinkPath is made to point at
    // its slave, replacing a symbolic link that was there in one step. Anything else at
    // LinkPath is left alone and the open fails. False on failure, Error() then tells why.
    bool Open(const std::string& LinkPath);
    const std::string& Error() const { return FError; }
    bool IsOpen() const { return FMaster >= 0; }
    const std::string& SlavePath() const { return FSlavePath; }
    const std::string& LinkPath() const { return FLinkPath; }
    int Master() const { return FMaster; }
    // Writes without waiting; true when every byte was taken (a full line is dropped).
    bool Write(std::string_view Bytes);
    // The device goes away, as an unplugged adapter does: the link is removed while it still
    // points at this pseudo-terminal, then both ends close and the slave device vanishes.
    void HangUp();
    // Hangs up and forgets the link.
    void Close();

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
    std::string FLinkPath;
    std::string FError;
};

// A listening TCP socket that serves one connection at a time, as a converter does.
class TLineServer {
public:
    TLineServer() = default;
    ~TLineServer();
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    // Listens on Host (an IPv4 address or a name) at Port; 0 lets the system choose a free port.
    // False on failure, Error() then gives the system's reason.
    bool Listen(const std::string& Host = "127.0.0.1", uint16_t Port = 0);
    const std::string& Error() const { return FError; }
    uint16_t Port() const { return FPort; }
    // Takes every pending connection without waiting; the newest one replaces the current one.
    // True when one was taken.
    bool AcceptPending();
    bool Connected() const { return FClient >= 0; }
    // Sends without waiting; a connection that fails is closed. True when every byte was taken.
    bool Write(std::string_view Bytes);
    // Closes the current connection (the converter hangs up).
    void HangUp();
    // Connections taken so far.
    int Accepted() const { return FAccepted.load(); }
    void Close();

private:
    int FListener = -1;
    int FClient = -1;
    uint16_t FPort = 0;
    std::atomic<int> FAccepted{0};
    std::string FError;
};

struct TSimOptions {
    enum class TTransport { Pty, Tcp };
    // What happens after the last step: it goes on without end, the script starts over, or the
    // player stops.
    enum class TEnd { Hold, Loop, Stop };

    TTransport Transport = TTransport::Tcp;
    std::string LinkPath;           // Pty: where the slave is linked (for example DIR/COM3)
    std::string Host = "127.0.0.1"; // Tcp: an IPv4 address or a name
    uint16_t Port = 0;              // Tcp; 0: a free port
    std::vector<TStep> Script;
    double Rate = 10.0; // lines per second
    TEnd End = TEnd::Hold;
    // Pty: told each time a terminal is linked, by Start before playing and on the player's
    // thread after each hang-up step: Linked with the terminal's path (/dev/pts/N), or not with
    // the reason.
    std::function<void(bool Linked, const std::string& Text)> OnLinked;
};

// Plays a script on a thread of its own.
class TScaleSim {
public:
    explicit TScaleSim(TSimOptions Options);
    ~TScaleSim();
    TScaleSim(const TScaleSim&) = delete;
    TScaleSim& operator=(const TScaleSim&) = delete;

    // Opens the transport and starts playing; false when the transport cannot be opened or the
    // system cannot make the player's thread (the transport is then closed again).
    bool Start();
    // Why Start failed: the system's reason, or what is in the way of the link.
    std::string Error() const;
    // Stops playing and closes the transport (the pty link is removed).
    void Stop();

    uint16_t Port() const;
    std::string SlavePath() const;
    // The script has ended (End::Stop only).
    bool Done() const { return FDone.load(); }
    uint64_t LinesSent() const { return FLines.load(); }
    int Connections() const { return FServer.Accepted(); }

private:
    void Play();
    // Waits until Until or Stop; false on Stop.
    bool WaitUntil(std::chrono::steady_clock::time_point Until);
    void Emit(const std::string& Bytes);
    void DropDevice();
    void BringDeviceBack();

    TSimOptions FOptions;
    TPty FPty;
    TLineServer FServer;
    mutable std::mutex FLock; // guards FPty's path against the reader of SlavePath
    std::string FThreadError; // why Start could not make the player's thread
    std::mutex FWaitLock;
    std::condition_variable FWake;
    bool FStopping = false;
    bool FDeviceDown = false;
    std::atomic<bool> FDone{false};
    std::atomic<uint64_t> FLines{0};
    std::thread FThread;
};

} // namespace scalesim
