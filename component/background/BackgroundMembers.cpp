/*
 * Backs the background edition's member table: four read-only properties copy the client thread's
 * atomic flags and weight into the result variant, and two methods create or discard that thread.
 * Each member function acts only in the one mode it serves (m_get_value for properties, m_execute
 * for methods) and returns at once for any other. The per-object state holds at most one client
 * thread. Connect replaces any earlier thread, and FreeClientThread is the single place that
 * destroys it, called also from the state's destructor.
 */
#include "background/BackgroundMembers.h"

using namespace com;

TBackgroundState::~TBackgroundState() {
    // The thread goes with the state, so its loop is stopped before the component object that owns
    // the state is gone.
    FreeClientThread();
}

void TBackgroundState::FreeClientThread() {
    ClientTCPThread.reset();
}

namespace {

TClientTCPThread* Thread(T_vk_object& Self) {
    return Self.State<TBackgroundState>().ClientTCPThread.get();
}

// A flag of the client thread as 1 or 0; 0 without a thread.
template <std::atomic<bool> TClientTCPThread::*Flag>
void FlagProperty(T_vk_object& Self, TMode Mode) {
    if (Mode != m_get_value)
        return;
    TClientTCPThread* t = Thread(Self);
    // With no thread (before Connect, after Disconnect or after a failed start) the property reads
    // 0 instead of failing.
    VariantSetInt32(&Self.g_Value, t && (t->*Flag).load() ? 1 : 0);
}

void WeightProperty(T_vk_object& Self, TMode Mode) {
    if (Mode != m_get_value)
        return;
    TClientTCPThread* t = Thread(Self);
    VariantSetInt32(&Self.g_Value, t ? t->Massa.load() : 0);
}

void Connect(T_vk_object& Self, TMode Mode) {
    if (Mode != m_execute)
        return;
    // Both parameters are read before anything changes: a bad one leaves the connection as it is.
    std::string host = AnsiText(Self.ParamAsString(0));
    int32_t port = Self.ParamAsInteger(1);
    TBackgroundState& state = Self.State<TBackgroundState>();
    state.FreeClientThread();
    // Only the low 16 bits of the script's port are kept: 65537 becomes 1, and -1 becomes 65535.
    state.ClientTCPThread =
        std::make_unique<TClientTCPThread>(host, static_cast<uint16_t>(port & 0xFFFF));
    if (state.ClientTCPThread->StartTCP()) {
        VariantSetInt32(&Self.g_Value, 1);
    } else {
        // A thread that could not start is dropped, so the properties read 0 and the script sees
        // result 0.
        state.FreeClientThread();
        VariantSetInt32(&Self.g_Value, 0);
    }
}

void Disconnect(T_vk_object& Self, TMode Mode) {
    if (Mode != m_execute)
        return;
    Self.State<TBackgroundState>().FreeClientThread();
    // The result is 1 even when there was no thread to free.
    VariantSetInt32(&Self.g_Value, 1);
}

const TMember kProps[] = {
    {u"СерверПодключен", u"ServerConnected", 0, FlagProperty<&TClientTCPThread::Connected>},
    {u"ИндикаторПодключен", u"IndicatorConnected", 0,
     FlagProperty<&TClientTCPThread::BlockConnected>},
    {u"ДвижениеНаПлатформе", u"Motion", 0, FlagProperty<&TClientTCPThread::Motion>},
    {u"Вес", u"Weight", 0, WeightProperty},
};

const TMember kMethods[] = {
    {u"Подключиться", u"Connect", 2, Connect},
    {u"Отключиться", u"Disconnect", 0, Disconnect},
};

std::unique_ptr<TEditionState> NewBackgroundState() {
    return std::make_unique<TBackgroundState>();
}

} // namespace

// With this flag set, reading or writing a property number outside kProps answers S_FALSE.
const TMemberTable BackgroundMembers = {kProps, kMethods, /*UnknownPropIsFalse=*/true,
                                        NewBackgroundState};
