/*
 * Converts Config text to its one-line stored form ("a\r\nb" becomes "a;b") and back, with each
 * ';' becoming CR LF.
 */
#include "core/ConfigCodec.h"

#include "core/MStrings.h"

std::string ConfigToStr(std::string_view S) {
    if (S.empty()) {
        return {};
    }
    return DeleteChars(ReplaceAll(S, "\n", ";"), TCharSet("\r\n"));
}

std::string StrToConfig(std::string_view S) {
    if (S.empty()) {
        return {};
    }
    return ReplaceAll(S, ";", "\r\n");
}
