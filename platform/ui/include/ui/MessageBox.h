// Modal message boxes with an exact caption, icon, Russian button captions and a default button,
// driven by the Windows-style flags of rtl/Dialogs.h.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace ui {

// Button captions.
inline const QString kYesCaption = QStringLiteral("Да");
inline const QString kNoCaption = QStringLiteral("Нет");
inline const QString kOkCaption = QStringLiteral("OK");
inline const QString kCancelCaption = QStringLiteral("Отмена");

// Shows Text under Caption, both exactly as given (plain text), and returns the rtl::ID* of the
// button chosen. Flags are rtl::MB_* values: button set (OK, OK/Cancel, Yes/No, Yes/No/Cancel),
// icon (error, question, warning, information, or none) and default button (MB_DEFBUTTONn; one
// beyond the set falls back to the last button). Modal for the whole application; Owner defaults
// to the active modal window or the active window. Escape and the title bar's close button
// answer Cancel when the set has it, OK for a lone OK button, and nothing for Yes/No.
// Headless (below), no box is shown: caption and text go to standard error, one line each
// (rtl::PrintMessage), and the answer is the default button.
// Main thread only, with a QApplication in place.
int MessageBox(const QString& Text, const QString& Caption, unsigned Flags,
               QWidget* Owner = nullptr);

// Routes rtl::MessageBox to MessageBox (texts are UTF-8). A call from another thread is run on
// the main thread and waits for the answer. Without a QApplication the answer is the default
// button and the message goes to standard error.
void InstallMessageBoxHandler();

// The program has no screen (ChooseScreen in ui/Screen.h): nobody could see a box. Tests that
// choose the offscreen platform in process are not headless: their boxes are shown and answered.
bool Headless();
// Set by ChooseScreen; a test hook otherwise.
void SetHeadless(bool On);

// The platform's error box for an exception that nobody caught: the application title as
// caption, error icon, OK.
void ShowException(const QString& Message);

// Test hook: called with every box once it is shown and its modal loop runs, so a test can look
// at it and answer it (ClickButton). An empty function removes the hook.
using TMessageBoxProbe = std::function<void(QMessageBox& Box)>;
void SetMessageBoxProbe(TMessageBoxProbe Probe);

// Clicks the button whose caption is Caption; false when the box has no such button.
bool ClickButton(QMessageBox& Box, const QString& Caption);

} // namespace ui
