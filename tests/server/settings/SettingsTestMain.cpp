// The settings window tests run as the server does: the main-thread call queue and the message
// boxes wired to Qt, and the application's title set.
#include "QtTestMain.h"
#include "rtl/Dialogs.h"
#include "ui/MessageBox.h"
#include "ui/Sync.h"

int main(int argc, char** argv) {
    return RunQtTests(argc, argv, [] {
        ui::InstallSyncHook();
        ui::InstallMessageBoxHandler();
        rtl::SetApplicationTitle("Сервер Tarvex");
    });
}
