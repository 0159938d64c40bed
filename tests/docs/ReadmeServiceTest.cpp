// README's service section is copied as it stands onto weighing PCs: its settings example must
// start every device it lists with keys the server reads, and nothing that needs a desktop.
#include "TestFiles.h"
#include "core/SettingsFile.h"
#include "settings/PageTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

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
