#include "keyboard/KeyCodes.h"

#include "Xkb.h"

#include <cstdarg>
#include <cstddef>

namespace keyboard {
namespace {

struct TKeyRow {
    uint8_t KeyCode;
    uint8_t VK;
};

// The standard PC keyboard by X key code. A key code's first row gives its virtual-key code; the
// rows of one code give its keys (the generic modifiers have two, and so does Enter).
constexpr auto kKeyRows = [] {
    std::array<TKeyRow, 123> T{};
    std::size_t N = 0;
    const auto Add = [&](int KeyCode, int VK) {
        T[N++] = {static_cast<uint8_t>(KeyCode), static_cast<uint8_t>(VK)};
    };
    const auto Run = [&](int KeyCode, const char* Codes) {
        for (; *Codes != '\0'; ++Codes) {
            Add(KeyCode++, *Codes);
        }
    };
    // The main block, row by row: the characters are the codes of the keys.
    Add(9, 0x1B); // Esc
    Run(10, "1234567890");
    Add(20, 0xBD); // -
    Add(21, 0xBB); // =
    Add(22, 0x08); // Backspace
    Add(23, 0x09); // Tab
    Run(24, "QWERTYUIOP");
    Add(34, 0xDB); // [
    Add(35, 0xDD); // ]
    Add(36, 0x0D); // Enter
    Add(37, 0x11); // Ctrl, left
    Run(38, "ASDFGHJKL");
    Add(47, 0xBA); // ;
    Add(48, 0xDE); // '
    Add(49, 0xC0); // `
    Add(50, 0x10); // Shift, left
    Add(51, 0xDC); // backslash
    Run(52, "ZXCVBNM");
    Add(59, 0xBC); // ,
    Add(60, 0xBE); // .
    Add(61, 0xBF); // /
    Add(62, 0x10); // Shift, right
    Add(63, 0x6A); // keypad *
    Add(64, 0x12); // Alt, left
    Add(65, 0x20); // Space
    Add(66, 0x14); // Caps Lock
    for (int I = 0; I < 10; ++I) {
        Add(67 + I, 0x70 + I); // F1 to F10
    }
    Add(77, 0x90); // Num Lock
    Add(78, 0x91); // Scroll Lock
    // The keypad: 7 8 9 - / 4 5 6 + / 1 2 3 / 0 .
    const int Keypad[] = {0x67, 0x68, 0x69, 0x6D, 0x64, 0x65, 0x66,
                          0x6B, 0x61, 0x62, 0x63, 0x60, 0x6E};
    for (int I = 0; I < 13; ++I) {
        Add(79 + I, Keypad[I]);
    }
    Add(94, 0xE2);  // the key between left Shift and Z
    Add(95, 0x7A);  // F11
    Add(96, 0x7B);  // F12
    Add(104, 0x0D); // keypad Enter
    Add(105, 0x11); // Ctrl, right
    Add(106, 0x6F); // keypad /
    Add(107, 0x2C); // Print Screen
    Add(108, 0x12); // Alt, right
    // Home, Up, PgUp, Left, Right, End, Down, PgDn, Insert, Delete.
    const int Navigation[] = {0x24, 0x26, 0x21, 0x25, 0x27, 0x23, 0x28, 0x22, 0x2D, 0x2E};
    for (int I = 0; I < 10; ++I) {
        Add(110 + I, Navigation[I]);
    }
    Add(127, 0x13); // Pause
    Add(133, 0x5B); // Win, left
    Add(134, 0x5C); // Win, right
    Add(135, 0x5D); // Menu
    for (int I = 0; I < 12; ++I) {
        Add(191 + I, 0x7C + I); // F13 to F24
    }
    // The modifiers by side.
    Add(50, 0xA0);
    Add(62, 0xA1);
    Add(37, 0xA2);
    Add(105, 0xA3);
    Add(64, 0xA4);
    Add(108, 0xA5);
    if (N != T.size()) {
        throw "the table's size must match its rows";
    }
    return T;
}();

constexpr auto kKeyCodesOf = [] {
    std::array<std::array<uint8_t, 2>, 256> T{};
    for (const TKeyRow& Row : kKeyRows) {
        auto& Codes = T[Row.VK];
        Codes[Codes[0] == 0 ? 0 : 1] = Row.KeyCode;
    }
    return T;
}();

constexpr auto kVirtualKeyOf = [] {
    std::array<uint8_t, 256> T{};
    for (const TKeyRow& Row : kKeyRows) {
        if (T[Row.KeyCode] == 0) {
            T[Row.KeyCode] = Row.VK;
        }
    }
    return T;
}();

bool IsLetter(int VirtualKey) {
    return VirtualKey >= 'A' && VirtualKey <= 'Z';
}

void Quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

} // namespace

TXkbContext NewXkbContext() {
    TXkbContext Context(xkb_context_new(static_cast<xkb_context_flags>(
        XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (Context) {
        xkb_context_set_log_fn(Context.get(), &Quiet);
    }
    return Context;
}

TXkbKeymap ReadXkbKeymap(xkb_context* Context, xcb_connection_t* Connection, int32_t Device) {
    return TXkbKeymap(
        xkb_x11_keymap_new_from_device(Context, Connection, Device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::array<uint8_t, 2> VirtualKeyToKeyCodes(int VirtualKey) {
    if (VirtualKey < 0 || VirtualKey > 255) {
        return {0, 0};
    }
    return kKeyCodesOf[static_cast<std::size_t>(VirtualKey)];
}

uint8_t KeyCodeToVirtualKey(unsigned KeyCode) {
    return KeyCode < kVirtualKeyOf.size() ? kVirtualKeyOf[KeyCode] : 0;
}

TLayoutKeys::TLayoutKeys() : FVirtualKeyOf(kVirtualKeyOf), FKeyCodesOf(kKeyCodesOf) {}

TLayoutKeys::TLayoutKeys(xkb_keymap* Keymap, uint32_t Group) : TLayoutKeys() {
    const TXkbState State(xkb_state_new(Keymap));
    if (!State) {
        return;
    }
    // Locked alone, the group is the effective one, wrapped for each key as the keymap says.
    xkb_state_update_mask(State.get(), 0, 0, 0, 0, 0, Group);
    std::array<uint8_t, 256> Letter{};
    std::array<bool, 26> Carried{};
    for (unsigned Code = 8; Code < Letter.size(); ++Code) {
        const xkb_layout_index_t Layout = xkb_state_key_get_layout(State.get(), Code);
        const xkb_keysym_t* Symbols = nullptr;
        if (Layout == XKB_LAYOUT_INVALID ||
            xkb_keymap_key_get_syms_by_level(Keymap, Code, Layout, 0, &Symbols) != 1) {
            continue;
        }
        const xkb_keysym_t Upper = xkb_keysym_to_upper(Symbols[0]);
        if (Upper >= XKB_KEY_A && Upper <= XKB_KEY_Z) {
            Letter[Code] = static_cast<uint8_t>('A' + (Upper - XKB_KEY_A));
            Carried[Letter[Code] - 'A'] = true;
        }
    }
    for (unsigned Code = 0; Code < Letter.size(); ++Code) {
        const uint8_t ByPlace = kVirtualKeyOf[Code];
        FVirtualKeyOf[Code] = Letter[Code] != 0                             ? Letter[Code]
                              : IsLetter(ByPlace) && Carried[ByPlace - 'A'] ? 0
                                                                            : ByPlace;
    }
    FKeyCodesOf = {};
    const auto Add = [this](uint8_t VirtualKey, uint8_t KeyCode) {
        auto& Codes = FKeyCodesOf[VirtualKey];
        if (Codes[0] == 0) {
            Codes[0] = KeyCode;
        } else if (Codes[1] == 0) {
            Codes[1] = KeyCode;
        }
    };
    // The keys that keep their places, by every row that names them (a modifier by its side
    // too); then the letters that the layout moved.
    for (const TKeyRow& Row : kKeyRows) {
        if (FVirtualKeyOf[Row.KeyCode] == kVirtualKeyOf[Row.KeyCode]) {
            Add(Row.VK, Row.KeyCode);
        }
    }
    for (unsigned Code = 0; Code < Letter.size(); ++Code) {
        if (FVirtualKeyOf[Code] != 0 && FVirtualKeyOf[Code] != kVirtualKeyOf[Code]) {
            Add(FVirtualKeyOf[Code], static_cast<uint8_t>(Code));
        }
    }
}

std::array<uint8_t, 2> TLayoutKeys::KeyCodes(int VirtualKey) const {
    if (VirtualKey < 0 || VirtualKey > 255) {
        return {0, 0};
    }
    return FKeyCodesOf[static_cast<std::size_t>(VirtualKey)];
}

uint8_t TLayoutKeys::VirtualKey(unsigned KeyCode) const {
    return KeyCode < FVirtualKeyOf.size() ? FVirtualKeyOf[KeyCode] : 0;
}

uint8_t KeyCodeToVirtualKey(xcb_connection_t* Connection, uint32_t Group, unsigned KeyCode) {
    const int32_t Device = xkb_x11_get_core_keyboard_device_id(Connection);
    const TXkbContext Context = NewXkbContext();
    if (Device >= 0 && Context) {
        if (const TXkbKeymap Keymap = ReadXkbKeymap(Context.get(), Connection, Device)) {
            return TLayoutKeys(Keymap.get(), Group).VirtualKey(KeyCode);
        }
    }
    return KeyCodeToVirtualKey(KeyCode);
}

} // namespace keyboard
