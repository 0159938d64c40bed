/*
 * Checks the settings file against real files in a temporary directory: the path of the file, the
 * raw port text, the entries a device start uses with the reason for each skipped section, the
 * full read the dialog uses, and the writer that replaces the whole file. Each test writes text
 * through the fixture, calls a reader or WriteSettings on that same path, and compares the result
 * or the bytes left on disk. One writer test counts every entry in the directory, so nothing else
 * may be created there.
 */
#include "BroadcastTestSupport.h"

#include "core/SettingsFile.h"
#include "rtl/Classes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

using namespace bcast_test;

// Gives gtest a readable form for TSkippedSection, so a failed EXPECT_EQ on skip lists prints the
// range, reason, key and value of each entry instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const TSkippedSection& S) {
    return Out << "[" << S.First << ".." << S.Last << "] reason " << S.Reason << " " << S.Key << "="
               << S.Value;
}

namespace {

// Each test gets its own TTempDir, so files written in one test never reach another; Path() names
// the settings file inside it whether or not that file exists yet.
class SettingsFile : public ::testing::Test {
protected:
    std::string Path() const { return SettingsFilePath(Dir.Path()); }
    void Write(const std::string& Text) { WriteFile(Path(), Text); }

    TTempDir Dir;
};

TEST_F(SettingsFile, PathIsTheProgramFolderAndTheFileName) {
    EXPECT_EQ(SettingsFilePath("/opt/srv/"), "/opt/srv/TarvexSrv.conf");
    EXPECT_EQ(SettingsFilePath("/opt/srv"), "/opt/srv/TarvexSrv.conf");
}

// The port comes back exactly as written, not parsed: a leading zero survives and a non-number is
// returned unchanged, while section and key names match in any case.
TEST_F(SettingsFile, BroadcastPortIsReadAsText) {
    EXPECT_EQ(ReadTCPPortText(Path()), "0"); // no file
    Write("[Setting]\r\nComCount=1\r\n");
    EXPECT_EQ(ReadTCPPortText(Path()), "0"); // no key
    Write("[setting]\r\ntcpserverport=08810\r\n");
    EXPECT_EQ(ReadTCPPortText(Path()), "08810");
    Write("[Setting]\r\nTCPServerPort=abc\r\n");
    EXPECT_EQ(ReadTCPPortText(Path()), "abc");
}

// Every skip is given with its section and why: sections below the count that the file has not
// (one entry per run), or the first of ComPort and HardwareType that is missing or no number from
// 0, with its value as written.
TEST_F(SettingsFile, DeviceStartReadsTheUsableEntriesInFileOrderAndSaysWhatItSkips) {
    using S = TSkippedSection;
    // One row per file layout: a Text of nullptr means no file at all, and Skipped defaults to
    // empty so rows without skips can leave it out.
    struct {
        const char* Name;
        const char* Text;
        // The rows show entries in section-number order, [0] before [1] even when [1] is written
        // first, and a Config of "CAS_MOTION=1;" returned as "CAS_MOTION=1\r\n", one line per
        // semicolon-separated pair; "$10" and "0x2" both parse, giving COM 16 and type 2.
        std::vector<TDeviceEntry> Entries;
        // A run of missing sections is one entry with its first and last number: ComCount=5 with
        // only [0] and [1] gives 2..4, and the huge count with [0] and [2147483646] gives
        // 1..2147483645. A section without keys and one headed [02] both count as missing, so the
        // gap row reports 1..2 although both headers are in the file.
        std::vector<TSkippedSection> Skipped = {};
    } const Cases[] = {
        {"missing file", nullptr, {}},
        {"no count", "[0]\r\nComPort=1\r\nHardwareType=2\r\n", {}},
        {"negative count",
         "[Setting]\r\nComCount=-3\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n",
         {}},
        {"count beyond the sections, sections out of order",
         "[Setting]\r\nComCount=5\r\n[1]\r\nComPort=4\r\nHardwareType=7\r\n"
         "[0]\r\nComPort=3\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n",
         {{3, 2, "CAS_MOTION=1\r\n"}, {4, 7, ""}},
         {{S::NotInFile, 2, 4, "ComCount", "5"}}},
        {"count below the sections",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=2\r\n"
         "[1]\r\nComPort=4\r\nHardwareType=2\r\n",
         {{3, 2, ""}}},
        {"gap, keyless section, leading zero, hexadecimal",
         "[Setting]\r\nComCount=$4\r\n[0]\r\nComPort=$10\r\nHardwareType=0x2\r\n[1]\r\n"
         "[02]\r\nComPort=1\r\nHardwareType=2\r\n[3]\r\nComPort=259\r\nHardwareType=11\r\n",
         {{16, 2, ""}, {259, 11, ""}},
         {{S::NotInFile, 1, 2, "ComCount", "$4"}}},
        {"missing, malformed or negative numbers skip the entry",
         "[Setting]\r\nComCount=7\r\n[0]\r\nHardwareType=2\r\n[1]\r\nComPort=1\r\n"
         "[2]\r\nComPort=x1\r\nHardwareType=2\r\n[3]\r\nComPort=1\r\nHardwareType=-2\r\n"
         "[4]\r\nComPort=0\r\nHardwareType=8\r\nConfig=DELTA_2TM_IP=10.0.0.5;DELTA_2TM_PORT="
         "8234\r\n[5]\r\nComPort=COM3\r\nHardwareType=CAS\r\n[6]\r\nComPort=\r\n",
         {{0, 8, "DELTA_2TM_IP=10.0.0.5\r\nDELTA_2TM_PORT=8234\r\n"}},
         {{S::NoKey, 0, 0, "ComPort", ""},
          {S::NoKey, 1, 1, "HardwareType", ""},
          {S::NotANumber, 2, 2, "ComPort", "x1"},
          {S::NotANumber, 3, 3, "HardwareType", "-2"},
          {S::NotANumber, 5, 5, "ComPort", "COM3"},
          {S::NotANumber, 6, 6, "ComPort", ""}}},
        // A hand-edited count of two thousand million costs no more than the sections present.
        {"huge count",
         "[Setting]\r\nComCount=2147483647\r\n[2147483646]\r\nComPort=2\r\nHardwareType=2\r\n"
         "[0]\r\nComPort=1\r\nHardwareType=2\r\n",
         {{1, 2, ""}, {2, 2, ""}},
         {{S::NotInFile, 1, 2147483645, "ComCount", "2147483647"}}},
    };
    // The file is removed before each row so the missing-file row really has none, and each row is
    // read twice to check that asking for the skip list does not change the entries returned.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::remove(Path().c_str());
        if (Case.Text != nullptr) {
            Write(Case.Text);
        }
        EXPECT_EQ(ReadStartEntries(Path()), Case.Entries);
        std::vector<TSkippedSection> Skipped;
        EXPECT_EQ(ReadStartEntries(Path(), &Skipped), Case.Entries);
        EXPECT_EQ(Skipped, Case.Skipped);
    }
}

// Unlike ReadStartEntries, this reader keeps sections a start would skip, but only those present:
// ComCount=4 with [1] absent yields three devices, and a Config without a final semicolon still
// yields both pairs.
TEST_F(SettingsFile, DialogReaderKeepsEveryPresentSection) {
    EXPECT_EQ(ReadSettings(Path()).TCPServerPort, 8810);
    EXPECT_TRUE(ReadSettings(Path()).Devices.empty());

    Write("[Setting]\r\nTCPServerPort=70000\r\nComCount=4\r\n"
          "[0]\r\nComPort=5\r\nHardwareType=8\r\nConfig=A=1;B=2\r\n"
          "[2]\r\nConfig=X=1;\r\n"
          "[3]\r\nComPort=3\r\nHardwareType=11\r\n");
    const TSettings Settings = ReadSettings(Path());
    EXPECT_EQ(Settings.TCPServerPort, 70000); // the port edit limits it, not the reader
    const std::vector<TDeviceEntry> Expected{
        {0, 8, "A=1\r\nB=2\r\n"}, // converter types carry no COM number
        {-1, -1, "X=1\r\n"},      // kept with -1 values for the dialog to show
        {3, 11, ""},
    };
    EXPECT_EQ(Settings.Devices, Expected);
}

// The writer does not merge: comments, unknown keys, the [Other] section and the old ComCount all
// vanish, and ComCount becomes the length of the list.
TEST_F(SettingsFile, WriterRewritesTheWholeFile) {
    Write("; written by hand\r\n[Setting]\r\nTCPServerPort=1\r\nComCount=9\r\nExtra=1\r\n"
          "[0]\r\nComPort=7\r\nHardwareType=3\r\nConfig=OLD=1;\r\nNote=keep?\r\n"
          "[5]\r\nComPort=1\r\nHardwareType=2\r\n[Other]\r\nKey=Value\r\n");
    const std::vector<TDeviceEntry> Devices{
        {3, htCasCI, "CAS_MOTION=1\r\n"},
        {5, htDeltaTcp, "DELTA_2TM_PORT=8234\r\nDELTA_2TM_IP=10.0.0.5\r\n"},
        {-1, -1, ""},
    };
    // htCasCI is written as 2 and htDeltaTcp as 8; the Delta device's COM 5 is written as 0, and
    // the entry of -1 values is written as is with an empty Config line.
    ASSERT_TRUE(WriteSettings(Path(), 8810, Devices));

    // Nothing of the old file is left, comments included, and the devices are numbered from "0".
    EXPECT_EQ(ReadFile(Path()), "[Setting]\r\nTCPServerPort=8810\r\nComCount=3\r\n"
                                "[0]\r\nComPort=3\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n"
                                "[1]\r\nComPort=0\r\nHardwareType=8\r\n"
                                "Config=DELTA_2TM_PORT=8234;DELTA_2TM_IP=10.0.0.5;\r\n"
                                "[2]\r\nComPort=-1\r\nHardwareType=-1\r\nConfig=\r\n");

    // What the dialog wrote, it reads back.
    const TSettings Back = ReadSettings(Path());
    EXPECT_EQ(Back.TCPServerPort, 8810);
    std::vector<TDeviceEntry> Expected = Devices;
    // The writer stored 0 for the converter's COM, so 0 is what reads back; every other field
    // round-trips unchanged.
    Expected[1].COM = 0;
    EXPECT_EQ(Back.Devices, Expected);
}

TEST_F(SettingsFile, WriterOfANewFileWritesTheLayoutInOrder) {
    ASSERT_TRUE(WriteSettings(Path(), 8810, {{3, htCasCI, "CAS_MOTION=1\r\n"}}));
    EXPECT_EQ(ReadFile(Path()), "[Setting]\r\nTCPServerPort=8810\r\nComCount=1\r\n"
                                "[0]\r\nComPort=3\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n");
}

TEST_F(SettingsFile, AnEmptyListIsRefusedAndTheFileIsNotTouched) {
    const std::string Old = "[Setting]\r\nTCPServerPort=9000\r\nComCount=1\r\n";
    Write(Old);
    // An empty list is refused with false instead of being written as ComCount=0, and the old
    // bytes stay.
    EXPECT_FALSE(WriteSettings(Path(), 8810, {}));
    EXPECT_EQ(ReadFile(Path()), Old);
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFileAndNamesIt) {
    const std::string Old = "[Setting]\r\nTCPServerPort=9000\r\nComCount=1\r\n"
                            "[0]\r\nComPort=3\r\nHardwareType=2\r\n";
    Write(Old);
    // Files may not grow beyond a few bytes for a moment: the write of the new text fails even
    // for a privileged user.
    rlimit Saved{};
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    // Without ignoring SIGXFSZ, going past the size limit would end the test process; ignored, the
    // write returns an error instead.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Tiny = Saved;
    Tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &Tiny);
    std::string Message;
    try {
        WriteSettings(Path(), 8810, {{1, htCasCI, "CAS_MOTION=1\r\n"}});
    } catch (const rtl::Exception& E) {
        Message = E.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, OldHandler);

    EXPECT_EQ(Message, "Unable to write to " + Path());
    EXPECT_EQ(ReadFile(Path()), Old);
    // No temporary file is left behind.
    size_t Files = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) {
        (void)Entry;
        ++Files;
    }
    EXPECT_EQ(Files, 1u);
}

// The plain file is read first as the reference; the same content with a three-byte prefix, with
// lone carriage returns as line ends, and with both must give the same port text, settings and
// start entries.
TEST_F(SettingsFile, AFileFromAnotherEditorReadsAsThePlainFile) {
    const std::string Plain = "[Setting]\r\nTCPServerPort=9000\r\nComCount=2\r\n"
                              "[0]\r\nComPort=3\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n"
                              "[1]\r\nComPort=4\r\nHardwareType=7\r\n";
    Write(Plain);
    const TSettings Settings = ReadSettings(Path());
    const std::vector<TDeviceEntry> Entries = ReadStartEntries(Path());
    ASSERT_EQ(Entries.size(), 2u);
    std::string CrOnly = Plain;
    // Removing every '\n' turns each "\r\n" into a lone "\r".
    std::erase(CrOnly, '\n');
    for (const std::string& Text : {"\xEF\xBB\xBF" + Plain, CrOnly, "\xEF\xBB\xBF" + CrOnly}) {
        Write(Text);
        EXPECT_EQ(ReadTCPPortText(Path()), "9000");
        EXPECT_EQ(ReadSettings(Path()).TCPServerPort, Settings.TCPServerPort);
        EXPECT_EQ(ReadSettings(Path()).Devices, Settings.Devices);
        EXPECT_EQ(ReadStartEntries(Path()), Entries);
    }
}

// A save killed half-way leaves its temporary file; the next save removes it, and nothing else.
TEST_F(SettingsFile, TheNextSaveRemovesTemporaryFilesOfKilledSaves) {
    Write("[Setting]\r\nTCPServerPort=9000\r\nComCount=0\r\n");
    // Stale names are the settings file name, ".tmp-" and exactly six letters or digits; they hold
    // a cut-off text as a killed save would leave.
    const std::vector<std::string> Stale{"TarvexSrv.conf.tmp-Ab3dE9", "TarvexSrv.conf.tmp-000000"};
    // Each kept name differs from that pattern in one way: five or seven characters after the
    // dash, a dot among them, a directory, another base name, a different file, or a matching name
    // whose file another process holds locked.
    const std::vector<std::string> Kept{"TarvexSrv.conf.tmp-Ab3dE",  "TarvexSrv.conf.tmp-Ab3dE9x",
                                        "TarvexSrv.conf.tmp-Ab3d.9", "TarvexSrv.conf.tmp-Dir001/",
                                        "Other.conf.tmp-Ab3dE9",     "TarvexSrv.ini",
                                        "TarvexSrv.conf.tmp-Busy01"};
    for (const auto& Name : Stale)
        WriteFile(Dir.Path() + "/" + Name, "[Setting]\r\nTCPServer");
    for (const auto& Name : Kept)
        if (Name.back() == '/')
            std::filesystem::create_directory(Dir.Path() + "/" + Name);
        else
            WriteFile(Dir.Path() + "/" + Name, "x");
    // A save of another process still writing holds the lock on its temporary file.
    const int Busy = ::open((Dir.Path() + "/TarvexSrv.conf.tmp-Busy01").c_str(), O_RDWR);
    ASSERT_GE(Busy, 0);
    ASSERT_EQ(::flock(Busy, LOCK_EX), 0);

    ASSERT_TRUE(WriteSettings(Path(), 8810, {{3, htCasCI, ""}}));
    ::close(Busy);

    for (const auto& Name : Stale)
        EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/" + Name)) << Name;
    for (const auto& Name : Kept)
        EXPECT_TRUE(std::filesystem::exists(Dir.Path() + "/" + Name)) << Name;
    EXPECT_EQ(ReadSettings(Path()).Devices.size(), 1u);
}

} // namespace
