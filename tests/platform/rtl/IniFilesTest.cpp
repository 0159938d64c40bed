#include "rtl/IniFiles.h"

#include "rtl/Classes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class IniFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ini-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "test.conf").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void Put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Get() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
    std::string path;
};

TEST_F(IniFixture, ReadsWithoutCaseAndKeepsSemicolonsInValues) {
    Put("[Setting]\r\nTCPServerPort=8810\r\nComCount=2\r\n[0]\r\nConfig=CAS_MOTION=1;X=2;\r\n"
        "; comment=1\r\n[Empty]\r\n[Hex]\r\nA=$1F\r\nB=0x10\r\nC=x10\r\nD=12abc\r\n");
    rtl::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("setting", "tcpserverport", "0"), "8810");
    EXPECT_EQ(ini.ReadInteger("SETTING", "ComCount", 0), 2);
    EXPECT_EQ(ini.ReadString("0", "config", ""), "CAS_MOTION=1;X=2;");
    EXPECT_FALSE(ini.SectionExists("Empty"));
    EXPECT_TRUE(ini.SectionExists("hex"));
    EXPECT_FALSE(ini.ValueExists("0", "; comment"));
    EXPECT_EQ(ini.ReadInteger("Hex", "A", -1), 31);
    EXPECT_EQ(ini.ReadInteger("Hex", "B", -1), 16);
    EXPECT_EQ(ini.ReadInteger("Hex", "C", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Hex", "D", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Hex", "missing", 7), 7);
    EXPECT_EQ(ini.ReadString("nosuch", "x", "dflt"), "dflt");
}

TEST_F(IniFixture, MissingFileReadsEmptyAndLongValuesAreCut) {
    rtl::TIniFile missing(path);
    EXPECT_FALSE(missing.SectionExists("Setting"));
    Put("[S]\nK=" + std::string(3000, 'v') + "\n");
    rtl::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", "").size(), 2047u);
}

TEST_F(IniFixture, WritesWithCrLfInOrderAndReplacesInPlace) {
    Put("[a]\nx=1\n\n[b]\ny=2\n");
    rtl::TIniFile ini(path);
    ini.WriteString("A", "X", "10");
    ini.WriteString("a", "z", "3");
    ini.WriteInteger("c", "n", -5);
    ini.UpdateFile();
    EXPECT_EQ(Get(), "[a]\r\nX=10\r\nz=3\r\n\r\n[b]\r\ny=2\r\n[c]\r\nn=-5\r\n");
    rtl::TIniFile again(path);
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(again.ReadSection("a"), (std::vector<std::string>{"X", "z"}));
    again.EraseSection("b");
    again.DeleteKey("a", "z");
    EXPECT_EQ(again.Text(), "[a]\r\nX=10\r\n\r\n[c]\r\nn=-5\r\n");
}

TEST_F(IniFixture, FailedWriteKeepsTheOldFileAndNamesThePath) {
    Put("[a]\r\nx=1\r\n");
    rtl::TIniFile bad((dir / "no-such-folder" / "f.conf").string());
    bad.WriteString("a", "x", "2");
    try {
        bad.UpdateFile();
        FAIL() << "expected an exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + (dir / "no-such-folder" / "f.conf").string());
    }
    EXPECT_EQ(Get(), "[a]\r\nx=1\r\n");
    // No temporary file is left behind after a successful write either.
    rtl::TIniFile ok(path);
    ok.WriteString("a", "x", "2");
    ok.UpdateFile();
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1);
}

} // namespace
