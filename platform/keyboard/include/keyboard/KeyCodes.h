// Keys and Windows virtual-key codes, as the original platform names them. A key is the X key
// code (the Linux input code + 8) of the standard PC keyboard. By position, a key has the code of
// its place on the US keyboard: the key left of W is "Q" (0x51). A layout changes one thing: a key
// whose first-level symbol in the active layout group is a Latin letter A-Z has that letter's code
// (German QWERTZ: the key labelled Z, left of U, is 0x5A; French AZERTY: the key labelled A, left
// of Z, is 0x41). Every other key keeps its code by position (digits, punctuation, function keys,
// the keypad, and the Cyrillic letters, so a Russian layout keeps the US positions), except a key
// at a letter's place whose letter another key of the group carries: it has no code, so that no
// code names two keys (AZERTY's comma key, at the place of M).
#pragma once

#include <array>
#include <cstdint>

struct xkb_keymap;
struct xcb_connection_t;

namespace keyboard {

// By position: the X key codes of the keys that make up a virtual-key code (the left and the
// right key of a generic modifier, Enter on the main block and on the keypad); unused places and
// codes without a key here are 0. The keypad's keys read as their keypad codes whatever the state
// of Num Lock.
std::array<uint8_t, 2> VirtualKeyToKeyCodes(int VirtualKey);

// By position: the virtual-key code of the key with this X key code, 0 when it has none here. A
// modifier key gives the code of either side (Shift 0x10, Ctrl 0x11, Alt 0x12), as a key press
// does on Windows.
uint8_t KeyCodeToVirtualKey(unsigned KeyCode);

// The keys and codes of one layout group of an XKB keymap by the rule above; by position alone
// when made without a keymap.
class TLayoutKeys {
public:
    TLayoutKeys();
    // Group is the effective layout group (the XKB state's group, wrapped as the keymap says).
    TLayoutKeys(xkb_keymap* Keymap, uint32_t Group);

    // As VirtualKeyToKeyCodes and KeyCodeToVirtualKey, in this layout group.
    std::array<uint8_t, 2> KeyCodes(int VirtualKey) const;
    uint8_t VirtualKey(unsigned KeyCode) const;

private:
    std::array<uint8_t, 256> FVirtualKeyOf;
    std::array<std::array<uint8_t, 2>, 256> FKeyCodesOf;
};

// The virtual-key code of a key press in layout group Group, the keymap read through the caller's
// X connection (one that uses XKB, such as the toolkit's); by position where it cannot be read.
uint8_t KeyCodeToVirtualKey(xcb_connection_t* Connection, uint32_t Group, unsigned KeyCode);

} // namespace keyboard
