/*
 * Tests the add-in host both as a library and as a program. Each test starts from a registry
 * fixture in which SetUp has registered the test component through addinhost::Run. A test then
 * either drives a THost with command lines, checking what Execute returns and what reaches the
 * output and error streams, or calls Run with arguments and an input stream and checks its exit
 * code: 0 when all went well, 1 when a command or the component failed, 2 for wrong usage. Reads
 * print "Name = value", writes "Name := value" and calls "Method(args) = result"; the host's own
 * complaints begin with "addin-host: ".
 */
#include "AddInHost.h"
#include "RegistryFixture.h"
#include "TestComponent.h"

#include "com/Creation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace addinhost;

namespace {

// Registration runs in SetUp, before every test, so kTestAddInProgID can be created from the
// fixture's registry without any test registering it itself.
class AddInHostTest : public TRegistryFixture {
protected:
    void SetUp() override {
        TRegistryFixture::SetUp();
        std::istringstream none;
        std::ostringstream out, err;
        // Everything after depends on this registration, so a failure here stops the test, and its
        // reason is on the error stream.
        ASSERT_EQ(addinhost::Run({"register", TEST_COMPONENT_PATH}, none, out, err), 0)
            << err.str();
        // The register command prints the HRESULT that the library's DllRegisterServer answered.
        EXPECT_EQ(out.str(), "DllRegisterServer = S_OK\n");
    }
    void TearDown() override {
        // Libraries that the test left loaded are let go first, while the registry fixture still
        // stands; its own teardown comes after.
        com::CoFreeUnusedLibraries();
        TRegistryFixture::TearDown();
    }

    // Runs the commands against a fresh host and component; returns what Execute answered.
    std::vector<bool> Drive(const std::vector<std::string>& commands, TOptions options = {}) {
        // Both streams are emptied, so the text a test compares holds only this run: the two
        // startup lines GetInfo and RegisterExtensionAs, then one answer per command.
        FOut.str("");
        FErr.str("");
        THost host(FOut, FErr, options);
        std::vector<bool> results;
        // When the component cannot be started, the results stay empty, so a comparison against N
        // true values fails, and FErr holds the reason.
        if (!host.Start(kTestAddInProgID))
            return results;
        for (const auto& c : commands)
            results.push_back(host.Execute(c));
        return results;
    }

    std::ostringstream FOut, FErr;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(AddInHostTest, StartsTheComponentAndDrivesItsMembersByEitherName) {
    // A member answers to either of its names, such as Сложить and Add. An unquoted number goes in
    // as a number and a quoted one as text. 2147483648 is one past the largest 32-bit int, and the
    // expected output shows it coming back quoted, as text.
    auto results = Drive({
        "get Counter",
        "set Счётчик 5",
        "get Counter",
        "call Сложить 2 40",
        "call Add -7 \"3\"",
        "call Echo 12",
        "call Эхо \"12\"",
        "call Echo \"два слова\"",
        "call Echo 2147483648",
        "call ParamCount 1",
        "call Reset",
        "get Text",
    });
    EXPECT_EQ(results, std::vector<bool>(12, true)) << FErr.str();
    // Every run opens with the two lines the host prints while starting the component, before any
    // command's answer.
    EXPECT_EQ(FOut.str(), "GetInfo = \"2000\"\n"
                          "RegisterExtensionAs = \"TarvexTest\"\n"
                          "Counter = 0\n"
                          "Счётчик := 5\n"
                          "Counter = 5\n"
                          "Сложить(2, 40) = 42\n"
                          "Add(-7, \"3\") = -4\n"
                          "Echo(12) = 12\n"
                          "Эхо(\"12\") = \"12\"\n"
                          "Echo(\"два слова\") = \"два слова\"\n"
                          "Echo(\"2147483648\") = \"2147483648\"\n"
                          "ParamCount(1) = 1\n"
                          "Reset()\n"
                          "Text = \"\"\n");
}

TEST_F(AddInHostTest, HostInterfacesAreShown) {
    auto results = Drive({"call Status готов", "call Event пришло", "get HostInterfaces"});
    EXPECT_EQ(results, std::vector<bool>(3, true)) << FErr.str();
    const std::string out = FOut.str();
    // The component's Status call writes a "STATUS" line through the status line interface and
    // then returns 1.
    EXPECT_TRUE(Contains(out, "STATUS готов\nStatus(\"готов\") = 1\n")) << out;
    EXPECT_TRUE(Contains(out, "EVENT TarvexTest: пришло: data\n")) << out;
    // By default all four host interfaces are offered, each name followed by ";".
    EXPECT_TRUE(Contains(out, "HostInterfaces = \"ErrorLog;StatusLine;AsyncEvent;ExtWnds;\""));
}

// A report with a failing scode is an error the 1C host raises in the calling module: the
// command fails and the caller gets no value. Any other report is only shown.
TEST_F(AddInHostTest, AnErrorReportWithAFailingCodeIsRaised) {
    struct Case {
        std::string command;
        bool raised;
        // The record is compared whole, so no other error text may appear.
        std::string record; // on the error stream
        std::string value;  // on standard output, "" for none
    };
    const Case cases[] = {
        {"call Add x 1", true,
         "ERROR TarvexTest: Параметр не может быть преобразован в целое число. (code 1006, "
         "scode E_FAIL)\n",
         ""},
        {"call Fail \"Сбой: нет связи\"", true,
         "ERROR TarvexTest: Сбой: нет связи (code 1006, scode E_FAIL)\n", ""},
        {"set Счётчик abc", true,
         "ERROR TarvexTest: Ошибка изменения свойства: не число (code 1006, scode E_FAIL)\n", ""},
        {"call Fail \"к сведению\" 0", false,
         "ERROR TarvexTest: к сведению (code 1005, scode S_OK)\n", "Fail(\"к сведению\", 0) = 0\n"},
    };
    for (const auto& c : cases) {
        // The "get Counter" after each command shows that the host still answers after a raised
        // error and that the counter kept its value of 0.
        auto results = Drive({c.command, "get Counter"});
        // A raised report makes Execute return false for that command only.
        EXPECT_EQ(results, (std::vector<bool>{!c.raised, true})) << c.command;
        EXPECT_EQ(FErr.str(), c.record) << c.command;
        // A raised call prints no value line, so only the startup lines and the Counter line
        // remain.
        EXPECT_EQ(FOut.str(), "GetInfo = \"2000\"\nRegisterExtensionAs = \"TarvexTest\"\n" +
                                  c.value + "Counter = 0\n")
            << c.command;
    }
}

// The program stops the run at the command that raised, whether the commands come as arguments
// or from standard input, and says where it stopped.
TEST_F(AddInHostTest, TheRunStopsAtARaisedError) {
    // The component's error record comes first, then the host's line naming the command it stopped
    // at.
    const std::string stopped = "ERROR TarvexTest: Параметр не может быть преобразован в целое "
                                "число. (code 1006, scode E_FAIL)\n"
                                "addin-host: stopped at \"call Add x 1\": the component reported "
                                "an error\n";
    std::istringstream none;
    std::ostringstream out, err;
    // Only "call Add 1 2" gets an answer. The run ends with 1 at the second command, and neither
    // the third command nor "get Counter" is run.
    EXPECT_EQ(addinhost::Run({"run", kTestAddInProgID, "call Add 1 2", "call Add x 1",
                              "call Add 3 4", "get Counter"},
                             none, out, err),
              1);
    EXPECT_TRUE(Contains(out.str(), "Add(1, 2) = 3\n")) << out.str();
    EXPECT_FALSE(Contains(out.str(), "Add(\"x\"")) << out.str();
    EXPECT_FALSE(Contains(out.str(), "Add(3, 4)")) << out.str();
    EXPECT_FALSE(Contains(out.str(), "Counter")) << out.str();
    EXPECT_EQ(err.str(), stopped);

    // The same commands from standard input stop in the same way and give the same error text.
    std::istringstream in("call Add x 1\nget Counter\n");
    out.str("");
    err.str("");
    EXPECT_EQ(addinhost::Run({"run", kTestAddInProgID}, in, out, err), 1);
    EXPECT_FALSE(Contains(out.str(), "Counter")) << out.str();
    EXPECT_EQ(err.str(), stopped);

    // A report that is not an error lets the run go on.
    out.str("");
    err.str("");
    // A Fail with code 0 reports with scode S_OK, which is only shown, so the run goes on and ends
    // with 0.
    EXPECT_EQ(addinhost::Run({"run", kTestAddInProgID, "call Fail note 0", "get Counter"}, none,
                             out, err),
              0)
        << err.str();
    EXPECT_TRUE(Contains(out.str(), "Counter = 0\n")) << out.str();
}

TEST_F(AddInHostTest, EachHostInterfaceCanBeSwitchedOff) {
    TOptions noErrorLog;
    noErrorLog.ErrorLog = false;
    // With the error log off, the component's report is not shown, and "ErrorLog;" is missing from
    // the list it reads back.
    Drive({"call Fail boom", "get HostInterfaces"}, noErrorLog);
    EXPECT_FALSE(Contains(FOut.str(), "ERROR")) << FOut.str();
    EXPECT_TRUE(Contains(FOut.str(), "HostInterfaces = \"StatusLine;AsyncEvent;ExtWnds;\""));

    TOptions none;
    // With no interface offered, the list is empty, and Status returns 0 because the component has
    // no status line to write to.
    none.ErrorLog = none.StatusLine = none.AsyncEvent = none.ExtWnds = false;
    Drive({"get HostInterfaces", "call Status x"}, none);
    EXPECT_TRUE(Contains(FOut.str(), "HostInterfaces = \"\"\nStatus(\"x\") = 0\n")) << FOut.str();
}

TEST_F(AddInHostTest, HostSideFailuresAreReportedAndTheHostGoesOn) {
    struct Case {
        std::string command;
        std::string message;
    };
    // Each of these fails on the host's side. Execute returns false, and the following "get
    // Counter" still succeeds.
    const Case cases[] = {
        {"get Nope", "property not found: Nope"},
        {"get weight", "property not found: weight"},
        {"call Nope", "method not found: Nope"},
        {"call Add 1 2 3", "Add takes 2 parameters, 3 given"},
        {"set HostInterfaces x", "SetPropVal(2) for HostInterfaces answered S_FALSE"},
        {"frobnicate", "unknown command: frobnicate"},
        {"call Echo \"open", "unclosed quote"},
        {"wait x", "usage: wait MS"},
        {"waitfor Counter 9 50", "Counter did not become 9 within 50 ms (last 0)"},
    };
    for (const auto& c : cases) {
        auto results = Drive({c.command, "get Counter"});
        EXPECT_EQ(results, (std::vector<bool>{false, true})) << c.command;
        EXPECT_TRUE(Contains(FErr.str(), "addin-host: " + c.message)) << FErr.str();
    }
    // A blank line and a line starting with "#" count as successes, and so does a waitfor whose
    // value is already reached.
    auto results = Drive({"", "# a comment", "waitfor Counter 0 100", "wait 1"});
    EXPECT_EQ(results, std::vector<bool>(4, true)) << FErr.str();
    EXPECT_TRUE(Contains(FOut.str(), "Counter = 0\n"));
}

TEST_F(AddInHostTest, QuitEndsTheComponentAndUnloadsItsLibrary) {
    std::ostringstream out, err;
    THost host(out, err);
    ASSERT_TRUE(host.Start(kTestAddInProgID)) << err.str();
    EXPECT_TRUE(com::IsLibraryLoaded(TEST_COMPONENT_PATH));
    // quit succeeds, ends the component and lets its library be unloaded. Any command after it
    // fails with "no component is running".
    EXPECT_TRUE(host.Execute("quit"));
    EXPECT_TRUE(host.QuitRequested());
    EXPECT_FALSE(host.Running());
    EXPECT_FALSE(com::IsLibraryLoaded(TEST_COMPONENT_PATH));
    EXPECT_FALSE(host.Execute("get Counter"));
    EXPECT_TRUE(Contains(err.str(), "no component is running"));
}

TEST_F(AddInHostTest, RunReadsCommandsAndAnswersWithItsExitCode) {
    std::ostringstream out, err;
    // quit ends the run with 0, and the line after it is never read.
    std::istringstream in("call Add 1 2\nquit\nget Counter\n");
    EXPECT_EQ(addinhost::Run({"run", kTestAddInProgID}, in, out, err), 0) << err.str();
    EXPECT_TRUE(Contains(out.str(), "Add(1, 2) = 3\n"));
    EXPECT_FALSE(Contains(out.str(), "Counter")) << "nothing runs after quit";

    std::istringstream none;
    out.str("");
    // --no-errorlog goes before "run". The failing commands still give 1, but no ERROR record
    // reaches the output.
    EXPECT_EQ(addinhost::Run({"--no-errorlog", "run", kTestAddInProgID, "call Fail x", "get Nope"},
                             none, out, err),
              1);
    EXPECT_FALSE(Contains(out.str(), "ERROR"));

    err.str("");
    // When the word after "run" is a command, AddIn.Tarvex is tried as the ProgID, and this
    // registry does not hold it.
    EXPECT_EQ(addinhost::Run({"run", "get Counter"}, none, out, err), 1)
        << "AddIn.Tarvex is not registered";
    EXPECT_TRUE(Contains(err.str(), "addin-host: cannot create AddIn.Tarvex: CO_E_CLASSSTRING"))
        << err.str();
    // An unknown ProgID and a missing library fail with 1. No arguments, an unknown option and
    // "register" without a library are usage errors, which give 2.
    EXPECT_EQ(addinhost::Run({"run", "No.Such"}, none, out, err), 1);
    EXPECT_EQ(addinhost::Run({}, none, out, err), 2);
    EXPECT_EQ(addinhost::Run({"--bogus", "run"}, none, out, err), 2);
    EXPECT_EQ(addinhost::Run({"register"}, none, out, err), 2);
    EXPECT_EQ(addinhost::Run({"register", "/nonexistent.so"}, none, out, err), 1);

    out.str("");
    // After unregistering, the test component can no longer be created, so the run fails with 1.
    EXPECT_EQ(addinhost::Run({"unregister", TEST_COMPONENT_PATH}, none, out, err), 0);
    EXPECT_EQ(out.str(), "DllUnregisterServer = S_OK\n");
    EXPECT_EQ(addinhost::Run({"run", kTestAddInProgID}, none, out, err), 1);
}

TEST_F(AddInHostTest, ARegistryThatCannotBeWrittenIsNamedWithTheReason) {
    // A plain file stands where the registry's folder would be, so creating "<registry>.lock"
    // inside it fails with ENOTDIR. Both commands must then fail with 1 and name the registry and
    // the lock file.
    std::ofstream(FDir + "/plain-file") << "x";
    const std::string registry = FDir + "/plain-file/registry.ini";
    setenv("TARVEX_COM_REGISTRY", registry.c_str(), 1);
    for (const char* mode : {"register", "unregister"}) {
        // The entry point named in the output and the error follows the command: DllRegisterServer
        // for register, DllUnregisterServer for unregister.
        const std::string entry =
            mode == std::string("register") ? "DllRegisterServer" : "DllUnregisterServer";
        std::istringstream none;
        std::ostringstream out, err;
        EXPECT_EQ(addinhost::Run({mode, TEST_COMPONENT_PATH}, none, out, err), 1);
        EXPECT_EQ(out.str(), entry + " = E_FAIL\n");
        EXPECT_EQ(err.str(), "addin-host: " + entry +
                                 " failed: E_FAIL\n"
                                 "addin-host: The class registry " +
                                 registry + " cannot be written: " + registry +
                                 ".lock: Not a directory\n");
    }
}

// A ProgID that is not registered names the registry file that was read, and why it held nothing
// when it could not be read.
TEST_F(AddInHostTest, AProgIdThatIsNotRegisteredNamesTheRegistryThatWasRead) {
    const std::string missing = FDir + "/elsewhere.ini";
    const std::string folder = FDir + "/folder.ini";
    // A folder with an .ini name, so that reading it as the registry fails with "Is a directory".
    std::filesystem::create_directory(folder);
    const std::string start =
        "addin-host: cannot create AddIn.Tarvex: CO_E_CLASSSTRING (AddIn.Tarvex: programmatic "
        "identifier not registered in the class registry ";
    const struct {
        std::string registry;
        std::string said;
    } cases[] = {
        {FRegistry, FRegistry}, // it holds the test component only
        {missing, missing + ": No such file or directory"},
        {folder, folder + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registry);
        setenv("TARVEX_COM_REGISTRY", c.registry.c_str(), 1);
        std::istringstream none;
        std::ostringstream out, err;
        // As with the default ProgID above, "get Counter" stands where the ProgID goes, so
        // AddIn.Tarvex is looked up.
        EXPECT_EQ(addinhost::Run({"run", "get Counter"}, none, out, err), 1);
        EXPECT_EQ(err.str(), start + c.said + ")\n");
    }
}

TEST_F(AddInHostTest, TheProgramReadsStandardInput) {
    const std::string input = FDir + "/commands.txt";
    std::ofstream(input) << "call Сложить 20 22\nget Нет\n";
    // The built program runs under the shell, with the file as its standard input and its errors
    // sent to standard output, so the single popen pipe carries both.
    const std::string cmd =
        std::string(ADDIN_HOST_PATH) + " run " + kTestAddInProgID + " < " + input + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        output.append(buf, n);
    int status = ::pclose(p);
    EXPECT_TRUE(Contains(output, "Сложить(20, 22) = 42\n")) << output;
    EXPECT_TRUE(Contains(output, "addin-host: property not found: Нет\n")) << output;
    ASSERT_TRUE(WIFEXITED(status));
    // The unknown property Нет makes the program exit with 1, after the first command's answer.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(AddInHostTest, AnUnknownNameListsTheMembersByBothNames) {
    struct Case {
        std::string library; // registered last, so AddIn.Tarvex names its edition
        std::string progId;
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {TARVEX_BACKGROUND_LIBRARY, "AddIn.Tarvex", "get Вега",
         "addin-host: property not found: Вега\n"
         "addin-host: AddIn.Tarvex has properties: СерверПодключен / ServerConnected, "
         "ИндикаторПодключен / IndicatorConnected, ДвижениеНаПлатформе / Motion, Вес / Weight; "
         "methods: Подключиться / Connect, Отключиться / Disconnect (Russian / English names)\n"},
        {TARVEX_REQUEST_LIBRARY, "AddIn.Tarvex", "call GetWeight 1",
         "addin-host: method not found: GetWeight\n"
         "addin-host: AddIn.Tarvex has properties: none; methods: ПолучитьВес / Tarvex, "
         "ВключитьРеле / RelayOn (Russian / English names)\n"},
        // A component that names no member through the host interface: numbered only.
        {TEST_COMPONENT_PATH, kTestAddInProgID, "waitfor Nope 1",
         "addin-host: TarvexTest.AddIn has properties: ? / ?, ? / ?, ? / ?; methods: ? / ?, "
         "? / ?, ? / ?, ? / ?, ? / ?, ? / ?, ? / ? (Russian / English names)\n"},
    };
    for (const auto& c : cases) {
        std::istringstream none;
        std::ostringstream out, err;
        ASSERT_EQ(addinhost::Run({"register", c.library}, none, out, err), 0) << err.str();
        THost host(FOut, FErr);
        // FErr is emptied after the earlier rounds, so the check below sees only this component's
        // start and command.
        FErr.str("");
        ASSERT_TRUE(host.Start(c.progId)) << FErr.str();
        // After the not-found line, the host lists every property and method as "Russian /
        // English" pairs. Members the component does not name are shown as "? / ?".
        EXPECT_FALSE(host.Execute(c.command));
        EXPECT_TRUE(Contains(FErr.str(), c.message)) << FErr.str();
    }
}

TEST_F(AddInHostTest, HelpGoesToStandardOutputWithAnExample) {
    for (const char* option : {"--help", "-h"}) {
        std::istringstream none;
        std::ostringstream out, err;
        // Help is not an error: it ends with 0, writes nothing to the error stream and includes
        // the path of the registry that is in use.
        EXPECT_EQ(addinhost::Run({option}, none, out, err), 0);
        EXPECT_EQ(err.str(), "");
        for (const char* fact :
             {"addin-host register LIBRARY", "run [PROGID] [COMMAND ...]",
              "Each COMMAND is ONE argument", "waitfor NAME VALUE [MS]",
              "addin-host run AddIn.Tarvex \"call Connect 127.0.0.1 8810\" \"wait 1000\" "
              "\"get Weight\" quit",
              "The class registry: ", FRegistry.c_str()})
            EXPECT_TRUE(Contains(out.str(), fact)) << fact << "\n" << out.str();
    }
}

TEST_F(AddInHostTest, ACommandOutOfQuotesIsNamedAsSuch) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"run", "wait", "500"},
         "addin-host: \"wait\" stands where the PROGID goes, but it is a command: give each "
         "command with its arguments as one argument in quotes, such as \"wait 500\"\n"},
        {{"run", kTestAddInProgID, "call", "Add", "1", "2", "get Counter"},
         "addin-host: \"call\" stands alone, but it is a command: give each command with its "
         "arguments as one argument in quotes, such as \"call Add 1 2\"\n"},
    };
    for (const auto& c : cases) {
        std::istringstream none;
        std::ostringstream out, err;
        // A command given as separate words is a usage error, so the result is 2. The message
        // shows how to quote it, and no component is created, so nothing reaches the output.
        EXPECT_EQ(addinhost::Run(c.args, none, out, err), 2);
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(out.str(), "") << "no component is created";
    }
}

TEST(SplitCommandTest, QuotesKeepBlanksAndMarkText) {
    std::vector<std::string> words;
    std::vector<bool> quoted;
    ASSERT_TRUE(SplitCommand("  call  Echo \"a b\" 12 \"q\\\"x\\\\\" \"\"", words, quoted));
    EXPECT_EQ(words, (std::vector<std::string>{"call", "Echo", "a b", "12", "q\"x\\", ""}));
    EXPECT_EQ(quoted, (std::vector<bool>{false, false, true, false, true, true}));
    // A quote that is never closed makes the split fail.
    EXPECT_FALSE(SplitCommand("call \"open", words, quoted));
}
