// Helpers of the device thread tests: waiting for a condition with a generous deadline, a
// private folder for COMn links, and Config text.
#pragma once

#include "TestFiles.h"

#include "core/BlockControl.h"
#include "drivers/DeviceThreads.h"
#include "rtl/Classes.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// Waits until Cond() holds, calling Between() after every look (to keep a simulated device
// talking); false when the deadline passed first. The deadline is far beyond what any loss
// rule needs on a loaded machine; nothing is asserted about the time taken.
template <typename C, typename B>
bool WaitUntil(C Cond, B Between, std::chrono::milliseconds Deadline = std::chrono::seconds(60)) {
    const auto End = std::chrono::steady_clock::now() + Deadline;
    while (!Cond()) {
        if (std::chrono::steady_clock::now() >= End) {
            return Cond();
        }
        Between();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

template <typename C> bool WaitUntil(C Cond) {
    return WaitUntil(Cond, [] {});
}

inline rtl::TStringList ConfigText(const std::string& Text) {
    rtl::TStringList List;
    List.SetText(Text);
    return List;
}

// A temp folder that the serial layer searches for COMn links; one weight slot.
class TPortFolder {
public:
    TPortFolder() {
        char Dir[] = "/tmp/tarvex-drivers-XXXXXX";
        if (mkdtemp(Dir) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = Dir;
        serial::SetPortFolder(FPath);
        BlockControl.SetCount(1);
    }
    ~TPortFolder() {
        serial::SetPortFolder("");
        std::error_code Ec;
        std::filesystem::remove_all(FPath, Ec);
    }
    TPortFolder(const TPortFolder&) = delete;
    TPortFolder& operator=(const TPortFolder&) = delete;

    std::string Com(int Number) const { return FPath + "/COM" + std::to_string(Number); }
    // COM<Number> as a port that does not exist.
    void Absent(int Number) const { test_files::LinkAbsentPort(FPath, Number); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// An indicator of type Code on COM3 (a pseudo-terminal) read into weight slot 0.
template <THardwareType Code> class TSerialIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Pty.Open(Folder.Com(3))); }

    std::unique_ptr<TCommHardThread> Start(const std::string& Config) {
        std::unique_ptr<TCommHardThread> Thread =
            CreateDeviceThread(Code, 0, 3, ConfigText(Config));
        EXPECT_NE(Thread, nullptr);
        if (Thread != nullptr) {
            EXPECT_TRUE(Thread->StartComm());
        }
        return Thread;
    }

    // Keeps the indicator sending Bytes until the slot reads Expected.
    bool SendUntil(const std::string& Bytes, const TWeightSlot& Expected) {
        return WaitUntil([&] { return BlockControl.Read(0) == Expected; },
                         [&] { Pty.Write(Bytes); });
    }

    static bool SlotCleared() { return BlockControl.Read(0) == TWeightSlot{}; }

    TPortFolder Folder;
    scalesim::TPty Pty;
};
