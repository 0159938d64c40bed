// Whole-number spin edit with range, hint, step, and the options the settings dialogs use.
#pragma once

#include <QSpinBox>
#include <QString>

namespace ui {

class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* Parent = nullptr);
    // Range, step and value in one go; the value is clamped into the range.
    void Setup(int MinValue, int MaxValue, int Value, int Step = 1);

    int Value() const { return value(); }
    // Clamped into the range.
    void SetValue(int V) { setValue(V); }
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& H) { setToolTip(H); }

    // Off: the text cannot be typed into; the buttons, the arrow keys and the wheel still step.
    bool Typing() const { return FTyping; }
    void SetTyping(bool On);
    // Off: Up, Down, Page Up and Page Down do not step (the buttons still do).
    bool ArrowKeys() const { return FArrowKeys; }
    void SetArrowKeys(bool On) { FArrowKeys = On; }
    // Off: no cut, copy or paste, by key or context menu.
    bool Clipboard() const { return FClipboard; }
    void SetClipboard(bool On);
    // Most characters that can be typed (0: no limit).
    void SetMaxLength(int N);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool FTyping = true;
    bool FArrowKeys = true;
    bool FClipboard = true;
};

} // namespace ui
