// README's service section is copied as it stands onto weighing PCs: its systemd unit must be one
// that systemd takes as written, and its settings example must start every device it lists with
// keys the server reads, and nothing that needs a desktop.
#include "ChildProcess.h"
#include "TestFiles.h"
#include "core/SettingsFile.h"
#include "settings/PageTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kUnitName[] = "tarvex.service";

std::string Readme() {
    return test_files::ReadFile(TARVEX_README_PATH);
}

// The fenced block of Text whose first line is FirstLine, without its fences; empty when none.
std::string FencedBlock(const std::string& Text, const std::string& FirstLine) {
    const std::string Fence = "```\n";
    const std::size_t Begin = Text.find(Fence + FirstLine + "\n");
    if (Begin == std::string::npos)
        return {};
    const std::size_t From = Begin + Fence.size();
    const std::size_t End = Text.find("\n```", From);
    return End == std::string::npos ? std::string() : Text.substr(From, End - From + 1);
}

// README's unit with its program replaced by the one built here, since systemd-analyze refuses an
// ExecStart= that is not an executable file. Empty, with Error set, when the unit has no
// ExecStart= line for TarvexSrv.
std::string BuiltUnit(std::string& Error) {
    std::string Unit = FencedBlock(Readme(), "[Unit]");
    if (Unit.empty()) {
        Error = "README holds no unit (a fenced block that starts with [Unit])";
        return {};
    }
    const std::string Key = "\nExecStart=";
    const std::size_t At = Unit.find(Key);
    const std::size_t End = At == std::string::npos ? At : Unit.find('\n', At + 1);
    const std::string Program = "/TarvexSrv";
    if (End == std::string::npos || Unit.find(Key, End) != std::string::npos ||
        Unit.compare(End - Program.size(), Program.size(), Program) != 0) {
        Error = "the unit needs one ExecStart= line, and it runs TarvexSrv:\n" + Unit;
        return {};
    }
    return Unit.replace(At + Key.size(), End - At - Key.size(), TARVEX_SRV);
}

// What systemd-analyze finds wrong with Unit saved as kUnitName (it takes only unit names):
// empty when nothing. It needs no systemd running and does not look up User=. A misspelt key, an
// unknown section or a value it cannot parse it says only as a warning with exit code 0, so every
// line that names the unit counts; lines about the machine's own units do not.
std::string UnitProblems(const std::string& Unit) {
    if (::access(SYSTEMD_ANALYZE, X_OK) != 0)
        return std::string(SYSTEMD_ANALYZE) + " cannot be run: install the Debian package systemd";
    test_files::TTempDir Dir("tarvex-unit");
    const std::string Path = Dir.Path() + kUnitName;
    test_files::WriteFile(Path, Unit);
    const test_files::TProgramRun Run = test_files::RunToEnd(
        {SYSTEMD_ANALYZE, "verify", "--man=no", "--recursive-errors=no", Path});
    std::string Problems;
    std::istringstream Lines(Run.Out + Run.Err);
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line.find(kUnitName) != std::string::npos)
            Problems += Line + "\n";
    }
    if (Run.ExitCode != 0)
        Problems += "exit code " + std::to_string(Run.ExitCode) + "\n" + Run.Err;
    return Problems;
}

TEST(ReadmeServiceTest, UnitIsTakenBySystemdAsWritten) {
    std::string Error;
    const std::string Unit = BuiltUnit(Error);
    ASSERT_FALSE(Unit.empty()) << Error;
    EXPECT_EQ(UnitProblems(Unit), "") << Unit;
}

// The check above must not pass on anything: each of these faults in the same unit is found.
TEST(ReadmeServiceTest, FaultsInTheUnitAreFound) {
    std::string Error;
    const std::string Unit = BuiltUnit(Error);
    ASSERT_FALSE(Unit.empty()) << Error;
    const struct {
        const char* Fault;
        std::string From, To;
    } Cases[] = {
        {"a misspelt key", "\nRestartSec=", "\nRestartSek="},
        {"a misspelt section", "[Service]", "[Servise]"},
        {"a key in the wrong section", "[Install]\n", "[Install]\nRestart=on-failure\n"},
        {"a value that is not one", "Restart=on-failure", "Restart=on-falure"},
        {"a program that is not there", std::string(TARVEX_SRV) + "\n",
         std::string(TARVEX_SRV) + "-absent\n"},
    };
    for (const auto& Case : Cases) {
        std::string Faulty = Unit;
        const std::size_t At = Faulty.find(Case.From);
        ASSERT_NE(At, std::string::npos) << Case.Fault << ": the unit holds no " << Case.From;
        Faulty.replace(At, Case.From.size(), Case.To);
        EXPECT_NE(UnitProblems(Faulty), "") << Case.Fault << " passed:\n" << Faulty;
    }
}

TEST(ReadmeServiceTest, SettingsExampleStartsEveryDeviceWithKeysAServiceReads) {
    const std::string Example = FencedBlock(Readme(), "[Setting]");
    ASSERT_FALSE(Example.empty()) << "README holds no settings example";
    test_files::TTempDir Dir;
    const std::string Path = SettingsFilePath(Dir.Path());
    test_files::WriteFile(Path, Example);
    EXPECT_NE(ReadTCPPortText(Path), "0");

    std::size_t Sections = 0;
    std::istringstream Lines(Example);
    for (std::string Line; std::getline(Lines, Line);)
        Sections += Line.starts_with("[") && Line != "[Setting]";
    const std::vector<TDeviceEntry> Entries = ReadStartEntries(Path);
    EXPECT_EQ(Entries.size(), Sections) << "a device section is skipped:\n" << Example;

    const auto Pages = DevicePageTable();
    for (const TDeviceEntry& Entry : Entries) {
        ASSERT_GE(Entry.HardwareType, 0);
        ASSERT_LT(static_cast<std::size_t>(Entry.HardwareType), Pages.size());
        const auto& Controls = Pages[Entry.HardwareType].Controls;
        // Keys are read exactly: a blank makes another key, or a value that is not read.
        EXPECT_EQ(Entry.Config.find(' '), std::string::npos) << Entry.Config;
        std::istringstream Pairs(Entry.Config);
        for (std::string Pair; std::getline(Pairs, Pair);) {
            const std::string Key = Pair.substr(0, Pair.find('='));
            const TControlSpec* Control = nullptr;
            for (const TControlSpec& C : Controls) {
                if (Key == C.Key)
                    Control = &C;
            }
            ASSERT_NE(Control, nullptr)
                << Key << " is no key of hardware type " << Entry.HardwareType;
            // A service reads no keys: hot keys need the desktop.
            EXPECT_NE(Control->Kind, TControlKind::HotKey) << Key;
        }
    }
}

} // namespace
