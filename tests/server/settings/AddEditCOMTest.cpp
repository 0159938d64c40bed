/*
 * Tests the dialog that adds or edits one device record in the settings table: its texts and
 * controls, the type list that shows one page per hardware type, and what OK, Cancel, Escape, the
 * close box and Enter do to the stored record. Most tests write a configuration file, open the
 * settings dialog, and reach the editor through the frame's add or edit button via WithEditor. The
 * checks run inside a callback while the editor is open, and the table records and the message
 * boxes collected by TBoxes are checked afterwards. The TCP types 7 to 9 hide the COM number edit
 * and store COM 0.
 */
#include "SettingsTestSupport.h"

#include "settings/DevicePages.h"
#include "ui/SpinEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace settings_test;

namespace {

using DeviceEditor = SettingsFixture;

// This is the error text shown when OK is pressed with no hardware type selected, both when adding
// and when editing.
const QString kNoTypeText = QStringLiteral("Не введен тип оборудования.");

// The one page shown, or -1.
int ShownPage(const TfrmAddEditCOM& Editor) {
    // The scan goes over every tab and fails on a second visible one, so each call also checks
    // that at most one page is shown.
    int Shown = -1;
    for (int I = 0; I < Editor.tsModule->count(); ++I)
        if (Editor.tsModule->isTabVisible(I)) {
            EXPECT_EQ(Shown, -1) << "more than one page shown";
            Shown = I;
        }
    return Shown;
}

// Add and edit differ only in which button of the settings frame opens the editor, so frConfig
// must exist; every caller calls Open() first.
void AddEditor(const std::function<void(TfrmAddEditCOM&)>& Act) {
    EXPECT_TRUE(WithEditor([] { frConfig->tbAddCOM->click(); }, Act));
}

void EditEditor(const std::function<void(TfrmAddEditCOM&)>& Act) {
    EXPECT_TRUE(WithEditor([] { frConfig->tbEditCOM->click(); }, Act));
}

// This editor has no settings frame behind it: it checks the initial state of COM 1 within 1 to
// 255, the add action, an empty Config, no type selected and no page shown.
TEST_F(DeviceEditor, StartsWithNoTypeAndNoPageAndItsOwnTexts) {
    TfrmAddEditCOM Editor;
    EXPECT_EQ(Editor.windowTitle(), QStringLiteral("Настройка оборудования"));
    EXPECT_EQ(Editor.lblTop->text(),
              QStringLiteral("Настройка оборудования подключенного к COM-порту"));
    EXPECT_EQ(Editor.lblCOM->text(), QStringLiteral("Номер СОМ-порта :"));
    EXPECT_EQ(Editor.lblHardwareType->text(), QStringLiteral("Тип оборудования на СОМ-порте :"));
    EXPECT_EQ(Editor.findChild<ui::TSpinEdit*>(QStringLiteral("seCOM")), Editor.seCOM);
    EXPECT_EQ(Editor.seCOM->minimum(), 1);
    EXPECT_EQ(Editor.seCOM->maximum(), 255);
    EXPECT_EQ(Editor.seCOM->Value(), 1);
    EXPECT_EQ(Editor.seCOM->Hint(), QStringLiteral("Диапазон 1 ... 255"));
    EXPECT_FALSE(Editor.seCOM->isHidden());
    EXPECT_EQ(Editor.findChild<QComboBox*>(QStringLiteral("cbHardwareType")),
              Editor.cbHardwareType);
    EXPECT_FALSE(Editor.cbHardwareType->isEditable());
    EXPECT_EQ(Editor.tsModule->objectName(), QStringLiteral("tsModule"));
    EXPECT_EQ(Editor.btOk->text(), QStringLiteral("ОК"));
    EXPECT_TRUE(Editor.btOk->isDefault());
    EXPECT_EQ(Editor.btCancel->text(), QStringLiteral("Отмена"));
    EXPECT_FALSE(Editor.windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Editor.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Editor.COMAction, caAdd);
    EXPECT_EQ(Editor.Config.Count(), 0);

    // An item's index is the hardware type code: the number stored in the record and the index of
    // its page in tsModule.
    const QStringList Items = {
        "Модуль весов БУ-4263-М (1,2,3)",
        "Модуль весов WE2110",
        "Модуль весов CAS CI-XXXX",
        "Модуль весов Микросим 0601-Б",
        "Модуль весов Тензо-Измеритель БУ 4263",
        "Модуль весов Flintec FT-XX",
        "Модуль весов RiceLake 520-XX",
        "Модуль весов CAS CI-XXXX (через TCP)",
        "Модуль релейный Дельта-2ТМ (через TCP)",
        "Модуль весов Тензо-М TB XX/XX (через TCP)",
        "Модуль весов Тензо-М TB XX/XX (через RS232)",
    };
    ASSERT_EQ(Editor.cbHardwareType->count(), Items.size());
    for (int I = 0; I < Items.size(); ++I)
        EXPECT_EQ(Editor.cbHardwareType->itemText(I), Items[I]);
    EXPECT_EQ(Editor.cbHardwareType->currentIndex(), -1);
    EXPECT_EQ(ShownPage(Editor), -1);
}

// A refused OK moves the focus to the type list and shows one critical box with the add caption.
// The table staying in dsBrowse shows that no append was left pending.
TEST_F(DeviceEditor, OkWithoutATypeStoresNothingAndKeepsTheEditorOpen) {
    auto Dialog = Open();
    TBoxes Boxes;
    AddEditor([&](TfrmAddEditCOM& Editor) {
        Editor.seCOM->setFocus();
        Editor.btOk->click();
        EXPECT_TRUE(Editor.isVisible());
        EXPECT_EQ(Editor.focusWidget(), Editor.cbHardwareType);
        EXPECT_EQ(Table().State(), dsBrowse);
        Editor.btCancel->click();
    });
    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Добавить COM-порт"));
    EXPECT_EQ(Boxes.Seen[0].Text, kNoTypeText);
    EXPECT_EQ(Boxes.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes.Seen[0].Buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(Table().RecordCount(), 0);
}

// "A=1;" holds no ComPort or HardwareType key, so the editor opens with no type and OK is refused
// just as when adding.
TEST_F(DeviceEditor, EditingARecordOfNoKnownTypeSelectsNothingAndRefusesOk) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nConfig=A=1;\r\n");
    auto Dialog = Open();
    TBoxes Boxes;
    EditEditor([&](TfrmAddEditCOM& Editor) {
        EXPECT_EQ(Editor.cbHardwareType->currentIndex(), -1);
        EXPECT_EQ(ShownPage(Editor), -1);
        Editor.btOk->click();
        EXPECT_TRUE(Editor.isVisible());
        Editor.btCancel->click();
    });
    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Редактировать COM-порт"));
    EXPECT_EQ(Boxes.Seen[0].Text, kNoTypeText);
    // COM and type stay -1 because the file had no such keys, and the semicolon-separated Config
    // reads back as one line ending in CR LF.
    EXPECT_EQ(Table().Records()[0], (TDeviceEntry{-1, -1, "A=1\r\n"}));
}

// One record is added per type with the COM edit at 42. Only codes 7 to 9 hide the edit and store
// 0 instead, and every stored Config ends in CR LF.
TEST_F(DeviceEditor, EachTypeShowsItsPageAndConverterTypesStoreCOM0) {
    auto Dialog = Open();
    for (int Code = 0; Code <= 10; ++Code) {
        SCOPED_TRACE(Code);
        const bool Converter = Code >= 7 && Code <= 9;
        AddEditor([&](TfrmAddEditCOM& Editor) {
            Editor.seCOM->SetValue(42);
            Editor.cbHardwareType->setCurrentIndex(Code);
            EXPECT_EQ(ShownPage(Editor), Code);
            EXPECT_EQ(Editor.tsModule->currentIndex(), Code);
            EXPECT_EQ(Editor.seCOM->isHidden(), Converter);
            EXPECT_TRUE(Editor.lblCOM->isVisibleTo(&Editor)); // the label stays
            Editor.btOk->click();
        });
        // Records pile up over the loop, so after type Code there are Code + 1 of them.
        ASSERT_EQ(Table().RecordCount(), Code + 1);
        const TDeviceEntry& Record = Table().Records().back();
        EXPECT_EQ(Record.COM, Converter ? 0 : 42);
        EXPECT_EQ(Record.HardwareType, Code);
        EXPECT_FALSE(Record.Config.empty());
        EXPECT_EQ(Record.Config.substr(Record.Config.size() - 2), "\r\n");
    }
    // An untouched COM edit gives COM 1; a type 2 page untouched gives its one key.
    AddEditor([](TfrmAddEditCOM& Editor) {
        Editor.cbHardwareType->setCurrentIndex(2);
        Editor.btOk->click();
    });
    // COM 1 is seCOM's initial value, and CAS_MOTION=1 is the type 2 page's initial check box
    // state.
    EXPECT_EQ(Table().Records().back(), (TDeviceEntry{1, 2, "CAS_MOTION=1\r\n"}));
}

// The loaded CAS_MOTION=0 survives switches to types 7 and 0 and back. OK then writes only the
// type 2 keys, so FOREIGN is not kept. Record 1 has no Config and stays empty.
TEST_F(DeviceEditor, SwitchingTypesKeepsTheLoadedValuesAndOkRewritesTheWholeConfig) {
    WriteConf("[Setting]\r\nComCount=2\r\n"
              "[0]\r\nComPort=5\r\nHardwareType=2\r\nConfig=CAS_MOTION=0;FOREIGN=1;\r\n"
              "[1]\r\nComPort=9\r\nHardwareType=1\r\n");
    auto Dialog = Open();
    Table().SetRecNo(0);
    EditEditor([](TfrmAddEditCOM& Editor) {
        auto* Motion = Editor.tsModule->findChild<QCheckBox*>(QStringLiteral("cbCASMotion"));
        ASSERT_NE(Motion, nullptr);
        EXPECT_EQ(Editor.seCOM->Value(), 5);
        EXPECT_EQ(ShownPage(Editor), 2);
        EXPECT_FALSE(Motion->isChecked()); // loaded

        Editor.cbHardwareType->setCurrentIndex(7);
        EXPECT_TRUE(Editor.seCOM->isHidden());
        Editor.cbHardwareType->setCurrentIndex(0);
        EXPECT_FALSE(Editor.seCOM->isHidden());
        Editor.cbHardwareType->setCurrentIndex(2);
        EXPECT_FALSE(Motion->isChecked()); // switching never reloads or resets
        Editor.btOk->click();
    });
    // The current record is still 0 after storing, and the grid keeps both rows.
    EXPECT_EQ(Table().RecNo(), 0);
    EXPECT_EQ(Table().Records()[0], (TDeviceEntry{5, 2, "CAS_MOTION=0\r\n"}));
    EXPECT_EQ(Table().Records()[1], (TDeviceEntry{9, 1, ""}));
    EXPECT_EQ(GridRowCount(), 2);
}

// The record starts as type 7 with COM 0. Switching to type 0 shows the COM edit again, and OK
// stores type 0's initial keys in place of the TCP keys.
TEST_F(DeviceEditor, AConverterRecordSwitchedToASerialTypeStoresTheCOMEdit) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=7\r\n"
              "Config=CAS_TCP_PORT=9000;CAS_TCP_IP=10.0.0.2;CAS_TCP_MOTION=1;\r\n");
    auto Dialog = Open();
    EditEditor([](TfrmAddEditCOM& Editor) {
        EXPECT_TRUE(Editor.seCOM->isHidden());
        Editor.cbHardwareType->setCurrentIndex(0);
        EXPECT_FALSE(Editor.seCOM->isHidden());
        Editor.seCOM->SetValue(6);
        Editor.btOk->click();
    });
    const TDeviceEntry& Record = Table().Records()[0];
    EXPECT_EQ(Record.COM, 6);
    EXPECT_EQ(Record.HardwareType, 0);
    EXPECT_EQ(Record.Config, "BU4253MX_INTERVAL_WEIGHT=0\r\nBU4263MX_MOTION=0\r\n"
                             "BU4253MX_ARRAY_COUNT=20\r\nBU4253MX_DIFFERENCE=40\r\n"
                             "BU4253MX_FLOAT=2\r\n");
    // After storing, the grid row shows the port as "COM" plus its number, beside the type name.
    EXPECT_EQ(GridRow(0), (QStringList{"COM6", "Модуль весов БУ-4263-М(1,2,3)"}));
}

// LoadConfig must select type 9 without emitting currentIndexChanged, yet still show page 9 and
// hide the COM edit itself. The spy counts only emissions made after it was created.
TEST_F(DeviceEditor, LoadingSelectsTheTypeWithoutRunningTheChangeHandler) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=2\r\nHardwareType=9\r\n");
    auto Dialog = Open();
    TfrmAddEditCOM Editor(frConfig);
    QSignalSpy Changes(Editor.cbHardwareType, &QComboBox::currentIndexChanged);
    Editor.LoadConfig();
    EXPECT_EQ(Changes.count(), 0);
    EXPECT_EQ(Editor.cbHardwareType->currentIndex(), 9);
    EXPECT_EQ(ShownPage(Editor), 9); // shown by the load itself
    EXPECT_TRUE(Editor.seCOM->isHidden());
}

// Each way of closing comes after a changed COM number and type, and must give mrCancel, leave the
// record equal to Before, and leave the table in dsBrowse.
TEST_F(DeviceEditor, CancelEscapeAndTheCloseBoxLeaveTheRecordAsItWas) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=5\r\nHardwareType=2\r\n"
              "Config=CAS_MOTION=1;\r\n");
    auto Dialog = Open();
    const TDeviceEntry Before = Table().Records()[0];
    const std::vector<std::pair<const char*, std::function<void(TfrmAddEditCOM&)>>> Ways = {
        {"button", [](TfrmAddEditCOM& E) { E.btCancel->click(); }},
        {"escape", [](TfrmAddEditCOM& E) { QTest::keyClick(E.cbHardwareType, Qt::Key_Escape); }},
        {"close box", [](TfrmAddEditCOM& E) { E.close(); }},
    };
    for (const auto& [Name, Close] : Ways) {
        SCOPED_TRACE(Name);
        EditEditor([&](TfrmAddEditCOM& Editor) {
            Editor.seCOM->SetValue(77);
            Editor.cbHardwareType->setCurrentIndex(1);
            Close(Editor);
            EXPECT_EQ(Editor.result(), mrCancel);
        });
        EXPECT_EQ(Table().RecordCount(), 1);
        EXPECT_EQ(Table().Records()[0], Before);
        EXPECT_EQ(Table().State(), dsBrowse);
    }
    // Nor does an add that is cancelled.
    AddEditor([](TfrmAddEditCOM& Editor) {
        Editor.cbHardwareType->setCurrentIndex(1);
        Editor.btCancel->click();
    });
    EXPECT_EQ(Table().RecordCount(), 1);
}

// Enter activates the focused button when a button has the focus, and OK otherwise, so only the
// Cancel case leaves the record as it was.
TEST_F(DeviceEditor, EnterPressesTheFocusedButtonAndOkOnlyWhenNoButtonHasTheFocus) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=5\r\nHardwareType=2\r\n"
              "Config=CAS_MOTION=1;\r\n");
    auto Dialog = Open();
    const TDeviceEntry Before = Table().Records()[0];
    struct Case {
        const char* Name;
        std::function<QWidget*(TfrmAddEditCOM&)> Focus; // where Tab takes the focus before Enter
        int Result;
    };
    const std::vector<Case> Cases = {
        {"cancel", [](TfrmAddEditCOM& E) { return E.btCancel; }, mrCancel},
        {"type list", [](TfrmAddEditCOM& E) { return E.cbHardwareType; }, mrOk},
        {"COM number", [](TfrmAddEditCOM& E) { return E.seCOM; }, mrOk},
        {"ok", [](TfrmAddEditCOM& E) { return E.btOk; }, mrOk},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The current record is set back to 0 on each pass, so EditEditor always opens the same
        // record.
        Table().SetRecNo(0);
        EditEditor([&](TfrmAddEditCOM& Editor) {
            Editor.seCOM->SetValue(7);
            Activate(Editor);
            ASSERT_TRUE(TabTo(C.Focus(Editor)));
            Type(Qt::Key_Return);
            EXPECT_FALSE(Editor.isVisible());
            EXPECT_EQ(Editor.result(), C.Result);
        });
        EXPECT_EQ(Table().RecordCount(), 1);
        // After OK the record has COM 7 from the edit, while type 2 and its one key come from the
        // file.
        const TDeviceEntry Stored{7, 2, "CAS_MOTION=1\r\n"};
        EXPECT_EQ(Table().Records()[0], C.Result == mrOk ? Stored : Before);
        EXPECT_EQ(Table().State(), dsBrowse);
    }
    // Nor does an add take place when Enter falls on "Отмена".
    AddEditor([](TfrmAddEditCOM& Editor) {
        Editor.cbHardwareType->setCurrentIndex(1);
        Activate(Editor);
        ASSERT_TRUE(TabTo(Editor.btCancel));
        // Enter on the keypad is checked here, beside Return above.
        Type(Qt::Key_Enter);
    });
    EXPECT_EQ(Table().RecordCount(), 1);
}

// The COM label, the type label and the type list must keep the same rectangles for serial type 0
// and for the TCP types that hide seCOM, so hiding the edit must not move them.
TEST_F(DeviceEditor, TheTypeListStaysInPlaceAndTheButtonsStandApart) {
    TfrmAddEditCOM Editor;
    Editor.show();
    const auto Place = [&](int Code) {
        Editor.cbHardwareType->setCurrentIndex(Code);
        // activate() applies the layout at once, so the geometries read right after the type
        // change are up to date.
        Editor.layout()->activate();
        return std::vector<QRect>{Editor.lblCOM->geometry(), Editor.lblHardwareType->geometry(),
                                  Editor.cbHardwareType->geometry()};
    };
    const std::vector<QRect> Serial = Place(0);
    for (int Code : {7, 8, 9, 10, 1}) {
        SCOPED_TRACE(Code);
        EXPECT_EQ(Place(Code), Serial);
    }
    const QRect Ok = Editor.btOk->geometry();
    const QRect Cancel = Editor.btCancel->geometry();
    EXPECT_EQ(Ok.top(), Cancel.top());
    // QRect::right() is left + width - 1, hence the extra - 1. For example, OK ending at 99 and
    // Cancel starting at 104 leave 104 - 99 - 1 = 4 free pixels.
    EXPECT_GE(Cancel.left() - Ok.right() - 1, 4) << "the buttons touch";
}

TEST_F(DeviceEditor, AFailedStoreCancelsTheRecordAndTellsTheUser) {
    // Storing can only fail when the table is out of reach: without the settings frame.
    ASSERT_EQ(frConfig, nullptr);
    TfrmAddEditCOM Editor;
    // The error box takes its caption from the editor's title, which is set here so the caption
    // can be checked.
    Editor.setWindowTitle(QStringLiteral("Добавить COM-порт"));
    Editor.show();
    Editor.cbHardwareType->setCurrentIndex(2);
    TBoxes Boxes;
    Editor.btOk->click();
    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Добавить COM-порт"));
    EXPECT_EQ(Boxes.Seen[0].Text, QStringLiteral("Такой COM-порт уже существует в базе данных."));
    EXPECT_EQ(Boxes.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Editor.isVisible());
    // A result of 0 means the dialog was neither accepted nor rejected. The focus goes back to the
    // COM number edit.
    EXPECT_EQ(Editor.result(), 0);
    EXPECT_EQ(Editor.focusWidget(), Editor.seCOM);
}

// This editor is not opened through a button, so the table stays in browse state. SaveConfig
// throws, and the record keeps COM 5, type 2 and its empty Config.
TEST_F(DeviceEditor, SaveConfigNeedsARecordBeingAppendedOrEdited) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=5\r\nHardwareType=2\r\n");
    auto Dialog = Open();
    TfrmAddEditCOM Editor(frConfig);
    Editor.cbHardwareType->setCurrentIndex(1);
    EXPECT_THROW(Editor.SaveConfig(), rtl::Exception);
    EXPECT_EQ(Table().Records()[0], (TDeviceEntry{5, 2, ""}));
}

// This writes an image of the editor for a type 0 record for a person to look at, then cancels so
// nothing is stored.
TEST_F(DeviceEditor, Screenshot) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=0\r\n");
    auto Dialog = Open();
    EditEditor([](TfrmAddEditCOM& Editor) {
        QApplication::processEvents();
        EXPECT_TRUE(
            Editor.grab().save(QStringLiteral(SETTINGS_SCREENSHOT_DIR "/device-editor.png")));
        Editor.btCancel->click();
    });
}

} // namespace
