// The device editor TfrmAddEditCOM: the modal dialog in which one device of the settings frame's
// table is added or changed (COM number, hardware type and the settings page of that type). It
// works on the current record of frConfig's table; nothing reaches the settings file from here.
#pragma once

#include "rtl/Classes.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;
class TDevicePages;
class TmdCOM;

namespace ui {
class TSpinEdit;
}

enum TCOMAction { caAdd = 0, caEdit = 1 };

class TfrmAddEditCOM : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddEditCOM(QWidget* AOwner = nullptr);
    ~TfrmAddEditCOM() override;

    // Shows the page of Code (0 to 10) alone, any other code none; hides seCOM for the
    // converter types 7, 8 and 9.
    void ShowHardwarePage(int32_t Code);
    // Fills the dialog from the table's current record (edit mode, before the dialog is shown).
    void LoadConfig();
    // Writes the dialog into the table's current record, which must be being appended or
    // edited; raises rtl::Exception otherwise.
    void SaveConfig();
    // The page of the selected type into Config, and Config into that page.
    void ControlsToConfig();
    void ConfigToControls();

    void btOkClick();
    void cbHardwareTypeChange(int Index);

    rtl::TStringList Config; // the edited device's Config lines
    TCOMAction COMAction = caAdd;

    QWidget* pnlTop;
    QLabel* imgTop;
    QLabel* lblTop;
    QLabel* lblCOM;
    ui::TSpinEdit* seCOM;
    QLabel* lblHardwareType;
    QComboBox* cbHardwareType;
    TDevicePages* tsModule;
    QPushButton* btOk;
    QPushButton* btCancel;

public slots:
    // Centred on the screen whenever it is shown.
    void setVisible(bool Visible) override;
    // Escape, "Отмена" and the title bar's close button: modal result 2, nothing stored.
    void reject() override;

private:
    TmdCOM& Table() const;
};

// The device editor while it is shown, else null.
extern TfrmAddEditCOM* frmAddEditCOM;
