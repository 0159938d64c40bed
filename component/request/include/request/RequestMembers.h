// The request edition's members: no properties; the methods ПолучитьВес (Tarvex) and
// ВключитьРеле (RelayOn).
#pragma once

#include "component/AddInObject.h"

extern const TMemberTable RequestMembers;

// {A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}
inline constexpr com::CLSID CLSID_TarvexRequest =
    com::MakeGUID("{A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}");
