// The binary basics of COM as our in-process objects and their host use them: GUIDs, HRESULTs,
// the root interfaces in COM's slot order and the four exported entry points of a server library.
//
// Interfaces are structs of pure virtual functions with no virtual destructor (an object is
// freed only through Release), text is char16_t and LONG is 32 bits on every platform. Every
// function of this layer returns an HRESULT or a plain value; none lets an exception out.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

// Exported entry points of a server library must stay visible even under -fvisibility=hidden.
#define COM_EXPORT __attribute__((visibility("default")))

namespace com {

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using DISPID = int32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// ---- results ----------------------------------------------------------------------------------

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr HRESULT MakeHResult(uint32_t value) {
    return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHResult(0x80040152u);
constexpr HRESULT REGDB_E_INVALIDVALUE = MakeHResult(0x80040153u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT SELFREG_E_TYPELIB = MakeHResult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);

// The symbolic name of a known result ("S_OK", "E_FAIL", ...) or "0x80004005" style hex.
std::string HResultText(HRESULT hr);

// Runs Body, which answers an HRESULT, so that no exception leaves it: running out of memory
// answers E_OUTOFMEMORY and any other exception Otherwise. Every entry point of the boundary
// goes through here.
template <class F> HRESULT NoThrow(HRESULT Otherwise, F&& Body) noexcept {
    try {
        return Body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return Otherwise;
    }
}

// ---- GUIDs ------------------------------------------------------------------------------------

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case;
// the braces are required). Usable at compile time.
constexpr std::optional<GUID> ParseGUID(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Positions of the dashes inside the braces.
    for (size_t p : {9u, 14u, 19u, 24u})
        if (text[p] != '-')
            return std::nullopt;
    uint8_t bytes[16] = {};
    size_t n = 0;
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        int hi = hex(text[i]);
        int lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    GUID g{};
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
              uint32_t(bytes[3]);
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

// A GUID constant from its registry form; a malformed text does not compile.
consteval GUID MakeGUID(std::string_view text) {
    auto g = ParseGUID(text);
    if (!g)
        throw "malformed GUID text";
    return *g;
}

// The registry form, upper case with braces.
std::string GUIDToString(REFGUID guid);
// S_OK, or CO_E_CLASSSTRING for a malformed text (the GUID is then zeroed). E_POINTER for null.
HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);

constexpr GUID GUID_NULL = {};
constexpr IID IID_NULL = {};

// ---- root interfaces --------------------------------------------------------------------------

// Each interface carries its identifier as `Iid`; ComObject.h and the QueryInterface helpers
// rely on it.
struct IUnknown {
    static constexpr IID Iid = MakeGUID("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
    static constexpr IID Iid = MakeGUID("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

struct tagVARIANT;
struct tagEXCEPINFO;
struct tagDISPPARAMS;
struct ITypeInfo; // never defined: no object of ours has type information

struct IDispatch : IUnknown {
    static constexpr IID Iid = MakeGUID("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           tagDISPPARAMS* pDispParams, tagVARIANT* pVarResult,
                           tagEXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID Iid = MakeGUID("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

constexpr IID IID_IUnknown = IUnknown::Iid;
constexpr IID IID_IClassFactory = IClassFactory::Iid;
constexpr IID IID_IDispatch = IDispatch::Iid;
constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::Iid;

// ---- entry points of an in-process server library ---------------------------------------------

// A server library exports these four functions (extern "C", COM_EXPORT) under these names.
using TDllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();

// ---- small helpers ----------------------------------------------------------------------------

// Typed QueryInterface: `IInitDone* p; obj->QueryInterface(IID_PPV_ARGS(&p))` style without macros.
template <class I> HRESULT QueryInterfaceOf(IUnknown* obj, I** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!obj)
        return E_POINTER;
    return obj->QueryInterface(I::Iid, reinterpret_cast<void**>(out));
}

// Owning interface pointer: releases what it holds. Used by host code and tests; the interfaces
// themselves stay plain.
template <class I> class TComPtr {
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static TComPtr Attach(I* p) {
        TComPtr r;
        r.FPtr = p;
        return r;
    }
    // Adds a reference of its own.
    explicit TComPtr(I* p) : FPtr(p) {
        if (FPtr)
            FPtr->AddRef();
    }
    TComPtr(const TComPtr& o) : TComPtr(o.FPtr) {}
    TComPtr(TComPtr&& o) noexcept : FPtr(o.FPtr) { o.FPtr = nullptr; }
    TComPtr& operator=(TComPtr o) noexcept {
        std::swap(FPtr, o.FPtr);
        return *this;
    }
    ~TComPtr() { Reset(); }
    void Reset() {
        if (FPtr) {
            I* p = FPtr;
            FPtr = nullptr;
            p->Release();
        }
    }
    I* Detach() {
        I* p = FPtr;
        FPtr = nullptr;
        return p;
    }
    I* Get() const { return FPtr; }
    I* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // For out parameters: releases what is held and hands out the slot.
    I** Put() {
        Reset();
        return &FPtr;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    I* FPtr = nullptr;
};

} // namespace com
