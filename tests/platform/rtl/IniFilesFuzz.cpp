// INI text from a hand-edited file: reading never fails, every value read is at most 2047
// characters, and what is written reads back.
#include "rtl/IniFiles.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string Path = "/tmp/tarvex-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    // The file goes with each input; one that ends the run stays for a look.
    struct TRemove {
        ~TRemove() { std::remove(Path.c_str()); }
    } Remove;
    rtl::TIniFile Ini(Path);
    for (const std::string& Section : Ini.ReadSections()) {
        if (!Ini.SectionExists(Section))
            std::abort();
        for (const std::string& Key : Ini.ReadSection(Section)) {
            if (Ini.ReadString(Section, Key, "").size() > rtl::TIniFile::MaxValueLength)
                std::abort();
            Ini.ReadInteger(Section, Key, 0);
        }
    }
    Ini.WriteString("Setting", "TCPServerPort", "8810");
    if (Ini.ReadString("setting", "tcpserverport", "") != "8810")
        std::abort();
    return 0;
}
