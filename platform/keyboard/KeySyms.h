// Virtual-key codes to X keysyms: the one table the X source looks keys up in.
#pragma once

#include <array>

namespace keyboard {

// The keysyms of the keys that make up a virtual-key code (the left and the right key of a
// modifier, Enter on the main block and on the keypad); unused places and codes without a key
// here are 0. A code stands for physical keys: the keypad's digit keys read as their digit
// codes whatever the state of Num Lock.
std::array<unsigned long, 2> VirtualKeyToKeySyms(int VirtualKey);

} // namespace keyboard
