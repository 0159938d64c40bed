/*
 * Reads CAS scale readings as text lines over a serial port or a TCP connection. Both threads cut
 * lines with CasGetFrame and decode them with CasFrameToMassa. They differ only in transport and
 * Config keys.
 */
#include "drivers/CasThreads.h"

#include "core/MStrings.h"

std::optional<std::string> CasGetFrame(std::string& OutBuffer) {
    return CutLine(OutBuffer, kCasLineFormat);
}

TFrameResult CasFrameToMassa(std::string_view Frame, bool CheckMotion) {
    TFrameResult Result;
    std::string S = UpperAscii(KeepChars(Frame, PrintableChars()));
    // Motion is looked for only when the Config asks for it; otherwise it keeps the result's
    // default.
    if (CheckMotion) {
        Result.Motion = S.find("US") != std::string::npos;
    }
    const int32_t Comma = LastCharPos(',', S);
    // LastCharPos is 1-based, so erasing Comma bytes also removes the last comma: "ST,GS,12.5"
    // leaves "12.5".
    if (Comma > 0) {
        S.erase(0, static_cast<std::size_t>(Comma));
    }
    // A number without a decimal point, or one marked KG, is divided by 1000: "1234" gives 1.234,
    // while "12.5" stays 12.5.
    const bool InKilograms = S.find("KG") != std::string::npos || S.find('.') == std::string::npos;
    const std::optional<double> Value = ParseSignedDecimal(KeepChars(S, NumberChars()));
    // Motion is already set, so an unreadable number still reports it alongside ErrMsg.
    if (!Value) {
        Result.ErrMsg = true;
        return Result;
    }
    Result.Massa = InKilograms ? *Value / 1000.0 : *Value;
    return Result;
}

TCommHardCasCIThread::TCommHardCasCIThread(int32_t AIndex, uint8_t CommNumber,
                                           const rtl::TStringList& CommConfig)
    : TCommHardSerialFrameThread(AIndex, CommNumber, 0) {
    CheckMotion = ConfigFlag(CommConfig, "CAS_MOTION");
}

TCommHardCasCIThread::~TCommHardCasCIThread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardCasCIThread::GetFrame() {
    return CasGetFrame(OutBuffer);
}

TFrameResult TCommHardCasCIThread::FrameToMassa(const std::string& Frame) {
    return CasFrameToMassa(Frame, CheckMotion);
}

TCommHardCasTcpThread::TCommHardCasTcpThread(int32_t AIndex, uint8_t /*CommNumber*/,
                                             const rtl::TStringList& CommConfig)
    : TCommHardTcpFrameThread(AIndex, ConfigText(CommConfig, "CAS_TCP_IP"),
                              ConfigPort(CommConfig, "CAS_TCP_PORT"), 0) {
    CheckMotion = ConfigFlag(CommConfig, "CAS_TCP_MOTION");
}

TCommHardCasTcpThread::~TCommHardCasTcpThread() {
    TerminateAndWait();
}

std::optional<std::string> TCommHardCasTcpThread::GetFrame() {
    return CasGetFrame(OutBuffer);
}

TFrameResult TCommHardCasTcpThread::FrameToMassa(const std::string& Frame) {
    return CasFrameToMassa(Frame, CheckMotion);
}
