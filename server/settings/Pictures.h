// Pictures and window placement shared by the settings windows.
#pragma once

#include <QIcon>
#include <QPixmap>

class QWidget;

namespace settings_ui {

// The 32 x 32 picture of the white header strips.
QPixmap HeaderPicture();
// The tool bar's image list: add, edit, delete (22 x 22).
QIcon AddPicture();
QIcon EditPicture();
QIcon DeletePicture();

// Moves a window that is about to be shown into the middle of its screen.
void CentreOnScreen(QWidget& Window);

// A strip of the given background colour.
void SetBackground(QWidget& Strip, const QColor& Colour);

} // namespace settings_ui
