#include "keyboard/Keyboard.h"

#include "XProbe.h"
#include "Xkb.h"
#include "keyboard/KeyCodes.h"

#include <xcb/xcb.h>
// A member of the XKB protocol header is named "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace keyboard {
namespace {

struct TFree {
    void operator()(void* Pointer) const { std::free(Pointer); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

// The X server's keymap through a connection of our own. libxcb reports a connection that cannot
// be opened or breaks as a value and never ends the process; but it writes the reason a server
// gives for refusing a connection on standard error, at every attempt, so we first ask the server
// ourselves (within a bound, on the calling thread) and call libxcb only when it takes the
// connection or its answer cannot be known. A session without a display, or with one that cannot
// be reached or refuses us, runs with every key up. Hot keys are then dead, so that is said once on
// standard error with the reason, and once more when keys are read again; a connection is tried
// again every few seconds (a display may come up after the server, a broken one may come back, a
// refusal may be lifted). The keyboard's layout is followed through XKB events, so a new keymap or
// another group takes effect at once. One lock serialises every call on the connection.
class TXKeymap {
public:
    bool KeyDown(int VirtualKey) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FConnection == nullptr) {
            const auto Now = std::chrono::steady_clock::now();
            if (FState != TState::Unknown && Now < FNextTry) {
                return false;
            }
            FNextTry = Now + kRetry;
            const TState Opened = Open();
            if (Opened != TState::Readable) {
                Report(Opened);
                return false;
            }
        }
        const TReply<xcb_query_keymap_reply_t> Keys(
            xcb_query_keymap_reply(FConnection, xcb_query_keymap(FConnection), nullptr));
        // The events that came before the answer: the layout that the answer's keys are in.
        if (Keys == nullptr || !FollowLayout()) {
            Drop();
            Report(TState::Unreachable);
            return false;
        }
        Report(TState::Readable);
        for (const uint8_t Code : FLayout.KeyCodes(VirtualKey)) {
            if (Code != 0 && (Keys->keys[Code / 8] >> (Code % 8) & 1u) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    enum class TState { Unknown, Readable, NoDisplay, Unreachable, Refused };
    static constexpr std::chrono::seconds kRetry{5};
    static constexpr std::chrono::seconds kProbeLimit{2};

    TState Open() {
        const char* Name = std::getenv("DISPLAY");
        if (Name == nullptr || *Name == '\0') {
            return TState::NoDisplay;
        }
        FName = Name;
        const TXProbe Probe = ProbeXDisplay(FName, kProbeLimit);
        if (Probe.Answer == TXProbe::TAnswer::Refused) {
            FRefusal = Probe.Reason;
            return TState::Refused;
        }
        FConnection = xcb_connect(Name, nullptr);
        if (xcb_connection_has_error(FConnection) != 0 || !WatchLayout()) {
            Drop();
            return TState::Unreachable;
        }
        return TState::Readable;
    }

    // Asks for the events of a new keymap or another group, then reads the keymap. A server
    // without XKB leaves the keys at their places. False when the connection broke meanwhile.
    bool WatchLayout() {
        if (!FContext) {
            FContext = NewXkbContext();
        }
        if (FContext && xkb_x11_setup_xkb_extension(FConnection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                    XKB_X11_MIN_MINOR_XKB_VERSION,
                                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                                    nullptr, &FXkbEvent, nullptr) != 0) {
            FDevice = xkb_x11_get_core_keyboard_device_id(FConnection);
        }
        if (FDevice >= 0) {
            constexpr uint16_t Groups = XCB_XKB_STATE_PART_GROUP_BASE |
                                        XCB_XKB_STATE_PART_GROUP_LATCH |
                                        XCB_XKB_STATE_PART_GROUP_LOCK;
            constexpr uint16_t MapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
            xcb_xkb_select_events_details_t Details{};
            Details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
            Details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
            Details.affectState = Groups;
            Details.stateDetails = Groups;
            xcb_xkb_select_events_aux(FConnection, static_cast<xcb_xkb_device_spec_t>(FDevice),
                                      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                          XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY,
                                      0, 0, MapParts, MapParts, &Details);
            ReadLayout();
        }
        return xcb_connection_has_error(FConnection) == 0;
    }

    // The keymap and the group now; the keys at their places when the keymap cannot be read.
    void ReadLayout() {
        FKeymap = ReadXkbKeymap(FContext.get(), FConnection, FDevice);
        if (!FKeymap) {
            FLayout = TLayoutKeys();
            return;
        }
        const TXkbState State(xkb_x11_state_new_from_device(FKeymap.get(), FConnection, FDevice));
        FGroup = State ? xkb_state_serialize_layout(State.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
        FLayout = TLayoutKeys(FKeymap.get(), FGroup);
    }

    // Takes the events that came before the last answer (read with it, so no further read): a
    // new keymap is read, another group looked up in the keymap we have. False when the
    // connection is broken.
    bool FollowLayout() {
        bool NewKeymap = false;
        uint32_t Group = FGroup;
        while (xcb_generic_event_t* Event = xcb_poll_for_queued_event(FConnection)) {
            if (FDevice >= 0 && (Event->response_type & 0x7F) == FXkbEvent) {
                const auto* Xkb = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(Event);
                if (Xkb->xkbType == XCB_XKB_STATE_NOTIFY) {
                    Group = Xkb->group;
                } else {
                    NewKeymap = true;
                }
            }
            std::free(Event);
        }
        if (xcb_connection_has_error(FConnection) != 0) {
            return false;
        }
        if (NewKeymap) {
            ReadLayout();
        } else if (Group != FGroup && FKeymap) {
            FGroup = Group;
            FLayout = TLayoutKeys(FKeymap.get(), FGroup);
        }
        return xcb_connection_has_error(FConnection) == 0;
    }

    void Drop() {
        FKeymap.reset();
        FLayout = TLayoutKeys();
        FDevice = -1;
        if (FConnection != nullptr) {
            xcb_disconnect(FConnection);
            FConnection = nullptr;
        }
        FNextTry = std::chrono::steady_clock::now() + kRetry;
    }

    // Says each change once: why keys cannot be read (a refusal with another reason is another
    // change), and that they can again after that.
    void Report(TState State) {
        const TState Before = FState;
        FState = State;
        const bool NewRefusal = State == TState::Refused && FRefusal != FRefusalSaid;
        FRefusalSaid = State == TState::Refused ? FRefusal : "";
        if ((State == Before && !NewRefusal) ||
            (State == TState::Readable && Before == TState::Unknown)) {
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
        case TState::Unreachable:
            Line += "не работают: сервер X \"" + FName + "\" недоступен";
            break;
        case TState::Refused:
            Line += "не работают: сервер X \"" + FName + "\" отказал в подключении: " + FRefusal;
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
    xcb_connection_t* FConnection = nullptr;
    TXkbContext FContext;
    uint8_t FXkbEvent = 0;
    int32_t FDevice = -1;
    TXkbKeymap FKeymap;
    uint32_t FGroup = 0;
    TLayoutKeys FLayout;
    std::string FName;
    std::string FRefusal;     // the reason of the last refusal
    std::string FRefusalSaid; // the reason said, while a refusal is the state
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
