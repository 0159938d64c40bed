// Keyboard state query by Windows virtual-key code, the form in which hot keys are stored.
//
// The system source reads the physical keys of the X server's keymap when a display is there
// (libX11 is loaded at run time, so nothing needs it where there is no display) and reports
// nothing pressed otherwise, saying once on standard error why and once when keys can be read
// again. Tests put a source of their own in its place.
#pragma once

#include <functional>

namespace keyboard {

// Modifier codes; each stands for the keys of either side.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12; // Alt

// Whether the key with virtual-key code VirtualKey is down now. A code outside 1..254 (0 is
// "no key") is never down, whatever the source says. Callable from any thread.
bool KeyDown(int VirtualKey);

// Answers "is this virtual-key code down?"; called from whichever thread asks KeyDown, so it
// must be safe to call from any thread.
using TKeyStateSource = std::function<bool(int VirtualKey)>;

// Replaces the source of KeyDown; an empty function restores the system source.
void SetKeyStateSource(TKeyStateSource Source);

} // namespace keyboard
