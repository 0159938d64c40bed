/*
 * A framed widget that edits a dotted address of four numbers, 0 to 255, shown as four borderless
 * line edits joined by dot labels. PartEdited clamps each typed part and moves the focus on when a
 * part is full. An event filter on the parts turns separators, Backspace and the arrow keys into
 * moves between parts. Text reads the parts back, and SetText, SetPart, Clear and typing each emit
 * Changed.
 */
#include "ui/IPAddressEdit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace ui {

TIPAddressEdit::TIPAddressEdit(QWidget* Parent) : QFrame(Parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    // One validator is shared by all four parts, with the frame as its parent. It accepts zero to
    // three digits, so a part may be empty, but it also lets values up to 999 through.
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
    // The fixed width fits four digits, one more than a part can hold.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("0000"));
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto* part = new QLineEdit(this);
        part->setFrame(false);
        part->setAlignment(Qt::AlignCenter);
        part->setValidator(validator);
        part->setMaxLength(3);
        part->setFixedWidth(width);
        // Each part's key presses reach eventFilter before the line edit handles them.
        part->installEventFilter(this);
        // i is captured by value, so each part reports its own index.
        connect(part, &QLineEdit::textEdited, this, [this, i] { PartEdited(i); });
        layout->addWidget(part);
        FParts[i] = part;
    }
    setFocusProxy(FParts[0]);
}

QString TIPAddressEdit::Text() const {
    if (IsBlank())
        return {};
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << QString::number(Part(i) < 0 ? 0 : Part(i));
    return parts.join('.');
}

void TIPAddressEdit::SetText(const QString& Text) {
    const QStringList parts = Text.split('.');
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const QString p = i < parts.size() ? parts[i].trimmed() : QString();
        int v = 0;
        // The nine-character cap keeps toInt within int range. Signs, letters and empty parts give
        // 0, and missing parts also become 0: "300.a.1" sets 255, 0, 1, 0.
        if (!p.isEmpty() && p.size() <= 9) {
            bool digits = true;
            for (QChar c : p)
                digits = digits && c >= '0' && c <= '9';
            if (digits)
                v = p.toInt(&ok);
        }
        FParts[i]->setText(QString::number(ok ? std::min(v, 255) : 0));
    }
    emit Changed();
}

void TIPAddressEdit::Clear() {
    for (auto* p : FParts)
        p->clear();
    emit Changed();
}

bool TIPAddressEdit::IsBlank() const {
    for (auto* p : FParts)
        if (!p->text().isEmpty())
            return false;
    return true;
}

int TIPAddressEdit::Part(int I) const {
    // An index outside 0..3 or an empty part gives -1, which Text reads as 0.
    if (I < 0 || I > 3 || FParts[I]->text().isEmpty())
        return -1;
    return std::min(FParts[I]->text().toInt(), 255);
}

void TIPAddressEdit::SetPart(int I, int Value) {
    if (I < 0 || I > 3)
        return;
    FParts[I]->setText(Value < 0 ? QString() : QString::number(std::min(Value, 255)));
    emit Changed();
}

void TIPAddressEdit::PartEdited(int I) {
    QLineEdit* part = FParts[I];
    // The validator passes "300", and this turns it into "255".
    if (!part->text().isEmpty() && part->text().toInt() > 255)
        part->setText(QStringLiteral("255"));
    // A full part moves on to the next, as typing an address expects.
    if (part->text().size() == 3 && part->cursorPosition() == 3 && I < 3) {
        FParts[I + 1]->setFocus();
        // Selecting the next part's text lets typing replace it.
        FParts[I + 1]->selectAll();
    }
    emit Changed();
}

bool TIPAddressEdit::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    int i = 0;
    while (i < 4 && FParts[i] != Watched)
        ++i;
    // The key is not consumed, because the watched object is not one of the parts.
    if (i == 4)
        return false;
    QLineEdit* part = FParts[i];
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Space:
        // The separator moves to the next part.
        if (i < 3 && !part->text().isEmpty()) {
            FParts[i + 1]->setFocus();
            FParts[i + 1]->selectAll();
        }
        return true;
    case Qt::Key_Backspace:
        // At the start of a part with nothing selected, Backspace moves to the end of the previous
        // part without deleting; a second Backspace then deletes there.
        if (i > 0 && part->cursorPosition() == 0 && !part->hasSelectedText()) {
            FParts[i - 1]->setFocus();
            FParts[i - 1]->end(false);
            return true;
        }
        return false;
    case Qt::Key_Left:
        if (i > 0 && part->cursorPosition() == 0 && !part->hasSelectedText()) {
            FParts[i - 1]->setFocus();
            FParts[i - 1]->end(false);
            return true;
        }
        return false;
    case Qt::Key_Right:
        // At the end of a part, Right moves to the start of the next part.
        if (i < 3 && part->cursorPosition() == part->text().size() && !part->hasSelectedText()) {
            FParts[i + 1]->setFocus();
            FParts[i + 1]->home(false);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace ui
