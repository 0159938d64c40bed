// The hot key edit on a private Xvfb through Qt's X11 platform, with keys pressed through XTest
// under several keyboard layouts: a Latin layout's letter keys record as their letters, every
// other key by its place. Skipped where Xvfb is not installed.
#include "Xvfb.h"

#include "QtTestMain.h"
#include "ui/HotKeyEdit.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The Qt key of the last key press the edit had.
class TLastKey : public QObject {
public:
    int Key = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::KeyPress)
            Key = static_cast<QKeyEvent*>(Event)->key();
        return false;
    }
};

} // namespace

// After the Qt code above, whose names (KeyPress) Xlib's macros would break.
#include "XKeyboard.h"

namespace {

bool g_onX11 = false; // the main started Xvfb and Qt runs on it
std::unique_ptr<test_files::TXvfb> g_server;

TEST(THotKeyEditX11, RecordsLatinLettersAsLabelledAndOtherKeysByPlace) {
    if (!g_onX11)
        GTEST_SKIP() << "Xvfb is not installed";
    test_files::TXKeyboard Keyboard(g_server->Name());
    ASSERT_TRUE(Keyboard.Open());

    ui::THotKeyEdit Edit;
    TLastKey Last;
    Edit.installEventFilter(&Last);
    Edit.show();
    Edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Edit.hasFocus(); }, 30000));

    const auto Record = [&](const std::vector<unsigned>& KeyCodes) {
        Edit.SetHotKey(0);
        Keyboard.Press(KeyCodes);
        Keyboard.Release(KeyCodes);
        static_cast<void>(QTest::qWaitFor([&] { return Edit.HotKey() != 0; }, 30000));
    };

    for (const auto& Layout : test_files::kHotKeyLayouts) {
        SCOPED_TRACE(Layout.Layouts);
        ASSERT_TRUE(Keyboard.SetLayout(Layout.Layouts, Layout.Group));
        ASSERT_EQ(Keyboard.Layout(), Layout.Layouts);
        ASSERT_EQ(Keyboard.Group(), Layout.Group);
        // Qt follows the layout: the key labelled Q types Й where the Russian group is active.
        const int Typed = Layout.Latin ? Qt::Key_Q : 0x0419;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                Record({Layout.LetterKeys[3]});
                return Last.Key == Typed;
            },
            30000))
            << "Qt saw " << std::hex << Last.Key;
        EXPECT_EQ(Edit.HotKey(), 0x51);

        for (const auto& Key : test_files::HotKeysOn(Layout)) {
            SCOPED_TRACE(Key.Text);
            Record(Key.KeyCodes);
            EXPECT_EQ(Edit.HotKey(), Key.Value);
            EXPECT_EQ(Edit.text().toStdString(), Key.Text);
        }
    }
}

} // namespace

// Xvfb is started before the QApplication, which then runs on it; listing the cases needs none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (test_files::TXvfb::Installed()) {
        g_server = std::make_unique<test_files::TXvfb>();
        if (!g_server->StartForQt()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        g_onX11 = true;
    }
    const int Result = RunQtTests(argc, argv);
    g_server.reset();
    return Result;
}
