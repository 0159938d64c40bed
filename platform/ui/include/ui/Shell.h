// The desktop shell: opening documents and addresses, and the program's own icon.
#pragma once

#include <QIcon>
#include <QString>

namespace ui {

// Opens Url with the desktop's default program (a web address in the browser). False when no
// program could be started. Tests can catch the call with QDesktopServices::setUrlHandler.
bool ShellOpen(const QString& Url);

// The program's icon (16, 32 and 48 pixels), drawn here.
QIcon ProgramIcon();

} // namespace ui
