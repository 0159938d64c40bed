// The background edition run by the host stand-in program, as a user would run it: registered by
// the host, loaded by program identifier, connected to a loopback weight server; from the build
// folder, and copied with the host into a folder of its own as on a workstation.
#include "ChildProcess.h"
#include "LineServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <elf.h>
#include <filesystem>
#include <stdlib.h>

namespace fs = std::filesystem;
using test_files::RunToEnd;
using test_files::TProgramRun;

namespace {

std::string Shown(const TProgramRun& Run) {
    return Run.Out + Run.Err;
}

// The run path entries (DT_RUNPATH, else DT_RPATH) of a 64-bit ELF file; empty when it has none.
std::vector<std::string> RunPath(const std::string& File) {
    const std::string Image = test_files::ReadFile(File);
    std::vector<std::string> Entries;
    if (Image.size() < sizeof(Elf64_Ehdr) || Image.compare(0, SELFMAG, ELFMAG) != 0 ||
        Image[EI_CLASS] != ELFCLASS64)
        return Entries;
    const auto* Header = reinterpret_cast<const Elf64_Ehdr*>(Image.data());
    const auto* Sections = reinterpret_cast<const Elf64_Shdr*>(Image.data() + Header->e_shoff);
    for (int I = 0; I < Header->e_shnum; ++I) {
        if (Sections[I].sh_type != SHT_DYNAMIC)
            continue;
        const char* Strings = Image.data() + Sections[Sections[I].sh_link].sh_offset;
        const auto* Dyn = reinterpret_cast<const Elf64_Dyn*>(Image.data() + Sections[I].sh_offset);
        std::string Path;
        for (; Dyn->d_tag != DT_NULL; ++Dyn)
            if (Dyn->d_tag == DT_RUNPATH || (Dyn->d_tag == DT_RPATH && Path.empty()))
                Path = Strings + Dyn->d_un.d_val;
        for (size_t From = 0; !Path.empty() && From <= Path.size();) {
            const size_t To = std::min(Path.find(':', From), Path.size());
            Entries.push_back(Path.substr(From, To - From));
            From = To + 1;
        }
    }
    return Entries;
}

class AddInHostProcess : public ::testing::Test {
protected:
    AddInHostProcess() { setenv("TARVEX_COM_REGISTRY", Registry().c_str(), 1); }

    std::string Registry() const { return FDir.Path() + "registry.ini"; }

    // Registers Library with Host, drives the component through a loopback weight server by
    // both names of its members, and unregisters it.
    void ReadsTheWeight(const std::string& Host, const std::string& Library) {
        TProgramRun Reg = RunToEnd({Host, "register", Library});
        ASSERT_EQ(Reg.ExitCode, 0) << Shown(Reg);
        EXPECT_NE(test_files::ReadFile(Registry()).find(Library), std::string::npos)
            << test_files::ReadFile(Registry());

        TLineServer Server;
        Server.SetStatus("CMX12,34");
        TProgramRun Run =
            RunToEnd({Host, "run", "AddIn.Tarvex",
                      "call Подключиться 127.0.0.1 " + std::to_string(Server.Port()),
                      "waitfor Вес 12340 15000", "get ServerConnected", "get ИндикаторПодключен",
                      "get Motion", "get Weight", "call Disconnect", "get Вес", "quit"});
        EXPECT_EQ(Run.ExitCode, 0) << Shown(Run);
        for (const char* Expected : {
                 "Вес = 12340",
                 "ServerConnected = 1",
                 "ИндикаторПодключен = 1",
                 "Motion = 1",
                 "Weight = 12340",
                 "Вес = 0",
             })
            EXPECT_NE(Run.Out.find(Expected), std::string::npos) << Expected << "\n" << Shown(Run);
        EXPECT_EQ(Server.Accepted(), 1);

        TProgramRun Unreg = RunToEnd({Host, "unregister", Library});
        EXPECT_EQ(Unreg.ExitCode, 0) << Shown(Unreg);
    }

    test_files::TTempDir FDir{"tarvex-addin-host"};
};

} // namespace

// A parameter that is not a number is an error in the host's error log: the script gets no 0 to
// take for a weight, the run stops there and the program fails.
TEST_F(AddInHostProcess, AnErrorOfTheComponentStopsTheRun) {
    TProgramRun Reg = RunToEnd({TARVEX_ADDIN_HOST, "register", TARVEX_REQUEST_LIBRARY});
    ASSERT_EQ(Reg.ExitCode, 0) << Shown(Reg);
    TLineServer Server;
    Server.SetStatus("CXX1,24");
    const std::string Port = std::to_string(Server.Port());
    TProgramRun Run =
        RunToEnd({TARVEX_ADDIN_HOST, "run", "AddIn.Tarvex", "call ПолучитьВес 127.0.0.1 " + Port,
                  "call ПолучитьВес 127.0.0.1 4282O", "call ПолучитьВес 127.0.0.1 " + Port});
    EXPECT_EQ(Run.ExitCode, 1) << Shown(Run);
    EXPECT_EQ(Run.Out, "GetInfo = \"2000\"\nRegisterExtensionAs = \"Tarvex\"\n"
                       "ПолучитьВес(\"127.0.0.1\", " +
                           Port + ") = 1240\n");
    EXPECT_EQ(Run.Err, "ERROR Tarvex: Параметр номер 2 не может быть преобразован в целое число. "
                       "(code 1006, scode E_FAIL)\n"
                       "addin-host: stopped at \"call ПолучитьВес 127.0.0.1 4282O\": the "
                       "component reported an error\n");
    EXPECT_EQ(Server.Accepted(), 1) << "the call after the error is not made";
}

TEST_F(AddInHostProcess, ReadsTheWeightOfALoopbackServer) {
    ReadsTheWeight(TARVEX_ADDIN_HOST, TARVEX_BACKGROUND_LIBRARY);
}

// What a newcomer does: the host, one component library and the COM library copied into one
// folder, with nothing of the build folder to fall back on.
TEST_F(AddInHostProcess, WorksCopiedIntoAFolderOfItsOwn) {
    const std::string Folder = FDir.Path() + "workstation/";
    fs::create_directory(Folder);
    for (const char* Built : {TARVEX_ADDIN_HOST, TARVEX_BACKGROUND_LIBRARY, PLATFORM_COM_LIBRARY})
        fs::copy_file(Built, Folder + fs::path(Built).filename().string());
    const std::string Host = Folder + "addin-host";
    const std::string Library = Folder + "libTarvexBackground.so";

    for (const std::string& File : {Host, Library}) {
        const std::vector<std::string> Entries = RunPath(File);
        EXPECT_TRUE(std::find(Entries.begin(), Entries.end(), "$ORIGIN") != Entries.end())
            << File << " does not look in its own folder";
        for (const std::string& Entry : Entries)
            EXPECT_EQ(Entry.rfind("$ORIGIN", 0), 0u) << File << " looks in " << Entry;
    }
    ReadsTheWeight(Host, Library);
}
