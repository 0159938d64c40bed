// Any text must either decrypt or raise the cipher's own error, and any bytes must survive an
// encrypt-decrypt round trip under a password taken from the input.
#include "cipher/CryptLib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string input(reinterpret_cast<const char*>(Data), Size);
    TCryptLib c;
    try {
        std::string plain = c.DecryptStr(input);
        if (plain.size() != input.size() / 2)
            std::abort();
    } catch (const rtl::Exception&) {
    }
    c.SetPassword(input.substr(0, 12));
    if (c.DecryptStr(c.EncryptStr(input)) != input)
        std::abort();
    return 0;
}
