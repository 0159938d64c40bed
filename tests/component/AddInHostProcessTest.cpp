// The background edition run by the host stand-in program, as a user would run it: registered by
// the host, loaded by program identifier, connected to a loopback weight server.
#include "LineServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TProcessResult {
    int exitCode = -1;
    std::string out;
};

// Runs the program with these arguments and collects its standard output (the error stream
// goes along with it, so a failure shows in the test's message).
TProcessResult RunProcess(const std::vector<std::string>& Args) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> argv;
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    TProcessResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class AddInHostProcess : public ::testing::Test {
protected:
    AddInHostProcess() {
        char tmpl[] = "/tmp/tarvex-addin-host-XXXXXX";
        FDir = mkdtemp(tmpl);
        setenv("TARVEX_COM_REGISTRY", (FDir / "registry.ini").c_str(), 1);
    }
    ~AddInHostProcess() override {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    fs::path FDir;
};

} // namespace

TEST_F(AddInHostProcess, ReadsTheWeightOfALoopbackServer) {
    const std::string host = TARVEX_ADDIN_HOST;
    TProcessResult reg = RunProcess({host, "register", TARVEX_BACKGROUND_LIBRARY});
    ASSERT_EQ(reg.exitCode, 0) << reg.out;

    TLineServer server;
    server.SetStatus("CMX12,34");
    TProcessResult run = RunProcess(
        {host, "run", "AddIn.Tarvex",
         "call Подключиться 127.0.0.1 " + std::to_string(server.Port()), "waitfor Вес 12340 15000",
         "get ServerConnected", "get ИндикаторПодключен", "get Motion",
         "call Connect 127.0.0.1 port", "get Weight", "call Disconnect", "get Вес", "quit"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const char* expected : {
             "Вес = 12340",
             "ServerConnected = 1",
             "ИндикаторПодключен = 1",
             "Motion = 1",
             "ERROR Tarvex: Параметр номер 2 не может быть преобразован в целое число.",
             "Weight = 12340",
             "Вес = 0",
         })
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    EXPECT_EQ(server.Accepted(), 1);

    TProcessResult unreg = RunProcess({host, "unregister", TARVEX_BACKGROUND_LIBRARY});
    EXPECT_EQ(unreg.exitCode, 0) << unreg.out;
}
