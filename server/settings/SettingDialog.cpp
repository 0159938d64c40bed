/*
 * The server settings dialog, which puts the settings frame TfrConfig into its Panel above a Save
 * and a Cancel button. While it exists the global frmSetting points at it. Save asks the frame to
 * write the file and closes with mrOk only when that succeeds; an exception is shown and the
 * dialog stays open. The close button cancels, unless its caption equals ExitCaption, in which
 * case it asks whether to end the program and closes with mrAbort on yes.
 */
#include "settings/SettingDialog.h"

#include "Pictures.h"
#include "settings/ConfigFrame.h"

#include "rtl/Dialogs.h"
#include "ui/DialogButtons.h"
#include "ui/MessageBox.h"
#include "ui/SpinEdit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <iterator>
#include <utility>

TfrmSetting* frmSetting = nullptr;

namespace {

// Asked before the program ends from a dialog opened after a failed start; lines joined by a
// bare line feed.
QString ExitQuestion() {
    return QStringList{
        QStringLiteral("Программа не смогла инициализировать один или несколько компонентов:"),
        QStringLiteral("- TCP порт"),
        QStringLiteral("- СОМ порт весового блока"),
        QStringLiteral(" "),
        QStringLiteral(
            "Возможно, этот TCP-порт или СОМ-порт сейчас уже используется какой то другой "
            "программой. Сейчас, вы завершаете работу программы, но можно попробовать указать "
            "новый TCP-порт или СОМ-порт."),
        QStringLiteral(" "),
        QStringLiteral("Вы действительно хотите завершить работу программы?"),
    }
        .join(QLatin1Char('\n'));
}

} // namespace

// The window flags leave only a title and a close button in the title bar.
TfrmSetting::TfrmSetting(QWidget* AOwner, std::string SettingsFolder,
                         ui::TAppIniFileStorage* Storage)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FSettingsFolder(std::move(SettingsFolder)), FStorage(Storage) {
    frmSetting = this;
    setObjectName(QStringLiteral("frmSetting"));
    setWindowTitle(QStringLiteral("Настройки сервера"));
    QFont Tahoma(QStringLiteral("Tahoma"));
    Tahoma.setPointSize(8);
    setFont(Tahoma);
    setFixedSize(702, 463);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(4, 4, 4, 8);
    Layout->setSpacing(8);
    Panel = new QWidget(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    // Stretch factor 1 gives the panel all the height the button row does not use.
    Layout->addWidget(Panel, 1);

    auto* Buttons = new QHBoxLayout();
    Buttons->setContentsMargins(0, 0, 4, 0);
    Buttons->addStretch(1);
    btnSave = new QPushButton(QStringLiteral("Сохранить"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnClose = new QPushButton(QStringLiteral("Отмена"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton* Button : {btnSave, btnClose}) {
        Button->setMinimumWidth(100);
        Buttons->addWidget(Button);
    }
    Layout->addLayout(Buttons);

    connect(btnSave, &QPushButton::clicked, this, &TfrmSetting::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmSetting::btnCloseClick);

    // Must run after the buttons exist and before the tab order, which reads the frame's controls.
    FormCreate();

    // Escape presses btnClose, which asks the exit question in exit mode.
    ui::SetDialogButtons(*this, btnSave, btnClose);
    // The keyboard's way through the dialog follows the window from top to bottom.
    QWidget* Order[] = {FFrame->sePort,    FFrame->tbAddCOM, FFrame->tbEditCOM, FFrame->tbDelCOM,
                        FFrame->DBGridCOM, btnSave,          btnClose};
    // Chains each widget to the next: seven widgets give six setTabOrder calls.
    for (size_t I = 1; I < std::size(Order); ++I)
        setTabOrder(Order[I - 1], Order[I]);
    FFrame->sePort->setFocus();
}

TfrmSetting::~TfrmSetting() {
    FormDestroy();
}

void TfrmSetting::FormCreate() {
    frConfig = new TfrConfig(Panel, FSettingsFolder, FStorage);
    FFrame = frConfig;
}

void TfrmSetting::FormDestroy() {
    delete FFrame; // keeps the grid layout and empties frConfig
    FFrame = nullptr;
    // Cleared only while it still points at this dialog.
    if (frmSetting == this)
        frmSetting = nullptr;
}

QString TfrmSetting::ExitCaption() {
    return QStringLiteral("Выход");
}

bool TfrmSetting::ExitMode() const {
    // Exit mode is decided by the button's caption alone, so setting btnClose's text to
    // ExitCaption switches the close button's behaviour.
    return btnClose->text() == ExitCaption();
}

void TfrmSetting::btnSaveClick() {
    try {
        // A false result, such as an empty device list, keeps the dialog open.
        if (FFrame->SaveData())
            done(mrOk);
    } catch (const std::exception& E) {
        // As the application shows an error nobody handled; the dialog stays with its edits.
        ui::ShowException(QString::fromUtf8(E.what()));
    }
}

void TfrmSetting::btnCloseClick() {
    if (!ExitMode()) {
        done(mrCancel);
        return;
    }
    // Only Yes ends the dialog; No leaves it open with its edits.
    if (ui::MessageBox(
            ExitQuestion(),
            QStringLiteral("Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )"),
            rtl::MB_YESNO | rtl::MB_ICONWARNING | rtl::MB_DEFBUTTON1, this) == rtl::IDYES)
        done(mrAbort);
}

void TfrmSetting::reject() {
    // Reached through the title bar's close button, this ends with mrCancel without the exit
    // question, even in exit mode.
    done(mrCancel);
}

void TfrmSetting::setVisible(bool Visible) {
    // Centres only when going from hidden to shown, so a show call on a visible dialog does not
    // move it.
    if (Visible && !isVisible())
        settings_ui::CentreOnScreen(*this);
    QDialog::setVisible(Visible);
}
