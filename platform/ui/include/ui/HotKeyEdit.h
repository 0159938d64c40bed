// Hot key edit: shows one key chord and keeps it as a 16-bit shortcut value whose low byte is a
// Windows virtual-key code, plus 0x2000 for Shift, 0x4000 for Ctrl and 0x8000 for Alt; 0 = none.
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <span>

class QKeyEvent;

namespace ui {

enum : uint16_t {
    hkShift = 0x2000,
    hkCtrl = 0x4000,
    hkAlt = 0x8000,
    hkKeyMask = 0x00FF,
    hkValidMask = hkShift | hkCtrl | hkAlt | hkKeyMask,
};

// One row of the table between Qt keys and virtual-key codes. Rows with a Name give the key's
// shown name and its Qt key; rows without a Name are further Qt keys for a code named by an
// earlier row (keypad Enter, shifted symbols of the US layout, the Russian layout's letters).
struct TVirtualKey {
    uint8_t VK;
    int QtKey;
    bool Keypad; // the Qt key comes with Qt::KeypadModifier
    const char* Name;
};
std::span<const TVirtualKey> VirtualKeyTable();

// 0 when the key has no virtual-key code here. A keypad key without a keypad row of its own
// (the navigation keys with Num Lock off) takes the code of the main key.
uint8_t QtKeyToVirtualKey(int QtKey, bool Keypad);
// The Qt key of a named code, 0 when there is none.
int VirtualKeyToQtKey(uint8_t VK, bool* Keypad = nullptr);
// "F5", "A", "Num 7", "PgUp"...; "0xE9" for a code without a name; empty for 0.
QString VirtualKeyName(uint8_t VK);
// "Shift+Ctrl+Alt+F5" style; empty when there is no key (low byte 0).
QString HotKeyToText(uint16_t HotKey);
// The shortcut value of a key press: its key's code in the layout group it was typed in, as the
// keyboard layer names keys (by its Qt key where the platform gives no key code); 0 when the key
// is a lone modifier, has no code or comes with Win (Meta) held.
uint16_t HotKeyFromKeyEvent(const QKeyEvent& Event);

class THotKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyEdit(QWidget* Parent = nullptr);

    uint16_t HotKey() const { return FHotKey; }
    // Bits other than the key code and the three modifiers are dropped.
    void SetHotKey(uint16_t Value);

signals:
    void HotKeyChanged(uint16_t Value);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    uint16_t FHotKey = 0;
};

} // namespace ui
