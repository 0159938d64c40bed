// The main window tests run under Russian regional settings (the weight label shows a decimal
// comma) with the application object initialised as the program does.
#include "QtTestMain.h"
#include "app/Application.h"

#include <QLocale>

int main(int argc, char** argv) {
    return RunQtTests(argc, argv, [] {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Application.Initialize();
    });
}
