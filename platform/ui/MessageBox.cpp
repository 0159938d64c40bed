/*
 * Shows a modal Qt message box driven by system-style flags: the low four bits pick the buttons,
 * the next four the icon, and bits 8 to 11 the index of the default button. It returns the rtl id
 * of the button that was clicked. In headless mode, or when no QApplication exists, the text is
 * printed and the default button's id is returned instead. InstallMessageBoxHandler routes rtl's
 * message box requests here through rtl::SynchronizeCall. A probe, when one is set, gets each
 * shown box after its event loop starts and can answer with ClickButton.
 */
#include "ui/MessageBox.h"

#include "rtl/Dialogs.h"
#include "rtl/Thread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <string>
#include <vector>

namespace ui {
namespace {

TMessageBoxProbe g_probe; // main thread only
std::atomic<bool> g_headless{false};

struct TButton {
    // Points at a caption string that outlives the returned list.
    const QString* Caption;
    QMessageBox::ButtonRole Role;
    int Id;
};

std::vector<TButton> ButtonsOf(unsigned Flags) {
    const TButton ok{&kOkCaption, QMessageBox::AcceptRole, rtl::IDOK};
    const TButton cancel{&kCancelCaption, QMessageBox::RejectRole, rtl::IDCANCEL};
    const TButton yes{&kYesCaption, QMessageBox::YesRole, rtl::IDYES};
    const TButton no{&kNoCaption, QMessageBox::NoRole, rtl::IDNO};
    // MB_OK and any unknown value give a single OK button.
    switch (Flags & 0xF) {
    case rtl::MB_OKCANCEL:
        return {ok, cancel};
    case rtl::MB_YESNOCANCEL:
        return {yes, no, cancel};
    case rtl::MB_YESNO:
        return {yes, no};
    default:
        return {ok};
    }
}

size_t DefaultIndex(unsigned Flags, size_t Count) {
    // For example, Yes/No with 0x100 gives index 1, which is No. Out of range, it falls back to
    // the last button: 0x200 with OK alone gives 0. Count is at least one, since ButtonsOf never
    // returns an empty list.
    size_t def = (Flags >> 8) & 0xF;
    return def < Count ? def : Count - 1;
}

QMessageBox::Icon IconOf(unsigned Flags) {
    switch (Flags & 0xF0) {
    case rtl::MB_ICONERROR:
        return QMessageBox::Critical;
    case rtl::MB_ICONQUESTION:
        return QMessageBox::Question;
    case rtl::MB_ICONWARNING:
        return QMessageBox::Warning;
    case rtl::MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// A box that, like the system's, cannot be dismissed without an answer when it has no Cancel
// (Yes/No): Qt would otherwise take Escape and the close button as No.
class TBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    // Set false only when MessageBox finds no escape button.
    bool FEscapable = true;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!FEscapable && e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (!FEscapable) {
            e->ignore();
            return;
        }
        QMessageBox::closeEvent(e);
    }
};

// A box nobody can see: the message on standard error, the default button as the answer.
int AnswerUnseen(const std::string& Text, const std::string& Caption, unsigned Flags) {
    rtl::PrintMessage(Text, Caption);
    const auto buttons = ButtonsOf(Flags);
    return buttons[DefaultIndex(Flags, buttons.size())].Id;
}

} // namespace

int MessageBox(const QString& Text, const QString& Caption, unsigned Flags, QWidget* Owner) {
    if (g_headless)
        return AnswerUnseen(Text.toStdString(), Caption.toStdString(), Flags);
    // The owner falls back to the active modal widget, then to the active window.
    if (!Owner)
        Owner = QApplication::activeModalWidget();
    if (!Owner)
        Owner = QApplication::activeWindow();
    const std::vector<TButton> buttons = ButtonsOf(Flags);

    TBox box(Owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(Caption);
    // Plain text keeps rich-text markup in messages from being rendered.
    box.setTextFormat(Qt::PlainText);
    box.setText(Text);
    box.setIcon(IconOf(Flags));
    std::vector<QPushButton*> pushes;
    QPushButton* escape = nullptr;
    for (const auto& b : buttons) {
        pushes.push_back(box.addButton(*b.Caption, b.Role));
        // Escape maps to Cancel or to a lone button. Yes/No gets none, so that box needs an
        // answer.
        if (b.Id == rtl::IDCANCEL || buttons.size() == 1)
            escape = pushes.back();
    }
    box.setDefaultButton(pushes[DefaultIndex(Flags, pushes.size())]);
    box.setEscapeButton(escape);
    box.FEscapable = escape != nullptr;

    if (g_probe) {
        TMessageBoxProbe probe = g_probe;
        // A zero-delay timer runs the probe once exec's loop is running. The probe is copied
        // first, so it may replace g_probe, and the box as context drops the call if the box is
        // gone.
        QTimer::singleShot(0, &box, [probe, &box] { probe(box); });
    }
    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < pushes.size(); ++i)
        if (pushes[i] == clicked)
            return buttons[i].Id;
    // When no listed button was clicked, the last button counts as the answer if escape exists;
    // otherwise the result is IDCANCEL.
    return escape ? buttons.back().Id : rtl::IDCANCEL;
}

void InstallMessageBoxHandler() {
    rtl::SetMessageBoxHandler(
        [](const std::string& Text, const std::string& Caption, unsigned Flags) {
            // A core-only application or none at all cannot show widgets, so the message is
            // printed instead.
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                return AnswerUnseen(Text, Caption, Flags);
            int answer = rtl::IDCANCEL;
            // The answer is written into this local through the by-reference capture.
            rtl::SynchronizeCall([&] {
                answer = MessageBox(QString::fromUtf8(Text), QString::fromUtf8(Caption), Flags);
            });
            return answer;
        });
}

bool Headless() {
    return g_headless;
}

void SetHeadless(bool On) {
    g_headless = On;
}

void ShowException(const QString& Message) {
    // When the application title is empty, the Qt application name is used.
    QString title = QString::fromUtf8(rtl::ApplicationTitle());
    if (title.isEmpty())
        title = QCoreApplication::applicationName();
    MessageBox(Message, title, rtl::MB_OK | rtl::MB_ICONERROR);
}

void SetMessageBoxProbe(TMessageBoxProbe Probe) {
    g_probe = std::move(Probe);
}

bool ClickButton(QMessageBox& Box, const QString& Caption) {
    // Clicks only the first button whose text matches exactly.
    for (QAbstractButton* b : Box.buttons())
        if (b->text() == Caption) {
            b->click();
            return true;
        }
    return false;
}

} // namespace ui
