// The settings dialog TfrmSetting: the TCP port and the device list (the frame TfrConfig), saved
// to the settings file on "Сохранить". Its modal result tells the main window what to do.
#pragma once

#include "rtl/SysUtils.h"

#include <QDialog>

#include <string>

class QPushButton;
class TfrConfig;

namespace ui {
class TAppIniFileStorage;
}

// Modal results of the settings dialog (and of the device editor's "ОК").
enum : int {
    mrOk = 1,     // settings saved: restart the server from the file
    mrCancel = 2, // closed without saving: nothing changes
    mrAbort = 3,  // exit confirmed (exit mode only): end the program
};

class TfrmSetting : public QDialog {
    Q_OBJECT
public:
    // The settings file is TarvexSrv.conf in SettingsFolder. Storage, when given and bound to a
    // file, keeps the device grid's column layout under "Hard\".
    explicit TfrmSetting(QWidget* AOwner = nullptr, std::string SettingsFolder = rtl::ProgramDir(),
                         ui::TAppIniFileStorage* Storage = nullptr);
    // Frees the frame, then empties frmSetting.
    ~TfrmSetting() override;

    // The caption of btnClose that puts the dialog into exit mode (after a failed start).
    static QString ExitCaption();
    // True exactly while btnClose shows "Выход".
    bool ExitMode() const;

    void btnSaveClick();
    void btnCloseClick();

    QWidget* Panel;
    QPushButton* btnSave;
    QPushButton* btnClose;

public slots:
    // Centred on the screen whenever it is shown.
    void setVisible(bool Visible) override;
    // The title bar's close button: modal result 2 in either mode, without a question.
    void reject() override;

private:
    void FormCreate();
    void FormDestroy();

    std::string FSettingsFolder;
    TfrConfig* FFrame = nullptr;
    ui::TAppIniFileStorage* FStorage;
};

// The settings dialog while it exists, else null.
extern TfrmSetting* frmSetting;
