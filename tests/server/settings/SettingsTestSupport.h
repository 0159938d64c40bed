// Helpers of the settings window tests: a settings folder of their own, message boxes answered
// and recorded, and actions run from inside a modal loop.
#pragma once

#include "TestFiles.h"

#include "settings/AddEditCOM.h"
#include "settings/ConfigFrame.h"
#include "settings/SettingDialog.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace settings_test {

using test_files::ReadFile;
using test_files::WriteFile;

struct TBoxSeen {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons; // in the order shown
    QString Default;
};

// While it lives, every message box is recorded and answered with the next of Answers (button
// captions); once they are used up, with the box's default button.
class TBoxes {
public:
    explicit TBoxes(QStringList Answers = {}) : FAnswers(std::move(Answers)) {
        ui::SetMessageBoxProbe([this](QMessageBox& Box) {
            TBoxSeen Seen;
            Seen.Caption = Box.windowTitle();
            Seen.Text = Box.text();
            Seen.Icon = Box.icon();
            for (QAbstractButton* Button : Box.buttons())
                Seen.Buttons << Button->text();
            Seen.Default = Box.defaultButton() ? Box.defaultButton()->text() : QString();
            this->Seen.push_back(Seen);
            if (!FAnswers.isEmpty()) {
                const QString Answer = FAnswers.takeFirst();
                if (!ui::ClickButton(Box, Answer)) {
                    ADD_FAILURE() << "no button " << Answer.toStdString();
                    Box.defaultButton()->click();
                }
            } else {
                Box.defaultButton()->click();
            }
        });
    }
    ~TBoxes() { ui::SetMessageBoxProbe({}); }
    TBoxes(const TBoxes&) = delete;
    TBoxes& operator=(const TBoxes&) = delete;

    std::vector<TBoxSeen> Seen;

private:
    QStringList FAnswers;
};

// Runs Act inside Dialog's modal loop and returns what exec returned. A loop that Act leaves
// running is ended with -1 after a generous deadline.
inline int ExecWith(QDialog& Dialog, const std::function<void()>& Act) {
    QTimer::singleShot(0, &Dialog, Act);
    QTimer Watchdog;
    Watchdog.setSingleShot(true);
    QObject::connect(&Watchdog, &QTimer::timeout, &Dialog, [&Dialog] { Dialog.done(-1); });
    Watchdog.start(60000);
    return Dialog.exec();
}

// Open() opens the device editor modally (a tool bar button, a double click); Act runs on it
// inside its modal loop and must close it. Returns whether Act ran.
inline bool WithEditor(const std::function<void()>& Open,
                       const std::function<void(TfrmAddEditCOM&)>& Act) {
    bool Ran = false;
    QTimer::singleShot(0, [&] {
        if (!frmAddEditCOM || !frmAddEditCOM->isVisible()) {
            ADD_FAILURE() << "no device editor shown";
            return;
        }
        Ran = true;
        Act(*frmAddEditCOM);
        if (frmAddEditCOM && frmAddEditCOM->isVisible()) {
            ADD_FAILURE() << "the device editor was left open";
            frmAddEditCOM->done(-1);
        }
    });
    Open();
    EXPECT_EQ(frmAddEditCOM, nullptr); // freed by the frame
    return Ran;
}

// Makes Window the active window, so that it has a focus widget and takes keys as a user's.
inline void Activate(QWidget& Window) {
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
}

// Types Key into the widget that has the focus, as the keyboard does.
inline void Type(int Key) {
    QWidget* Focused = QApplication::focusWidget();
    ASSERT_NE(Focused, nullptr) << "nothing has the focus";
    QTest::keyClick(Focused, static_cast<Qt::Key>(Key));
}

// Presses Tab until Target has the focus; false when it never gets it.
inline bool TabTo(const QWidget* Target) {
    for (int I = 0; I < 100 && QApplication::focusWidget() != Target; ++I)
        Type(Qt::Key_Tab);
    return QApplication::focusWidget() == Target;
}

// A settings folder of its own and the dialog opened on it.
class SettingsFixture : public testing::Test {
protected:
    std::string Folder() const { return Dir.path().toStdString() + "/"; }
    std::string ConfPath() const { return Folder() + "TarvexSrv.conf"; }
    void WriteConf(const std::string& Text) const { WriteFile(ConfPath(), Text); }
    std::string Conf() const { return ReadFile(ConfPath()); }

    std::unique_ptr<TfrmSetting> Open(ui::TAppIniFileStorage* Storage = nullptr) {
        auto Dialog = std::make_unique<TfrmSetting>(nullptr, Folder(), Storage);
        Dialog->show();
        return Dialog;
    }

    static TmdCOM& Table() { return *frConfig->mdCOM; }
    // The texts the grid shows in row Row.
    static QStringList GridRow(int Row) {
        const QAbstractItemModel* Model = frConfig->DBGridCOM->model();
        return {Model->index(Row, 0).data().toString(), Model->index(Row, 1).data().toString()};
    }
    static int GridRowCount() { return frConfig->DBGridCOM->model()->rowCount(); }
    static int GridCurrentRow() {
        return frConfig->DBGridCOM->selectionModel()->currentIndex().row();
    }

    QTemporaryDir Dir;
};

} // namespace settings_test
