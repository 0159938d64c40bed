// A loopback port standing in for a serial-to-Ethernet converter that only listens: it records
// what each connection carried.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A socket bound to a loopback port; Listen makes it a converter, otherwise it only keeps the
// port taken so that connecting to it is refused.
class TLoopbackPort {
public:
    TLoopbackPort() {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
            throw std::runtime_error("no loopback port");
        }
        FPort = ntohs(Address.sin_port);
    }
    ~TLoopbackPort() {
        for (const TConnection& Connection : FOpen) {
            close(Connection.Socket);
        }
        close(FSocket);
    }
    TLoopbackPort(const TLoopbackPort&) = delete;
    TLoopbackPort& operator=(const TLoopbackPort&) = delete;

    uint16_t Port() const { return FPort; }
    bool Listen() { return listen(FSocket, 16) == 0; }

    // Accepts what is pending and reads what has come; a connection closed by its peer becomes
    // one message, the bytes it carried.
    void Poll() {
        for (int Socket; (Socket = accept4(FSocket, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            FOpen.push_back({Socket, {}});
        }
        for (auto It = FOpen.begin(); It != FOpen.end();) {
            char Buffer[256];
            ssize_t Count;
            while ((Count = read(It->Socket, Buffer, sizeof Buffer)) > 0) {
                It->Bytes.append(Buffer, static_cast<std::size_t>(Count));
            }
            if (Count == 0) {
                FMessages.push_back(It->Bytes);
                close(It->Socket);
                It = FOpen.erase(It);
            } else {
                ++It;
            }
        }
    }
    const std::vector<std::string>& Messages() const { return FMessages; }
    // Every connection made so far has been closed and read.
    bool Settled() {
        Poll();
        return FOpen.empty();
    }

private:
    struct TConnection {
        int Socket;
        std::string Bytes;
    };
    int FSocket = -1;
    uint16_t FPort = 0;
    std::vector<TConnection> FOpen;
    std::vector<std::string> FMessages;
};
