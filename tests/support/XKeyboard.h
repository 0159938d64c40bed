// A user's keyboard on an X server (a private Xvfb): its layout set with setxkbmap and read back,
// its group locked through XKB, and keys pressed by X key code through the XTest extension.
// Needs libX11 (X11::X11) and the setxkbmap program; libXtst is loaded at run time.
#pragma once

// After GoogleTest and Qt, whose names Xlib's macros (None, Bool, Status) would break.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "Xvfb.h"
#include <cstdint>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace test_files {

class TXKeyboard {
public:
    explicit TXKeyboard(const std::string& DisplayName)
        : FName(DisplayName), FDisplay(XOpenDisplay(DisplayName.c_str())) {
        if (void* Xtst = dlopen("libXtst.so.6", RTLD_NOW)) {
            FFakeKey = reinterpret_cast<TFakeKey>(dlsym(Xtst, "XTestFakeKeyEvent"));
        }
    }
    ~TXKeyboard() {
        if (FDisplay != nullptr) {
            XCloseDisplay(FDisplay);
        }
    }
    TXKeyboard(const TXKeyboard&) = delete;
    TXKeyboard& operator=(const TXKeyboard&) = delete;

    bool Open() const { return FDisplay != nullptr && FFakeKey != nullptr; }

    // setxkbmap -layout Layouts unless they are set already (so that a group alone can be
    // switched), then the group Group (0 is the first layout) locked; false when either fails.
    // The server must run with -noreset, or the layout goes with setxkbmap.
    bool SetLayout(const std::string& Layouts, int Group = 0) {
        if (Layout() != Layouts &&
            std::system(("setxkbmap -display " + FName + " -layout " + Layouts).c_str()) != 0) {
            return false;
        }
        return XkbLockGroup(FDisplay, XkbUseCoreKbd, static_cast<unsigned>(Group)) == True &&
               XSync(FDisplay, False) != 0;
    }

    // The "layout:" line of setxkbmap -query.
    std::string Layout() const {
        std::string Out;
        if (FILE* Pipe = popen(("setxkbmap -display " + FName + " -query").c_str(), "r")) {
            char Buffer[256];
            while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr) {
                Out += Buffer;
            }
            pclose(Pipe);
        }
        std::istringstream Lines(Out);
        for (std::string Name, Value; Lines >> Name >> Value;) {
            if (Name == "layout:") {
                return Value;
            }
        }
        return {};
    }

    // The locked group, -1 when it cannot be read.
    int Group() const {
        XkbStateRec State{};
        return XkbGetState(FDisplay, XkbUseCoreKbd, &State) == Success ? State.locked_group : -1;
    }

    // Presses the keys in order, or releases them in the reverse order.
    void Press(const std::vector<unsigned>& KeyCodes) {
        for (const unsigned Code : KeyCodes) {
            FFakeKey(FDisplay, Code, True, 0);
        }
        XSync(FDisplay, False);
    }
    void Release(const std::vector<unsigned>& KeyCodes) {
        for (auto It = KeyCodes.rbegin(); It != KeyCodes.rend(); ++It) {
            FFakeKey(FDisplay, *It, False, 0);
        }
        XSync(FDisplay, False);
    }

private:
    using TFakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
    std::string FName;
    Display* FDisplay;
    TFakeKey FFakeKey = nullptr;
};

// A test on a private Xvfb that is the process's display (DISPLAY), with its keyboard; skipped
// where Xvfb is not installed.
class TXvfbKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TXvfb::Installed()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(Server.Start());
        setenv("DISPLAY", Server.Name().c_str(), 1);
        Keyboard = std::make_unique<TXKeyboard>(Server.Name());
        ASSERT_TRUE(Keyboard->Open());
    }

    TXvfb Server;
    std::unique_ptr<TXKeyboard> Keyboard;
};

// The layouts under which hot keys are tried, one after another in this order (the last switches
// the group alone, from Russian to German). A Latin layout's letter keys are named by their
// letters, every other key by its place; so a key labelled Z, Y, A or Q is that letter on each
// layout (a Russian keyboard bears the US letters beside its own).
inline constexpr char kLetterLabels[] = "ZYAQ";
struct TLayoutCase {
    const char* Layouts;                // for setxkbmap -layout, as setxkbmap -query reads it back
    int Group;                          // the locked group
    bool Latin;                         // the group's letter keys type Latin letters
    std::array<unsigned, 4> LetterKeys; // the X key codes of the keys labelled kLetterLabels
};
inline const TLayoutCase kHotKeyLayouts[] = {
    {"us", 0, true, {52, 29, 38, 24}},     {"de", 0, true, {29, 52, 38, 24}},
    {"fr", 0, true, {25, 29, 24, 38}},     {"ru", 0, false, {52, 29, 38, 24}},
    {"us,ru", 1, false, {52, 29, 38, 24}}, {"de,ru", 1, false, {52, 29, 38, 24}},
    {"de,ru", 0, true, {29, 52, 38, 24}},
};

// Hot keys by their keys (X key codes, pressed in this order) and their stored values.
struct THotKeyPress {
    std::vector<unsigned> KeyCodes;
    uint16_t Value;
    std::string Text; // as the hot key edit shows it
};

// The hot keys tried on a layout: keys named by their places on every layout above, and with the
// left Ctrl held, the keys labelled with kLetterLabels.
inline std::vector<THotKeyPress> HotKeysOn(const TLayoutCase& Layout) {
    std::vector<THotKeyPress> Keys = {
        {{50, 11}, 0x2032, "Shift+2"}, // left Shift, 2 (Russian Shift+2 types ", French é)
        {{60}, 0xBE, "."},             // US ".", Russian Ю, French :
        {{61}, 0xBF, "/"},             // US "/", Russian ".", German -
        {{71}, 0x74, "F5"},
    };
    for (std::size_t I = 0; I < Layout.LetterKeys.size(); ++I) {
        const char Letter = kLetterLabels[I];
        Keys.push_back({{37, Layout.LetterKeys[I]},
                        static_cast<uint16_t>(0x4000 | Letter),
                        std::string("Ctrl+") + Letter});
    }
    return Keys;
}

} // namespace test_files
