// The settings file TarvexSrv.conf: its readers (device start, settings dialog, broadcast port)
// and its writer. Each call opens the file, reads or writes it whole, and closes it again.
//
// Layout: section "Setting" with "TCPServerPort" and "ComCount"; sections "0" to ComCount - 1
// with "ComPort", "HardwareType" and "Config" (the device's Config text through ConfigToStr).
#pragma once

#include "core/BlockControl.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kSettingsFileName[] = "TarvexSrv.conf";

// ProgramFolder (a trailing "/" is added when missing) followed by the file name.
std::string SettingsFilePath(const std::string& ProgramFolder);

// One configured device.
struct TDeviceEntry {
    int32_t COM = -1;                // COM port number; 0 for the converter types 7, 8 and 9
    THardwareType HardwareType = -1; // THardwareType code
    std::string Config;              // KEY=VALUE lines, each ended by CR LF

    bool operator==(const TDeviceEntry&) const = default;
};

// What the settings dialog edits.
struct TSettings {
    int32_t TCPServerPort = 8810;
    std::vector<TDeviceEntry> Devices;
};

// The broadcast thread's reader: "TCPServerPort" as text, unchanged; "0" when the file or the
// key is missing.
std::string ReadTCPPortText(const std::string& FileName);

// A device section below ComCount that the device start leaves out, and why.
struct TSkippedSection {
    enum TReason {
        NotInFile,  // no such section; a run of consecutive numbers is one entry
        NoKey,      // Key is not in the section
        NotANumber, // Key's value is no whole number from 0
    };
    TReason Reason = NotInFile;
    int64_t First = 0; // the section's number
    int64_t Last = 0;  // NotInFile: the last number of the run; First otherwise
    // "ComPort" or "HardwareType", the first of the two (in this order) that fails; for
    // NotInFile "ComCount".
    std::string Key;
    std::string Value; // Key's value as written (NotANumber, NotInFile)

    bool operator==(const TSkippedSection&) const = default;
};

// The device start's reader: the usable entries in file order. Sections "0" to ComCount - 1
// (default 0) that are missing are skipped, and so is an entry whose "ComPort" or "HardwareType"
// is missing, malformed or negative. ComPort is kept as stored (not reduced to a byte). Skipped,
// when given, gets every skip in number order; their number grows with the sections the file
// has, not with ComCount.
std::vector<TDeviceEntry> ReadStartEntries(const std::string& FileName,
                                           std::vector<TSkippedSection>* Skipped = nullptr);

// Where a failed start looked, for whoever runs the server as a service: FileName, followed by
// the system's reason when the file is there but cannot be read (it then reads as empty, as a
// missing file does).
std::string SettingsFileNote(const std::string& FileName);

// The settings dialog's reader: port default 8810 (not limited here), every present section as
// one record, -1 for a missing or malformed number, COM 0 for the converter types 7 to 9.
TSettings ReadSettings(const std::string& FileName);

// The settings dialog's writer. An empty device list is refused: false, and the file is not
// touched. Otherwise the file is replaced whole by the port, the count and the devices renumbered
// from "0" in list order (ComPort 0 for types 7 to 9), and the call returns true. The new text
// goes to a temporary file that is then renamed over the old one, so a failed write keeps the old
// file and raises rtl::Exception "Unable to write to <FileName>".
bool WriteSettings(const std::string& FileName, int32_t TCPServerPort,
                   const std::vector<TDeviceEntry>& Devices);
