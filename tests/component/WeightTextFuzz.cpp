// Fuzz target for the weight text of the broadcast line, which arrives from the network.
#include "component/StatusLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view text(reinterpret_cast<const char*>(Data), Size);
    auto massa = WeightTextToMassa(text);
    if (massa) {
        // A readable text is a sign, digits and at most one ",": nothing else gets through.
        size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        if (text.find_first_not_of("0123456789,", start) != std::string_view::npos)
            std::abort();
        // Zero kilograms with a minus sign is plain zero; a non-zero result keeps the sign.
        if (*massa < 0 && text[0] != '-')
            std::abort();
    }
    return 0;
}
