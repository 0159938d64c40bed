#include "ui/Screen.h"

#include "keyboard/XProbe.h"
#include "ui/MessageBox.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {
namespace {

const char* Named(const char* Variable) {
    const char* Value = std::getenv(Variable);
    return Value && *Value ? Value : nullptr;
}

bool XReachable(const char* Display) {
    // Asked within a bound first: a server that takes the connection and never answers (stopped,
    // hung) would hold libxcb, and Qt after it, without end.
    constexpr std::chrono::seconds kAnswerLimit{2};
    using TAnswer = keyboard::TXProbe::TAnswer;
    switch (keyboard::ProbeXDisplay(Display, kAnswerLimit).Answer) {
    case TAnswer::Accepted:
        return true;
    case TAnswer::NoAnswer:
        return false;
    case TAnswer::Unreachable: // libxcb's own look is quick and has the last word
    case TAnswer::Refused:     // libxcb says the server's reason, as it always has here
    case TAnswer::Undecided:
        break;
    }
    // A connection in error is a value here: nothing is printed and nothing ends the process.
    xcb_connection_t* Connection = xcb_connect(Display, nullptr);
    const bool Reached = xcb_connection_has_error(Connection) == 0;
    xcb_disconnect(Connection);
    return Reached;
}

bool WaylandReachable(const char* Display) {
    std::string Path = Display;
    if (Path.front() != '/') {
        const char* RuntimeDir = Named("XDG_RUNTIME_DIR");
        if (!RuntimeDir)
            return false;
        Path = std::string(RuntimeDir) + '/' + Path;
    }
    sockaddr_un Address{};
    if (Path.size() >= sizeof Address.sun_path)
        return false;
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    const int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return false;
    const bool Reached =
        ::connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Socket);
    return Reached;
}

// The platforms Qt tries in turn: QT_QPA_PLATFORM's list, or the displays the environment names.
std::vector<std::string> Platforms() {
    std::vector<std::string> Result;
    if (const char* Listed = Named("QT_QPA_PLATFORM")) {
        const std::string List = Listed;
        for (size_t Start = 0; Start <= List.size();) {
            const size_t End = std::min(List.find(';', Start), List.size());
            if (End > Start)
                Result.push_back(List.substr(Start, End - Start));
            Start = End + 1;
        }
        return Result;
    }
    if (Named("WAYLAND_DISPLAY"))
        Result.push_back("wayland");
    if (Named("DISPLAY"))
        Result.push_back("xcb");
    return Result;
}

TScreenChoice Choose() {
    TScreenChoice Choice;
    const std::vector<std::string> Tried = Platforms();
    if (Tried.empty()) {
        Choice.Headless = true;
        return Choice;
    }
    for (const std::string& Entry : Tried) {
        const std::string Platform = Entry.substr(0, Entry.find(':')); // without its options
        if (Platform == "offscreen" || Platform == "minimal") {
            Choice = {};
            Choice.Headless = true;
            return Choice;
        }
        const bool X = Platform == "xcb";
        const bool Wayland = Platform.starts_with("wayland");
        if (!X && !Wayland)
            return {};
        const char* Variable = X ? "DISPLAY" : "WAYLAND_DISPLAY";
        const char* Display = Named(Variable);
        // Without its variable, X has no display; Wayland's client library takes "wayland-0".
        if (Display || Wayland) {
            if (X ? XReachable(Display) : WaylandReachable(Display ? Display : "wayland-0"))
                return {};
        }
        // Qt fails on this one and goes on to the next.
        if (Display)
            Choice.Unreachable.push_back(std::string(Variable) + '=' + Display);
        else if (std::find(Choice.Unset.begin(), Choice.Unset.end(), Variable) ==
                 Choice.Unset.end())
            Choice.Unset.push_back(Variable);
    }
    // A display that is named and gone is what to say first; its line tells how a service runs.
    if (!Choice.Unreachable.empty())
        Choice.Unset.clear();
    return Choice;
}

} // namespace

TScreenChoice ChooseScreen() {
    TScreenChoice Choice = Choose();
    SetHeadless(Choice.Headless);
    return Choice;
}

} // namespace ui
