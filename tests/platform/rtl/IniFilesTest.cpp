/*
 * Tests reading and writing INI files put into a fresh folder for each test. It covers case-free
 * lookup, the 2047-character cut on values, missing and unreadable files, CRLF output and in-place
 * replacement, failed writes, sections split over several blocks, byte order marks, odd line ends
 * and file modes. The fixture's Put writes raw bytes and Get reads them back, so a test can set up
 * any input and compare exactly what UpdateFile left on disk. Tests build a new TIniFile after
 * each Put to read the new text.
 */
#include "rtl/IniFiles.h"

#include "rtl/Classes.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent runs and different
        // tests in one run never share a folder.
        dir = fs::temp_directory_path() /
              ("ini-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears a folder left by an earlier run that stopped before TearDown.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "test.conf").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode writes the bytes as given, so CR, LF and marks reach the file unchanged.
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
    // The line after Config starts with ;, so it is a comment; the semicolons inside the Config
    // value are kept as text.
    Put("[Setting]\r\nTCPServerPort=8810\r\nComCount=2\r\n[0]\r\nConfig=CAS_MOTION=1;X=2;\r\n"
        "; comment=1\r\n[Empty]\r\n[Hex]\r\nA=$1F\r\nB=0x10\r\nC=x10\r\nD=12abc\r\n");
    rtl::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("setting", "tcpserverport", "0"), "8810");
    EXPECT_EQ(ini.ReadInteger("SETTING", "ComCount", 0), 2);
    EXPECT_EQ(ini.ReadString("0", "config", ""), "CAS_MOTION=1;X=2;");
    // A header followed by no keys does not count as an existing section.
    EXPECT_FALSE(ini.SectionExists("Empty"));
    EXPECT_TRUE(ini.SectionExists("hex"));
    EXPECT_FALSE(ini.ValueExists("0", "; comment"));
    // $1F reads as 31 and 0x10 as 16. x10 and 12abc fall back to the default, even though
    // TryStrToInt accepts x1f.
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
    // The value is 3000 characters long and must come back cut to 2047.
    Put("[S]\nK=" + std::string(3000, 'v') + "\n");
    rtl::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", "").size(), 2047u);
}

// A file that is there but cannot be read reads as empty, as a missing one does, and keeps the
// system's reason, which a missing file has not. A file of root's with mode 0600 is read by a
// service user: root reads it as another user, in a child.
TEST_F(IniFixture, AFileThatCannotBeReadReadsEmptyAndKeepsTheReason) {
    const std::string text = "[S]\r\nK=1\r\n";
    // Each case makes the file one way and expects ReadError to equal that errno: 0 for a missing
    // or readable file, EISDIR for a folder, EACCES without permission.
    const struct {
        const char* name;
        std::function<void()> make;
        int error;
    } cases[] = {
        {"missing", [] {}, 0},
        {"readable", [&] { Put(text); }, 0},
        {"a folder", [&] { fs::create_directory(path); }, EISDIR},
        {"no permission",
         [&] {
             Put(text);
             // Root can read any file, so as root the file keeps owner read and write only and the
             // child drops to uid 65534 to lose access. Any other user gets no permission bits at
             // all.
             fs::permissions(path, ::geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                                    : fs::perms::none);
         },
         EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears either the file or the folder left by the case before.
        fs::remove_all(path);
        c.make();
        EXPECT_EQ(test_files::RunInChild([&]() -> std::string {
                      // setresuid sets the real, effective and saved ids together, so the child
                      // cannot take root back.
                      if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
                          return "cannot become another user";
                      rtl::TIniFile ini(path);
                      if (ini.ReadError() != c.error)
                          return "error " + std::to_string(ini.ReadError());
                      // The key is found only when there was no error and the file exists, which
                      // leaves out the missing case.
                      if (ini.ValueExists("S", "K") != (c.error == 0 && fs::exists(path)))
                          return "the value is read wrongly";
                      return {};
                  }),
                  "");
    }
}

TEST_F(IniFixture, WritesWithCrLfInOrderAndReplacesInPlace) {
    Put("[a]\nx=1\n\n[b]\ny=2\n");
    rtl::TIniFile ini(path);
    // Section a and key x are matched without case, and the line is replaced where it stands,
    // taking the new spelling X.
    ini.WriteString("A", "X", "10");
    // A new key goes after the section's last key, ahead of the blank line that ends it.
    ini.WriteString("a", "z", "3");
    // A section not yet in the file is added at the end together with its key.
    ini.WriteInteger("c", "n", -5);
    ini.UpdateFile();
    // The LF line ends read in come out as CRLF, and the blank line between a and b stays.
    EXPECT_EQ(Get(), "[a]\r\nX=10\r\nz=3\r\n\r\n[b]\r\ny=2\r\n[c]\r\nn=-5\r\n");
    rtl::TIniFile again(path);
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(again.ReadSection("a"), (std::vector<std::string>{"X", "z"}));
    // Erasing b removes its header and its key, but the blank line above it stays with a.
    again.EraseSection("b");
    again.DeleteKey("a", "z");
    EXPECT_EQ(again.Text(), "[a]\r\nX=10\r\n\r\n[c]\r\nn=-5\r\n");
}

TEST_F(IniFixture, FailedWriteKeepsTheOldFileAndNamesThePath) {
    Put("[a]\r\nx=1\r\n");
    // The parent folder does not exist, so UpdateFile must throw with the path in its message.
    rtl::TIniFile bad((dir / "no-such-folder" / "f.conf").string());
    bad.WriteString("a", "x", "2");
    try {
        bad.UpdateFile();
        FAIL() << "expected an exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Unable to write to " + (dir / "no-such-folder" / "f.conf").string());
    }
    EXPECT_EQ(Get(), "[a]\r\nx=1\r\n");
    // No temporary file is left behind after a successful write either.
    rtl::TIniFile ok(path);
    ok.WriteString("a", "x", "2");
    ok.UpdateFile();
    // Exactly one entry, test.conf, must remain in the folder.
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1);
}

// The index built when the file is read must give what a scan of the lines gives: duplicate keys
// and sections split over several blocks, before and after changes that move lines.
TEST_F(IniFixture, RepeatedSectionsAndDuplicateKeysStayConsistentThroughChanges) {
    // The k before any header belongs to the section named by the empty string. [a] and [A], and
    // [B] and [b], each join into one section. [c] has no keys, so it does not exist yet.
    Put("k=top\n[a]\nk=1\n[B]\nk=2\n\n[A]\nK=3\nm=4\n\n[c]\n[b]\n");
    rtl::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("", "k", ""), "top");
    EXPECT_EQ(ini.ReadString("A", "K", ""), "1") << "the first of duplicate keys wins";
    // Keys from both blocks of a are listed in file order, duplicates included.
    EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"k", "K", "m"}));
    // Each section is listed once, spelled as first met; the later [b] adds nothing, and the
    // keyless [c] is left out.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"", "a", "B"}));
    EXPECT_FALSE(ini.SectionExists("c"));

    ini.WriteString("a", "new", "5"); // into the last block of "a", before its blank line
    ini.WriteString("c", "x", "6");   // a header without keys gets its first key
    ini.WriteString("b", "y", "7");   // into the last "[b]" block, at the end of the file
    ini.WriteString("K", "z", "8");   // a new section at the end
    EXPECT_EQ(ini.ReadString("a", "new", ""), "5");
    EXPECT_EQ(ini.ReadString("C", "X", ""), "6");
    EXPECT_EQ(ini.ReadSection("b"), (std::vector<std::string>{"k", "y"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"", "a", "B", "c", "K"}));
    // The LF file now has CRLF on every line, and each new key sits where the comments above said.
    EXPECT_EQ(ini.Text(), "k=top\r\n[a]\r\nk=1\r\n[B]\r\nk=2\r\n\r\n[A]\r\nK=3\r\nm=4\r\nnew=5\r\n"
                          "\r\n[c]\r\nx=6\r\n[b]\r\ny=7\r\n[K]\r\nz=8\r\n");

    ini.DeleteKey("A", "k"); // every duplicate goes
    EXPECT_EQ(ini.ReadString("a", "k", "none"), "none");
    EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"m", "new"}));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("c", "x", ""), "6");
    // After Clear, a write starts a fresh text with no leftover lines.
    ini.Clear();
    EXPECT_TRUE(ini.ReadSections().empty());
    ini.WriteString("a", "k", "9");
    EXPECT_EQ(ini.Text(), "[a]\r\nk=9\r\n");
}

// Files from other editors: a UTF-8 byte order mark and lone CR line ends read as the plain file.
TEST_F(IniFixture, ByteOrderMarkAndLoneCrReadAsThePlainFile) {
    const std::string plain =
        "[Setting]\r\nTCPServerPort=8810\r\nComCount=1\r\n\r\n[0]\r\nConfig=A=1;\r\n";
    Put(plain);
    // The plain file's text is the reference that every variant below must match.
    const std::string expected = rtl::TIniFile(path).Text();
    const std::string bom = "\xEF\xBB\xBF";
    auto crOnly = [](std::string t) {
        // Dropping every LF leaves a lone CR as the line end; dropping every CR leaves a lone LF.
        std::erase(t, '\n');
        return t;
    };
    auto lfOnly = [](std::string t) {
        std::erase(t, '\r');
        return t;
    };
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"mark, CR LF", bom + plain},
             {"CR only", crOnly(plain)},
             {"mark, CR only", bom + crOnly(plain)},
             {"mark, LF only", bom + lfOnly(plain)},
             {"mixed", "[Setting]\rTCPServerPort=8810\nComCount=1\r\n\r[0]\nConfig=A=1;"},
         }) {
        Put(text);
        rtl::TIniFile ini(path);
        EXPECT_EQ(ini.Text(), expected) << name;
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Setting", "0"})) << name;
        EXPECT_EQ(ini.ReadInteger("Setting", "TCPServerPort", 0), 8810) << name;
        EXPECT_EQ(ini.ReadString("0", "Config", ""), "A=1;") << name;
    }
    // A mark anywhere but at the start is text.
    Put("[a]\r\n\xEF\xBB\xBFk=1\r\n");
    EXPECT_FALSE(rtl::TIniFile(path).ValueExists("a", "k"));
}

TEST_F(IniFixture, ANewFileGetsThePermissionsTheUmaskAllowsAnOldOneKeepsItsOwn) {
    struct TUmask {
        // With umask 027 a new file gets 0640, losing group write and all bits for others. The
        // destructor puts the previous mask back.
        mode_t saved = ::umask(027);
        ~TUmask() { ::umask(saved); }
    } restore;
    rtl::TIniFile created(path);
    created.WriteString("a", "k", "1");
    created.UpdateFile();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // 0604 gives others read, which umask 027 would have removed, so finding it after the write
    // shows the existing mode was kept.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    rtl::TIniFile again(path);
    again.WriteString("a", "k", "2");
    again.UpdateFile();
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

} // namespace
