// Physical keys and Windows virtual-key codes. A stored hot key names a physical key, as it does
// on Windows: the key left of W is "Q" (0x51) whatever layout is active. The physical key is the
// X key code, which is the Linux input code + 8, laid out as the standard PC keyboard.
#pragma once

#include <array>
#include <cstdint>

namespace keyboard {

// The X key codes of the keys that make up a virtual-key code (the left and the right key of a
// generic modifier, Enter on the main block and on the keypad); unused places and codes without
// a key here are 0. The keypad's keys read as their keypad codes whatever the state of Num Lock.
std::array<uint8_t, 2> VirtualKeyToKeyCodes(int VirtualKey);

// The virtual-key code of the key with this X key code, 0 when it has none here. A modifier key
// gives the code of either side (Shift 0x10, Ctrl 0x11, Alt 0x12), as a key press does on Windows.
uint8_t KeyCodeToVirtualKey(unsigned KeyCode);

} // namespace keyboard
