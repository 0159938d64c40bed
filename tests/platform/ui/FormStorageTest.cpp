/*
 * Checks how the form storage saves window placement and table column layouts to an INI file
 * through the application's INI storage, and how that storage reads and writes typed values. Each
 * test gets a fresh temporary folder. A storage does nothing until SetFileName binds a file, and
 * every write then goes straight to disk. A second storage, or a plain TIniFile bound to the same
 * file, proves what was saved. Placement lands in the section named by the prefix without its
 * trailing backslash, while Section joins the prefix to a grid's name.
 */
#include "ui/FormStorage.h"

#include "rtl/IniFiles.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

class FormStorageTest : public testing::Test {
protected:
    // QTemporaryDir removes the folder and its files when the fixture is destroyed, so each test
    // starts with no INI file.
    QTemporaryDir dir;
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    static bool Exists(const std::string& p) {
        return QFileInfo::exists(QString::fromStdString(p));
    }
};

// A grid with the device list's two columns and a third.
std::unique_ptr<QTableView> Grid() {
    // The model is parented to the view, so it is deleted with the view.
    auto view = std::make_unique<QTableView>();
    auto* model = new QStandardItemModel(2, 3, view.get());
    view->setModel(model);
    return view;
}

TEST_F(FormStorageTest, InertUntilAFileIsBound) {
    ui::TAppIniFileStorage storage;
    ui::TFormStorage form(storage, "Form\\");
    ui::TFormStorage hard(storage, "Hard\\");
    QWidget w;
    w.setGeometry(100, 120, 300, 200);
    auto grid = Grid();
    // Before a file is bound, saves report failure and a written value is not kept, so reading
    // gives back the default -1.
    EXPECT_FALSE(form.SavePlacement(w));
    EXPECT_FALSE(hard.SaveColumns(*grid->horizontalHeader(), "DBGridCOM"));
    storage.WriteInteger("Form", "Left", 5);
    EXPECT_EQ(storage.ReadInteger("Form", "Left", -1), -1);

    // Binding reads the file; only a write creates it.
    const std::string file = Path("TarvexSrv.ini");
    storage.SetFileName(file);
    // The bound file does not exist yet. Restores find nothing and return false, the geometry
    // stays as set, and no file is created.
    EXPECT_FALSE(form.RestorePlacement(w));
    EXPECT_FALSE(hard.RestoreColumns(*grid->horizontalHeader(), "DBGridCOM"));
    EXPECT_EQ(w.geometry(), QRect(100, 120, 300, 200));
    EXPECT_FALSE(Exists(file));
}

TEST_F(FormStorageTest, PlacementIsWrittenAtOnceAndRestored) {
    const std::string file = Path("TarvexSrv.ini");
    ui::TAppIniFileStorage storage;
    storage.SetFileName(file);
    ui::TFormStorage form(storage, "Form\\");
    QWidget w;
    w.setGeometry(100, 120, 300, 200);
    ASSERT_TRUE(form.SavePlacement(w));

    rtl::TIniFile ini(file); // on disk already, without any flush call
    EXPECT_EQ(ini.ReadInteger("Form", "Left", -1), 100);
    EXPECT_EQ(ini.ReadInteger("Form", "Top", -1), 120);
    EXPECT_EQ(ini.ReadInteger("Form", "Width", -1), 300);
    EXPECT_EQ(ini.ReadInteger("Form", "Height", -1), 200);
    // The window is in its normal state, which is stored as 0.
    EXPECT_EQ(ini.ReadInteger("Form", "WindowState", -1), 0);

    ui::TAppIniFileStorage again;
    again.SetFileName(file);
    QWidget restored;
    restored.setGeometry(0, 0, 50, 50);
    ASSERT_TRUE(ui::TFormStorage(again, "Form\\").RestorePlacement(restored));
    EXPECT_EQ(restored.geometry(), QRect(100, 120, 300, 200));

    // A storage for the location only leaves the size alone.
    QWidget fixed;
    fixed.setGeometry(0, 0, 346, 344);
    // fpLocation restores only Left and Top, so the width 346 and height 344 stay.
    ASSERT_TRUE(ui::TFormStorage(again, "Form\\", ui::fpLocation).RestorePlacement(fixed));
    EXPECT_EQ(fixed.geometry(), QRect(100, 120, 346, 344));
}

TEST_F(FormStorageTest, RestoreSkipsUnusableValuesAndBringsMinimizedBackNormal) {
    const std::string file = Path("TarvexSrv.ini");
    ui::TAppIniFileStorage storage;
    storage.SetFileName(file);
    storage.WriteInteger("Form", "Left", 50000); // off every screen
    storage.WriteInteger("Form", "Top", 10);
    storage.WriteInteger("Form", "Width", -3);
    storage.WriteInteger("Form", "Height", 200);
    storage.WriteInteger("Form", "WindowState", 1);
    QWidget w;
    w.setGeometry(10, 20, 300, 200);
    // Left 50000 and Width -3 cannot be used, so the whole rectangle is skipped, usable Top and
    // Height included. State 1, minimized, is not applied, which leaves the window normal.
    ui::TFormStorage(storage, "Form\\").RestorePlacement(w);
    EXPECT_EQ(w.geometry(), QRect(10, 20, 300, 200));
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);

    storage.WriteInteger("Form", "WindowState", 2);
    // State 2 is applied as maximized.
    ui::TFormStorage(storage, "Form\\").RestorePlacement(w);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
}

TEST_F(FormStorageTest, ColumnWidthsAndOrderAreWrittenAndRestored) {
    const std::string file = Path("TarvexSrv.ini");
    ui::TAppIniFileStorage storage;
    storage.SetFileName(file);
    ui::TFormStorage hard(storage, "Hard\\");
    EXPECT_EQ(hard.Section("DBGridCOM"), "Hard\\DBGridCOM");

    auto grid = Grid();
    QHeaderView* h = grid->horizontalHeader();
    h->resizeSection(0, 89);
    h->resizeSection(1, 354);
    h->resizeSection(2, 61);
    // Logical column 2 now sits at visual position 0, so the saved layout must carry both the
    // widths and the order.
    h->moveSection(2, 0); // the third column shown first
    ASSERT_TRUE(hard.SaveColumns(*h, "DBGridCOM"));

    ui::TAppIniFileStorage again;
    again.SetFileName(file);
    auto other = Grid();
    QHeaderView* h2 = other->horizontalHeader();
    ASSERT_TRUE(ui::TFormStorage(again, "Hard\\").RestoreColumns(*h2, "DBGridCOM"));
    // For each logical column, both the width and the visual position must match the saved header.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h2->sectionSize(i), h->sectionSize(i)) << i;
        EXPECT_EQ(h2->visualIndex(i), h->visualIndex(i)) << i;
    }

    // A layout for another number of columns is not applied.
    QTableView two;
    QStandardItemModel model(1, 2);
    two.setModel(&model);
    const int before = two.horizontalHeader()->sectionSize(0);
    // The saved layout has three columns, so a two-column header refuses it and keeps its own
    // widths.
    EXPECT_FALSE(
        ui::TFormStorage(again, "Hard\\").RestoreColumns(*two.horizontalHeader(), "DBGridCOM"));
    EXPECT_EQ(two.horizontalHeader()->sectionSize(0), before);
}

TEST_F(FormStorageTest, BooleansAreNumbersAndReadInEveryForm) {
    ui::TAppIniFileStorage storage;
    storage.SetFileName(Path("a.ini"));
    storage.WriteBool("S", "B", true);
    // true is stored as the number 1, not as a word.
    EXPECT_EQ(storage.ReadString("S", "B", ""), "1");
    const struct {
        const char* Text;
        bool Def, Out;
    } cases[] = {{"1", false, true},   {"0", true, false}, {"TRUE", false, true},
                 {"yes", false, true}, {"Y", false, true}, {"false", true, false},
                 {"No", true, false},  {"n", true, false}, {"maybe", true, true},
                 {"", false, false}};
    // Reading accepts 1/0, true/false, yes/no and y/n in any case. Unrecognised text such as
    // "maybe", or an empty value, gives back the default.
    for (const auto& c : cases) {
        storage.WriteString("S", "B", c.Text);
        EXPECT_EQ(storage.ReadBool("S", "B", c.Def), c.Out) << c.Text;
    }
    storage.WriteFloat("S", "F", 2.5);
    EXPECT_EQ(storage.ReadString("S", "F", ""), "2.5");
    storage.WriteString("S", "F", "0,125");
    // A comma is accepted as the decimal separator on reading, while writing uses a dot.
    EXPECT_EQ(storage.ReadFloat("S", "F", 0), 0.125);

    // Binding another file reloads from it.
    ui::TAppIniFileStorage other;
    other.SetFileName(Path("b.ini"));
    other.WriteInteger("S", "N", 42);
    // Rebinding drops what was loaded from a.ini. B is absent from b.ini, so the default false
    // comes back.
    storage.SetFileName(Path("b.ini"));
    EXPECT_EQ(storage.ReadInteger("S", "N", 0), 42);
    EXPECT_FALSE(storage.ReadBool("S", "B", false));
}

} // namespace
