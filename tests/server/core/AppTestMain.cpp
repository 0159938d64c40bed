// The main window tests need a QApplication; this main takes the place of GoogleTest's own.
#include "core/Application.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir RuntimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && RuntimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeDir.path()));
    // Russian regional settings: the weight label shows a decimal comma.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QApplication App(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    Application.Initialize();
    return RUN_ALL_TESTS();
}
