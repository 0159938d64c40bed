/*
 * Turns HRESULT codes and GUIDs into readable text and parses a class identifier from wide text.
 * HResultText looks codes up in a fixed table of names, GUIDToString prints the braced upper-case
 * form, and CLSIDFromString narrows the text to ASCII before handing it to ParseGUID.
 */
#include "com/Com.h"

#include <cstdio>

namespace com {

std::string HResultText(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* name;
    };
    static const Known known[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_ABORT, "E_ABORT"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_ACCESSDENIED, "E_ACCESSDENIED"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
        {REGDB_E_READREGDB, "REGDB_E_READREGDB"},
        {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB"},
        {REGDB_E_KEYMISSING, "REGDB_E_KEYMISSING"},
        {REGDB_E_INVALIDVALUE, "REGDB_E_INVALIDVALUE"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB"},
        {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
        {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
        {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
        {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
        {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
        {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
        {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
        {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
        {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
        {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
        {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
        {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
        {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
        {DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
        {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
    };
    // A linear scan; a code missing from the table, such as 1, falls through and prints as
    // 0x00000001.
    for (const auto& k : known)
        if (k.hr == hr)
            return k.name;
    // "0x", eight hex digits and the terminator need 11 of the 16 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::string GUIDToString(REFGUID g) {
    // The braced form is 38 characters, so 40 bytes hold it with its terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// A null argument gives E_POINTER; otherwise the output is set to GUID_NULL first and stays so on
// every later failure.
HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid) {
    if (!text || !clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    std::string ascii;
    for (const OLECHAR* p = text; *p; ++p) {
        // Any character above 0x7F is rejected, and copying stops once more than 38 characters are
        // collected, so an overlong text fails without being copied whole.
        if (*p > 0x7F || ascii.size() > 38)
            return CO_E_CLASSSTRING;
        ascii += static_cast<char>(*p);
    }
    auto g = ParseGUID(ascii);
    if (!g)
        return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

} // namespace com
