// OLE automation types as the component and its host exchange them: BSTR, VARIANT with the
// standard conversions, one-dimensional SAFEARRAYs of VARIANT, EXCEPINFO.
#pragma once

#include "com/Com.h"

#include <string>
#include <string_view>

namespace com {

// ---- BSTR -------------------------------------------------------------------------------------

// UTF-16 text whose 32-bit byte length sits just before the first character; it is always
// followed by a zero character, may hold zeros inside, and a null BSTR is the empty text.
using BSTR = OLECHAR*;

// A copy of a zero-terminated text; null gives null.
BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters copied from `pch`, or left zero when pch is null; null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// `len` bytes copied from `psz` (or zero when null); the length may be odd.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
void SysFreeString(BSTR bstr);
// Length in characters, or in bytes; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// ---- text conversions -------------------------------------------------------------------------

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8 bytes, lone surrogates) becomes U+FFFD.
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);
// A new BSTR holding the text (embedded zeros kept); null only when out of memory.
BSTR ToBSTR(std::u16string_view text);
BSTR ToBSTR(std::string_view utf8);
// The whole BSTR (all SysStringLen characters, embedded zeros kept); null gives "".
std::u16string FromBSTR(BSTR bstr);

// ---- VARIANT ----------------------------------------------------------------------------------

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double; // days since 30 December 1899, time as the fraction

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

struct SAFEARRAY;

struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        int32_t intVal;
        uint32_t uintVal;
        // VT_BYREF forms: the value lives elsewhere and is never freed through the VARIANT.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        void* byref;
    };
};
using VARIANT = tagVARIANT;
using VARIANTARG = tagVARIANT;

// VT_EMPTY; the old content is not freed.
void VariantInit(VARIANT* pvarg);
// Frees what the VARIANT owns (BSTR, interface reference, array) and makes it VT_EMPTY.
// DISP_E_BADVARTYPE for an unknown type (nothing freed, left as it was).
HRESULT VariantClear(VARIANT* pvarg);
// Clears the destination, then copies deeply: a new BSTR, an added reference, a copied array.
// By-reference values are copied as references.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// As VariantCopy, but a by-reference source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* pvargDest, const VARIANT* pvargSrc);

// Converts `src` (by-reference sources are followed) to type `vt` into `dst`; dst may be src.
// On failure dst is left as it was. `wFlags` is accepted and ignored.
// Targets: VT_EMPTY (only from empty), VT_I1, VT_I2, VT_I4, VT_I8, VT_INT, VT_UI1, VT_UI2,
// VT_UI4, VT_UI8, VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_DATE (from numbers).
// Rules, kept here and nowhere else:
// - VT_EMPTY converts to 0, "" and false; VT_NULL, interfaces, arrays and errors convert to
//   nothing else (DISP_E_TYPEMISMATCH).
// - Booleans are -1 (true) and 0 as numbers and "True" / "False" as text; text "True"/"False"
//   (any case) or any number converts to Boolean, a non-zero number being true.
// - Text to a number: blanks around it ignored; optional sign; decimal digits with at most one
//   decimal separator "," or "."; optional exponent. Anything else (also the empty text) is
//   DISP_E_TYPEMISMATCH.
// - A fraction converted to an integer type rounds to the nearest, a half to the even
//   neighbour; a value outside the target's range (NaN too) is DISP_E_OVERFLOW.
// - Numbers to text: integers in decimal; real numbers with up to 15 significant digits and ","
//   as the decimal separator (the system's Russian locale); dates as "DD.MM.YYYY", followed by
//   " H:MM:SS" when the time is not midnight.
// - Unknown or unsupported types (VT_CY, VT_DECIMAL ...) give DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);

// Conveniences over VariantChangeType.
HRESULT VariantToText(const VARIANT& v, std::u16string& out);
HRESULT VariantToInt32(const VARIANT& v, int32_t& out);
// Each clears the VARIANT first and stores the value (a new BSTR for text).
void VariantSetInt32(VARIANT* v, int32_t value);
void VariantSetDouble(VARIANT* v, double value);
void VariantSetBool(VARIANT* v, bool value);
void VariantSetText(VARIANT* v, std::u16string_view value);

// A VARIANT that clears itself. Copying copies the value with VariantCopy.
struct TVariant : VARIANT {
    TVariant() { VariantInit(this); }
    TVariant(const TVariant& o) {
        VariantInit(this);
        VariantCopy(this, &o);
    }
    TVariant& operator=(const TVariant& o) {
        if (this != &o)
            VariantCopy(this, &o);
        return *this;
    }
    ~TVariant() { VariantClear(this); }
};

// ---- SAFEARRAY --------------------------------------------------------------------------------

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// Only one-dimensional arrays of VARIANT are made by this layer.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_VARIANT = 0x0800;

// A zeroed (all VT_EMPTY) array; null for any element type but VT_VARIANT, for cDims other
// than 1 or when out of memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Clears every element and frees the array. DISP_E_ARRAYISLOCKED while locked; S_OK for null.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy (each element through VariantCopy).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
UINT SafeArrayGetDim(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension nDim (1-based). For an empty vector UBound is LBound - 1.
// DISP_E_BADINDEX for a dimension that does not exist, E_INVALIDARG for null pointers.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// Copies element rgIndices[0] into / out of the VARIANT at pv with VariantCopy, so the receiving
// VARIANT must be initialised. DISP_E_BADINDEX outside the bounds, E_INVALIDARG for nulls.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa); // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// ---- error records ----------------------------------------------------------------------------

struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(tagEXCEPINFO*);
    SCODE scode;
};
using EXCEPINFO = tagEXCEPINFO;

// Frees the three texts and zeroes the record.
void ClearExcepInfo(EXCEPINFO* pei);

struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
using DISPPARAMS = tagDISPPARAMS;

} // namespace com
