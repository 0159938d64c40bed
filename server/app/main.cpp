// TarvexSrv: the weight server. It reads the configured indicators and broadcasts their state to
// the 1C component over TCP; its window lives in the tray.
#include "app/Application.h"
#include "app/MFU.h"
#include "rtl/Descriptors.h"
#include "ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Without a display the server still runs, as a headless service.
    ui::ChooseScreen();
    InstallEndSessionSignals();
    rtl::RaiseOpenFileLimit(); // every broadcast client holds a descriptor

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
