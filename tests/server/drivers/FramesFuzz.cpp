// Every indicator's frame cutter and converter on bytes from the line: the first byte picks the
// device, the rest is what arrived. Each cut must shrink the buffer or end the frame loop, and
// a frame that converts must give a finite weight.
#include "drivers/Bu4263Threads.h"
#include "drivers/CasThreads.h"
#include "drivers/FlintecRiceLakeThreads.h"
#include "drivers/MicrosimThread.h"
#include "drivers/TenzoMThreads.h"
#include "drivers/We2110Thread.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

void Check(const TFrameResult& Result) {
    if (!Result.ErrMsg && !std::isfinite(Result.Massa))
        std::abort();
}

// Cuts frames as a pass does, until the cutter finds no complete one; the buffer never grows,
// every cut consumes bytes, so the loop always ends.
void CutAll(std::string Buffer, const std::function<std::optional<std::string>(std::string&)>& Cut,
            const std::function<void(const std::string&)>& Convert) {
    for (;;) {
        const size_t Before = Buffer.size();
        const std::optional<std::string> Frame = Cut(Buffer);
        if (Buffer.size() > Before)
            std::abort();
        if (!Frame)
            return;
        if (Buffer.size() == Before)
            std::abort(); // a cut that consumed nothing would repeat for ever
        if (!Frame->empty())
            Convert(*Frame);
    }
}

// The binary cutters give an empty frame when they cut none.
std::function<std::optional<std::string>(std::string&)>
NonEmpty(std::function<std::string(std::string&)> Cut) {
    return [Cut](std::string& Buffer) -> std::optional<std::string> {
        std::string Frame = Cut(Buffer);
        if (Frame.empty())
            return std::nullopt;
        return Frame;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0)
        return 0;
    const std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const bool Motion = Data[0] & 0x80;
    switch (Data[0] % 8) {
    case 0:
        CutAll(Bytes, CasGetFrame,
               [&](const std::string& F) { Check(CasFrameToMassa(F, Motion)); });
        break;
    case 1:
        CutAll(Bytes, NonEmpty(BU4263MxGetFrame),
               [](const std::string& F) { Check(BU4263MxFrameToMassa(F, 100)); });
        break;
    case 2: {
        int32_t Minus = 0;
        CutAll(Bytes, NonEmpty([&](std::string& B) { return TenzoGetFrame(B, Minus); }),
               [&](const std::string& F) { Check(TenzoFrameToMassa(F, Minus, 1000)); });
        break;
    }
    case 3:
        CutAll(
            Bytes, [](std::string& B) { return StxGetFrame(B, kFlintecFrameFormat); },
            [&](const std::string& F) { Check(FlintecFrameToMassa(F, Motion, Data[0] & 1)); });
        break;
    case 4:
        CutAll(
            Bytes, [](std::string& B) { return StxGetFrame(B, kRiceLakeFrameFormat); },
            [&](const std::string& F) { Check(RiceLakeFrameToMassa(F, Motion)); });
        break;
    case 5:
        CutAll(Bytes, MicrosimGetFrame,
               [&](const std::string& F) { Check(MicrosimFrameToMassa(F, Motion)); });
        break;
    case 6: {
        const TWe2110Framing Framing{std::string(1, '\x02'), std::string(1, '\x03')};
        CutAll(
            Bytes, [&](std::string& B) { return We2110GetFrame(B, Framing); },
            [&](const std::string& F) { Check(We2110FrameToMassa(F, Motion)); });
        break;
    }
    default:
        if (const auto Slot = TenzoMAnswerToSlot(Bytes); Slot && !std::isfinite(Slot->Massa))
            std::abort();
        break;
    }
    return 0;
}
