// A small stand-in for /proc in a temp folder: the kernel's table of tty drivers and the
// descriptor entries of made-up processes, for the serial layer's look at who holds a device.
#pragma once

#include "TestFiles.h"
#include "serial/SerialPort.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

class TFakeProc {
public:
    TFakeProc() {
        std::filesystem::create_directories(Root());
        test_files::WriteFile(File(), "not a device");
        serial::SetProcRoot(Root());
    }
    ~TFakeProc() { serial::SetProcRoot(""); }
    TFakeProc(const TFakeProc&) = delete;
    TFakeProc& operator=(const TFakeProc&) = delete;

    // Without a trailing "/", as /proc is written.
    std::string Root() const { return FDir.Path() + "proc"; }

    // One line of tty/drivers giving the whole major of Device to a driver of Type.
    void Driver(dev_t Device, const std::string& Type) {
        std::filesystem::create_directories(Root() + "/tty");
        FDrivers += "fake /dev/fake " + std::to_string(major(Device)) + " 0-1048575 " + Type + "\n";
        test_files::WriteFile(Root() + "/tty/drivers", FDrivers);
    }
    // Process Pid has descriptor Fd open on Target (its fd entry links there).
    void Holds(const std::string& Pid, const std::string& Fd, const std::string& Target) {
        std::filesystem::create_directories(Root() + "/" + Pid + "/fd");
        std::filesystem::create_symlink(Target, Root() + "/" + Pid + "/fd/" + Fd);
    }
    // Process Pid runs Program, as its comm entry says.
    void Runs(const std::string& Pid, const std::string& Program) {
        std::filesystem::create_directories(Root() + "/" + Pid);
        test_files::WriteFile(Root() + "/" + Pid + "/comm", Program + "\n");
    }
    // Process Pid whose descriptors cannot be listed: its fd entry is no folder.
    void Unlistable(const std::string& Pid) {
        std::filesystem::create_directories(Root() + "/" + Pid);
        test_files::WriteFile(Root() + "/" + Pid + "/fd", "");
    }
    void Release(const std::string& Pid) { std::filesystem::remove_all(Root() + "/" + Pid); }
    // A plain file in the tree, for descriptors on something that is no device.
    std::string File() const { return FDir.Path() + "file"; }

private:
    test_files::TTempDir FDir{"tarvex-proc"};
    std::string FDrivers;
};

// The device number of Path.
inline dev_t DeviceOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_rdev : 0;
}
