#include "keyboard/Keyboard.h"

#include "keyboard/KeyCodes.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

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

std::atomic<Display*> gOurDisplay{nullptr};
XIOErrorHandler gPreviousIOErrorHandler = nullptr;

// The X server's keymap through a connection of our own. libX11 is loaded at run time, so a
// machine without it, or a session without a display, runs with every key up; hot keys are then
// dead, so the first question says why on standard error, and a connection is tried again every
// few seconds (a display may come up after the server, and a broken one may come back). One lock
// serialises every call on the connection.
class TXKeymap {
public:
    bool KeyDown(int VirtualKey) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FDisplay != nullptr && Broken()) {
            Drop();
            Report(TState::Unreachable);
        }
        if (FDisplay == nullptr) {
            const auto Now = std::chrono::steady_clock::now();
            if (FState != TState::Unknown && Now < FNextTry) {
                return false;
            }
            FNextTry = Now + kRetry;
            Report(Open());
            if (FDisplay == nullptr) {
                return false;
            }
        }
        char Keys[32] = {};
        FX.QueryKeymap(FDisplay, Keys);
        if (FBroken) {
            Drop();
            Report(TState::Unreachable);
            return false;
        }
        for (const uint8_t Code : VirtualKeyToKeyCodes(VirtualKey)) {
            if (Code != 0 && (static_cast<unsigned char>(Keys[Code / 8]) >> (Code % 8) & 1u) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    enum class TState { Unknown, Readable, NoDisplay, NoLibrary, Unreachable };
    static constexpr std::chrono::seconds kRetry{5};

    struct TXlib {
        Display* (*OpenDisplay)(const char*) = nullptr;
        int (*CloseDisplay)(Display*) = nullptr;
        int (*QueryKeymap)(Display*, char*) = nullptr;
        int (*ConnectionFd)(Display*) = nullptr;
        void (*SetIOErrorExitHandler)(Display*, XIOErrorExitHandler, void*) = nullptr;
        XIOErrorHandler (*SetIOErrorHandler)(XIOErrorHandler) = nullptr;
    };

    TState Open() {
        const char* Name = std::getenv("DISPLAY");
        if (Name == nullptr || *Name == '\0') {
            return TState::NoDisplay;
        }
        FName = Name;
        if (!Load()) {
            return TState::NoLibrary;
        }
        FDisplay = FX.OpenDisplay(Name);
        gOurDisplay = FDisplay;
        if (FDisplay == nullptr) {
            return TState::Unreachable;
        }
        // A connection that breaks would end the whole process in libX11's default exit
        // handler; ours only marks it.
        FBroken = false;
        FX.SetIOErrorExitHandler(FDisplay, &TXKeymap::ConnectionLost, this);
        return TState::Readable;
    }

    // The library stays loaded for the life of the process once it has been found.
    bool Load() {
        if (FX.OpenDisplay != nullptr) {
            return true;
        }
        void* Lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (Lib == nullptr) {
            return false;
        }
        TXlib X;
        X.OpenDisplay = reinterpret_cast<decltype(X.OpenDisplay)>(dlsym(Lib, "XOpenDisplay"));
        X.CloseDisplay = reinterpret_cast<decltype(X.CloseDisplay)>(dlsym(Lib, "XCloseDisplay"));
        X.QueryKeymap = reinterpret_cast<decltype(X.QueryKeymap)>(dlsym(Lib, "XQueryKeymap"));
        X.ConnectionFd =
            reinterpret_cast<decltype(X.ConnectionFd)>(dlsym(Lib, "XConnectionNumber"));
        X.SetIOErrorExitHandler = reinterpret_cast<decltype(X.SetIOErrorExitHandler)>(
            dlsym(Lib, "XSetIOErrorExitHandler"));
        X.SetIOErrorHandler =
            reinterpret_cast<decltype(X.SetIOErrorHandler)>(dlsym(Lib, "XSetIOErrorHandler"));
        if (X.OpenDisplay == nullptr || X.CloseDisplay == nullptr || X.QueryKeymap == nullptr ||
            X.ConnectionFd == nullptr || X.SetIOErrorExitHandler == nullptr ||
            X.SetIOErrorHandler == nullptr) {
            return false;
        }
        FX = X;
        // libX11's IO error handler ends the process; ours returns for our connection (whose
        // exit handler then marks it broken) and leaves every other one to the handler before.
        gPreviousIOErrorHandler = FX.SetIOErrorHandler(&TXKeymap::IOError);
        return true;
    }

    static int IOError(Display* D) {
        if (D == gOurDisplay.load() || gPreviousIOErrorHandler == nullptr) {
            return 0;
        }
        return gPreviousIOErrorHandler(D);
    }

    static void ConnectionLost(Display*, void* Self) {
        static_cast<TXKeymap*>(Self)->FBroken = true;
    }

    // The server has closed the connection: seen before any request, so that libX11 has no IO
    // error to print.
    bool Broken() {
        pollfd Poll{FX.ConnectionFd(FDisplay), POLLIN, 0};
        if (::poll(&Poll, 1, 0) <= 0) {
            return false;
        }
        if ((Poll.revents & (POLLHUP | POLLERR)) != 0) {
            return true;
        }
        char Byte;
        return ::recv(Poll.fd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void Drop() {
        FX.CloseDisplay(FDisplay);
        FDisplay = nullptr;
        gOurDisplay = nullptr;
        FBroken = false;
        FNextTry = std::chrono::steady_clock::now() + kRetry;
    }

    // Says each change once: why keys cannot be read, and that they can again after that.
    void Report(TState State) {
        const TState Before = FState;
        FState = State;
        if (State == Before || (State == TState::Readable && Before == TState::Unknown)) {
            return;
        }
        std::string Line = "Горячие клавиши ";
        switch (State) {
        case TState::Readable:
            Line += "снова читаются с сервера X \"" + FName + "\"";
            break;
        case TState::NoDisplay:
            Line += "не работают: нет дисплея X (переменная DISPLAY не задана)";
            break;
        case TState::NoLibrary:
            Line += "не работают: не найдена библиотека libX11";
            break;
        case TState::Unreachable:
            Line += "не работают: сервер X \"" + FName + "\" недоступен";
            break;
        case TState::Unknown:
            return;
        }
        Line += '\n';
        // One write, so that lines of several threads do not interleave.
        std::fwrite(Line.data(), 1, Line.size(), stderr);
        std::fflush(stderr);
    }

    std::mutex FMutex;
    TXlib FX;
    Display* FDisplay = nullptr;
    bool FBroken = false;
    std::string FName;
    TState FState = TState::Unknown;
    std::chrono::steady_clock::time_point FNextTry{};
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

std::array<uint8_t, 2> VirtualKeyToKeyCodes(int VirtualKey) {
    if (VirtualKey < 0 || VirtualKey > 255) {
        return {0, 0};
    }
    return kKeyCodesOf[static_cast<std::size_t>(VirtualKey)];
}

uint8_t KeyCodeToVirtualKey(unsigned KeyCode) {
    return KeyCode < kVirtualKeyOf.size() ? kVirtualKeyOf[KeyCode] : 0;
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
