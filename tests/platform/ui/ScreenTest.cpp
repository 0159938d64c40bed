// The program's choice of screen from its environment, with displays that are there and displays
// that are gone: a Wayland socket of the test's own, and an X display number nothing serves.
#include "ui/Screen.h"

#include "ui/MessageBox.h"

#include "TestFiles.h"
#include "XProxy.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A listening Unix socket at Path, as a Wayland compositor has.
class TListeningSocket {
public:
    explicit TListeningSocket(const std::string& Path) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::listen(FFd, 4) != 0)
            ADD_FAILURE() << "no socket at " << Path;
    }
    ~TListeningSocket() { ::close(FFd); }

private:
    int FFd = -1;
};

// The variables ChooseScreen reads, restored at the end.
class TEnvironment {
public:
    TEnvironment() {
        for (const char* Name : kNames)
            if (const char* Value = std::getenv(Name))
                FSaved.emplace_back(Name, Value);
    }
    ~TEnvironment() {
        for (const char* Name : kNames)
            unsetenv(Name);
        for (const auto& [Name, Value] : FSaved)
            setenv(Name.c_str(), Value.c_str(), 1);
        ui::SetHeadless(false);
    }
    static void Set(const char* Name, const char* Value) {
        if (Value)
            setenv(Name, Value, 1);
        else
            unsetenv(Name);
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                             "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> FSaved;
};

// Headless without a display or with offscreen and minimal whatever is named; a named display
// that cannot be reached is reported when Qt would have nothing else to run on.
TEST(ChooseScreen, HeadlessWithoutAScreenAndTheDisplaysThatCannotBeReached) {
    TEnvironment Saved;
    test_files::TTempDir RuntimeDir("tarvex-screen");
    const std::string Socket = RuntimeDir.Path() + "wayland-test";
    TListeningSocket Compositor(Socket);
    const std::string GoneX = test_files::FreeDisplay();
    const char* const X = GoneX.c_str();
    const std::string Gone = "DISPLAY=" + GoneX;
    struct Case {
        const char* Display;
        const char* Wayland;
        const char* Platform;
        bool Headless;
        std::vector<std::string> Unreachable;
        std::vector<std::string> Unset = {};
    };
    const Case Cases[] = {
        {nullptr, nullptr, nullptr, true, {}},
        {"", "", "", true, {}},
        {nullptr, nullptr, "offscreen", true, {}},
        {X, nullptr, "offscreen", true, {}},
        {X, "wayland-gone", "minimal", true, {}},
        {X, nullptr, "xcb;offscreen", true, {}}, // Qt goes on to offscreen
        {nullptr, nullptr, "linuxfb", false, {}},
        {X, nullptr, nullptr, false, {Gone}},
        {X, nullptr, "xcb", false, {Gone}},
        {nullptr, "wayland-test", nullptr, false, {}},
        {nullptr, Socket.c_str(), nullptr, false, {}},
        {nullptr, "wayland-gone", nullptr, false, {"WAYLAND_DISPLAY=wayland-gone"}},
        {X, "wayland-test", nullptr, false, {}},
        {X, "/nowhere/wayland-0", nullptr, false, {"WAYLAND_DISPLAY=/nowhere/wayland-0", Gone}},
        {X, "wayland-test", "xcb", false, {Gone}}, // only X is tried
        {nullptr, "wayland-test", "wayland:option", false, {}},
        // A platform named without its display: Qt would have none to start.
        {nullptr, nullptr, "xcb", false, {}, {"DISPLAY"}},
        {nullptr, "wayland-test", "xcb", false, {}, {"DISPLAY"}},
        {nullptr, nullptr, "wayland", false, {}, {"WAYLAND_DISPLAY"}},
        {nullptr,
         nullptr,
         "wayland-egl:option;xcb;wayland",
         false,
         {},
         {"WAYLAND_DISPLAY", "DISPLAY"}},
        {nullptr, nullptr, "wayland;offscreen", true, {}},
        {X, nullptr, "wayland;xcb", false, {Gone}}, // the display that is gone is said
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Display ? C.Display : "-") + " " +
                     (C.Wayland ? C.Wayland : "-") + " " + (C.Platform ? C.Platform : "-"));
        TEnvironment::Set("DISPLAY", C.Display);
        TEnvironment::Set("WAYLAND_DISPLAY", C.Wayland);
        TEnvironment::Set("QT_QPA_PLATFORM", C.Platform);
        TEnvironment::Set("XDG_RUNTIME_DIR", RuntimeDir.Path().c_str());
        ui::SetHeadless(!C.Headless);
        const ui::TScreenChoice Choice = ui::ChooseScreen();
        EXPECT_EQ(Choice.Headless, C.Headless);
        EXPECT_EQ(ui::Headless(), C.Headless);
        EXPECT_EQ(Choice.Unreachable, C.Unreachable);
        EXPECT_EQ(Choice.Unset, C.Unset);
    }
    // Without WAYLAND_DISPLAY, Wayland's client library takes "wayland-0" in the runtime folder.
    {
        TListeningSocket Default(RuntimeDir.Path() + "wayland-0");
        TEnvironment::Set("DISPLAY", nullptr);
        TEnvironment::Set("WAYLAND_DISPLAY", nullptr);
        TEnvironment::Set("QT_QPA_PLATFORM", "wayland");
        const ui::TScreenChoice Choice = ui::ChooseScreen();
        EXPECT_FALSE(Choice.Headless);
        EXPECT_TRUE(Choice.Unreachable.empty());
        EXPECT_TRUE(Choice.Unset.empty());
    }
    // A socket name in the runtime folder means nothing without that folder.
    TEnvironment::Set("XDG_RUNTIME_DIR", nullptr);
    TEnvironment::Set("DISPLAY", nullptr);
    TEnvironment::Set("QT_QPA_PLATFORM", nullptr);
    TEnvironment::Set("WAYLAND_DISPLAY", "wayland-test");
    EXPECT_EQ(ui::ChooseScreen().Unreachable,
              std::vector<std::string>{"WAYLAND_DISPLAY=wayland-test"});
}

// A server that takes the connection and never answers (stopped, hung) is a display that cannot
// be reached: asked within a bound, so the program says so instead of waiting without end.
TEST(ChooseScreen, AnXServerThatDoesNotAnswerCannotBeReached) {
    TEnvironment Saved;
    test_files::TXProxy Silent;
    ASSERT_TRUE(
        Silent.Start(test_files::TXProxy::TListen::Local, test_files::TXProxy::TMode::Silent));
    TEnvironment::Set("DISPLAY", Silent.Name().c_str());
    TEnvironment::Set("WAYLAND_DISPLAY", nullptr);
    TEnvironment::Set("QT_QPA_PLATFORM", nullptr);
    const ui::TScreenChoice Choice = ui::ChooseScreen();
    EXPECT_FALSE(Choice.Headless);
    EXPECT_EQ(Choice.Unreachable, std::vector<std::string>{"DISPLAY=" + Silent.Name()});
}

} // namespace
