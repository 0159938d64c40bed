// The settings window tests need a QApplication; this main takes the place of GoogleTest's own.
#include "rtl/Dialogs.h"
#include "ui/MessageBox.h"
#include "ui/Sync.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // CTest sets the platform for each test; listing the tests at build time runs without it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A runtime folder of our own (mode 0700), removed at the end, keeps Qt from complaining.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    ui::InstallSyncHook();
    ui::InstallMessageBoxHandler();
    rtl::SetApplicationTitle("Сервер Tarvex");
    return RUN_ALL_TESTS();
}
