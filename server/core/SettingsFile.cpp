#include "core/SettingsFile.h"

#include "core/ConfigCodec.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr char kSetting[] = "Setting";

bool IsConverterType(THardwareType Code) {
    return Code == htCasTcp || Code == htDeltaTcp || Code == htTenzoMTcp;
}

// The Config value as Config lines, each ended by CR LF.
std::string ConfigLines(const std::string& Value) {
    rtl::TStringList Lines;
    Lines.SetText(StrToConfig(Value));
    return Lines.Text();
}

// The present device sections among "0" to ComCount - 1, in number order, with their numbers.
// Walks the sections the file has rather than every number below ComCount, so a huge count in a
// hand-edited file costs nothing; only a name written exactly as the number in decimal counts, as
// a lookup by number would find it.
std::vector<std::pair<int64_t, std::string>> DeviceSections(const rtl::TIniFile& Ini,
                                                            int32_t ComCount) {
    std::vector<std::pair<int64_t, std::string>> Found;
    for (const std::string& Name : Ini.ReadSections()) {
        if (Name.empty() || Name.size() > 10 || (Name.size() > 1 && Name[0] == '0') ||
            !std::all_of(Name.begin(), Name.end(), [](char C) { return C >= '0' && C <= '9'; })) {
            continue;
        }
        const int64_t Number = std::stoll(Name);
        if (Number < ComCount) {
            Found.emplace_back(Number, Name);
        }
    }
    std::sort(Found.begin(), Found.end());
    return Found;
}

// Why the device start leaves out the section Number of Entry, with ComPort checked before
// HardwareType, as they are read; none when the entry is usable.
std::optional<TSkippedSection> SkipOf(const rtl::TIniFile& Ini, int64_t Number,
                                      const std::string& Section, const TDeviceEntry& Entry) {
    for (const auto& [Key, Value] : {std::pair<const char*, int32_t>{"ComPort", Entry.COM},
                                     {"HardwareType", Entry.HardwareType}}) {
        if (Value >= 0) {
            continue;
        }
        if (!Ini.ValueExists(Section, Key)) {
            return TSkippedSection{TSkippedSection::NoKey, Number, Number, Key, {}};
        }
        return TSkippedSection{TSkippedSection::NotANumber, Number, Number, Key,
                               Ini.ReadString(Section, Key, "")};
    }
    return std::nullopt;
}

} // namespace

std::string SettingsFilePath(const std::string& ProgramFolder) {
    std::string Path = ProgramFolder;
    if (!Path.empty() && Path.back() != '/') {
        Path += '/';
    }
    return Path + kSettingsFileName;
}

std::string ReadTCPPortText(const std::string& FileName) {
    return rtl::TIniFile(FileName).ReadString(kSetting, "TCPServerPort", "0");
}

std::vector<TDeviceEntry> ReadStartEntries(const std::string& FileName,
                                           std::vector<TSkippedSection>* Skipped) {
    const rtl::TIniFile Ini(FileName);
    const int32_t ComCount = Ini.ReadInteger(kSetting, "ComCount", 0);
    // The numbers from Next to Before - 1 are not in the file.
    int64_t Next = 0;
    const auto SkipMissing = [&](int64_t Before) {
        if (Skipped && Next < Before) {
            Skipped->push_back({TSkippedSection::NotInFile, Next, Before - 1, "ComCount",
                                Ini.ReadString(kSetting, "ComCount", "")});
        }
        Next = Before + 1;
    };
    std::vector<TDeviceEntry> Entries;
    for (const auto& [Number, Section] : DeviceSections(Ini, ComCount)) {
        SkipMissing(Number);
        TDeviceEntry Entry;
        Entry.COM = Ini.ReadInteger(Section, "ComPort", -1);
        Entry.HardwareType = Ini.ReadInteger(Section, "HardwareType", -1);
        const std::string Config = Ini.ReadString(Section, "Config", "");
        if (std::optional<TSkippedSection> Skip = SkipOf(Ini, Number, Section, Entry)) {
            if (Skipped) {
                Skipped->push_back(std::move(*Skip));
            }
            continue;
        }
        Entry.Config = ConfigLines(Config);
        Entries.push_back(std::move(Entry));
    }
    SkipMissing(ComCount);
    return Entries;
}

std::string SettingsFileNote(const std::string& FileName) {
    const int Error = rtl::TIniFile(FileName).ReadError();
    return Error == 0 ? FileName : FileName + ": " + rtl::SysErrorMessage(Error);
}

TSettings ReadSettings(const std::string& FileName) {
    const rtl::TIniFile Ini(FileName);
    TSettings Settings;
    Settings.TCPServerPort = Ini.ReadInteger(kSetting, "TCPServerPort", 8810);
    for (const auto& [Number, Section] :
         DeviceSections(Ini, Ini.ReadInteger(kSetting, "ComCount", 0))) {
        TDeviceEntry Entry;
        Entry.HardwareType = Ini.ReadInteger(Section, "HardwareType", -1);
        Entry.COM =
            IsConverterType(Entry.HardwareType) ? 0 : Ini.ReadInteger(Section, "ComPort", -1);
        Entry.Config = ConfigLines(Ini.ReadString(Section, "Config", ""));
        Settings.Devices.push_back(std::move(Entry));
    }
    return Settings;
}

bool WriteSettings(const std::string& FileName, int32_t TCPServerPort,
                   const std::vector<TDeviceEntry>& Devices) {
    if (Devices.empty()) {
        return false;
    }
    // The file is replaced whole: every value of the old file goes, and the new text reaches the
    // disk in one rename, so a failed write leaves the old file as it was.
    rtl::TIniFile Ini(FileName);
    Ini.Clear();
    Ini.WriteInteger(kSetting, "TCPServerPort", TCPServerPort);
    Ini.WriteInteger(kSetting, "ComCount", static_cast<int32_t>(Devices.size()));
    for (size_t I = 0; I < Devices.size(); ++I) {
        const TDeviceEntry& Device = Devices[I];
        const std::string Section = std::to_string(I);
        Ini.WriteInteger(Section, "ComPort", IsConverterType(Device.HardwareType) ? 0 : Device.COM);
        Ini.WriteInteger(Section, "HardwareType", Device.HardwareType);
        Ini.WriteString(Section, "Config", ConfigToStr(Device.Config));
    }
    Ini.UpdateFile();
    return true;
}
