/*
 * Drives the server settings dialog end to end through a shared fixture. Each test writes a
 * settings file with WriteConf, opens the dialog with Open, acts through clicks, keys or the
 * editor reached by WithEditor, and then checks the grid, the message boxes recorded by TBoxes and
 * the file read back with Conf. While a dialog is alive, the globals frmSetting and frConfig point
 * at it and at its config frame, and destroying the owner resets both to null. ExecWith runs an
 * action inside the dialog's modal loop and returns the code it ended with. Save and close paths
 * are therefore checked both by that code and by the file's exact CRLF bytes.
 */
#include "SettingsTestSupport.h"

#include "settings/DevicePages.h"
#include "ui/FormStorage.h"
#include "ui/IPAddressEdit.h"
#include "ui/SpinEdit.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace settings_test;

namespace {

// These are the captions of the two answer buttons in the question boxes. TBoxes takes them as the
// answers to give, and the tests compare them with each box's button list and default button.
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");

// Caption and text of the warning shown when the dialog, in exit mode, is closed by its button or
// by Escape. Every such box must match both strings exactly, line breaks and blank lines included.
const QString kExitCaption =
    QStringLiteral("Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )");
const QString kExitText = QStringLiteral(
    "Программа не смогла инициализировать один или несколько компонентов:\n"
    "- TCP порт\n"
    "- СОМ порт весового блока\n"
    " \n"
    "Возможно, этот TCP-порт или СОМ-порт сейчас уже используется какой то другой программой. "
    "Сейчас, вы завершаете работу программы, но можно попробовать указать новый TCP-порт или "
    "СОМ-порт.\n"
    " \n"
    "Вы действительно хотите завершить работу программы?");

using SettingDialog = SettingsFixture;

// Checks the static build: the title, the fixed 702x463 size, and Save as the default button. It
// also checks the port spin box limited to 1..65535 with arrow keys and clipboard off, the tool
// tips, and a read-only, row-selecting grid whose two columns start at 89 and 354 pixels. The
// lookup lambdas return "<missing>" instead of dereferencing null, so an absent child shows up as
// a failed comparison.
TEST_F(SettingDialog, BuildsItsWindowWithTheTextsAndNames) {
    auto Dialog = Open();
    EXPECT_EQ(frmSetting, Dialog.get());
    ASSERT_NE(frConfig, nullptr);
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Настройки сервера"));
    EXPECT_EQ(Dialog->size(), QSize(702, 463));
    EXPECT_EQ(Dialog->btnSave->text(), QStringLiteral("Сохранить"));
    EXPECT_TRUE(Dialog->btnSave->isDefault());
    EXPECT_EQ(Dialog->btnClose->text(), QStringLiteral("Отмена"));
    // A freshly opened dialog is not in exit mode; later tests switch it on by changing the close
    // button's text.
    EXPECT_FALSE(Dialog->ExitMode());

    const auto Label = [&](const char* Name) {
        const QLabel* L = Dialog->findChild<QLabel*>(QString::fromLatin1(Name));
        return L ? L->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(Label("Label_BU4263M1_Info"), QStringLiteral("Настройки портов TCP и COM"));
    EXPECT_EQ(Label("Label_TCPPort"),
              QStringLiteral("TCP порт для подключения программ \"1С Компонента\" :"));
    EXPECT_EQ(Label("Label_COM"),
              QStringLiteral("Список оборудования, подключенного к СОМ-портам"));

    const auto* Port = Dialog->findChild<ui::TSpinEdit*>(QStringLiteral("sePort"));
    ASSERT_NE(Port, nullptr);
    EXPECT_EQ(Port->minimum(), 1);
    EXPECT_EQ(Port->maximum(), 65535);
    EXPECT_EQ(Port->Hint(), QStringLiteral("Диапазон 1 ... 65535"));
    EXPECT_FALSE(Port->ArrowKeys());
    EXPECT_FALSE(Port->Clipboard());

    const auto Hint = [&](const char* Name) {
        const QToolButton* B = Dialog->findChild<QToolButton*>(QString::fromLatin1(Name));
        return B ? B->toolTip() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(Hint("tbAddCOM"), QStringLiteral("Добавить блок управления"));
    EXPECT_EQ(Hint("tbEditCOM"), QStringLiteral("Редактировать блок управления"));
    EXPECT_EQ(Hint("tbDelCOM"), QStringLiteral("Удалить блок управления"));

    const auto* Grid = Dialog->findChild<QTableView*>(QStringLiteral("DBGridCOM"));
    ASSERT_NE(Grid, nullptr);
    EXPECT_EQ(Grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("СОМ-порт"));
    EXPECT_EQ(Grid->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Тип оборудования"));
    EXPECT_EQ(Grid->horizontalHeader()->sectionSize(0), 89);
    EXPECT_EQ(Grid->horizontalHeader()->sectionSize(1), 354);
    EXPECT_EQ(Grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(Grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(Grid->verticalHeader()->isVisible());

    // Destroying the dialog must clear both globals, or later code would reach dead widgets
    // through them.
    Dialog.reset();
    EXPECT_EQ(frmSetting, nullptr);
    EXPECT_EQ(frConfig, nullptr);
}

// With no settings file, the port falls back to 8810 and the grid is empty. Saving an empty list
// is refused with a single critical box, the dialog keeps running with result 0, and no file is
// created.
TEST_F(SettingDialog, MissingFileShowsPort8810AndAnEmptyListThatCannotBeSaved) {
    auto Dialog = Open();
    EXPECT_EQ(frConfig->sePort->Value(), 8810);
    EXPECT_EQ(GridRowCount(), 0);

    TBoxes Boxes;
    Dialog->btnSave->click();
    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(Boxes.Seen[0].Text, QStringLiteral("Отсутствуют запрограммированные COM-порты."));
    EXPECT_EQ(Boxes.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes.Seen[0].Buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(Dialog->isVisible()); // stays open, no modal result
    EXPECT_EQ(Dialog->result(), 0);
    EXPECT_FALSE(std::filesystem::exists(ConfPath()));
}

TEST_F(SettingDialog, ShowsEveryRecordOfTheFileAndSelectsTheLastOne) {
    // Every type's grid text, the converter types read with COM 0 whatever the file holds, a
    // section without numbers, an unknown type, and a missing section that is skipped.
    std::string Text = "[Setting]\r\nTCPServerPort=9000\r\nComCount=15\r\n";
    // Sections 0 to 10 hold each type code with ComPort one above it. If the TCP types used the
    // file's number, code 7 would show COM8; the expected rows instead show an empty port column
    // for codes 7, 8 and 9.
    for (int Code = 0; Code <= 10; ++Code)
        Text += "[" + std::to_string(Code) + "]\r\nComPort=" + std::to_string(Code + 1) +
                "\r\nHardwareType=" + std::to_string(Code) + "\r\n";
    // Section 11 has only Config and shows as COM-1 with no type. Section 12 is absent although
    // ComCount=15 reaches it, so 15 sections give 14 rows. Type code 11 has no type text, and 259
    // is shown unchanged, so the port number is not clipped on load.
    Text += "[11]\r\nConfig=A=1;\r\n[13]\r\nComPort=4\r\nHardwareType=11\r\n"
            "[14]\r\nComPort=259\r\nHardwareType=2\r\n";
    WriteConf(Text);
    auto Dialog = Open();
    EXPECT_EQ(frConfig->sePort->Value(), 9000);

    const std::vector<QStringList> Expected = {
        {"COM1", "Модуль весов БУ-4263-М(1,2,3)"},
        {"COM2", "Модуль весов WE2110"},
        {"COM3", "Модуль весов CAS CI-XXXX"},
        {"COM4", "Модуль весов Микросим 0601-Б"},
        {"COM5", "Модуль весов Тензо-Измеритель БУ 4263"},
        {"COM6", "Модуль весов Flintec FT-XX"},
        {"COM7", "Модуль весов RiceLake 520-XX"},
        {"", "Модуль весов CAS CI-XXXX (TCP)"},
        {"", "Модуль релейный Дельта-2ТМ (TCP)"},
        {"", "Модуль весов Тензо-М TB XX/XX (TCP)"},
        {"COM11", "Модуль весов Тензо-М TB XX/XX (RS232)"},
        {"COM-1", ""},
        {"COM4", ""},
        {"COM259", "Модуль весов CAS CI-XXXX"},
    };
    ASSERT_EQ(GridRowCount(), static_cast<int>(Expected.size()));
    for (size_t Row = 0; Row < Expected.size(); ++Row)
        EXPECT_EQ(GridRow(static_cast<int>(Row)), Expected[Row]) << "row " << Row;

    // Loading leaves the last record current. With 14 rows that is index 13, and the table cursor,
    // the grid's current row and its selection must all agree.
    const int Last = static_cast<int>(Expected.size()) - 1;
    EXPECT_EQ(Table().RecNo(), Last);
    EXPECT_EQ(GridCurrentRow(), Last);
    EXPECT_TRUE(frConfig->DBGridCOM->selectionModel()->isRowSelected(Last));
}

TEST_F(SettingDialog, PortOutsideTheRangeIsLimitedAndOddRecordsAreSavedBack) {
    struct Case {
        const char* Port;
        int Shown;
    };
    // A port of 0 is raised to the minimum 1, 70000 is lowered to the maximum 65535, and text that
    // is not a number falls back to the default 8810. ComCount=4 limits loading to sections 0..3,
    // so [9] is ignored and the missing [2] is skipped, leaving three rows.
    for (const Case& C : {Case{"0", 1}, Case{"70000", 65535}, Case{"abc", 8810}}) {
        SCOPED_TRACE(C.Port);
        WriteConf(std::string("[Setting]\r\nTCPServerPort=") + C.Port +
                  "\r\nComCount=4\r\n"
                  "[0]\r\nComPort=5\r\nHardwareType=8\r\nConfig=DELTA_2TM_PORT=1;\r\n"
                  "[1]\r\nConfig=X=1;\r\n"
                  "[3]\r\nComPort=7\r\nHardwareType=11\r\nConfig=K=x;y;\r\n"
                  "[9]\r\nComPort=1\r\nHardwareType=1\r\n");
        auto Dialog = Open();
        EXPECT_EQ(frConfig->sePort->Value(), C.Shown);
        EXPECT_EQ(GridRow(0), (QStringList{"", "Модуль релейный Дельта-2ТМ (TCP)"}));
        EXPECT_EQ(GridRow(1), (QStringList{"COM-1", ""}));
        EXPECT_EQ(GridRow(2), (QStringList{"COM7", ""}));

        // Saving renumbers the sections from 0 without gaps and sets ComCount to the row count, 3.
        // The type-8 record gets ComPort=0 although the file said 5, and the Config-only record
        // gets -1 for both port and type. The unknown type 11 keeps its Config, with the
        // semicolons inside the value unchanged.
        EXPECT_EQ(ExecWith(*Dialog, [&] { Dialog->btnSave->click(); }), mrOk);
        EXPECT_EQ(Conf(), "[Setting]\r\nTCPServerPort=" + std::to_string(C.Shown) +
                              "\r\nComCount=3\r\n"
                              "[0]\r\nComPort=0\r\nHardwareType=8\r\nConfig=DELTA_2TM_PORT=1;\r\n"
                              "[1]\r\nComPort=-1\r\nHardwareType=-1\r\nConfig=X=1;\r\n"
                              "[2]\r\nComPort=7\r\nHardwareType=11\r\nConfig=K=x;y;\r\n");
    }
}

// Adds two devices through the editor and saves. The COM device with type index 2 is saved with
// its default Config CAS_MOTION=1. The type-8 device is given only an address; its saved Config
// holds that address plus the editor's defaults for the other keys, and its ComPort is 0.
TEST_F(SettingDialog, DevicesAddedInTheEditorAreSavedAsTheSettingsFile) {
    auto Dialog = Open();
    EXPECT_TRUE(WithEditor([] { frConfig->tbAddCOM->click(); },
                           [](TfrmAddEditCOM& Editor) {
                               EXPECT_EQ(Editor.windowTitle(), QStringLiteral("Добавить COM-порт"));
                               EXPECT_EQ(Editor.COMAction, caAdd);
                               Editor.seCOM->SetValue(3);
                               Editor.cbHardwareType->setCurrentIndex(2);
                               Editor.btOk->click();
                               EXPECT_EQ(Editor.result(), mrOk);
                           }));
    EXPECT_TRUE(WithEditor([] { frConfig->tbAddCOM->click(); },
                           [](TfrmAddEditCOM& Editor) {
                               Editor.cbHardwareType->setCurrentIndex(8);
                               // The address field sits on the editor's module page, so it is
                               // looked up by name there, and the lambda stops if it is absent.
                               auto* Address = Editor.tsModule->findChild<ui::TIPAddressEdit*>(
                                   QStringLiteral("ipDelta2TM"));
                               ASSERT_NE(Address, nullptr);
                               Address->SetText(QStringLiteral("192.168.0.7"));
                               Editor.btOk->click();
                           }));
    ASSERT_EQ(GridRowCount(), 2);
    EXPECT_EQ(GridRow(0), (QStringList{"COM3", "Модуль весов CAS CI-XXXX"}));
    EXPECT_EQ(GridRow(1), (QStringList{"", "Модуль релейный Дельта-2ТМ (TCP)"}));
    EXPECT_EQ(Table().RecNo(), 1); // the appended record is the current one
    EXPECT_EQ(GridCurrentRow(), 1);
    // Adding only changes the in-memory table; the file appears only once Save is pressed.
    EXPECT_FALSE(std::filesystem::exists(ConfPath())); // nothing written before the save

    // A picture for people to look at.
    QApplication::processEvents();
    // The grab is written under SETTINGS_SCREENSHOT_DIR, and the check fails if that folder cannot
    // be written.
    EXPECT_TRUE(
        Dialog->grab().save(QStringLiteral(SETTINGS_SCREENSHOT_DIR "/settings-dialog.png")));

    EXPECT_EQ(ExecWith(*Dialog, [&] { Dialog->btnSave->click(); }), mrOk);
    EXPECT_EQ(Conf(), "[Setting]\r\n"
                      "TCPServerPort=8810\r\n"
                      "ComCount=2\r\n"
                      "[0]\r\n"
                      "ComPort=3\r\n"
                      "HardwareType=2\r\n"
                      "Config=CAS_MOTION=1;\r\n"
                      "[1]\r\n"
                      "ComPort=0\r\n"
                      "HardwareType=8\r\n"
                      "Config=DELTA_2TM_PORT=8234;DELTA_2TM_IP=192.168.0.7;DELTA_2TM_HK1=0;"
                      "DELTA_2TM_HK2=0;DELTA_2TM_RELAY1=1;DELTA_2TM_RELAY2=2;DELTA_2TM_SEC1=10;"
                      "DELTA_2TM_SEC2=10;\r\n");
}

// Clicks aim at the centre of the first row's second cell in viewport coordinates, because an item
// view receives its mouse events on the viewport, not on the view itself.
TEST_F(SettingDialog, ClickAndDoubleClickWorkOnTheRowUnderTheMouse) {
    WriteConf("[Setting]\r\nComCount=2\r\n[0]\r\nComPort=3\r\nHardwareType=2\r\n"
              "Config=CAS_MOTION=0;\r\n[1]\r\nComPort=4\r\nHardwareType=1\r\n");
    auto Dialog = Open();
    QWidget* Viewport = frConfig->DBGridCOM->viewport();
    const QPoint FirstRow = frConfig->DBGridCOM->visualRect(Table().index(0, 1)).center();
    QTest::mouseClick(Viewport, Qt::LeftButton, {}, FirstRow);
    EXPECT_EQ(Table().RecNo(), 0);
    // A click below the rows keeps the current row, and it stays marked.
    QTest::mouseClick(Viewport, Qt::LeftButton, {}, QPoint(10, Viewport->height() - 5));
    EXPECT_EQ(Table().RecNo(), 0);
    EXPECT_TRUE(frConfig->DBGridCOM->selectionModel()->isRowSelected(0));

    // A double click on a row opens the editor in edit mode, loaded from that record: COM 3 and
    // type index 2. Cancel then closes it without changes.
    EXPECT_TRUE(WithEditor([&] { QTest::mouseDClick(Viewport, Qt::LeftButton, {}, FirstRow); },
                           [](TfrmAddEditCOM& Editor) {
                               EXPECT_EQ(Editor.windowTitle(),
                                         QStringLiteral("Редактировать COM-порт"));
                               EXPECT_EQ(Editor.COMAction, caEdit);
                               EXPECT_EQ(Editor.seCOM->Value(), 3);
                               EXPECT_EQ(Editor.cbHardwareType->currentIndex(), 2);
                               Editor.btCancel->click();
                           }));
}

// On an empty grid, the double click acts like the edit tool, so the first two boxes are the same
// warning and the third, from the delete tool, is critical. No editor is ever created and the
// dialog stays open.
TEST_F(SettingDialog, EditOrDeleteOnAnEmptyListOnlyTellsSo) {
    auto Dialog = Open();
    TBoxes Boxes;
    const QPoint Empty = frConfig->DBGridCOM->viewport()->rect().center();
    QTest::mouseDClick(frConfig->DBGridCOM->viewport(), Qt::LeftButton, {}, Empty);
    frConfig->tbEditCOM->click();
    frConfig->tbDelCOM->click();
    ASSERT_EQ(Boxes.Seen.size(), 3u);
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(Boxes.Seen[I].Caption, QStringLiteral("Ошибка"));
        EXPECT_EQ(Boxes.Seen[I].Text, QStringLiteral("Нет СОМ-портов для редактирования."));
        EXPECT_EQ(Boxes.Seen[I].Icon, QMessageBox::Warning);
        EXPECT_EQ(Boxes.Seen[I].Buttons, QStringList{QStringLiteral("OK")});
    }
    EXPECT_EQ(Boxes.Seen[2].Caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(Boxes.Seen[2].Text, QStringLiteral("Нет СОМ-портов для удаления."));
    EXPECT_EQ(Boxes.Seen[2].Icon, QMessageBox::Critical);
    EXPECT_EQ(frmAddEditCOM, nullptr);
    EXPECT_TRUE(Dialog->isVisible());
}

// The file holds four records, COM1..COM4, all of type 2. Answering No leaves the list whole,
// while Yes removes only the current record.
TEST_F(SettingDialog, DeleteAsksAndRemovesOnlyTheCurrentRecordFromTheList) {
    std::string Text = "[Setting]\r\nComCount=4\r\n";
    for (int I = 0; I < 4; ++I)
        Text += "[" + std::to_string(I) + "]\r\nComPort=" + std::to_string(I + 1) +
                "\r\nHardwareType=2\r\n";
    WriteConf(Text);
    auto Dialog = Open();
    const auto Ports = [] {
        QStringList Shown;
        for (int Row = 0; Row < GridRowCount(); ++Row)
            Shown << GridRow(Row)[0];
        return Shown;
    };
    // Moving the table cursor must move the grid's current row with it.
    Table().SetRecNo(1);
    EXPECT_EQ(GridCurrentRow(), 1);
    {
        TBoxes Boxes({kNo});
        frConfig->tbDelCOM->click();
        ASSERT_EQ(Boxes.Seen.size(), 1u);
        EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Удаление"));
        EXPECT_EQ(Boxes.Seen[0].Text, QStringLiteral("Удалить этот COM-порт и оборудование?"));
        EXPECT_EQ(Boxes.Seen[0].Icon, QMessageBox::Question);
        EXPECT_EQ(Boxes.Seen[0].Buttons, (QStringList{kYes, kNo}));
        // No is the default button, so pressing Enter on the question keeps the record.
        EXPECT_EQ(Boxes.Seen[0].Default, kNo);
        EXPECT_EQ(Ports(), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    }
    {
        TBoxes Boxes({kYes});
        frConfig->tbDelCOM->click();
        EXPECT_EQ(Ports(), (QStringList{"COM1", "COM3", "COM4"}));
        // The next record becomes current and is the one selected in the grid.
        EXPECT_EQ(Table().RecNo(), 1);
        EXPECT_EQ(GridCurrentRow(), 1);
        EXPECT_TRUE(frConfig->DBGridCOM->selectionModel()->isRowSelected(1));
    }
    {
        // Deleting the last record leaves the new last one current.
        TBoxes Boxes({kYes});
        // With three rows left, index 2 is the last one; after it is deleted, the cursor falls
        // back to the new last row, index 1.
        Table().SetRecNo(2);
        frConfig->tbDelCOM->click();
        EXPECT_EQ(Ports(), (QStringList{"COM1", "COM3"}));
        EXPECT_EQ(Table().RecNo(), 1);
        EXPECT_EQ(GridCurrentRow(), 1);
    }
    EXPECT_EQ(Conf(), Text); // untouched until a save
}

// Each close path runs on a fresh dialog after a confirmed delete. Ending with mrCancel must
// discard that delete, so the file read after all three runs equals the one written before.
TEST_F(SettingDialog, ClosingWithoutExitModeEndsWithResult2AndNoQuestion) {
    WriteConf("[Setting]\r\nComCount=1\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n");
    const std::string Before = Conf();
    const std::vector<std::pair<const char*, std::function<void(TfrmSetting&)>>> Ways = {
        {"button", [](TfrmSetting& D) { D.btnClose->click(); }},
        {"escape", [](TfrmSetting&) { QTest::keyClick(frConfig->DBGridCOM, Qt::Key_Escape); }},
        {"close box", [](TfrmSetting& D) { D.close(); }},
    };
    for (const auto& [Name, Close] : Ways) {
        SCOPED_TRACE(Name);
        auto Dialog = Open();
        TBoxes Boxes({kYes});
        frConfig->tbDelCOM->click(); // an edit that closing throws away
        EXPECT_EQ(ExecWith(*Dialog, [&] { Close(*Dialog); }), mrCancel);
        EXPECT_EQ(Boxes.Seen.size(), 1u); // the delete question only
    }
    EXPECT_EQ(Conf(), Before);
}

// Setting the close button's text to the exit caption is what turns exit mode on, as the assertion
// checks. The first question is answered No, which keeps the dialog open, and the second Yes,
// which ends it with mrAbort. Both boxes are the same warning with Yes as the default.
TEST_F(SettingDialog, ExitModeAsksBeforeEndingTheProgram) {
    const std::vector<std::pair<const char*, std::function<void(TfrmSetting&)>>> Ways = {
        {"button", [](TfrmSetting& D) { D.btnClose->click(); }},
        {"escape", [](TfrmSetting& D) { QTest::keyClick(&D, Qt::Key_Escape); }},
    };
    for (const auto& [Name, Close] : Ways) {
        SCOPED_TRACE(Name);
        auto Dialog = Open();
        Dialog->btnClose->setText(QStringLiteral("Выход"));
        ASSERT_TRUE(Dialog->ExitMode());
        TBoxes Boxes({kNo, kYes});
        const int Result = ExecWith(*Dialog, [&] {
            Close(*Dialog);
            EXPECT_TRUE(Dialog->isVisible()); // No keeps the dialog open
            Close(*Dialog);
        });
        EXPECT_EQ(Result, mrAbort);
        ASSERT_EQ(Boxes.Seen.size(), 2u);
        for (const TBoxSeen& Seen : Boxes.Seen) {
            EXPECT_EQ(Seen.Caption, kExitCaption);
            EXPECT_EQ(Seen.Text, kExitText);
            EXPECT_EQ(Seen.Icon, QMessageBox::Warning);
            EXPECT_EQ(Seen.Buttons, (QStringList{kYes, kNo}));
            EXPECT_EQ(Seen.Default, kYes);
        }
    }
}

// In exit mode, the title bar close takes the plain path: result mrCancel and no box at all.
TEST_F(SettingDialog, TitleBarCloseInExitModeEndsWithResult2WithoutTheQuestion) {
    auto Dialog = Open();
    Dialog->btnClose->setText(QStringLiteral("Выход"));
    TBoxes Boxes;
    EXPECT_EQ(ExecWith(*Dialog, [&] { Dialog->close(); }), mrCancel);
    EXPECT_TRUE(Boxes.Seen.empty());
}

// Enter presses the focused button; when focus is in the grid or the port field, it falls to the
// default Save. Saving the one-record file adds TCPServerPort=8810 and an empty Config= line,
// which is why the expected bytes differ from the input.
TEST_F(SettingDialog, EnterPressesTheFocusedButtonAndSaveOnlyWhenNoButtonHasTheFocus) {
    const std::string Before = "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\n";
    const std::string Saved = "[Setting]\r\nTCPServerPort=8810\r\nComCount=1\r\n"
                              "[0]\r\nComPort=1\r\nHardwareType=2\r\nConfig=\r\n";
    struct Case {
        const char* Name;
        bool ExitMode;
        std::function<QWidget*(TfrmSetting&)> Focus; // where Tab takes the focus before Enter
        QStringList Answers;                         // to the message boxes Enter brings up
        int Result;
        QStringList Captions; // of the message boxes shown
    };
    const QString Delete = QStringLiteral("Удаление");
    // The delete tool answered No leaves the dialog open, so the action's done(-1) ends the loop,
    // and -1 marks that no button closed it.
    const std::vector<Case> Cases = {
        {"grid", false, [](TfrmSetting&) { return frConfig->DBGridCOM; }, {}, mrOk, {}},
        {"port field", false, [](TfrmSetting&) { return frConfig->sePort; }, {}, mrOk, {}},
        {"save", false, [](TfrmSetting& D) { return D.btnSave; }, {}, mrOk, {}},
        {"cancel", false, [](TfrmSetting& D) { return D.btnClose; }, {}, mrCancel, {}},
        {"exit", true, [](TfrmSetting& D) { return D.btnClose; }, {kYes}, mrAbort, {kExitCaption}},
        // A tool button is a button too; the dialog stays open after its question.
        {"delete tool",
         false,
         [](TfrmSetting&) { return frConfig->tbDelCOM; },
         {kNo},
         -1,
         {Delete}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteConf(Before);
        auto Dialog = Open();
        // TfrmSetting::ExitCaption() supplies the text that switches exit mode on.
        if (C.ExitMode)
            Dialog->btnClose->setText(TfrmSetting::ExitCaption());
        TBoxes Boxes(C.Answers);
        const int Result = ExecWith(*Dialog, [&] {
            Activate(*Dialog);
            ASSERT_TRUE(TabTo(C.Focus(*Dialog)));
            Type(Qt::Key_Return);
            // Without this, the modal loop would never return in the cases that leave the dialog
            // open.
            if (Dialog->isVisible())
                Dialog->done(-1);
        });
        EXPECT_EQ(Result, C.Result);
        // Only an mrOk result writes the file; every other case must leave the original bytes in
        // place.
        EXPECT_EQ(Conf(), C.Result == mrOk ? Saved : Before);
        QStringList Captions;
        for (const TBoxSeen& Seen : Boxes.Seen)
            Captions << Seen.Caption;
        EXPECT_EQ(Captions, C.Captions);
        // The row count stays 1 in every case, including the delete tool answered No.
        EXPECT_EQ(GridRowCount(), 1);
    }
}

// Tab starts at the port field and passes the three tool buttons, the grid, Save and Close; the
// eighth press wraps back to the port field.
TEST_F(SettingDialog, TabGoesFromThePortFieldThroughTheToolsAndTheGridToTheButtons) {
    auto Dialog = Open();
    Activate(*Dialog);
    QStringList Seen;
    for (int I = 0; I < 8; ++I) {
        const QWidget* Focused = QApplication::focusWidget();
        Seen << (Focused ? Focused->objectName() : QStringLiteral("<none>"));
        Type(Qt::Key_Tab);
    }
    EXPECT_EQ(Seen, (QStringList{"sePort", "tbAddCOM", "tbEditCOM", "tbDelCOM", "DBGridCOM",
                                 "btnSave", "btnClose", "sePort"}));
}

TEST_F(SettingDialog, AnEmptiedPortFieldShowsTheValueThatIsSaved) {
    // Emptying 1234 key by key leaves the last number typed, 1, as the value; emptying it at
    // once (Ctrl+U) keeps 1234.
    const auto Backspaces = [] {
        Type(Qt::Key_End);
        for (int I = 0; I < 4; ++I)
            Type(Qt::Key_Backspace);
    };
    const auto CtrlU = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::ControlModifier);
    };
    const auto Enter = [](TfrmSetting&) { Type(Qt::Key_Return); };
    struct Case {
        const char* Name;
        std::function<void()> Empty;
        std::function<void(TfrmSetting&)> Save;
        const char* Port;
    };
    const std::vector<Case> Cases = {
        {"tab, then save", Backspaces,
         [](TfrmSetting& D) {
             // Leaving the field with Tab already refills it with 1 before Save is clicked.
             Type(Qt::Key_Tab);
             EXPECT_EQ(frConfig->sePort->text(), "1");
             D.btnSave->click();
         },
         "1"},
        {"enter", Backspaces, Enter, "1"},
        {"save with the focus in the field", Backspaces, [](TfrmSetting& D) { D.btnSave->click(); },
         "1"},
        {"mouse on save", Backspaces,
         [](TfrmSetting& D) { QTest::mouseClick(D.btnSave, Qt::LeftButton); }, "1"},
        {"ctrl+u, enter", CtrlU, Enter, "1234"},
        {"ctrl+u, tab, then save", CtrlU,
         [](TfrmSetting& D) {
             Type(Qt::Key_Tab);
             EXPECT_EQ(frConfig->sePort->text(), "1234");
             D.btnSave->click();
         },
         "1234"},
    };
    // Each case starts from a file with port 1234 and focus in the port field. Whatever value the
    // emptied spin box settles on must be both saved and shown in the field afterwards.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteConf("[Setting]\r\nTCPServerPort=1234\r\nComCount=1\r\n"
                  "[0]\r\nComPort=1\r\nHardwareType=2\r\n");
        auto Dialog = Open();
        const int Result = ExecWith(*Dialog, [&] {
            Activate(*Dialog);
            ASSERT_EQ(QApplication::focusWidget(), frConfig->sePort);
            C.Empty();
            EXPECT_EQ(frConfig->sePort->text(), "");
            C.Save(*Dialog);
            if (Dialog->isVisible())
                Dialog->done(-1);
        });
        EXPECT_EQ(Result, mrOk);
        // Searching for the port line rather than comparing the whole file keeps this check about
        // the port alone, and the file is printed on failure.
        EXPECT_NE(Conf().find(std::string("TCPServerPort=") + C.Port + "\r\n"), std::string::npos)
            << Conf();
        EXPECT_EQ(frConfig->sePort->text(), C.Port);
    }
}

// Makes the write fail by capping the file size, then checks the error box, the unchanged file,
// the dialog still open with result 0, and the edited port still at 9100.
TEST_F(SettingDialog, FailedWriteShowsTheErrorKeepsTheOldFileAndStaysOpen) {
    const std::string Old = "[Setting]\r\nTCPServerPort=9000\r\nComCount=1\r\n"
                            "[0]\r\nComPort=3\r\nHardwareType=2\r\nConfig=CAS_MOTION=1;\r\n";
    WriteConf(Old);
    auto Dialog = Open();
    frConfig->sePort->SetValue(9100);

    TBoxes Boxes;
    // Files may not grow beyond a few bytes for a moment, so the write fails even for a
    // privileged user.
    rlimit Saved{};
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring the
    // signal turns the overrun into a failed write instead.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Tiny = Saved;
    // A 16-byte cap is smaller than the file to be saved, so the write cannot complete.
    Tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &Tiny);
    Dialog->btnSave->click();
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, OldHandler);

    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Caption, QStringLiteral("Сервер Tarvex"));
    EXPECT_EQ(Boxes.Seen[0].Text, QString::fromStdString("Unable to write to " + ConfPath()));
    EXPECT_EQ(Boxes.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(Dialog->result(), 0);
    // The old bytes must survive the failed attempt, so the save must not leave a truncated file
    // behind.
    EXPECT_EQ(Conf(), Old);
    EXPECT_EQ(frConfig->sePort->Value(), 9100); // the edits are still there

    // Once the disk takes it again, the same dialog saves.
    EXPECT_EQ(ExecWith(*Dialog, [&] { Dialog->btnSave->click(); }), mrOk);
    EXPECT_NE(Conf().find("TCPServerPort=9100\r\n"), std::string::npos);
}

// Grid column widths are kept under the Hard section of the placement file only when the storage
// has a file name.
TEST_F(SettingDialog, GridLayoutIsKeptUnderHardOnlyWhileThePlacementFileIsBound) {
    const std::string IniPath = Folder() + "TarvexSrv.ini";
    {
        // Not bound yet (a dialog opened by a failed first start): design layout, nothing kept.
        ui::TAppIniFileStorage Unbound;
        auto Dialog = Open(&Unbound);
        frConfig->DBGridCOM->horizontalHeader()->resizeSection(0, 150);
        Dialog.reset();
        // Resizing and closing with unbound storage must not create the ini file, and reopening
        // shows the design width of 89.
        EXPECT_FALSE(std::filesystem::exists(IniPath));
        auto Again = Open(&Unbound);
        EXPECT_EQ(frConfig->DBGridCOM->horizontalHeader()->sectionSize(0), 89);
    }
    {
        auto Dialog = Open(); // no storage at all
        EXPECT_EQ(frConfig->DBGridCOM->horizontalHeader()->sectionSize(0), 89);
    }
    ui::TAppIniFileStorage Storage;
    // Once the storage is bound to the ini path, closing the dialog writes the widths and opening
    // it restores them.
    Storage.SetFileName(IniPath);
    {
        auto Dialog = Open(&Storage);
        frConfig->DBGridCOM->horizontalHeader()->resizeSection(0, 120);
        frConfig->DBGridCOM->horizontalHeader()->resizeSection(1, 300);
    }
    const std::string Ini = ReadFile(IniPath);
    // The widths go under section Hard\DBGridCOM; the doubled backslash is only C++ escaping.
    EXPECT_NE(Ini.find("[Hard\\DBGridCOM]\r\n"), std::string::npos) << Ini;
    {
        auto Dialog = Open(&Storage);
        EXPECT_EQ(frConfig->DBGridCOM->horizontalHeader()->sectionSize(0), 120);
        EXPECT_EQ(frConfig->DBGridCOM->horizontalHeader()->sectionSize(1), 300);
    }
}

// Two devices with the same COM number and type are both added without any warning box, and their
// two rows read the same.
TEST_F(SettingDialog, TwoDevicesOnOneCOMNumberAreBothKept) {
    auto Dialog = Open();
    TBoxes Boxes;
    for (int I = 0; I < 2; ++I)
        EXPECT_TRUE(WithEditor([] { frConfig->tbAddCOM->click(); },
                               [](TfrmAddEditCOM& Editor) {
                                   Editor.seCOM->SetValue(4);
                                   Editor.cbHardwareType->setCurrentIndex(1);
                                   Editor.btOk->click();
                               }));
    EXPECT_TRUE(Boxes.Seen.empty());
    ASSERT_EQ(GridRowCount(), 2);
    EXPECT_EQ(GridRow(0), GridRow(1));
}

} // namespace
