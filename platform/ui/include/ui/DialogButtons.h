// Enter and Escape in a dialog as the forms of the system expect them: Enter presses the button
// that has the focus, Escape the cancel button.
#pragma once

class QAbstractButton;
class QDialog;
class QPushButton;

namespace ui {

// Enter presses the focused button (push button or tool button) and Default only while no button
// has the focus; Escape presses Cancel, or stays the dialog's own (reject) when there is none.
// Default may be null. Call once the dialog's push buttons exist.
void SetDialogButtons(QDialog& Dialog, QPushButton* Default, QAbstractButton* Cancel);

} // namespace ui
