/*
 * Binds the request edition's two methods to the component object's member table. Each handler
 * acts only in execute mode, reads its parameters by position, and stores the result of the call
 * in the object's return value.
 */
#include "request/RequestMembers.h"

#include "request/RequestEdition.h"

using namespace com;

namespace {

void GetWeight(T_vk_object& Self, TMode Mode) {
    if (Mode != m_execute)
        return;
    std::string host = AnsiText(Self.ParamAsString(0));
    int32_t port = Self.ParamAsInteger(1);
    VariantSetInt32(&Self.g_Value, ReadWeight(host, port));
}

void RelayOn(T_vk_object& Self, TMode Mode) {
    if (Mode != m_execute)
        return;
    std::string host = AnsiText(Self.ParamAsString(0));
    int32_t port = Self.ParamAsInteger(1);
    int32_t relay = Self.ParamAsInteger(2);
    int32_t seconds = Self.ParamAsInteger(3);
    VariantSetBool(&Self.g_Value, SendRelayCommand(host, port, relay, seconds));
}

// Each row holds the two method names, the parameter count and the handler; each count matches the
// parameters its handler reads.
const TMember kMethods[] = {
    {u"ПолучитьВес", u"Tarvex", 2, GetWeight},
    {u"ВключитьРеле", u"RelayOn", 4, RelayOn},
};

} // namespace

const TMemberTable RequestMembers = {{}, kMethods, /*UnknownPropIsFalse=*/false, nullptr};
