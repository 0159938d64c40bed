// Modal message boxes of the application, reached through a handler so that the user interface
// (or a test) decides how they are shown and answered.
#pragma once

#include <functional>
#include <string>

namespace rtl {

// Button sets, icons and default buttons as the Windows message box flags combine them.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows Text (UTF-8) with Caption and Flags; returns the ID of the button chosen.
using TMessageBoxHandler =
    std::function<int(const std::string& Text, const std::string& Caption, unsigned Flags)>;

// Replaces the handler; an empty one restores the default, which writes the message to standard
// error (PrintMessage) and answers with the default button.
void SetMessageBoxHandler(TMessageBoxHandler Handler);
int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);

// A message that nobody can see as a box, on standard error: the caption on one line, then the
// text on one line (its line breaks become blanks), so that a log keeps one message per two lines.
void PrintMessage(const std::string& Text, const std::string& Caption);

// The application's title (the caption of messages that name no other).
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& Title);

} // namespace rtl
