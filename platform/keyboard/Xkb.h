// libxkbcommon objects owned by unique_ptr, and the keymap of an X server's keyboard.
#pragma once

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace keyboard {

struct TXkbFree {
    void operator()(xkb_context* Context) const { xkb_context_unref(Context); }
    void operator()(xkb_keymap* Keymap) const { xkb_keymap_unref(Keymap); }
    void operator()(xkb_state* State) const { xkb_state_unref(State); }
};
using TXkbContext = std::unique_ptr<xkb_context, TXkbFree>;
using TXkbKeymap = std::unique_ptr<xkb_keymap, TXkbFree>;
using TXkbState = std::unique_ptr<xkb_state, TXkbFree>;

// A context for keymaps read from an X server: no files, no names from the environment, and no
// messages (the library would print its own on standard error). Null when it cannot be made.
TXkbContext NewXkbContext();

// The keymap of the keyboard Device of an X connection that uses XKB; null when it cannot be read.
TXkbKeymap ReadXkbKeymap(xkb_context* Context, xcb_connection_t* Connection, int32_t Device);

} // namespace keyboard
