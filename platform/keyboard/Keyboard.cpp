#include "keyboard/Keyboard.h"

#include "keyboard/XProbe.h"
#include "Xkb.h"
#include "keyboard/KeyCodes.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// A member of the XKB protocol header is named "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>

namespace keyboard {
namespace {

struct TFree {
    void operator()(void* Pointer) const { std::free(Pointer); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

// The X server's keymap through a connection of our own. libxcb reports a connection that cannot
// be opened or breaks as a value and never ends the process; but it writes the reason a server
// gives for refusing a connection on standard error, at every attempt, and it waits for a server's
// answers without a bound. So we first ask the server ourselves and call libxcb only when it takes
// the connection or its answer cannot be known; our own requests are waited for within the same
// bound, and libxkbcommon, which waits for its replies without one, is called only right after the
// server has answered us. A stopped or hung server so holds a caller for about that bound, never
// for good. A session without a display, or with one that cannot be reached, does not answer or
// refuses us, runs with every key up. Hot keys are then dead, so that is said once on standard
// error with the reason, and once more when keys are read again; a connection is tried again every
// few seconds (a display may come up after the server, a broken or stopped one may come back, a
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
        const auto Keys = Answer<xcb_query_keymap_reply_t>(xcb_query_keymap(FConnection).sequence);
        // The events that came before the answer: the layout that the answer's keys are in.
        if (Keys == nullptr || !FollowLayout()) {
            Report(Drop());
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
    enum class TState { Unknown, Readable, NoDisplay, Unreachable, Silent, Refused };
    static constexpr std::chrono::seconds kRetry{5};
    // How long the server may take to answer the connection or a request.
    static constexpr std::chrono::milliseconds kAnswerLimit{500};

    TState Open() {
        const char* Name = std::getenv("DISPLAY");
        if (Name == nullptr || *Name == '\0') {
            return TState::NoDisplay;
        }
        FName = Name;
        const TXProbe Probe = ProbeXDisplay(FName, kAnswerLimit);
        switch (Probe.Answer) {
        case TXProbe::TAnswer::Refused:
            FRefusal = Probe.Reason;
            return TState::Refused;
        case TXProbe::TAnswer::NoAnswer:
            return TState::Silent;
        case TXProbe::TAnswer::Unreachable:
            return TState::Unreachable;
        case TXProbe::TAnswer::Accepted:
        case TXProbe::TAnswer::Undecided:
            break;
        }
        FConnection = xcb_connect(Name, nullptr);
        if (xcb_connection_has_error(FConnection) != 0 || !WatchLayout()) {
            return Drop();
        }
        return TState::Readable;
    }

    // The reply to the request Sequence just queued, waited for within kAnswerLimit; null when
    // none came (the connection broke, or the server did not answer in time). Events read
    // meanwhile are queued for FollowLayout.
    template <typename T> TReply<T> Answer(unsigned Sequence) {
        const auto End = std::chrono::steady_clock::now() + kAnswerLimit;
        if (xcb_flush(FConnection) <= 0) {
            return nullptr;
        }
        for (;;) {
            void* Reply = nullptr;
            xcb_generic_error_t* Error = nullptr;
            if (xcb_poll_for_reply(FConnection, Sequence, &Reply, &Error) != 0) {
                std::free(Error);
                return TReply<T>(static_cast<T*>(Reply));
            }
            if (!WaitFor(xcb_get_file_descriptor(FConnection), POLLIN, End)) {
                return nullptr;
            }
        }
    }

    // Asks for the events of a new keymap or another group, then reads the keymap. The question
    // for XKB goes ahead of a request of ours, so that its answer is in once ours has come and
    // libxkbcommon finds it without waiting. A server without XKB leaves the keys at their places.
    // False when the connection broke or the server did not answer.
    bool WatchLayout() {
        xcb_prefetch_extension_data(FConnection, &xcb_xkb_id);
        if (!Answer<xcb_get_input_focus_reply_t>(xcb_get_input_focus(FConnection).sequence)) {
            return false;
        }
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

    // Closes the connection; the reason it goes: broken, or a server that did not answer.
    TState Drop() {
        const TState Why =
            xcb_connection_has_error(FConnection) != 0 ? TState::Unreachable : TState::Silent;
        FKeymap.reset();
        FLayout = TLayoutKeys();
        FDevice = -1;
        xcb_disconnect(FConnection);
        FConnection = nullptr;
        FNextTry = std::chrono::steady_clock::now() + kRetry;
        return Why;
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
        case TState::Silent:
            Line += "не работают: сервер X \"" + FName + "\" не отвечает";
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
