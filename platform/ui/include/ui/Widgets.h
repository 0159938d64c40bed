// Small helpers for the look of plain widgets.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace ui {

// The colour of a label's (or any widget's) text.
inline void SetTextColour(QWidget& Widget, const QColor& Colour) {
    QPalette Palette = Widget.palette();
    Palette.setColor(QPalette::WindowText, Colour);
    Widget.setPalette(Palette);
}

} // namespace ui
