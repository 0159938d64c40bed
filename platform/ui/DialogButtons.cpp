#include "ui/DialogButtons.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace ui {
namespace {

bool IsEnter(const QKeyEvent& Key) {
    const Qt::KeyboardModifiers Mods = Key.modifiers() & ~Qt::KeypadModifier;
    return Mods == Qt::NoModifier && (Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter);
}

// Sees the keys that the focused widget left to the dialog. A focused push button needs no help:
// being auto-default, it takes Enter itself and is the dialog's default while it has the focus.
class TDialogKeys : public QObject {
public:
    TDialogKeys(QDialog& Dialog, QAbstractButton* Cancel)
        : QObject(&Dialog), FDialog(&Dialog), FCancel(Cancel) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched != FDialog || Event->type() != QEvent::KeyPress)
            return false;
        const auto& Key = *static_cast<QKeyEvent*>(Event);
        if (FCancel && Key.matches(QKeySequence::Cancel)) {
            Click(FCancel);
            return true;
        }
        if (IsEnter(Key)) {
            auto* Focused = qobject_cast<QToolButton*>(QApplication::focusWidget());
            if (Focused && Focused->window() == FDialog) {
                Click(Focused);
                return true;
            }
        }
        return false;
    }

private:
    static void Click(QAbstractButton* Button) {
        if (Button->isVisible() && Button->isEnabled())
            Button->click();
    }

    QDialog* FDialog;
    QPointer<QAbstractButton> FCancel;
};

} // namespace

void SetDialogButtons(QDialog& Dialog, QPushButton* Default, QAbstractButton* Cancel) {
    for (QPushButton* Button : Dialog.findChildren<QPushButton*>())
        if (Button->window() == &Dialog)
            Button->setAutoDefault(true);
    if (Default)
        Default->setDefault(true);
    Dialog.installEventFilter(new TDialogKeys(Dialog, Cancel));
}

} // namespace ui
