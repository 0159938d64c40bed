// IPv4 address edit of four parts, 0 to 255 each, any of which may be blank.
#pragma once

#include <QFrame>
#include <QString>

class QLineEdit;

namespace ui {

class TIPAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit TIPAddressEdit(QWidget* Parent = nullptr);

    // Empty when all four parts are blank; otherwise "a.b.c.d" with a blank part as 0.
    QString Text() const;
    // Takes the text apart at the dots: a part that is missing or not a number counts as 0, a
    // number above 255 as 255, parts beyond the fourth are ignored. So every text, the empty one
    // included, fills all four parts.
    void SetText(const QString& Text);
    // Makes all four parts blank.
    void Clear();
    bool IsBlank() const;

    // Part I (0..3): its number, or -1 when blank.
    int Part(int I) const;
    // -1 blanks the part; other values are clamped to 0..255.
    void SetPart(int I, int Value);

signals:
    void Changed();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void PartEdited(int I);

    QLineEdit* FParts[4];
};

} // namespace ui
