// TarvexSrv: the weight server. It reads the configured indicators and broadcasts their state to
// the 1C component over TCP; its window lives in the tray.
#include "app/Application.h"
#include "app/MFU.h"
#include "app/Service.h"
#include "rtl/Descriptors.h"
#include "ui/Screen.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& Names) {
    std::string Text;
    for (size_t I = 0; I < Names.size(); ++I)
        Text += (I > 0 ? " и " : "") + Names[I];
    return Text;
}

// A display that is named but gone (a service started from a shell or a session that has ended):
// one line that says which, and how a service runs.
void PrintUnreachable(const std::vector<std::string>& Displays) {
    std::string Line = Displays.size() > 1 ? "Нет связи с дисплеями " : "Нет связи с дисплеем ";
    Line += Joined(Displays) +
            ". Чтобы сервер работал без окна, как служба, запускайте его без переменных DISPLAY "
            "и WAYLAND_DISPLAY.";
    PrintLine(Line);
}

// A platform named without its display (a desktop's environment copied into a service): one line
// that says which variable that platform needs, and how a service runs.
void PrintUnset(const std::vector<std::string>& Variables) {
    std::string Line = std::string("QT_QPA_PLATFORM=") + std::getenv("QT_QPA_PLATFORM") +
                       (Variables.size() > 1 ? ", но переменные " : ", но переменная ") +
                       Joined(Variables) + (Variables.size() > 1 ? " не заданы" : " не задана");
    Line += ". Чтобы сервер работал без окна, как служба, запускайте его без переменной "
            "QT_QPA_PLATFORM или с QT_QPA_PLATFORM=offscreen.";
    PrintLine(Line);
}

} // namespace

int main(int argc, char** argv) {
    const ui::TScreenChoice Screen = ui::ChooseScreen();
    if (!Screen.Unreachable.empty()) {
        PrintUnreachable(Screen.Unreachable);
        return 1;
    }
    if (!Screen.Unset.empty()) {
        PrintUnset(Screen.Unset);
        return 1;
    }
    InstallEndSessionSignals();
    rtl::RaiseOpenFileLimit(); // every broadcast client holds a descriptor

    if (Screen.Headless) {
        // Nothing to show on: no GUI platform is started, so none of its files or folders
        // (a runtime folder among them) are looked for or made.
        QCoreApplication App(argc, argv);
        Application.Initialize();
        TService Service;
        return Application.Run();
    }
    QApplication App(argc, argv);
    Application.Initialize();
    int Result;
    {
        TTXSrv Window;
        Result = Application.Run();
    }
    // Windows closed by the last loop (the splash) are destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Result;
}
