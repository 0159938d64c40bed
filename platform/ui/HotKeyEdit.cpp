#include "ui/HotKeyEdit.h"

#include "keyboard/KeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace ui {
namespace {

// Qt keys and virtual-key codes; the first row of a code names it. A key press is taken by its
// key code and layout where the platform gives them (keyboard/KeyCodes.h); the Qt key only stands
// in where it does not (the offscreen platform).
constexpr TVirtualKey kKeys[] = {
    // Editing and navigation keys.
    {0x08, Qt::Key_Backspace, false, "Backspace"},
    {0x09, Qt::Key_Tab, false, "Tab"},
    {0x0D, Qt::Key_Return, false, "Enter"},
    {0x13, Qt::Key_Pause, false, "Pause"},
    {0x1B, Qt::Key_Escape, false, "Esc"},
    {0x20, Qt::Key_Space, false, "Space"},
    {0x21, Qt::Key_PageUp, false, "PgUp"},
    {0x22, Qt::Key_PageDown, false, "PgDn"},
    {0x23, Qt::Key_End, false, "End"},
    {0x24, Qt::Key_Home, false, "Home"},
    {0x25, Qt::Key_Left, false, "Left"},
    {0x26, Qt::Key_Up, false, "Up"},
    {0x27, Qt::Key_Right, false, "Right"},
    {0x28, Qt::Key_Down, false, "Down"},
    {0x2C, Qt::Key_Print, false, "PrtSc"},
    {0x2D, Qt::Key_Insert, false, "Ins"},
    {0x2E, Qt::Key_Delete, false, "Del"},
    // Digits and letters: the codes are the characters themselves.
    {0x30, Qt::Key_0, false, "0"},
    {0x31, Qt::Key_1, false, "1"},
    {0x32, Qt::Key_2, false, "2"},
    {0x33, Qt::Key_3, false, "3"},
    {0x34, Qt::Key_4, false, "4"},
    {0x35, Qt::Key_5, false, "5"},
    {0x36, Qt::Key_6, false, "6"},
    {0x37, Qt::Key_7, false, "7"},
    {0x38, Qt::Key_8, false, "8"},
    {0x39, Qt::Key_9, false, "9"},
    {0x41, Qt::Key_A, false, "A"},
    {0x42, Qt::Key_B, false, "B"},
    {0x43, Qt::Key_C, false, "C"},
    {0x44, Qt::Key_D, false, "D"},
    {0x45, Qt::Key_E, false, "E"},
    {0x46, Qt::Key_F, false, "F"},
    {0x47, Qt::Key_G, false, "G"},
    {0x48, Qt::Key_H, false, "H"},
    {0x49, Qt::Key_I, false, "I"},
    {0x4A, Qt::Key_J, false, "J"},
    {0x4B, Qt::Key_K, false, "K"},
    {0x4C, Qt::Key_L, false, "L"},
    {0x4D, Qt::Key_M, false, "M"},
    {0x4E, Qt::Key_N, false, "N"},
    {0x4F, Qt::Key_O, false, "O"},
    {0x50, Qt::Key_P, false, "P"},
    {0x51, Qt::Key_Q, false, "Q"},
    {0x52, Qt::Key_R, false, "R"},
    {0x53, Qt::Key_S, false, "S"},
    {0x54, Qt::Key_T, false, "T"},
    {0x55, Qt::Key_U, false, "U"},
    {0x56, Qt::Key_V, false, "V"},
    {0x57, Qt::Key_W, false, "W"},
    {0x58, Qt::Key_X, false, "X"},
    {0x59, Qt::Key_Y, false, "Y"},
    {0x5A, Qt::Key_Z, false, "Z"},
    {0x5D, Qt::Key_Menu, false, "Menu"},
    // Numeric keypad.
    {0x60, Qt::Key_0, true, "Num 0"},
    {0x61, Qt::Key_1, true, "Num 1"},
    {0x62, Qt::Key_2, true, "Num 2"},
    {0x63, Qt::Key_3, true, "Num 3"},
    {0x64, Qt::Key_4, true, "Num 4"},
    {0x65, Qt::Key_5, true, "Num 5"},
    {0x66, Qt::Key_6, true, "Num 6"},
    {0x67, Qt::Key_7, true, "Num 7"},
    {0x68, Qt::Key_8, true, "Num 8"},
    {0x69, Qt::Key_9, true, "Num 9"},
    {0x6A, Qt::Key_Asterisk, true, "Num *"},
    {0x6B, Qt::Key_Plus, true, "Num +"},
    {0x6D, Qt::Key_Minus, true, "Num -"},
    {0x6E, Qt::Key_Period, true, "Num ."},
    {0x6F, Qt::Key_Slash, true, "Num /"},
    // Function keys.
    {0x70, Qt::Key_F1, false, "F1"},
    {0x71, Qt::Key_F2, false, "F2"},
    {0x72, Qt::Key_F3, false, "F3"},
    {0x73, Qt::Key_F4, false, "F4"},
    {0x74, Qt::Key_F5, false, "F5"},
    {0x75, Qt::Key_F6, false, "F6"},
    {0x76, Qt::Key_F7, false, "F7"},
    {0x77, Qt::Key_F8, false, "F8"},
    {0x78, Qt::Key_F9, false, "F9"},
    {0x79, Qt::Key_F10, false, "F10"},
    {0x7A, Qt::Key_F11, false, "F11"},
    {0x7B, Qt::Key_F12, false, "F12"},
    {0x7C, Qt::Key_F13, false, "F13"},
    {0x7D, Qt::Key_F14, false, "F14"},
    {0x7E, Qt::Key_F15, false, "F15"},
    {0x7F, Qt::Key_F16, false, "F16"},
    {0x80, Qt::Key_F17, false, "F17"},
    {0x81, Qt::Key_F18, false, "F18"},
    {0x82, Qt::Key_F19, false, "F19"},
    {0x83, Qt::Key_F20, false, "F20"},
    {0x84, Qt::Key_F21, false, "F21"},
    {0x85, Qt::Key_F22, false, "F22"},
    {0x86, Qt::Key_F23, false, "F23"},
    {0x87, Qt::Key_F24, false, "F24"},
    // Punctuation (OEM) keys, named by their US-layout character.
    {0xBA, Qt::Key_Semicolon, false, ";"},
    {0xBB, Qt::Key_Equal, false, "="},
    {0xBC, Qt::Key_Comma, false, ","},
    {0xBD, Qt::Key_Minus, false, "-"},
    {0xBE, Qt::Key_Period, false, "."},
    {0xBF, Qt::Key_Slash, false, "/"},
    {0xC0, Qt::Key_QuoteLeft, false, "`"},
    {0xDB, Qt::Key_BracketLeft, false, "["},
    {0xDC, Qt::Key_Backslash, false, "\\"},
    {0xDD, Qt::Key_BracketRight, false, "]"},
    {0xDE, Qt::Key_Apostrophe, false, "'"},
    // Further Qt keys for the codes above: keypad Enter, Backtab (Shift+Tab), keypad comma.
    {0x0D, Qt::Key_Enter, true, nullptr},
    {0x0D, Qt::Key_Enter, false, nullptr},
    {0x09, Qt::Key_Backtab, false, nullptr},
    {0x6E, Qt::Key_Comma, true, nullptr},
    // Shifted characters of the US layout: Qt reports the character, Windows the key.
    {0x31, Qt::Key_Exclam, false, nullptr},
    {0x32, Qt::Key_At, false, nullptr},
    {0x33, Qt::Key_NumberSign, false, nullptr},
    {0x34, Qt::Key_Dollar, false, nullptr},
    {0x35, Qt::Key_Percent, false, nullptr},
    {0x36, Qt::Key_AsciiCircum, false, nullptr},
    {0x37, Qt::Key_Ampersand, false, nullptr},
    {0x38, Qt::Key_Asterisk, false, nullptr},
    {0x39, Qt::Key_ParenLeft, false, nullptr},
    {0x30, Qt::Key_ParenRight, false, nullptr},
    {0xBA, Qt::Key_Colon, false, nullptr},
    {0xBB, Qt::Key_Plus, false, nullptr},
    {0xBC, Qt::Key_Less, false, nullptr},
    {0xBD, Qt::Key_Underscore, false, nullptr},
    {0xBE, Qt::Key_Greater, false, nullptr},
    {0xBF, Qt::Key_Question, false, nullptr},
    {0xC0, Qt::Key_AsciiTilde, false, nullptr},
    {0xDB, Qt::Key_BraceLeft, false, nullptr},
    {0xDC, Qt::Key_Bar, false, nullptr},
    {0xDD, Qt::Key_BraceRight, false, nullptr},
    {0xDE, Qt::Key_QuoteDbl, false, nullptr},
    // The Russian layout: Qt reports the Cyrillic letter (upper case), Windows the key.
    {0x51, u'Й', false, nullptr},
    {0x57, u'Ц', false, nullptr},
    {0x45, u'У', false, nullptr},
    {0x52, u'К', false, nullptr},
    {0x54, u'Е', false, nullptr},
    {0x59, u'Н', false, nullptr},
    {0x55, u'Г', false, nullptr},
    {0x49, u'Ш', false, nullptr},
    {0x4F, u'Щ', false, nullptr},
    {0x50, u'З', false, nullptr},
    {0xDB, u'Х', false, nullptr},
    {0xDD, u'Ъ', false, nullptr},
    {0x41, u'Ф', false, nullptr},
    {0x53, u'Ы', false, nullptr},
    {0x44, u'В', false, nullptr},
    {0x46, u'А', false, nullptr},
    {0x47, u'П', false, nullptr},
    {0x48, u'Р', false, nullptr},
    {0x4A, u'О', false, nullptr},
    {0x4B, u'Л', false, nullptr},
    {0x4C, u'Д', false, nullptr},
    {0xBA, u'Ж', false, nullptr},
    {0xDE, u'Э', false, nullptr},
    {0x5A, u'Я', false, nullptr},
    {0x58, u'Ч', false, nullptr},
    {0x43, u'С', false, nullptr},
    {0x56, u'М', false, nullptr},
    {0x42, u'И', false, nullptr},
    {0x4E, u'Т', false, nullptr},
    {0x4D, u'Ь', false, nullptr},
    {0xBC, u'Б', false, nullptr},
    {0xBE, u'Ю', false, nullptr},
    {0xC0, u'Ё', false, nullptr},
    {0x33, u'№', false, nullptr},
};

bool IsModifierKey(int Key) {
    switch (Key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// The X key code of the event's physical key; 0 where the platform has none. Qt's X11 and
// Wayland platforms both give the X key code as the native scan code.
unsigned KeyCodeOf(const QKeyEvent& Event) {
    const QString Platform = QGuiApplication::platformName();
    if (Platform != QLatin1String("xcb") && Platform != QLatin1String("wayland"))
        return 0;
    return Event.nativeScanCode();
}

// The virtual-key code of the event's key in the layout group it was typed in: on X through Qt's
// own connection, the group from the event's state (bits 13 and 14 for a client that uses XKB);
// by the key's place elsewhere.
uint8_t VirtualKeyOf(unsigned KeyCode, const QKeyEvent& Event) {
    if (const auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return keyboard::KeyCodeToVirtualKey(X11->connection(),
                                             (Event.nativeModifiers() >> 13) & 3u, KeyCode);
    return keyboard::KeyCodeToVirtualKey(KeyCode);
}

const TVirtualKey* NamedRow(uint8_t VK) {
    for (const auto& k : kKeys)
        if (k.VK == VK && k.Name)
            return &k;
    return nullptr;
}

} // namespace

std::span<const TVirtualKey> VirtualKeyTable() {
    return kKeys;
}

uint8_t QtKeyToVirtualKey(int QtKey, bool Keypad) {
    for (const auto& k : kKeys)
        if (k.QtKey == QtKey && k.Keypad == Keypad)
            return k.VK;
    if (Keypad)
        for (const auto& k : kKeys)
            if (k.QtKey == QtKey)
                return k.VK;
    return 0;
}

int VirtualKeyToQtKey(uint8_t VK, bool* Keypad) {
    const TVirtualKey* row = NamedRow(VK);
    if (Keypad)
        *Keypad = row && row->Keypad;
    return row ? row->QtKey : 0;
}

QString VirtualKeyName(uint8_t VK) {
    if (VK == 0)
        return {};
    if (const TVirtualKey* row = NamedRow(VK))
        return QString::fromUtf8(row->Name);
    return QStringLiteral("0x") + QStringLiteral("%1").arg(VK, 2, 16, QLatin1Char('0')).toUpper();
}

QString HotKeyToText(uint16_t HotKey) {
    const uint8_t key = HotKey & hkKeyMask;
    if (key == 0)
        return {};
    QString text;
    if (HotKey & hkShift)
        text += QStringLiteral("Shift+");
    if (HotKey & hkCtrl)
        text += QStringLiteral("Ctrl+");
    if (HotKey & hkAlt)
        text += QStringLiteral("Alt+");
    return text + VirtualKeyName(key);
}

uint16_t HotKeyFromKeyEvent(const QKeyEvent& Event) {
    const Qt::KeyboardModifiers mods = Event.modifiers();
    // The value has no Win bit: a chord with Win would be kept as the plain key.
    if (IsModifierKey(Event.key()) || mods.testFlag(Qt::MetaModifier))
        return 0;
    const unsigned code = KeyCodeOf(Event);
    const uint8_t vk = code != 0
                           ? VirtualKeyOf(code, Event)
                           : QtKeyToVirtualKey(Event.key(), mods.testFlag(Qt::KeypadModifier));
    if (vk == 0)
        return 0;
    uint16_t value = vk;
    if (mods.testFlag(Qt::ShiftModifier))
        value |= hkShift;
    if (mods.testFlag(Qt::ControlModifier))
        value |= hkCtrl;
    if (mods.testFlag(Qt::AltModifier))
        value |= hkAlt;
    return value;
}

THotKeyEdit::THotKeyEdit(QWidget* Parent) : QLineEdit(Parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void THotKeyEdit::SetHotKey(uint16_t Value) {
    Value &= hkValidMask;
    setText(HotKeyToText(Value));
    if (Value == FHotKey)
        return;
    FHotKey = Value;
    emit HotKeyChanged(Value);
}

namespace {

// Keys left to the dialog when pressed without Ctrl or Alt: Escape cancels it, Enter presses its
// default button (Tab never reaches here: focus moves first).
bool LeftToDialog(const QKeyEvent& e) {
    if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    switch (e.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}

bool ClearsHotKey(const QKeyEvent& e) {
    return (e.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (e.key() == Qt::Key_Backspace || e.key() == Qt::Key_Delete);
}

} // namespace

bool THotKeyEdit::event(QEvent* e) {
    // Take every chord this edit records before shortcuts and mnemonics of the window do.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (!LeftToDialog(*key)) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void THotKeyEdit::keyPressEvent(QKeyEvent* e) {
    if (LeftToDialog(*e)) {
        e->ignore();
        return;
    }
    e->accept();
    if (ClearsHotKey(*e)) {
        SetHotKey(0);
        return;
    }
    if (const uint16_t value = HotKeyFromKeyEvent(*e))
        SetHotKey(value);
}

void THotKeyEdit::keyReleaseEvent(QKeyEvent* e) {
    e->accept();
}

} // namespace ui
