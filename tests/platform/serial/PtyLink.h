// A pseudo-terminal whose slave is linked as COM<n> in a private temp folder, with the serial
// layer pointed at that folder: the test plays the device on the master side.
#pragma once

#include "serial/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

class TPtyLink {
public:
    explicit TPtyLink(int Number = 3) : FNumber(Number) {
        char dir[] = "/tmp/tarvex-pty-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FFolder = dir;
        int slave = -1;
        char name[256] = {};
        if (openpty(&FMaster, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // The code under test opens the slave by its path; the test holds only the master.
        close(slave);
        FSlavePath = name;
        std::filesystem::create_symlink(FSlavePath, LinkPath());
        serial::SetPortFolder(FFolder);
    }

    ~TPtyLink() {
        serial::SetPortFolder("");
        CloseMaster();
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }

    TPtyLink(const TPtyLink&) = delete;
    TPtyLink& operator=(const TPtyLink&) = delete;

    int Number() const { return FNumber; }
    int Master() const { return FMaster; }
    const std::string& Folder() const { return FFolder; }
    const std::string& SlavePath() const { return FSlavePath; }
    std::string LinkPath() const { return FFolder + "/COM" + std::to_string(FNumber); }

    // Plays the device: every byte goes out to the port.
    void Send(const std::string& Bytes) {
        size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = write(FMaster, Bytes.data() + done, Bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("write to pty master failed");
            done += static_cast<size_t>(n);
        }
    }

    // What the port sent: reads until Count bytes came or the deadline passed.
    std::string Receive(size_t Count, int TimeoutMs = 10000) {
        std::string got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (got.size() < Count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            pollfd p{FMaster, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(FMaster, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // The device goes away: the port side sees a hang-up.
    void CloseMaster() {
        if (FMaster >= 0)
            close(FMaster);
        FMaster = -1;
    }

private:
    int FNumber;
    int FMaster = -1;
    std::string FFolder;
    std::string FSlavePath;
};

// Waits until Cond() holds or a generous deadline passes; returns the last result.
template <typename F> bool WaitFor(F Cond, int TimeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Cond();
        usleep(1000);
    }
    return true;
}
