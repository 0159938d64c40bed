/*
 * Edits one row of the COM device table: a COM number, a hardware type whose position in the list
 * is the stored type code, and the settings page TDevicePages shows for that code. LoadConfig
 * fills the controls from frConfig's mdCOM current record, and btOkClick appends or edits that
 * record according to COMAction, has SaveConfig write the controls back and posts it. The per-type
 * settings travel through Config, a string list whose text is stored in the record. The three
 * converter types hide the COM number and store 0 for it.
 */
#include "settings/AddEditCOM.h"

#include "Pictures.h"
#include "settings/ConfigFrame.h"
#include "settings/DevicePages.h"
#include "settings/DeviceTable.h"
#include "settings/SettingDialog.h"

#include "core/BlockControl.h"
#include "rtl/Dialogs.h"
#include "ui/DialogButtons.h"
#include "ui/MessageBox.h"
#include "ui/SpinEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>

// Cleared by the destructor only while it still points at this dialog.
TfrmAddEditCOM* frmAddEditCOM = nullptr;

namespace {

// The editor's own texts of the hardware types; the device grid words them differently.
const QStringList& HardwareTypeItems() {
    // The combo box index is used directly as the hardware type code when loading, saving and
    // showing pages, so the order of these texts must follow the codes.
    static const QStringList Items = {
        QStringLiteral("Модуль весов БУ-4263-М (1,2,3)"),
        QStringLiteral("Модуль весов WE2110"),
        QStringLiteral("Модуль весов CAS CI-XXXX"),
        QStringLiteral("Модуль весов Микросим 0601-Б"),
        QStringLiteral("Модуль весов Тензо-Измеритель БУ 4263"),
        QStringLiteral("Модуль весов Flintec FT-XX"),
        QStringLiteral("Модуль весов RiceLake 520-XX"),
        QStringLiteral("Модуль весов CAS CI-XXXX (через TCP)"),
        QStringLiteral("Модуль релейный Дельта-2ТМ (через TCP)"),
        QStringLiteral("Модуль весов Тензо-М TB XX/XX (через TCP)"),
        QStringLiteral("Модуль весов Тензо-М TB XX/XX (через RS232)"),
    };
    return Items;
}

// The converter types carry no COM number.
bool IsConverterType(int32_t Code) {
    // SaveConfig stores COM number 0 for these codes, whatever the spin box holds.
    return Code == htCasTcp || Code == htDeltaTcp || Code == htTenzoMTcp;
}

} // namespace

TfrmAddEditCOM::TfrmAddEditCOM(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAddEditCOM"));
    setWindowTitle(QStringLiteral("Настройка оборудования"));

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    // The dialog takes its layout's size hint and cannot be resized by the user; it follows the
    // height of whichever device page is shown.
    Layout->setSizeConstraint(QLayout::SetFixedSize);

    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(40);
    settings_ui::SetBackground(*pnlTop, Qt::white);
    auto* TopLayout = new QHBoxLayout(pnlTop);
    TopLayout->setContentsMargins(4, 4, 4, 4);
    imgTop = new QLabel(pnlTop);
    imgTop->setObjectName(QStringLiteral("imgTop"));
    imgTop->setFixedSize(32, 32);
    imgTop->setPixmap(settings_ui::HeaderPicture());
    lblTop = new QLabel(QStringLiteral("Настройка оборудования подключенного к COM-порту"), pnlTop);
    lblTop->setObjectName(QStringLiteral("lblTop"));
    QFont Bold = lblTop->font();
    Bold.setBold(true);
    lblTop->setFont(Bold);
    TopLayout->addWidget(imgTop);
    TopLayout->addSpacing(6);
    TopLayout->addWidget(lblTop, 1);
    Layout->addWidget(pnlTop);

    auto* Fields = new QGridLayout();
    Fields->setContentsMargins(8, 8, 8, 8);
    Fields->setHorizontalSpacing(6);
    Fields->setVerticalSpacing(4);
    lblCOM = new QLabel(QStringLiteral("Номер СОМ-порта :"), this);
    lblCOM->setObjectName(QStringLiteral("lblCOM"));
    seCOM = new ui::TSpinEdit(this);
    seCOM->setObjectName(QStringLiteral("seCOM"));
    seCOM->Setup(1, 255, 1);
    seCOM->SetHint(QStringLiteral("Диапазон 1 ... 255"));
    seCOM->setFixedWidth(65);
    // A converter type hides the COM number; its row keeps its height, so the type list stays.
    QSizePolicy Keep = seCOM->sizePolicy();
    Keep.setRetainSizeWhenHidden(true);
    seCOM->setSizePolicy(Keep);
    lblCOM->setBuddy(seCOM);
    lblHardwareType = new QLabel(QStringLiteral("Тип оборудования на СОМ-порте :"), this);
    lblHardwareType->setObjectName(QStringLiteral("lblHardwareType"));
    cbHardwareType = new QComboBox(this);
    cbHardwareType->setObjectName(QStringLiteral("cbHardwareType"));
    cbHardwareType->setEditable(false);
    cbHardwareType->addItems(HardwareTypeItems());
    // Starts with no type chosen; -1 is also the code for which no page is shown.
    cbHardwareType->setCurrentIndex(-1);
    cbHardwareType->setMinimumWidth(300);
    lblHardwareType->setBuddy(cbHardwareType);
    Fields->addWidget(lblCOM, 0, 0);
    Fields->addWidget(seCOM, 0, 1, Qt::AlignLeft);
    Fields->addWidget(lblHardwareType, 1, 0);
    Fields->addWidget(cbHardwareType, 1, 1, Qt::AlignLeft);
    Fields->setColumnStretch(2, 1);
    Layout->addLayout(Fields);

    tsModule = new TDevicePages(this);
    auto* PageLayout = new QVBoxLayout();
    PageLayout->setContentsMargins(8, 0, 8, 0);
    PageLayout->addWidget(tsModule);
    Layout->addLayout(PageLayout, 1);

    auto* Bottom = new QHBoxLayout();
    Bottom->setContentsMargins(8, 8, 8, 8);
    Bottom->setSpacing(8);
    Bottom->addStretch(1);
    btOk = new QPushButton(QStringLiteral("ОК"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    for (QPushButton* Button : {btOk, btCancel}) {
        Button->setMinimumWidth(90);
        Bottom->addWidget(Button);
    }
    Layout->addLayout(Bottom);

    // Only the user's choice switches the page; a selection made by LoadConfig is guarded.
    connect(cbHardwareType, &QComboBox::currentIndexChanged, this,
            &TfrmAddEditCOM::cbHardwareTypeChange);
    connect(btOk, &QPushButton::clicked, this, &TfrmAddEditCOM::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmAddEditCOM::reject);
    ui::SetDialogButtons(*this, btOk, btCancel);

    // FormCreate: an empty Config, no page shown.
    Config.Clear();
    ShowHardwarePage(-1);
}

TfrmAddEditCOM::~TfrmAddEditCOM() {
    if (frmAddEditCOM == this)
        frmAddEditCOM = nullptr;
}

TmdCOM& TfrmAddEditCOM::Table() const {
    // Every record access passes through here, so a missing settings frame raises an exception
    // instead of dereferencing null.
    if (!frConfig)
        throw rtl::Exception("TfrmAddEditCOM: the settings frame is not there");
    return *frConfig->mdCOM;
}

void TfrmAddEditCOM::ShowHardwarePage(int32_t Code) {
    // Shown first so that switching from a converter type back to a port type brings the COM
    // number back; it is hidden again only for the converter codes.
    seCOM->setVisible(true);
    tsModule->ShowPage(Code);
    if (IsConverterType(Code))
        seCOM->setVisible(false);
}

void TfrmAddEditCOM::ControlsToConfig() {
    // The page for the selected code writes its controls into Config; with no type chosen the code
    // is -1.
    tsModule->ControlsToConfig(cbHardwareType->currentIndex(), Config);
}

void TfrmAddEditCOM::ConfigToControls() {
    const int Code = cbHardwareType->currentIndex();
    // The page is shown before it is filled from Config.
    ShowHardwarePage(Code);
    tsModule->ConfigToControls(Code, Config);
}

void TfrmAddEditCOM::LoadConfig() {
    const TmdCOM& Record = Table();
    // Config is loaded before the type is selected, because ConfigToControls reads it at the end.
    Config.SetText(Record.Config());
    seCOM->SetValue(Record.COM());
    {
        // Blocks cbHardwareTypeChange while the stored type is selected; ConfigToControls then
        // shows the page itself.
        const QSignalBlocker Guard(cbHardwareType);
        const int32_t Code = Record.HardwareType();
        // A stored code outside the list selects nothing; with 11 items, code 11 or -5 both give
        // -1 and no page.
        cbHardwareType->setCurrentIndex(Code >= 0 && Code < cbHardwareType->count() ? Code : -1);
    }
    ConfigToControls();
}

void TfrmAddEditCOM::SaveConfig() {
    // Controls go to Config first so Config.Text holds the page's current values; the record must
    // already be in append or edit state, which btOkClick sets.
    ControlsToConfig();
    TmdCOM& Record = Table();
    const int32_t Code = cbHardwareType->currentIndex();
    Record.SetConfig(Config.Text());
    Record.SetCOM(IsConverterType(Code) ? 0 : seCOM->Value());
    Record.SetHardwareType(Code);
}

void TfrmAddEditCOM::btOkClick() {
    // Saving without a type is refused before the table is touched.
    if (cbHardwareType->currentIndex() < 0) {
        cbHardwareType->setFocus();
        ui::MessageBox(QStringLiteral("Не введен тип оборудования."), windowTitle(),
                       rtl::MB_OK | rtl::MB_ICONERROR, this);
        return;
    }
    try {
        TmdCOM& Record = Table();
        if (COMAction == caAdd)
            Record.Append();
        else
            Record.Edit();
        SaveConfig();
        Record.Post();
        // The dialog closes with mrOk only after Post has succeeded.
        done(mrOk);
    } catch (const std::exception&) {
        // Nothing half-stored stays behind: an appended record is dropped, an edited one keeps
        // its former values.
        if (frConfig)
            frConfig->mdCOM->Cancel();
        ui::MessageBox(QStringLiteral("Такой COM-порт уже существует в базе данных."),
                       windowTitle(), rtl::MB_OK | rtl::MB_ICONERROR, this);
        seCOM->setFocus();
    }
}

void TfrmAddEditCOM::cbHardwareTypeChange(int Index) {
    // The index is the hardware type code, so it goes straight to ShowHardwarePage.
    ShowHardwarePage(Index);
}

void TfrmAddEditCOM::reject() {
    // Routes Cancel, Escape and the close button to result mrCancel.
    done(mrCancel);
}

void TfrmAddEditCOM::setVisible(bool Visible) {
    // Centres only when going from hidden to shown, before the base class shows the window.
    if (Visible && !isVisible())
        settings_ui::CentreOnScreen(*this);
    QDialog::setVisible(Visible);
}
