#include "ui/SpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace ui {

TSpinEdit::TSpinEdit(QWidget* Parent) : QSpinBox(Parent) {}

void TSpinEdit::Setup(int MinValue, int MaxValue, int Value, int Step) {
    setRange(MinValue, MaxValue);
    setSingleStep(Step);
    setValue(Value);
}

void TSpinEdit::SetTyping(bool On) {
    FTyping = On;
    lineEdit()->setReadOnly(!On);
}

void TSpinEdit::SetClipboard(bool On) {
    FClipboard = On;
    setContextMenuPolicy(On ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    lineEdit()->setContextMenuPolicy(On ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void TSpinEdit::SetMaxLength(int N) {
    lineEdit()->setMaxLength(N > 0 ? N : 32767);
}

void TSpinEdit::keyPressEvent(QKeyEvent* e) {
    // On X11 the spin box empties itself on Ctrl+U in a way that leaves it empty after Enter and
    // after losing the focus, while it keeps its value. Emptied as by deleting the text instead,
    // it shows again the value it holds when the editing ends.
    if (e->key() == Qt::Key_U && e->modifiers() == Qt::ControlModifier) {
        e->accept();
        if (FTyping && !isReadOnly())
            lineEdit()->clear();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!FArrowKeys) {
            e->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (!FClipboard && (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::Cut) ||
                        e->matches(QKeySequence::Paste))) {
        e->accept();
        return;
    }
    QSpinBox::keyPressEvent(e);
}

} // namespace ui
