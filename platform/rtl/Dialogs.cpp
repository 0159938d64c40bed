/*
 * Shows messages through a handler set with SetMessageBoxHandler. Without one, it prints the
 * caption and text to stderr and answers as the default button in Flags would. g_lock guards the
 * handler and the application title.
 */
#include "rtl/Dialogs.h"

#include <cstdio>
#include <mutex>

namespace rtl {
namespace {

std::mutex g_lock;
TMessageBoxHandler g_handler;
std::string g_title;

// The low four bits pick the buttons and bits 8 to 11 the default one, counted from 0:
// yes/no/cancel with 1 there answers IDNO, and any other button set answers IDOK.
int DefaultAnswer(unsigned Flags) {
    unsigned buttons = Flags & 0xF;
    unsigned def = (Flags >> 8) & 0xF;
    switch (buttons) {
    case MB_YESNO:
        return def == 1 ? IDNO : IDYES;
    case MB_YESNOCANCEL:
        return def == 2 ? IDCANCEL : def == 1 ? IDNO : IDYES;
    case MB_OKCANCEL:
        return def == 1 ? IDCANCEL : IDOK;
    default:
        return IDOK;
    }
}

} // namespace

void SetMessageBoxHandler(TMessageBoxHandler Handler) {
    std::lock_guard<std::mutex> g(g_lock);
    g_handler = std::move(Handler);
}

int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
    // The handler is copied under the lock and called without it, so the handler may itself call
    // SetMessageBoxHandler.
    TMessageBoxHandler h;
    {
        std::lock_guard<std::mutex> g(g_lock);
        h = g_handler;
    }
    if (h)
        return h(Text, Caption, Flags);
    PrintMessage(Text, Caption);
    return DefaultAnswer(Flags);
}

void PrintMessage(const std::string& Text, const std::string& Caption) {
    // Each CR LF, LF or lone CR becomes one space.
    const auto OneLine = [](const std::string& S) {
        std::string Line;
        Line.reserve(S.size());
        for (size_t I = 0; I < S.size(); ++I) {
            if (S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n')
                continue; // CR LF is one break
            Line += (S[I] == '\r' || S[I] == '\n') ? ' ' : S[I];
        }
        return Line;
    };
    const std::string Message = OneLine(Caption) + '\n' + OneLine(Text) + '\n';
    // One write, so that messages of several threads do not interleave.
    std::fwrite(Message.data(), 1, Message.size(), stderr);
    std::fflush(stderr);
}

const std::string& ApplicationTitle() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_title;
}

void SetApplicationTitle(const std::string& Title) {
    std::lock_guard<std::mutex> g(g_lock);
    g_title = Title;
}

} // namespace rtl
