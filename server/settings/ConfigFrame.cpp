/*
 * Builds the settings frame for the TCP port and the list of devices on COM ports, loads both from
 * the settings file during construction and writes them back in SaveData. The grid DBGridCOM shows
 * the TmdCOM model mdCOM. Changing the grid's row moves the model's current record, and the
 * model's CurrentChanged signal moves the grid back, so the two follow each other. The tool
 * buttons and a double click open the modal add/edit dialog or delete the current record. The form
 * storage restores the grid's column layout after loading and saves it again in the destructor.
 */
#include "settings/ConfigFrame.h"

#include "Pictures.h"
#include "settings/AddEditCOM.h"

#include "core/SettingsFile.h"
#include "rtl/Dialogs.h"
#include "ui/FormStorage.h"
#include "ui/MessageBox.h"
#include "ui/SpinEdit.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

// The destructor clears this pointer only while it still names the frame being destroyed, so a
// pointer to any other frame is left as it is.
TfrConfig* frConfig = nullptr;

namespace {

const QString kErrorCaption = QStringLiteral("Ошибка");
// Where the form storage keeps the grid's layout: section "Hard\DBGridCOM".
const char kStoragePath[] = "Hard\\";
const char kGridName[] = "DBGridCOM";

// The font is taken by value and a bold copy is returned, so the font of the widget passed in does
// not change.
QFont Bold(QFont Font) {
    Font.setBold(true);
    return Font;
}

// Creates an auto-raised button owned by the bar, with a 22-pixel icon in a fixed 29 by 28 box,
// and appends it to the bar. The pointer is returned so the caller can connect the button's click.
QToolButton* ToolButton(QToolBar& Bar, const char* Name, const QIcon& Picture,
                        const QString& Hint) {
    auto* Button = new QToolButton(&Bar);
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setIcon(Picture);
    Button->setIconSize(QSize(22, 22));
    Button->setFixedSize(29, 28);
    Button->setToolTip(Hint);
    Button->setAutoRaise(true);
    Bar.addWidget(Button);
    return Button;
}

} // namespace

// A read-only table that selects one whole row at a time. The vertical header is hidden but still
// fixes every row at 17 pixels. The user can resize and drag the columns, and the last column does
// not stretch to fill the width.
TDeviceGrid::TDeviceGrid(QWidget* Parent) : QTableView(Parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(17);
    verticalHeader()->setDefaultSectionSize(17);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The selected row stays marked while the focus is elsewhere.
    QPalette Palette = palette();
    Palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     Palette.color(QPalette::Active, QPalette::Highlight));
    Palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     Palette.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(Palette);
}

// The base handler runs first, so the view keeps its normal double-click handling. DblClick
// follows only for the left button.
void TDeviceGrid::mouseDoubleClickEvent(QMouseEvent* Event) {
    QTableView::mouseDoubleClickEvent(Event);
    if (Event->button() == Qt::LeftButton)
        emit DblClick();
}

// The settings file path is resolved once from SettingsFolder. All widgets, the model and the
// signal connections exist before LoadData, so loading the records already moves the grid to the
// model's current record.
TfrConfig::TfrConfig(QWidget* AOwnerPanel, std::string SettingsFolder,
                     ui::TAppIniFileStorage* Storage)
    : QFrame(AOwnerPanel), FSettingsFileName(SettingsFilePath(SettingsFolder)) {
    setObjectName(QStringLiteral("frConfig"));
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    Panel_BU4263M1_Top = new QWidget(this);
    Panel_BU4263M1_Top->setObjectName(QStringLiteral("Panel_BU4263M1_Top"));
    Panel_BU4263M1_Top->setFixedHeight(40);
    settings_ui::SetBackground(*Panel_BU4263M1_Top, Qt::white);
    auto* TopLayout = new QHBoxLayout(Panel_BU4263M1_Top);
    TopLayout->setContentsMargins(4, 4, 4, 4);
    Image_BU4263M1 = new QLabel(Panel_BU4263M1_Top);
    Image_BU4263M1->setObjectName(QStringLiteral("Image_BU4263M1"));
    Image_BU4263M1->setFixedSize(32, 32);
    Image_BU4263M1->setPixmap(settings_ui::HeaderPicture());
    Label_BU4263M1_Info =
        new QLabel(QStringLiteral("Настройки портов TCP и COM"), Panel_BU4263M1_Top);
    Label_BU4263M1_Info->setObjectName(QStringLiteral("Label_BU4263M1_Info"));
    Label_BU4263M1_Info->setFont(Bold(font()));
    TopLayout->addWidget(Image_BU4263M1);
    TopLayout->addSpacing(6);
    TopLayout->addWidget(Label_BU4263M1_Info, 1);
    Layout->addWidget(Panel_BU4263M1_Top);

    pnlTCP = new QWidget(this);
    pnlTCP->setObjectName(QStringLiteral("pnlTCP"));
    pnlTCP->setFixedHeight(35);
    auto* TCPLayout = new QHBoxLayout(pnlTCP);
    TCPLayout->setContentsMargins(8, 4, 8, 4);
    Label_TCPPort =
        new QLabel(QStringLiteral("TCP порт для подключения программ \"1С Компонента\" :"), pnlTCP);
    Label_TCPPort->setObjectName(QStringLiteral("Label_TCPPort"));
    sePort = new ui::TSpinEdit(pnlTCP);
    sePort->setObjectName(QStringLiteral("sePort"));
    // Accepts 1 to 65535. The 8810 shown here lasts only until LoadData puts in the stored port.
    sePort->Setup(1, 65535, 8810);
    sePort->SetArrowKeys(false);
    sePort->SetClipboard(false);
    sePort->SetHint(QStringLiteral("Диапазон 1 ... 65535"));
    sePort->setFixedWidth(81);
    Label_TCPPort->setBuddy(sePort);
    TCPLayout->addWidget(Label_TCPPort);
    TCPLayout->addWidget(sePort);
    TCPLayout->addStretch(1);
    Layout->addWidget(pnlTCP);

    plCOM = new QWidget(this);
    plCOM->setObjectName(QStringLiteral("plCOM"));
    auto* COMLayout = new QVBoxLayout(plCOM);
    COMLayout->setContentsMargins(0, 0, 0, 0);
    COMLayout->setSpacing(0);
    ToolBarCOM = new QToolBar(plCOM);
    ToolBarCOM->setObjectName(QStringLiteral("ToolBarCOM"));
    ToolBarCOM->setFixedHeight(35);
    ToolBarCOM->setIconSize(QSize(22, 22));
    ToolBarCOM->setMovable(false);
    ToolBarCOM->setFloatable(false);
    tbAddCOM = ToolButton(*ToolBarCOM, "tbAddCOM", settings_ui::AddPicture(),
                          QStringLiteral("Добавить блок управления"));
    tbEditCOM = ToolButton(*ToolBarCOM, "tbEditCOM", settings_ui::EditPicture(),
                           QStringLiteral("Редактировать блок управления"));
    tbDelCOM = ToolButton(*ToolBarCOM, "tbDelCOM", settings_ui::DeletePicture(),
                          QStringLiteral("Удалить блок управления"));
    COMLayout->addWidget(ToolBarCOM);

    Panel_COM = new QWidget(plCOM);
    Panel_COM->setObjectName(QStringLiteral("Panel_COM"));
    Panel_COM->setFixedHeight(20);
    settings_ui::SetBackground(*Panel_COM, QColor(104, 140, 248));
    auto* CaptionLayout = new QHBoxLayout(Panel_COM);
    CaptionLayout->setContentsMargins(6, 0, 6, 0);
    Label_COM =
        new QLabel(QStringLiteral("Список оборудования, подключенного к СОМ-портам"), Panel_COM);
    Label_COM->setObjectName(QStringLiteral("Label_COM"));
    Label_COM->setFont(Bold(font()));
    ui::SetTextColour(*Label_COM, Qt::white);
    CaptionLayout->addWidget(Label_COM);
    COMLayout->addWidget(Panel_COM);

    // The frame owns the model, not the grid. The model is set on the grid before the column
    // widths because resizeSection needs the two header sections that the model's columns create.
    mdCOM = new TmdCOM(this);
    DBGridCOM = new TDeviceGrid(plCOM);
    DBGridCOM->setObjectName(QStringLiteral("DBGridCOM"));
    DBGridCOM->setModel(mdCOM);
    DBGridCOM->horizontalHeader()->resizeSection(TmdCOM::colCOM, 89);
    DBGridCOM->horizontalHeader()->resizeSection(TmdCOM::colHardwareType, 354);
    COMLayout->addWidget(DBGridCOM, 1);
    Layout->addWidget(plCOM, 1);

    // The grid's current row and the table's current record move together.
    connect(DBGridCOM->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& Current) {
                // An invalid current index, as can occur during a model reset, leaves the model's
                // record number alone.
                if (Current.isValid())
                    mdCOM->SetRecNo(Current.row());
            });
    // When a reset or a removal leaves the grid with nothing selected, the model's current record
    // is selected again so one row stays marked.
    connect(DBGridCOM->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!DBGridCOM->selectionModel()->hasSelection())
            SyncGridToTable(mdCOM->RecNo());
    });
    // SetRecNo emits nothing when the number has not changed, and that ends the round trip between
    // this connection and the two above.
    connect(mdCOM, &TmdCOM::CurrentChanged, this, &TfrConfig::SyncGridToTable);

    connect(tbAddCOM, &QToolButton::clicked, this, &TfrConfig::tbAddCOMClick);
    connect(tbEditCOM, &QToolButton::clicked, this, &TfrConfig::tbEditCOMClick);
    connect(tbDelCOM, &QToolButton::clicked, this, &TfrConfig::tbDelCOMClick);
    connect(DBGridCOM, &TDeviceGrid::DblClick, this, &TfrConfig::DBGridCOMDblClick);

    // When the caller passes no storage, the frame creates one and owns it through FOwnStorage.
    if (!Storage) {
        FOwnStorage = std::make_unique<ui::TAppIniFileStorage>();
        Storage = FOwnStorage.get();
    }
    FormStorage = std::make_unique<ui::TFormStorage>(*Storage, kStoragePath, 0);

    // The frame adds itself to the owner panel's layout. If the panel has no layout yet, it first
    // gets a vertical one with no margins.
    if (AOwnerPanel) {
        auto* PanelLayout = AOwnerPanel->layout();
        if (!PanelLayout) {
            PanelLayout = new QVBoxLayout(AOwnerPanel);
            PanelLayout->setContentsMargins(0, 0, 0, 0);
        }
        PanelLayout->addWidget(this);
    }

    // The model's Load makes the last record current, and the grid follows through CurrentChanged.
    // The saved column widths and order are applied only after that.
    LoadData();
    FormStorage->RestoreColumns(*DBGridCOM->horizontalHeader(), kGridName);
}

// Saves the column widths and order while the grid still exists.
TfrConfig::~TfrConfig() {
    FormStorage->SaveColumns(*DBGridCOM->horizontalHeader(), kGridName);
    if (frConfig == this)
        frConfig = nullptr;
}

// Moves the grid to record RecNo and selects the whole row. The current column is kept, or column
// 0 is used when no index is current. Numbers out of range, such as the -1 that an empty list
// gives, are ignored. The index is set only when it differs or the row has lost its selection, so
// repeated calls cause no extra selection signals, but scrollTo runs either way. Example: with 3
// records and column 1 current, RecNo 2 selects index (2, 1).
void TfrConfig::SyncGridToTable(int RecNo) {
    if (RecNo < 0 || RecNo >= mdCOM->RecordCount())
        return;
    QItemSelectionModel* Selection = DBGridCOM->selectionModel();
    const int Column = Selection->currentIndex().isValid() ? Selection->currentIndex().column() : 0;
    const QModelIndex Index = mdCOM->index(RecNo, Column);
    if (Selection->currentIndex() != Index || !Selection->isRowSelected(RecNo))
        Selection->setCurrentIndex(Index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DBGridCOM->scrollTo(Index);
}

// Puts the stored port into the edit and replaces the model's whole device list.
void TfrConfig::LoadData() {
    const TSettings Settings = ReadSettings(FSettingsFileName);
    sePort->SetValue(Settings.TCPServerPort); // limited to 1 ... 65535 by the edit
    mdCOM->Load(Settings.Devices);
}

// While the device list is empty, shows an error box and refuses to save. interpretText commits
// text that is still being typed into the port edit, so Value returns it. The method returns the
// result of WriteSettings.
bool TfrConfig::SaveData() {
    if (mdCOM->IsEmpty()) {
        ui::MessageBox(QStringLiteral("Отсутствуют запрограммированные COM-порты."), kErrorCaption,
                       rtl::MB_OK | rtl::MB_ICONERROR, window());
        return false;
    }
    sePort->interpretText();
    return WriteSettings(FSettingsFileName, sePort->Value(), mdCOM->Records());
}

// The dialog is modal and owned by Editor, so it is destroyed when this method returns. Unlike the
// edit path, adding skips LoadConfig, so the dialog starts from its own values.
void TfrConfig::tbAddCOMClick() {
    std::unique_ptr<TfrmAddEditCOM> Editor = std::make_unique<TfrmAddEditCOM>(this);
    frmAddEditCOM = Editor.get();
    Editor->setWindowTitle(QStringLiteral("Добавить COM-порт"));
    Editor->COMAction = caAdd;
    Editor->exec(); // whatever the editor posted is in the table
}

// Editing needs a current record, so an empty list only gets a warning. LoadConfig runs after
// COMAction is set to caEdit and before the dialog is shown.
void TfrConfig::tbEditCOMClick() {
    if (mdCOM->IsEmpty()) {
        ui::MessageBox(QStringLiteral("Нет СОМ-портов для редактирования."), kErrorCaption,
                       rtl::MB_OK | rtl::MB_ICONWARNING, window());
        return;
    }
    std::unique_ptr<TfrmAddEditCOM> Editor = std::make_unique<TfrmAddEditCOM>(this);
    frmAddEditCOM = Editor.get();
    Editor->setWindowTitle(QStringLiteral("Редактировать COM-порт"));
    Editor->COMAction = caEdit;
    Editor->LoadConfig();
    Editor->exec();
}

// Deleting from an empty list is stopped here, before TmdCOM::Delete, which throws on an empty
// table. The question box defaults to No, and only Yes removes the current record.
void TfrConfig::tbDelCOMClick() {
    if (mdCOM->IsEmpty()) {
        ui::MessageBox(QStringLiteral("Нет СОМ-портов для удаления."), kErrorCaption,
                       rtl::MB_OK | rtl::MB_ICONERROR, window());
        return;
    }
    if (ui::MessageBox(
            QStringLiteral("Удалить этот COM-порт и оборудование?"), QStringLiteral("Удаление"),
            rtl::MB_YESNO | rtl::MB_ICONQUESTION | rtl::MB_DEFBUTTON2, window()) == rtl::IDYES)
        mdCOM->Delete();
}
