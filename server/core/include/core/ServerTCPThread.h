// The broadcast thread: every 250 ms it has the main thread fold the weight slots into the
// aggregates and refresh the window, then sends the encrypted status line to every client of its
// TCP port.
//
// Line on the wire: "{" + EncryptStr(status text) + "}", no terminator. The keys come from the
// local date of one clock reading per line: MultKey fixed, AddKey the day number, the password the
// date (SetLineKeys).
#pragma once

#include "cipher/CryptLib.h"
#include "core/ServerView.h"
#include "net/Sockets.h"
#include "rtl/SysUtils.h"
#include "rtl/Thread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TServerTCPThread : public rtl::TThread {
public:
    using TClock = std::function<rtl::TDate()>;

    // Descriptors that accepting clients never takes: room for the devices to reopen their
    // ports, for the settings file and for the program itself.
    static constexpr long DescriptorReserve = 64;

    // The weight label's texts in place of a weight: some device not connected, some device in
    // reading error.
    static constexpr char NotConnectedCaption[] = "--,--";
    static constexpr char ErrMsgCaption[] = "Err Msg";

    // Created suspended; nothing is opened yet. The port is read here from the settings file in
    // ProgramFolder. View receives the refresh's texts (none: only the aggregates are refreshed).
    explicit TServerTCPThread(IServerView* View = nullptr,
                              const std::string& ProgramFolder = rtl::ProgramDir());
    // Ends the cycle in progress (serving its refresh when called on the main thread), closes the
    // port and every client, and clears TCPThread when it points here.
    ~TServerTCPThread() override;

    // Main thread, once: listens on the port on all interfaces and starts the cycle. False, and
    // nothing runs or listens, when the port text is not a decimal number from 1 to 65535, the
    // port cannot be listened on (another program holds it) or the system cannot make the
    // thread (StartError says why; empty in the other cases).
    bool StartTCP();

    // The port text of the settings file, as StartTCP uses it.
    const std::string& Port() const { return TCPServer->LocalPort(); }
    // The local interface to listen on; empty (the default) is every interface. Tests keep to
    // the loopback interface. Set it before StartTCP.
    void SetLocalHost(const std::string& Host) { TCPServer->SetLocalHost(Host); }

    // The source of the local date for the line's keys (rtl::Today by default). Set it before
    // StartTCP; it is called on the broadcast thread.
    void SetClock(TClock Clock) { FClock = std::move(Clock); }
    // The decimal separator of the weight label (the user's regional settings; "," by default).
    void SetDecimalSeparator(char Separator) { FDecimalSeparator = Separator; }

protected:
    void Execute() override;

    // Binds and listens without starting the cycle; StartTCP's first half.
    bool OpenServer();
    // The refresh: main thread, while the broadcast thread waits for it.
    void UpdateBlockStatus();
    // The broadcast line of the current aggregates.
    std::string GetStatusLine();
    // Accepts every waiting client, within the descriptor reserve, then sends Line to every
    // client; a client that does not take the whole line at once is closed and dropped.
    void SendToClients(const std::string& Line);
    // Connected clients. Safe from the refresh, or while the cycle does not run.
    size_t ClientCount() const { return ListSocket.size(); }

private:
    std::string ReadTCPPort(const std::string& ProgramFolder) const;
    // Takes the waiting connections until the queue is empty or only the reserve is left.
    void AcceptClients();

    std::unique_ptr<TCryptLib> CryptLib;
    std::unique_ptr<net::TCustomIpClient> ClientSocket; // spare, takes the next accepted client
    std::vector<std::unique_ptr<net::TCustomIpClient>> ListSocket; // in order of acceptance
    std::unique_ptr<net::TTcpServer> TCPServer;

    IServerView* FView;
    TClock FClock;
    char FDecimalSeparator = ',';
};

// The running server's broadcast thread; the main window sets it, the destructor clears it.
extern TServerTCPThread* TCPThread;
