#include "keyboard/Keyboard.h"

#include "KeySyms.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace keyboard {
namespace {

using TKeySyms = std::array<unsigned long, 2>;

// Indexed by virtual-key code.
constexpr std::array<TKeySyms, 256> kKeySyms = [] {
    std::array<TKeySyms, 256> T{};
    // Digits and letters: the codes are the characters of the keys; the keypad digits and F1 to
    // F24 run in order as well.
    const auto Range = [&T](int FirstCode, int Count, unsigned long FirstSym) {
        for (int I = 0; I < Count; ++I) {
            T[static_cast<std::size_t>(FirstCode + I)] = {FirstSym + static_cast<unsigned>(I), 0};
        }
    };
    Range(0x30, 10, XK_0);
    Range(0x41, 26, XK_a);
    Range(0x60, 10, XK_KP_0);
    Range(0x70, 24, XK_F1);
    const struct {
        int VK;
        TKeySyms Syms;
    } Named[] = {
        {0x08, {XK_BackSpace, 0}},
        {0x09, {XK_Tab, 0}},
        {0x0D, {XK_Return, XK_KP_Enter}},
        {0x10, {XK_Shift_L, XK_Shift_R}},
        {0x11, {XK_Control_L, XK_Control_R}},
        {0x12, {XK_Alt_L, XK_Alt_R}},
        {0x13, {XK_Pause, 0}},
        {0x14, {XK_Caps_Lock, 0}},
        {0x1B, {XK_Escape, 0}},
        {0x20, {XK_space, 0}},
        {0x21, {XK_Prior, 0}},
        {0x22, {XK_Next, 0}},
        {0x23, {XK_End, 0}},
        {0x24, {XK_Home, 0}},
        {0x25, {XK_Left, 0}},
        {0x26, {XK_Up, 0}},
        {0x27, {XK_Right, 0}},
        {0x28, {XK_Down, 0}},
        {0x2C, {XK_Print, 0}},
        {0x2D, {XK_Insert, 0}},
        {0x2E, {XK_Delete, 0}},
        {0x5B, {XK_Super_L, 0}},
        {0x5C, {XK_Super_R, 0}},
        {0x5D, {XK_Menu, 0}},
        {0x6A, {XK_KP_Multiply, 0}},
        {0x6B, {XK_KP_Add, 0}},
        {0x6C, {XK_KP_Separator, 0}},
        {0x6D, {XK_KP_Subtract, 0}},
        {0x6E, {XK_KP_Decimal, 0}},
        {0x6F, {XK_KP_Divide, 0}},
        {0x90, {XK_Num_Lock, 0}},
        {0x91, {XK_Scroll_Lock, 0}},
        {0xA0, {XK_Shift_L, 0}},
        {0xA1, {XK_Shift_R, 0}},
        {0xA2, {XK_Control_L, 0}},
        {0xA3, {XK_Control_R, 0}},
        {0xA4, {XK_Alt_L, 0}},
        {0xA5, {XK_Alt_R, 0}},
        // Punctuation keys, by their US-layout character.
        {0xBA, {XK_semicolon, 0}},
        {0xBB, {XK_equal, 0}},
        {0xBC, {XK_comma, 0}},
        {0xBD, {XK_minus, 0}},
        {0xBE, {XK_period, 0}},
        {0xBF, {XK_slash, 0}},
        {0xC0, {XK_grave, 0}},
        {0xDB, {XK_bracketleft, 0}},
        {0xDC, {XK_backslash, 0}},
        {0xDD, {XK_bracketright, 0}},
        {0xDE, {XK_apostrophe, 0}},
    };
    for (const auto& Row : Named) {
        T[static_cast<std::size_t>(Row.VK)] = Row.Syms;
    }
    return T;
}();

// The X server's keymap through a connection of our own. libX11 is loaded on first use, so a
// machine without it, or a session without a display, simply has no key down. One lock
// serialises every call on the connection.
class TXKeymap {
public:
    bool KeyDown(int VirtualKey) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (!FTried) {
            FTried = true;
            Open();
        }
        if (FDisplay == nullptr) {
            return false;
        }
        char Keys[32] = {};
        FQueryKeymap(FDisplay, Keys);
        for (const KeySym Sym : VirtualKeyToKeySyms(VirtualKey)) {
            if (Sym == 0) {
                continue;
            }
            const unsigned Code = FKeysymToKeycode(FDisplay, Sym);
            if (Code != 0 && Code < 256 &&
                (static_cast<unsigned char>(Keys[Code / 8]) >> (Code % 8) & 1u) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    void Open() {
        const char* Name = std::getenv("DISPLAY");
        if (Name == nullptr || *Name == '\0') {
            return;
        }
        void* Lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (Lib == nullptr) {
            return;
        }
        const auto OpenDisplay =
            reinterpret_cast<Display* (*)(const char*)>(dlsym(Lib, "XOpenDisplay"));
        FQueryKeymap = reinterpret_cast<int (*)(Display*, char*)>(dlsym(Lib, "XQueryKeymap"));
        FKeysymToKeycode =
            reinterpret_cast<KeyCode (*)(Display*, KeySym)>(dlsym(Lib, "XKeysymToKeycode"));
        if (OpenDisplay == nullptr || FQueryKeymap == nullptr || FKeysymToKeycode == nullptr) {
            return;
        }
        // The library stays loaded and the connection open for the life of the process.
        FDisplay = OpenDisplay(Name);
    }

    std::mutex FMutex;
    bool FTried = false;
    Display* FDisplay = nullptr;
    int (*FQueryKeymap)(Display*, char*) = nullptr;
    KeyCode (*FKeysymToKeycode)(Display*, KeySym) = nullptr;
};

// Kept to the end of the process: device threads may still ask while statics are destroyed.
TXKeymap& XKeymap() {
    static TXKeymap* const Instance = new TXKeymap;
    return *Instance;
}

struct TSourceSlot {
    std::mutex Mutex;
    std::shared_ptr<const TKeyStateSource> Source;
};

TSourceSlot& SourceSlot() {
    static TSourceSlot* const Instance = new TSourceSlot;
    return *Instance;
}

} // namespace

std::array<unsigned long, 2> VirtualKeyToKeySyms(int VirtualKey) {
    if (VirtualKey < 0 || VirtualKey > 255) {
        return {0, 0};
    }
    return kKeySyms[static_cast<std::size_t>(VirtualKey)];
}

bool KeyDown(int VirtualKey) {
    if (VirtualKey < 1 || VirtualKey > 254) {
        return false;
    }
    std::shared_ptr<const TKeyStateSource> Source;
    {
        TSourceSlot& Slot = SourceSlot();
        std::lock_guard<std::mutex> Lock(Slot.Mutex);
        Source = Slot.Source;
    }
    // The source runs outside the lock, so it may take its time or replace itself.
    if (Source) {
        return (*Source)(VirtualKey);
    }
    return XKeymap().KeyDown(VirtualKey);
}

void SetKeyStateSource(TKeyStateSource Source) {
    std::shared_ptr<const TKeyStateSource> New;
    if (Source) {
        New = std::make_shared<const TKeyStateSource>(std::move(Source));
    }
    TSourceSlot& Slot = SourceSlot();
    std::lock_guard<std::mutex> Lock(Slot.Mutex);
    Slot.Source = std::move(New);
}

} // namespace keyboard
