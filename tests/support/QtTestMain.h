// The main of a test program whose cases need a QApplication: offscreen unless the environment
// names a platform (listing the cases at build time runs without the test's environment), and a
// private runtime folder (mode 0700) that keeps Qt from complaining. Setup runs once the
// application exists.
#pragma once

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

inline int RunQtTests(int argc, char** argv, const std::function<void()>& Setup = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir RuntimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && RuntimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeDir.path()));
    QApplication App(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (Setup)
        Setup();
    return RUN_ALL_TESTS();
}
