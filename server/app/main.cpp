// TarvexSrv: the weight server. It reads the configured indicators and broadcasts their state to
// the 1C component over TCP; its window lives in the tray.
#include "app/Application.h"
#include "app/MFU.h"
#include "app/Service.h"
#include "rtl/Descriptors.h"
#include "ui/Screen.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A display that is named but gone (a service started from a shell or a session that has ended):
// one line that says which, and how a service runs.
void PrintUnreachable(const std::vector<std::string>& Displays) {
    std::string Line = Displays.size() > 1 ? "Нет связи с дисплеями " : "Нет связи с дисплеем ";
    for (size_t I = 0; I < Displays.size(); ++I)
        Line += (I > 0 ? " и " : "") + Displays[I];
    Line += ". Чтобы сервер работал без окна, как служба, запускайте его без переменных DISPLAY "
            "и WAYLAND_DISPLAY.\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    const ui::TScreenChoice Screen = ui::ChooseScreen();
    if (!Screen.Unreachable.empty()) {
        PrintUnreachable(Screen.Unreachable);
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
