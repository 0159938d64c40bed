/*
 * Drives the spin edit, IP address edit and tray icon widgets through their setters and simulated
 * Qt key events, then checks the value and text each ends up with. The spin edit tests cover
 * clamping into the Setup range, turning typing or arrow keys off, and getting the value back in a
 * field emptied while editing. The IP tests cover how blank, out-of-range and malformed parts are
 * read and shown. The tray test follows a double click to the menu's default action, and checks
 * that the window is minimized when there is no tray. Tests that depend on focus show a real
 * window and wait until it is active, because keys go to the focused widget.
 */
#include "ui/IPAddressEdit.h"
#include "ui/SpinEdit.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

TEST(TSpinEdit, ValuesAreClampedIntoTheRange) {
    ui::TSpinEdit se;
    se.Setup(1, 65535, 8810);
    EXPECT_EQ(se.Value(), 8810);
    const struct {
        int In, Out;
    } cases[] = {{0, 1}, {-7, 1}, {70000, 65535}, {65535, 65535}, {1, 1}, {8234, 8234}};
    for (const auto& c : cases) {
        se.SetValue(c.In);
        EXPECT_EQ(se.Value(), c.Out) << c.In;
        EXPECT_EQ(se.text().toInt(), c.Out) << c.In;
    }
    // The default of 500 is above the new maximum of 160, so it is clamped to 160. The fourth
    // argument is the step, as the next test's steps of 200 show.
    se.Setup(20, 160, 500, 20);
    EXPECT_EQ(se.Value(), 160);
}

TEST(TSpinEdit, WithoutTypingOnlyStepsChangeTheValue) {
    ui::TSpinEdit se;
    se.Setup(0, 800, 0, 200);
    se.SetTyping(false);
    se.SetHint("мин. = 0 (0 - запрос отключен), макс. = 800");
    se.show();
    se.selectAll();
    // With typing off the typed digit is dropped, so both the value and the text stay 0.
    QTest::keyClicks(&se, "5");
    EXPECT_EQ(se.Value(), 0);
    EXPECT_EQ(se.text(), "0");
    QTest::keyClick(&se, Qt::Key_Up);
    QTest::keyClick(&se, Qt::Key_Up);
    EXPECT_EQ(se.Value(), 400);
    // Ten more steps from 400 would reach 2400, but the value stops at the maximum of 800.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(&se, Qt::Key_Up);
    EXPECT_EQ(se.Value(), 800);
    EXPECT_EQ(se.toolTip(), "мин. = 0 (0 - запрос отключен), макс. = 800");
}

TEST(TSpinEdit, WithoutArrowKeysTypingStillWorks) {
    ui::TSpinEdit se;
    se.Setup(1, 65535, 8810);
    se.SetArrowKeys(false);
    se.show();
    // With arrow keys off, Up and PageDown are ignored and the default stays.
    QTest::keyClick(&se, Qt::Key_Up);
    QTest::keyClick(&se, Qt::Key_PageDown);
    EXPECT_EQ(se.Value(), 8810);
    se.selectAll();
    QTest::keyClicks(&se, "8234");
    EXPECT_EQ(se.Value(), 8234);
    se.stepUp(); // the buttons still step
    EXPECT_EQ(se.Value(), 8235);
}

TEST(TSpinEdit, AnEmptiedFieldShowsItsValueAgainWhenTheEditingEnds) {
    QWidget window;
    auto* se = new ui::TSpinEdit(&window);
    auto* other = new QSpinBox(&window);
    other->move(0, 40);
    se->Setup(1, 65535, 1234);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"enter", [&] { QTest::keyClick(se, Qt::Key_Return); }},
        {"focus out", [&] { other->setFocus(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        // Focus must be put back each round, because the focus-out case moves it away.
        se->setFocus();
        QTest::keyClick(se, Qt::Key_U, Qt::ControlModifier); // empties the field at once
        EXPECT_EQ(se->text(), "");
        // Both Return and a move of focus must bring back the last valid value, 1234. The blank
        // must not be kept, nor taken as a value.
        end();
        EXPECT_EQ(se->text(), "1234");
        EXPECT_EQ(se->Value(), 1234);
    }
    // A field that cannot be typed into is not emptied either.
    se->SetTyping(false);
    se->setFocus();
    QTest::keyClick(se, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(se->text(), "1234");
}

TEST(TIPAddressEdit, TextIsEmptyOnlyWhenAllPartsAreBlank) {
    ui::TIPAddressEdit ip;
    EXPECT_TRUE(ip.IsBlank());
    EXPECT_EQ(ip.Text(), "");
    ip.SetPart(0, 192);
    ip.SetPart(1, 168);
    EXPECT_EQ(ip.Text(), "192.168.0.0"); // blank parts count as 0
    // A part that was never set reads as -1 through Part, though Text shows it as 0.
    EXPECT_EQ(ip.Part(2), -1);
    // 999 is clamped to 255.
    ip.SetPart(3, 999);
    EXPECT_EQ(ip.Text(), "192.168.0.255");
    ip.Clear();
    EXPECT_EQ(ip.Text(), "");
}

TEST(TIPAddressEdit, SettingTextTakesItApartAtTheDots) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"192.168.1", "192.168.1.0"},
        {"", "0.0.0.0"}, // a missing address shows four zeros
        {"1.x.300.-4", "1.0.255.0"},
        {" 7 . 8.9.10.11", "7.8.9.10"},
        {"255.255.255.255", "255.255.255.255"},
    };
    ui::TIPAddressEdit ip;
    // Non-numbers and negatives become 0 and values over 255 become 255. Spaces around a part are
    // ignored and a fifth part is dropped.
    for (const auto& c : cases) {
        ip.SetText(c.In);
        EXPECT_EQ(ip.Text().toStdString(), c.Out) << c.In;
    }
}

TEST(TIPAddressEdit, TypingMovesFromPartToPart) {
    QWidget window;
    auto* ip = new ui::TIPAddressEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ip->setFocus();
    // Focus is read again before every key. Typing a dot, or finishing a part, moves focus to the
    // next part's field, so each key must go to whichever field holds focus now.
    for (QChar ch : QString("192.168.1.20")) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, ch.toLatin1());
    }
    EXPECT_EQ(ip->Text(), "192.168.1.20");
    // A part above 255 becomes 255.
    ip->Clear();
    ip->setFocus();
    // The typed 300 is clamped to 255 in the first part.
    QTest::keyClicks(QApplication::focusWidget(), "300");
    EXPECT_EQ(ip->Part(0), 255);
}

} // namespace

namespace {

TEST(TTrayIcon, DoubleClickRunsTheDefaultItemAndNoTrayMeansMinimize) {
    ui::TTrayIcon tray;
    QMenu menu;
    QAction* show = menu.addAction("Показать главное окно");
    menu.setDefaultAction(show);
    tray.SetPopupMenu(&menu);
    tray.SetHint("Сервер для 1С Компоненты Tarvex");
    EXPECT_EQ(tray.Hint(), "Сервер для 1С Компоненты Tarvex");
    int shown = 0, doubleClicks = 0;
    QObject::connect(show, &QAction::triggered, [&] { ++shown; });
    QObject::connect(&tray, &ui::TTrayIcon::DblClick, [&] { ++doubleClicks; });
    // Made once the session bus has said whether it has a tray (at once without a bus).
    QSystemTrayIcon* icon = nullptr;
    // Polls until the tray has created its child QSystemTrayIcon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (icon = tray.findChild<QSystemTrayIcon*>()); }));
    // Emitting activated with DoubleClick stands in for the user's double click.
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    // A single double click both triggers the menu's default action and emits DblClick.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(doubleClicks, 1);

    QWidget window;
    window.show();
    tray.SetMainWindow(&window);
    tray.SetActive(true);
    tray.HideApplication(); // no tray to hide into: the window stays reachable
    // Without a tray the window is minimized rather than hidden. A hidden window means the desktop
    // has a tray, and the rest is skipped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized() || window.isHidden(); }));
    if (window.isHidden())
        GTEST_SKIP() << "this desktop has a tray";
    EXPECT_TRUE(window.isVisible());
    // ShowApplication takes the window out of the minimized state.
    tray.ShowApplication();
    EXPECT_FALSE(window.isMinimized());
}

} // namespace
