// Keyboard state query by Windows virtual-key code, the form in which hot keys are stored.
//
// The system source reads the X server's keymap through a connection of its own (libxcb: a
// connection that cannot be opened or breaks is a value, never the end of the process), the keys
// of a code named as keyboard/KeyCodes.h says for the layout group active at that moment; it
// follows a new keymap or another group as the server announces them. Without a display, or with
// one that cannot be reached, refuses us or does not answer within half a second, it reports
// nothing pressed, saying once on standard error why and once when keys can be read again; a
// connection is tried again every 5 seconds. Tests put a source of their own in its place.
#pragma once

#include <functional>

namespace keyboard {

// Modifier codes; each stands for the keys of either side.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12; // Alt

// Whether the key with virtual-key code VirtualKey is down now. A code outside 1..254 (0 is
// "no key") is never down, whatever the source says. Callable from any thread; the system source
// waits for an X server that does not answer about half a second at a time.
bool KeyDown(int VirtualKey);

// Answers "is this virtual-key code down?"; called from whichever thread asks KeyDown, so it
// must be safe to call from any thread.
using TKeyStateSource = std::function<bool(int VirtualKey)>;

// Replaces the source of KeyDown; an empty function restores the system source.
void SetKeyStateSource(TKeyStateSource Source);

} // namespace keyboard
