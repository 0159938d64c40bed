// The settings frame TfrConfig: the TCP port edit and the device list of the settings dialog.
// It reads the settings file into its device table when it is created and writes the file only
// when the dialog saves; adding and editing go through the device editor.
#pragma once

#include "settings/DeviceTable.h"

#include <QFrame>
#include <QTableView>

#include <memory>
#include <string>

class QLabel;
class QToolBar;
class QToolButton;

namespace ui {
class TAppIniFileStorage;
class TFormStorage;
class TSpinEdit;
} // namespace ui

// The device grid: a read-only table view whose double click counts anywhere inside it, on an
// empty list too.
class TDeviceGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDeviceGrid(QWidget* Parent = nullptr);

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
};

class TfrConfig : public QFrame {
    Q_OBJECT
public:
    // Builds the frame into AOwnerPanel (the settings dialog's Panel), which it fills, reads the
    // settings file of SettingsFolder into the table and restores the grid's column layout from
    // Storage under "Hard\". Without a storage, or while it has no file, the layout is neither
    // restored nor kept.
    TfrConfig(QWidget* AOwnerPanel, std::string SettingsFolder,
              ui::TAppIniFileStorage* Storage = nullptr);
    // Keeps the grid's column layout, then empties frConfig.
    ~TfrConfig() override;

    const std::string& SettingsFileName() const { return FSettingsFileName; }

    // Empties the table and fills the port edit and the table from the settings file.
    void LoadData();
    // Refuses an empty list with a message (false); otherwise writes the settings file from the
    // port edit and the table and returns true. A failed write raises rtl::Exception
    // "Unable to write to <path>" and leaves the old file as it was.
    bool SaveData();

    void tbAddCOMClick();
    void tbEditCOMClick();
    void DBGridCOMDblClick() { tbEditCOMClick(); }
    void tbDelCOMClick();

    QWidget* Panel_BU4263M1_Top;
    QLabel* Image_BU4263M1;
    QLabel* Label_BU4263M1_Info;
    QWidget* pnlTCP;
    QLabel* Label_TCPPort;
    ui::TSpinEdit* sePort;
    QWidget* plCOM;
    QToolBar* ToolBarCOM;
    QToolButton* tbAddCOM;
    QToolButton* tbEditCOM;
    QToolButton* tbDelCOM;
    QWidget* Panel_COM;
    QLabel* Label_COM;
    TDeviceGrid* DBGridCOM;
    TmdCOM* mdCOM;

private:
    void SyncGridToTable(int RecNo);

    std::string FSettingsFileName;
    std::unique_ptr<ui::TAppIniFileStorage> FOwnStorage; // inert stand-in when none is given
    std::unique_ptr<ui::TFormStorage> FormStorage;
};

// The settings frame while it exists, else null.
extern TfrConfig* frConfig;
