/*
 * Checks the hot key editor, which turns a key press into a 16-bit value and shows text for it.
 * The value holds a virtual-key code in the low byte and modifier bits above it. Key events go
 * straight to the widget. Each recorded value must also give the same text through HotKeyToText,
 * so the widget and the free function agree. The virtual-key table behind both directions is
 * checked for round trips, for one name per code and for covering every key family the editor
 * offers.
 */
#include "ui/HotKeyEdit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <map>

namespace {

// Sent directly: QTest cannot type keys outside Latin-1, such as the Russian layout's letters.
void Press(QWidget& w, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
    // sendEvent delivers synchronously, so the value can be read as soon as Press returns.
    QKeyEvent press(QEvent::KeyPress, Key, Mods);
    QCoreApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Mods);
    QCoreApplication::sendEvent(&w, &release);
}

// The modifier bits follow from the cases: Ctrl is 0x4000, Shift 0x2000 and Alt 0x8000, so
// Shift+Alt+A is 0x2000|0x8000|0x41 = 0xA041. Keypad 5 records as 0x65 with the text Num 5, while
// keypad Home with Num Lock off keeps the Home code 0x24. Shift+! records the key under it as
// Shift+1.
TEST(THotKeyEdit, KeyPressesGiveTheShortcutValue) {
    const struct {
        int Key;
        Qt::KeyboardModifiers Mods;
        uint16_t Value;
        const char* Text;
    } cases[] = {
        {Qt::Key_F5, Qt::ControlModifier, 0x4000 | 0x74, "Ctrl+F5"},
        {Qt::Key_A, Qt::ShiftModifier | Qt::AltModifier, 0xA041, "Shift+Alt+A"},
        {Qt::Key_F24, Qt::NoModifier, 0x87, "F24"},
        {Qt::Key_5, Qt::KeypadModifier, 0x65, "Num 5"},
        {Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, 0x400D, "Ctrl+Enter"},
        {Qt::Key_Home, Qt::KeypadModifier, 0x24, "Home"}, // keypad with Num Lock off
        {Qt::Key_PageDown, Qt::AltModifier, 0x8022, "Alt+PgDn"},
        {Qt::Key_Exclam, Qt::ShiftModifier, 0x2031, "Shift+1"},
        {0x0419 /* Й */, Qt::ControlModifier, 0x4051, "Ctrl+Q"}, // Russian layout
        {Qt::Key_Pause, Qt::NoModifier, 0x13, "Pause"},
        {Qt::Key_Print, Qt::ControlModifier, 0x402C, "Ctrl+PrtSc"},
        {Qt::Key_Menu, Qt::ShiftModifier, 0x205D, "Shift+Menu"},
        {Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, 0xE0DB,
         "Shift+Ctrl+Alt+["},
    };
    ui::THotKeyEdit hk;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Cleared before each press, so a press that records nothing cannot pass on the previous
        // case's value.
        hk.SetHotKey(0);
        Press(hk, c.Key, c.Mods);
        EXPECT_EQ(hk.HotKey(), c.Value);
        EXPECT_EQ(hk.text().toStdString(), c.Text);
        // The text must come from the value alone, the same as the widget shows.
        EXPECT_EQ(ui::HotKeyToText(c.Value).toStdString(), c.Text);
    }
}

TEST(THotKeyEdit, ModifiersAloneAndDialogKeysKeepTheValueDeleteClearsIt) {
    ui::THotKeyEdit hk;
    hk.SetHotKey(0x4074);
    // Modifiers alone, Escape, Return and a media key all leave the recorded value as it was.
    for (int key : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Escape, Qt::Key_Return,
                    Qt::Key_MediaPlay})
        Press(hk, key);
    EXPECT_EQ(hk.HotKey(), 0x4074);
    // Delete clears the value to 0 and empties the text.
    Press(hk, Qt::Key_Delete);
    EXPECT_EQ(hk.HotKey(), 0);
    EXPECT_EQ(hk.text(), "");
}

TEST(THotKeyEdit, NothingIsRecordedWhileWinIsHeld) {
    // The value has no Win bit: recording the plain key would fire on every press of it.
    ui::THotKeyEdit hk;
    hk.SetHotKey(0x4074);
    for (Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::MetaModifier), Qt::MetaModifier | Qt::ControlModifier,
          Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier})
        for (int key : {Qt::Key_A, Qt::Key_F5, Qt::Key_Pause}) {
            Press(hk, key, mods);
            EXPECT_EQ(hk.HotKey(), 0x4074) << key;
            EXPECT_EQ(hk.text(), "Ctrl+F5");
        }
    // Pressing the Win key itself, with its own modifier flag set, records nothing either.
    Press(hk, Qt::Key_Meta, Qt::MetaModifier);
    EXPECT_EQ(hk.HotKey(), 0x4074);
}

TEST(THotKeyEdit, ValueShowsItsTextAndDropsForeignBits) {
    ui::THotKeyEdit hk;
    uint16_t signalled = 0;
    QObject::connect(&hk, &ui::THotKeyEdit::HotKeyChanged, [&](uint16_t v) { signalled = v; });
    // 0x1000 is not among the kept bits, so 0x5021 is stored as 0x4021, and HotKeyChanged carries
    // the stored value, not the one passed in.
    hk.SetHotKey(0x1000 | 0x4000 | 0x21);
    EXPECT_EQ(hk.HotKey(), 0x4021);
    EXPECT_EQ(signalled, 0x4021);
    EXPECT_EQ(hk.text(), "Ctrl+PgUp");
    EXPECT_EQ(ui::HotKeyToText(0x4000), ""); // modifiers without a key: no hot key
    // A code with no name in the table shows as its hexadecimal value.
    EXPECT_EQ(ui::HotKeyToText(0xE9), "0xE9");
}

TEST(VirtualKeyTable, EveryRowRoundTripsAndEveryCodeHasOneName) {
    std::map<uint8_t, int> names;
    for (const auto& row : ui::VirtualKeyTable()) {
        SCOPED_TRACE(testing::Message() << std::hex << int(row.VK) << " " << row.QtKey);
        // No row is shadowed by an earlier row with the same Qt key.
        EXPECT_EQ(ui::QtKeyToVirtualKey(row.QtKey, row.Keypad), row.VK);
        // Only rows with a Name are counted; a row without one maps another Qt key onto a code
        // that is named elsewhere.
        if (row.Name)
            ++names[row.VK];
    }
    for (const auto& row : ui::VirtualKeyTable())
        EXPECT_EQ(names[row.VK], 1) << std::hex << int(row.VK); // aliases name an existing code
    // The keypad flag that VirtualKeyToQtKey sets has to be passed back, or numpad codes would
    // come back as the main-keyboard codes.
    for (const auto& [vk, count] : names) {
        bool keypad = false;
        const int qt = ui::VirtualKeyToQtKey(vk, &keypad);
        EXPECT_EQ(ui::QtKeyToVirtualKey(qt, keypad), vk);
    }
    // The families of keys the editor offers.
    auto named = [&](int from, int to) {
        for (int vk = from; vk <= to; ++vk)
            if (!names.count(uint8_t(vk)))
                return false;
        return true;
    };
    EXPECT_TRUE(named('A', 'Z'));
    EXPECT_TRUE(named('0', '9'));
    EXPECT_TRUE(named(0x60, 0x6B)); // numpad digits, * and +
    EXPECT_TRUE(named(0x6D, 0x87)); // numpad - . / and F1..F24
    EXPECT_TRUE(named(0x21, 0x28)); // PgUp, PgDn, End, Home, arrows
    EXPECT_TRUE(named(0xBA, 0xC0));
    EXPECT_TRUE(named(0xDB, 0xDE));
    for (int vk : {0x08, 0x09, 0x0D, 0x13, 0x1B, 0x20, 0x2C, 0x2D, 0x2E, 0x5D})
        EXPECT_TRUE(names.count(uint8_t(vk))) << vk;
}

} // namespace
