/*
 * Tests the file-backed class registry: writing and removing the keys of an in-process server, and
 * a ProgID shared by two classes. It covers plain keys and values, including the text the file
 * refuses, and where the file lives according to the environment. It also checks how failures to
 * read or write the file are reported, with the system's reason. Tests that need an ordinary user
 * fork a child, which drops root and returns one bit per failing check as its exit status for the
 * parent to decode. The last test runs two processes and two threads writing to one file while a
 * thread keeps reading a fixed value.
 */
#include "RegistryFixture.h"

#include "com/Creation.h"
#include "com/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace com;

namespace {

constexpr CLSID kRequest = MakeGUID("{A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}");
constexpr CLSID kBackground = MakeGUID("{436A5F34-03BD-4A2F-B1BE-4424B810752B}");
// These strings spell out the same GUIDs as the constants above, in the upper-case form used in
// key names.
const std::string kRequestKey = "CLSID\\{A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}";
const std::string kBackgroundKey = "CLSID\\{436A5F34-03BD-4A2F-B1BE-4424B810752B}";

// A missing value reads as "<missing>", so a test can compare its absence like any other string.
std::string Value(const std::string& key, const std::string& name = "") {
    std::string v;
    return SUCCEEDED(RegQueryValue(key, name, &v)) ? v : "<missing>";
}

std::string FileText(const std::string& path) {
    // Read in binary mode so the CRLF line ends in the file compare exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A user id that no account has: no home folder, no group, no rights beyond everyone's.
uid_t UnusedUser() {
    // The search starts at 61000 plus part of the process id, so parallel test processes tend to
    // pick different ids, and it skips any id that has an account.
    uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000);
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

// In a forked child: root, who may read and write anything, becomes such a user; another user
// stays as it is. False when the switch failed.
bool WithoutRoot() {
    // A user that is not root already lacks root's rights, so nothing needs to change.
    if (::geteuid() != 0)
        return true;
    const uid_t uid = UnusedUser();
    // The group is set before the user, because once setuid drops root the process may no longer
    // change its group.
    return ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

using RegistryTest = TRegistryFixture;

} // namespace

TEST_F(RegistryTest, RegisterClassWritesTheKeysOfAnInProcessServer) {
    ASSERT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "V7 AddIn 2.0", "/opt/tarvex/request.so"),
              S_OK);
    EXPECT_EQ(Value(kRequestKey), "V7 AddIn 2.0");
    EXPECT_EQ(Value(kRequestKey + "\\InprocServer32"), "/opt/tarvex/request.so");
    EXPECT_EQ(Value(kRequestKey + "\\InprocServer32", "ThreadingModel"), "<missing>")
        << "a single-threaded class registers no threading model";
    EXPECT_EQ(Value("AddIn.Tarvex"), "V7 AddIn 2.0");
    EXPECT_EQ(Value("AddIn.Tarvex\\Clsid"), "{A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}");
    EXPECT_EQ(Value(kRequestKey + "\\ProgID"), "AddIn.Tarvex");
    EXPECT_EQ(Value("addin.tarvex\\CLSID"), Value("AddIn.Tarvex\\Clsid")) << "names ignore case";

    std::string text = FileText(FRegistry);
    // The file stores each key as a bracketed section with CRLF line ends, and @ names the unnamed
    // value.
    EXPECT_NE(text.find("[AddIn.Tarvex\\Clsid]\r\n@={A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}\r\n"),
              std::string::npos)
        << text;

    // Registering again changes nothing.
    ASSERT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "V7 AddIn 2.0", "/opt/tarvex/request.so"),
              S_OK);
    EXPECT_EQ(FileText(FRegistry), text);

    // A later registration with other arguments overwrites the description and the path, and adds
    // the threading model.
    ASSERT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "d", "/lib.so", "Apartment"), S_OK);
    EXPECT_EQ(Value(kRequestKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
}

TEST_F(RegistryTest, TheClassRegisteredLastOwnsTheSharedProgIDAndUnregisteringEitherRemovesIt) {
    ASSERT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "V7 AddIn 2.0", "/r.so"), S_OK);
    // Both classes share one ProgID. The second registration points it at kBackground, while
    // kRequest's CLSID key stays in place.
    ASSERT_EQ(RegisterClass(kBackground, "AddIn.Tarvex", "V7 AddIn 2.0", "/b.so"), S_OK);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID("AddIn.Tarvex", &found), S_OK);
    EXPECT_TRUE(IsEqualGUID(found, kBackground));
    EXPECT_TRUE(RegKeyExists(kRequestKey));

    // Unregistering kRequest with the shared ProgID removes the ProgID keys too, even though they
    // now name kBackground, so kBackground stays reachable only by CLSID.
    ASSERT_EQ(UnregisterClass(kRequest, "AddIn.Tarvex"), S_OK);
    EXPECT_FALSE(RegKeyExists("AddIn.Tarvex"));
    EXPECT_FALSE(RegKeyExists("AddIn.Tarvex\\Clsid"));
    EXPECT_FALSE(RegKeyExists(kRequestKey));
    EXPECT_FALSE(RegKeyExists(kRequestKey + "\\InprocServer32"));
    EXPECT_EQ(Value(kBackgroundKey + "\\InprocServer32"), "/b.so") << "the other class stays";
    EXPECT_EQ(CLSIDFromProgID("AddIn.Tarvex", &found), CO_E_CLASSSTRING);

    // Unregistering what is not there is no failure; without a ProgID the class's own is used.
    EXPECT_EQ(UnregisterClass(kRequest, "AddIn.Tarvex"), S_OK);
    ASSERT_EQ(RegisterClass(kBackground, "AddIn.Tarvex", "V7 AddIn 2.0", "/b.so"), S_OK);
    // With no ProgID argument, the ProgID is taken from the class's own key, and the registry ends
    // up empty.
    ASSERT_EQ(UnregisterClass(kBackground), S_OK);
    EXPECT_TRUE(RegSubKeys("").empty()) << FileText(FRegistry);
}

TEST_F(RegistryTest, KeysValuesAndSubkeys) {
    EXPECT_EQ(RegSetValue("A\\B", "", "one"), S_OK);
    EXPECT_EQ(RegSetValue("A\\C\\D", "Name", "two"), S_OK);
    EXPECT_EQ(RegSetValue("A", "", "root"), S_OK);
    // Only direct subkeys are listed: A gives B and C but not D, and the empty path lists the top
    // level.
    EXPECT_EQ(RegSubKeys("A"), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(RegSubKeys(""), (std::vector<std::string>{"A"}));
    // Value names match regardless of case.
    EXPECT_EQ(Value("A\\C\\D", "name"), "two");
    EXPECT_EQ(RegDeleteKey("A"), E_ACCESSDENIED) << "subkeys go first";
    EXPECT_EQ(RegDeleteKey("A\\B"), S_OK);
    // Deleting a key that is already gone gives S_FALSE, not an error.
    EXPECT_EQ(RegDeleteKey("A\\B"), S_FALSE);
    EXPECT_FALSE(RegKeyExists("A\\B"));

    // Text the file could not hold faithfully is refused, not altered.
    for (const auto& [key, name, data] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "", "x"},
             {"A]B", "", "x"},
             {"A\\\\B", "", "x"},
             {"A\\", "", "x"},
             {"A", "n=m", "x"},
             {"A", ";n", "x"},
             {"A", "", "line\nbreak"},
             {"A", "", " padded"},
             {"A", "", std::string(3000, 'x')},
         })
        EXPECT_EQ(RegSetValue(key, name, data), E_INVALIDARG) << key << "|" << name << "|" << data;
    // A backslash in a ProgID and an empty library path are refused the same way.
    EXPECT_EQ(RegisterClass(kRequest, "Bad\\ProgID", "d", "/x.so"), E_INVALIDARG);
    EXPECT_EQ(RegisterClass(kRequest, "P", "d", ""), E_INVALIDARG);
}

TEST_F(RegistryTest, LocationComesFromTheEnvironment) {
    struct TRestore {
        std::string name, value;
        bool had;
        // Each TRestore records its variable on construction and restores or removes it on
        // destruction, so the changes to HOME and XDG_DATA_HOME end with this test.
        explicit TRestore(const char* n) : name(n), had(std::getenv(n) != nullptr) {
            if (had)
                value = std::getenv(n);
        }
        ~TRestore() {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    } home("HOME"), xdg("XDG_DATA_HOME");
    // Without TARVEX_COM_REGISTRY, the path is XDG_DATA_HOME followed by tarvex/com-registry.ini.
    unsetenv("TARVEX_COM_REGISTRY");
    setenv("XDG_DATA_HOME", (FDir + "/data").c_str(), 1);
    EXPECT_EQ(RegistryPath(), FDir + "/data/tarvex/com-registry.ini");
    ASSERT_EQ(RegSetValue("K", "", "v"), S_OK) << "missing folders are created";
    EXPECT_NE(FileText(FDir + "/data/tarvex/com-registry.ini").find("[K]"), std::string::npos);

    setenv("XDG_DATA_HOME", "relative/path", 1); // not absolute: ignored, as the convention says
    setenv("HOME", FDir.c_str(), 1);
    // With XDG_DATA_HOME ignored or unset, the path falls back to HOME/.local/share.
    EXPECT_EQ(RegistryPath(), FDir + "/.local/share/tarvex/com-registry.ini");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(RegistryPath(), FDir + "/.local/share/tarvex/com-registry.ini");
}

// Without a home folder there is no registry: registration and creation fail and say why, and
// nothing lands in a folder everyone may write to.
TEST_F(RegistryTest, WithoutAHomeFolderThereIsNoRegistry) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a home folder";
    const uid_t uid = UnusedUser();
    // Where the registry of a user without a home folder used to go.
    const std::string shared = "/tmp/.local/share/tarvex/com-registry.ini";
    const bool localBefore = std::filesystem::exists("/tmp/.local");
    const bool sharedBefore = std::filesystem::exists(shared);

    // The child drops the variables that could give a path and becomes the unused user. Each
    // failing check sets one bit in its exit code, decoded by the message at the end.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("TARVEX_COM_REGISTRY");
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            _exit(100);
        int faults = 0;
        if (!RegistryPath().empty())
            faults |= 1;
        // With no path, registration fails with SELFREG_E_CLASS, a value write fails with
        // REGDB_E_WRITEREGDB, and lookups fail with REGDB_E_READREGDB.
        if (RegisterClass(kRequest, "AddIn.Tarvex", "V7 AddIn 2.0", "/r.so") != SELFREG_E_CLASS)
            faults |= 2;
        if (RegSetValue("K", "", "v") != REGDB_E_WRITEREGDB)
            faults |= 4;
        void* object = nullptr;
        if (CoCreateInstanceByProgID("AddIn.Tarvex", IID_IUnknown, &object) != REGDB_E_READREGDB)
            faults |= 8;
        // The reason must name both variables a user could set to provide a path.
        const std::string why = LastLoadError();
        if (why != RegistryPathError() || why.find("TARVEX_COM_REGISTRY") == std::string::npos ||
            why.find("HOME") == std::string::npos)
            faults |= 16;
        if (CoGetClassObject(kRequest, IID_IUnknown, &object) != REGDB_E_READREGDB)
            faults |= 32;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 a path, 2 registration, 4 a value set, 8 creation, "
                                         "16 the message, 32 the class object";
    // Each location is checked only if it did not exist before the run, so something left there
    // earlier cannot fail the test.
    if (!sharedBefore) {
        EXPECT_FALSE(std::filesystem::exists(shared));
    }
    if (!localBefore) {
        EXPECT_FALSE(std::filesystem::exists("/tmp/.local"));
        std::error_code ec;
        std::filesystem::remove_all("/tmp/.local", ec);
    }
}

TEST_F(RegistryTest, AFileThatCannotBeWrittenIsReportedWithTheSystemsReason) {
    ASSERT_EQ(RegSetValue("K", "", "v"), S_OK);
    // A write that succeeded leaves an empty reason.
    EXPECT_EQ(LastRegistryError(), "");
    std::ofstream(FDir + "/plain-file") << "x";
    // The registry's parent is a plain file, so creating the lock file beside the registry fails
    // with "Not a directory".
    const std::string path = FDir + "/plain-file/registry.ini";
    setenv("TARVEX_COM_REGISTRY", path.c_str(), 1);
    // The reason gives the registry path and then the system error for the lock file. Every kind
    // of change reports the same text.
    const std::string why =
        "The class registry " + path + " cannot be written: " + path + ".lock: Not a directory";
    EXPECT_EQ(RegSetValue("K", "", "v"), REGDB_E_WRITEREGDB);
    EXPECT_EQ(LastRegistryError(), why);
    EXPECT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "d", "/x.so"), SELFREG_E_CLASS);
    EXPECT_EQ(LastRegistryError(), why);
    EXPECT_EQ(UnregisterClass(kRequest, "AddIn.Tarvex"), SELFREG_E_CLASS);
    EXPECT_EQ(LastRegistryError(), why);
    EXPECT_EQ(RegDeleteKey("K"), REGDB_E_WRITEREGDB);
    EXPECT_EQ(LastRegistryError(), why);

    setenv("TARVEX_COM_REGISTRY", FRegistry.c_str(), 1);
    EXPECT_EQ(RegDeleteKey("K"), S_OK);
    // Pointing back at a writable file and writing once clears the stored reason.
    EXPECT_EQ(LastRegistryError(), "") << "a change that was written leaves no reason behind";
}

// A user who may not write where the registry is: the folder that cannot be made, the folder
// that takes no file, and the folder that takes no file though its lock file is there.
TEST_F(RegistryTest, AFolderTheUserMayNotWriteToIsReported) {
    // Folders with mode 0555 may be entered but not written. The first case cannot make sub, the
    // second cannot create the lock file, and the third has a lock file anyone may open but still
    // cannot place the registry file in the folder.
    const std::string locked = FDir + "/locked";
    std::filesystem::create_directories(locked + "/with-lock");
    const std::string lockFile = locked + "/with-lock/registry.ini.lock";
    std::ofstream(lockFile).close();
    ::chmod(lockFile.c_str(), 0666); // made by someone else; anyone may lock it
    ::chmod(FDir.c_str(), 0755);
    ::chmod(locked.c_str(), 0555);
    ::chmod((locked + "/with-lock").c_str(), 0555);
    struct Case {
        std::string registry, why;
    };
    const Case cases[] = {
        {locked + "/sub/registry.ini",
         "cannot create the folder " + locked + "/sub: Permission denied"},
        {locked + "/registry.ini", locked + "/registry.ini.lock: Permission denied"},
        {locked + "/with-lock/registry.ini", locked + "/with-lock: Permission denied"},
    };

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!WithoutRoot()) // root writes anywhere
            _exit(100);
        // The cases set bits 1, 2 and 4, in order.
        int faults = 0, bit = 1;
        for (const Case& c : cases) {
            setenv("TARVEX_COM_REGISTRY", c.registry.c_str(), 1);
            if (RegisterClass(kRequest, "AddIn.Tarvex", "d", "/x.so") != SELFREG_E_CLASS ||
                LastRegistryError() !=
                    "The class registry " + c.registry + " cannot be written: " + c.why)
                faults |= bit;
            bit <<= 1;
        }
        _exit(faults);
    }
    int status = 0;
    // The folder modes are restored right after the child ends and before any assertion can return
    // early, so TearDown can still delete them.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::chmod(locked.c_str(), 0755);
    ::chmod((locked + "/with-lock").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a bit for each case that failed, in order";
}

// A registry file that is there but that this user may not read is never replaced by one that
// holds only the new change: the change fails with the reason and the file keeps its classes.
TEST_F(RegistryTest, AFileTheUserMayNotReadIsLeftAsItIs) {
    ASSERT_EQ(RegisterClass(kRequest, "AddIn.Tarvex", "d", "/x.so"), S_OK);
    const std::string before = FileText(FRegistry);
    ::chmod(FDir.c_str(), 0777); // the folder takes a new file from anyone
    ::chmod((FRegistry + ".lock").c_str(), 0666);
    ::chmod(FRegistry.c_str(), 0200);
    // The folder and the lock file are open to anyone and the registry file is write-only (0200),
    // so reading the existing file is the only step the child cannot do.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!WithoutRoot()) // root reads anything
            _exit(100);
        // The change must fail at the read, rather than write a file holding only Other.Class.
        const bool refused =
            RegisterClass(kBackground, "Other.Class", "d", "/y.so") == SELFREG_E_CLASS &&
            LastRegistryError() == "The class registry " + FRegistry +
                                       " cannot be written: cannot read " + FRegistry +
                                       ": Permission denied";
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::chmod(FRegistry.c_str(), 0644);
    ::chmod(FDir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileText(FRegistry), before);
}

// Concurrent changes from other processes and threads all survive, and a reader never sees a
// half-written file.
TEST_F(RegistryTest, ParallelChangesAllSurvive) {
    // The fixed value is written first. The reader thread checks it stays readable while the
    // writers add keys.
    ASSERT_EQ(RegSetValue("Fixed", "", "always"), S_OK);
    constexpr int kWrites = 40;
    // Each writer adds 40 keys under Writer, using its tag both as the key prefix and as the
    // value. ok comes last in the && so every write still runs after a failure.
    auto writer = [](const std::string& tag) {
        bool ok = true;
        for (int i = 0; i < kWrites; ++i)
            ok = RegSetValue("Writer\\" + tag + std::to_string(i), "", tag) == S_OK && ok;
        return ok;
    };

    std::vector<pid_t> children;
    // The two forked writers share no memory with this process, so their changes meet the threads'
    // changes only in the file.
    for (const char* tag : {"p1-", "p2-"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(writer(tag) ? 0 : 1);
        children.push_back(pid);
    }
    std::atomic<bool> done{false};
    std::atomic<int> readerMisses{0};
    std::thread reader([&] {
        while (!done) {
            std::string v;
            if (RegQueryValue("Fixed", "", &v) != S_OK || v != "always")
                ++readerMisses;
        }
    });
    bool t1 = false, t2 = false;
    std::thread w1([&] { t1 = writer("t1-"); });
    std::thread w2([&] { t2 = writer("t2-"); });
    w1.join();
    w2.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The reader stops only after every writer, thread and process alike, has finished.
    done = true;
    reader.join();
    EXPECT_TRUE(t1 && t2);
    EXPECT_EQ(readerMisses.load(), 0);
    // Four writers times 40 keys gives 160 subkeys, each holding its writer's tag as its value.
    EXPECT_EQ(RegSubKeys("Writer").size(), 4u * kWrites);
    for (const char* tag : {"p1-", "p2-", "t1-", "t2-"})
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(Value("Writer\\" + std::string(tag) + std::to_string(i)), tag);
}
