// The widget tests run with the main-thread call queue and the message boxes wired to Qt.
#include "QtTestMain.h"
#include "ui/MessageBox.h"
#include "ui/Sync.h"

int main(int argc, char** argv) {
    return RunQtTests(argc, argv, [] {
        ui::InstallSyncHook();
        ui::InstallMessageBoxHandler();
    });
}
