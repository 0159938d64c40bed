/*
 * Supplies the string, array and variant layer of a COM emulation. A BSTR is a malloc'd block with
 * its 32-bit byte length stored just before the text pointer; a SAFEARRAY here has one dimension
 * of VARIANTs; a by-value VARIANT owns its string, array or interface reference. VariantChangeType
 * dereferences the source, converts it through a number or text form into a separate result, and
 * only then replaces the destination. UTF-8 and UTF-16 conversion replaces malformed input with
 * U+FFFD.
 */
#include "com/OleAuto.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace com {

// ---- BSTR -------------------------------------------------------------------------------------

namespace {

// The byte length stored ahead of each BSTR takes this many bytes; the BSTR pointer points just
// past it.
constexpr size_t kPrefix = sizeof(uint32_t);

// One block holds the prefix, the text and a zero OLECHAR; for "ab" that is 4 + 4 + 2 = 10 bytes
// with 4 stored as the length. A null data pointer gives zero-filled text of the requested size;
// an oversize request or a failed malloc gives null.
BSTR AllocBytes(const void* data, UINT bytes) {
    // Prefix, text and a terminating zero character must fit in the 32-bit world.
    if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR))
        return nullptr;
    size_t total = kPrefix + bytes + sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(total));
    if (!block)
        return nullptr;
    uint32_t len = bytes;
    std::memcpy(block, &len, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, bytes);
    else
        std::memset(block + kPrefix, 0, bytes);
    std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + kPrefix);
}

} // namespace

// Counts characters up to the first zero; a null source gives a null BSTR, and a count whose byte
// size would overflow UINT is refused.
BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    size_t n = 0;
    while (psz[n])
        ++n;
    if (n > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return AllocBytes(psz, static_cast<UINT>(n * 2));
}

// Takes exactly ui characters from pch, embedded zeros included, or zeros when pch is null.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui) {
    if (ui > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return AllocBytes(pch, ui * 2);
}

// Keeps the byte count as given, so an odd length is possible; SysStringLen then rounds down, e.g.
// 5 bytes read as 2 characters.
BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    return AllocBytes(psz, len);
}

// The block starts kPrefix bytes before the pointer; only pointers made by AllocBytes belong here.
void SysFreeString(BSTR bstr) {
    if (bstr)
        std::free(reinterpret_cast<char*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    uint32_t len;
    // memcpy reads the prefix without assuming its alignment; a null BSTR has length 0.
    std::memcpy(&len, reinterpret_cast<char*>(bstr) - kPrefix, kPrefix);
    return len;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / 2;
}

// ---- text conversions -------------------------------------------------------------------------

std::u16string Utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    // cont checks the bound itself, so a sequence cut short by the end of the input fails the test
    // instead of reading past it.
    auto cont = [&](size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    // Decodes one sequence at a time; a byte that does not start a complete valid sequence becomes
    // U+FFFD and only that byte is consumed, so decoding resumes at the next byte. Lead bytes C0
    // and C1 are excluded because they only start overlong forms, three-byte forms below 0x800 or
    // in the surrogate range are refused, and four-byte forms must lie in 0x10000 to 0x10FFFF.
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            char32_t v = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            char32_t v = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                         ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        i += len;
        // Code points beyond 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, giving D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// A valid high-low surrogate pair joins into one code point, a lone surrogate becomes U+FFFD
// (three bytes EF BF BD), and each code point is written in its shortest UTF-8 form.
std::string Utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

BSTR ToBSTR(std::u16string_view text) {
    // A length whose byte count would overflow UINT gives null.
    if (text.size() > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return AllocBytes(text.data(), static_cast<UINT>(text.size() * 2));
}

BSTR ToBSTR(std::string_view utf8) {
    // Goes through Utf16, so malformed UTF-8 arrives as U+FFFD.
    return ToBSTR(std::u16string_view(Utf16(utf8)));
}

std::u16string FromBSTR(BSTR bstr) {
    if (!bstr)
        return {};
    // Copies exactly the stored length, so embedded zero characters survive; a null BSTR gives an
    // empty string.
    return std::u16string(bstr, SysStringLen(bstr));
}

// ---- SAFEARRAY --------------------------------------------------------------------------------

namespace {

// The only array shape this layer creates and accepts: one dimension of VARIANT elements flagged
// FADF_VARIANT.
bool IsVariantArray(const SAFEARRAY* psa) {
    return psa && psa->cDims == 1 && (psa->fFeatures & FADF_VARIANT) &&
           psa->cbElements == sizeof(VARIANT);
}

// The element at `index`, or null outside the bounds.
VARIANT* ElementAt(SAFEARRAY* psa, LONG index) {
    // Computed in 64 bits so an extreme bound and index cannot overflow; with lower bound 1 and
    // three elements, indices 1 to 3 map to offsets 0 to 2, while 0 and 4 give null.
    int64_t offset = int64_t(index) - psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= int64_t(psa->rgsabound[0].cElements))
        return nullptr;
    return static_cast<VARIANT*>(psa->pvData) + offset;
}

} // namespace

// Anything but a one-dimensional VARIANT array gives null; an empty array has no data block.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (vt != VT_VARIANT || cDims != 1 || !rgsabound)
        return nullptr;
    ULONG n = rgsabound[0].cElements;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa)
        return nullptr;
    if (n > 0) {
        psa->pvData = std::calloc(n, sizeof(VARIANT)); // all zero bytes: every element VT_EMPTY
        if (!psa->pvData) {
            std::free(psa);
            return nullptr;
        }
    }
    psa->cDims = 1;
    psa->fFeatures = FADF_VARIANT;
    psa->cbElements = sizeof(VARIANT);
    psa->rgsabound[0] = rgsabound[0];
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

// A null array counts as destroyed; a locked one is refused so data handed out by
// SafeArrayAccessData stays valid. Each element is cleared first, releasing its strings,
// interfaces and nested arrays.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (!IsVariantArray(psa))
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    auto* data = static_cast<VARIANT*>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
        VariantClear(&data[i]);
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

// A deep copy element by element through VariantCopy; on the first failing element the partial
// copy is destroyed and *ppsaOut stays null. A null source gives a null copy and S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    if (!IsVariantArray(psa))
        return E_INVALIDARG;
    SAFEARRAY* copy = SafeArrayCreate(VT_VARIANT, 1, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    auto* from = static_cast<VARIANT*>(psa->pvData);
    auto* to = static_cast<VARIANT*>(copy->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        HRESULT hr = VariantCopy(&to[i], &from[i]);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    if (!IsVariantArray(psa))
        return E_INVALIDARG;
    *pvt = VT_VARIANT;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    // Only 1 is a valid dimension, as every array here has one.
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // Lower bound plus count minus one, so an empty array with lower bound 0 gives -1; a result
    // beyond LONG is reported as overflow.
    int64_t ub = int64_t(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1;
    if (ub > std::numeric_limits<LONG>::max())
        return DISP_E_OVERFLOW;
    *plUbound = static_cast<LONG>(ub);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    if (!IsVariantArray(psa))
        return E_INVALIDARG;
    VARIANT* e = ElementAt(psa, rgIndices[0]);
    if (!e)
        return DISP_E_BADINDEX;
    // VariantCopy clears pv and copies deeply into it, so the caller owns the result and the array
    // keeps its element.
    return VariantCopy(static_cast<VARIANT*>(pv), e);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    if (!IsVariantArray(psa))
        return E_INVALIDARG;
    VARIANT* e = ElementAt(psa, rgIndices[0]);
    if (!e)
        return DISP_E_BADINDEX;
    // The element gets its own deep copy of *pv, and its old contents are released.
    return VariantCopy(e, static_cast<const VARIANT*>(pv));
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // Locks only count; SafeArrayDestroy refuses while the count is above zero.
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // An unlock without a matching lock is refused.
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    // Locked before the data pointer is given out; each access must be paired with
    // SafeArrayUnaccessData before the array can be destroyed.
    HRESULT hr = SafeArrayLock(psa);
    if (SUCCEEDED(hr))
        *ppvData = psa->pvData;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// ---- VARIANT ----------------------------------------------------------------------------------

namespace {

// Types a VARIANT may hold by value in this layer.
bool IsValidValueType(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Only VT_ARRAY and VT_BYREF may be set besides the type; arrays must be of VARIANT, references
// may point at a VARIANT or a value type other than EMPTY and NULL, and plain values must be
// listed above. VT_BYREF|VT_I4 passes, VT_ARRAY|VT_I4 fails.
bool IsValidType(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY))
        return false;
    if (vt & VT_ARRAY)
        return base == VT_VARIANT;
    if (vt & VT_BYREF)
        return base == VT_VARIANT ||
               (IsValidValueType(base) && base != VT_EMPTY && base != VT_NULL);
    return IsValidValueType(vt);
}

// A non-owning view of what a by-reference VARIANT refers to.
HRESULT Dereference(const VARIANT* src, VARIANT& view) {
    // Starts from a bitwise copy, so a variant that is not by reference comes back as it is.
    std::memcpy(static_cast<void*>(&view), src, sizeof(VARIANT));
    for (int depth = 0; view.vt & VT_BYREF; ++depth) {
        // A chain of references to VARIANTs is followed at most nine levels deep, and a null
        // reference is refused.
        if (!view.byref || depth > 8)
            return E_INVALIDARG;
        VARTYPE base = view.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            std::memcpy(static_cast<void*>(&view), view.pvarVal, sizeof(VARIANT));
            continue;
        }
        void* p = view.byref;
        view.vt = base;
        // Zeroed first so a value shorter than eight bytes leaves the rest of the union zero.
        view.llVal = 0;
        if (base & VT_ARRAY) {
            // A referenced array is reached through a pointer to its SAFEARRAY pointer.
            view.parray = *static_cast<SAFEARRAY**>(p);
            continue;
        }
        switch (base) {
        case VT_I1:
        case VT_UI1:
            std::memcpy(&view.bVal, p, 1);
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            std::memcpy(&view.iVal, p, 2);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            std::memcpy(&view.lVal, p, 4);
            break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            std::memcpy(&view.llVal, p, 8);
            break;
        case VT_BSTR:
            view.bstrVal = *static_cast<BSTR*>(p);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            view.punkVal = *static_cast<IUnknown**>(p);
            break;
        default:
            // Types with no value to read here, such as EMPTY or NULL by reference, are refused.
            return DISP_E_BADVARTYPE;
        }
    }
    return S_OK;
}

} // namespace

void VariantInit(VARIANT* pvarg) {
    if (!pvarg)
        return;
    // Every byte is zero, so each union member reads as zero.
    std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

// Releases what a by-value variant owns: its array, string or interface reference; a by-reference
// variant owns nothing and is only reset. If the array cannot be destroyed, for instance while
// locked, the variant is left unchanged and the error returned.
HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (!IsValidType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) {
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // The copy is completed in tmp before the destination is cleared, so a failure leaves the
    // destination as it was; a by-reference source is copied as the same reference, not
    // dereferenced.
    VARIANT tmp;
    std::memcpy(static_cast<void*>(&tmp), pvargSrc, sizeof(VARIANT));
    if (!(tmp.vt & VT_BYREF)) {
        if (tmp.vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &tmp.parray);
            if (FAILED(hr))
                return hr;
        } else if (tmp.vt == VT_BSTR && tmp.bstrVal) {
            // The copy keeps the stored byte length, so an odd byte count is reproduced exactly.
            tmp.bstrVal = AllocBytes(pvargSrc->bstrVal, SysStringByteLen(pvargSrc->bstrVal));
            if (!tmp.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((tmp.vt == VT_DISPATCH || tmp.vt == VT_UNKNOWN) && tmp.punkVal) {
            // Interfaces are shared, not duplicated: the copy holds one more reference.
            tmp.punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    std::memcpy(static_cast<void*>(pvargDest), &tmp, sizeof(VARIANT));
    return S_OK;
}

// Follows references through Dereference and deep-copies the value reached; a by-reference variant
// copied onto itself is replaced by a copy of its value, while a by-value one stays as it is.
HRESULT VariantCopyInd(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Dereference(pvargSrc, view);
    if (FAILED(hr))
        return hr;
    if (pvargDest == pvargSrc && !(pvargSrc->vt & VT_BYREF))
        return S_OK;
    return VariantCopy(pvargDest, &view); // the view owns nothing; VariantCopy copies deeply
}

// ---- conversions ------------------------------------------------------------------------------

namespace {

// A source reduced to a number: an exact integer or a real.
struct TNumber {
    // Integers stay exact in i; only reals, and UI8 values beyond the int64 range, use d.
    bool isInt = true;
    int64_t i = 0;
    double d = 0;
    double AsDouble() const { return isInt ? double(i) : d; }
};

// The no-break space counts as blank along with ASCII white space.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only ASCII capitals in s are folded, so word must be given in lower case.
bool EqualsAsciiNoCase(std::u16string_view s, const char* word) {
    size_t n = std::strlen(word);
    if (s.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// The whole trimmed text must be one number: optional sign, digits, optional "," or "." with
// digits, optional exponent, with at least one digit before the exponent. "12,5", ",5" and "1,"
// are accepted; "", "+", "e5", "1e" and any trailing character give DISP_E_TYPEMISMATCH.
HRESULT ParseNumber(std::u16string_view text, TNumber& out) {
    std::u16string_view s = TrimBlanks(text);
    std::string ascii; // the number with "." as the decimal separator
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ascii += negative ? "-" : "";
        ++i;
    }
    // firstSignificant is the position of the first nonzero integer digit, used only to judge the
    // size of an out-of-range real.
    size_t intDigits = 0, fracDigits = 0, firstSignificant = std::string::npos;
    bool separator = false, exponent = false;
    int64_t exponentValue = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++intDigits) {
        if (s[i] != u'0' && firstSignificant == std::string::npos)
            firstSignificant = intDigits;
        ascii += static_cast<char>(s[i]);
    }
    if (i < s.size() && (s[i] == u',' || s[i] == u'.')) {
        separator = true;
        ascii += '.';
        for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++fracDigits)
            ascii += static_cast<char>(s[i]);
    }
    if (intDigits + fracDigits == 0)
        return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        exponent = true;
        ascii += 'e';
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
            expNegative = s[i] == u'-';
            ascii += static_cast<char>(s[i]);
            ++i;
        }
        size_t expDigits = 0;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++expDigits) {
            ascii += static_cast<char>(s[i]);
            // Growth stops near 100000, which already marks any exponent as far out of range, so
            // long exponents cannot overflow the accumulator.
            if (exponentValue < 100000)
                exponentValue = exponentValue * 10 + (s[i] - u'0');
        }
        if (expDigits == 0)
            return DISP_E_TYPEMISMATCH;
        if (expNegative)
            exponentValue = -exponentValue;
    }
    if (i != s.size())
        return DISP_E_TYPEMISMATCH;

    // Without separator or exponent the text is first tried as an exact 64-bit integer, so "-42"
    // gives the integer -42.
    if (!separator && !exponent) {
        int64_t v = 0;
        auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
        if (r.ec == std::errc() && r.ptr == ascii.data() + ascii.size()) {
            out = TNumber{true, v, 0};
            return S_OK;
        }
        // Beyond 64 bits: a real, which any integer target then rejects as an overflow.
    }
    double d = 0;
    auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large, or too small to tell from zero.
        int64_t magnitude = (firstSignificant == std::string::npos
                                 ? 0
                                 : int64_t(intDigits) - int64_t(firstSignificant)) +
                            exponentValue;
        // The order of magnitude is the count of integer digits from the first nonzero one plus
        // the exponent: "123e400" gives 3 + 400, an overflow, while "1e-400" gives 1 - 400 and
        // becomes a zero that keeps its sign.
        if (magnitude > 0)
            return DISP_E_OVERFLOW;
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    out = TNumber{false, 0, d};
    return S_OK;
}

// The source (already dereferenced) as a number.
HRESULT ToNumber(const VARIANT& v, TNumber& out) {
    // Integer, boolean and unsigned types become exact integers, reals and dates become reals,
    // strings are parsed and EMPTY is 0. True is -1, so an unsigned target reports it as overflow;
    // NULL, interfaces, error codes and arrays are type mismatches.
    switch (v.vt) {
    case VT_EMPTY:
        out = {};
        return S_OK;
    case VT_I1:
        out = {true, static_cast<signed char>(v.cVal), 0};
        return S_OK;
    case VT_I2:
        out = {true, v.iVal, 0};
        return S_OK;
    case VT_I4:
        out = {true, v.lVal, 0};
        return S_OK;
    case VT_INT:
        out = {true, v.intVal, 0};
        return S_OK;
    case VT_I8:
        out = {true, v.llVal, 0};
        return S_OK;
    case VT_UI1:
        out = {true, v.bVal, 0};
        return S_OK;
    case VT_UI2:
        out = {true, v.uiVal, 0};
        return S_OK;
    case VT_UI4:
        out = {true, v.ulVal, 0};
        return S_OK;
    case VT_UINT:
        out = {true, v.uintVal, 0};
        return S_OK;
    case VT_UI8:
        // Values above the int64 maximum can only be held as reals.
        if (v.ullVal > uint64_t(std::numeric_limits<int64_t>::max()))
            out = {false, 0, double(v.ullVal)};
        else
            out = {true, int64_t(v.ullVal), 0};
        return S_OK;
    case VT_R4:
        out = {false, 0, v.fltVal};
        return S_OK;
    case VT_R8:
        out = {false, 0, v.dblVal};
        return S_OK;
    case VT_DATE:
        out = {false, 0, v.date};
        return S_OK;
    case VT_BOOL:
        out = {true, v.boolVal ? -1 : 0, 0};
        return S_OK;
    case VT_BSTR:
        return ParseNumber(
            std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)), out);
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    default:
        return (v.vt & VT_ARRAY) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

// The number as an integer in [lo, hi]; a fraction rounds half to even.
HRESULT ToInteger(const TNumber& n, int64_t lo, int64_t hi, int64_t& out) {
    // Reals round before the range check: 2.5 gives 2, 3.5 gives 4, -0.5 gives 0.
    if (n.isInt) {
        if (n.i < lo || n.i > hi)
            return DISP_E_OVERFLOW;
        out = n.i;
        return S_OK;
    }
    // NaN has no integer value and reports overflow.
    if (std::isnan(n.d))
        return DISP_E_OVERFLOW;
    double r = std::nearbyint(n.d); // the default rounding mode: to nearest, ties to even
    // 2^63 is exact in a double; compare before converting.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        return DISP_E_OVERFLOW;
    int64_t v = static_cast<int64_t>(r);
    if (v < lo || v > hi)
        return DISP_E_OVERFLOW;
    out = v;
    return S_OK;
}

// At most the given significant digits in %G form with "," as decimal separator: 2.5 gives "2,5",
// 1e20 gives "1E+20", and zero of either sign prints as "0".
std::u16string FormatReal(double d, int digits) {
    if (d == 0)
        return u"0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    std::u16string out;
    for (const char* p = buf; *p; ++p)
        out += *p == '.' ? u',' : static_cast<char16_t>(*p);
    return out;
}

constexpr double kMinDate = -657434.0;          // 1 January 100
constexpr double kMaxDate = 2958465.9999999997; // 31 December 9999, end of day

// Values outside the range or NaN report overflow. The whole part counts days and the magnitude of
// the fraction gives the time, so -1.25 is six in the morning of the day before day 0; seconds are
// rounded, and rounding up to a full day carries into the next day.
HRESULT FormatDate(double d, std::u16string& out) {
    if (!(d >= kMinDate && d <= kMaxDate))
        return DISP_E_OVERFLOW;
    double dayPart = std::trunc(d);
    int64_t days = static_cast<int64_t>(dayPart);
    int64_t secs = std::llround(std::fabs(d - dayPart) * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        days += 1;
    }
    // Civil date from days since 1970-01-01; day 0 here is 30 December 1899.
    int64_t z = days - 25569 + 719468;
    // Days are shifted to a count starting in March, then split into 400-year eras of 146097 days;
    // a negative count is rounded toward minus infinity so each era's day stays in 0 to 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March put the leap day last; they are mapped back to 1 to 12, and
    // January and February move into the next year.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2)
        ++y;
    char buf[48];
    int len = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", int(day), int(month), int(y));
    // The time is added only when there are seconds; for 2.5 the count 2 turns into "01.01.1900"
    // and 43200 seconds append " 12:00:00".
    if (secs > 0)
        std::snprintf(buf + len, sizeof buf - len, " %d:%02d:%02d", int(secs / 3600),
                      int(secs / 60 % 60), int(secs % 60));
    out.assign(buf, buf + std::strlen(buf));
    return S_OK;
}

// EMPTY gives "", strings are copied, booleans print as "True" or "False", reals and dates have
// their own forms, and every other type prints as a decimal integer, e.g. VT_I2 -5 as "-5".
HRESULT ToText(const VARIANT& v, std::u16string& out) {
    switch (v.vt) {
    case VT_EMPTY:
        out.clear();
        return S_OK;
    case VT_BSTR:
        out = FromBSTR(v.bstrVal);
        return S_OK;
    case VT_BOOL:
        out = v.boolVal ? u"True" : u"False";
        return S_OK;
    case VT_R4:
        out = FormatReal(v.fltVal, 7);
        return S_OK;
    case VT_R8:
        out = FormatReal(v.dblVal, 15);
        return S_OK;
    case VT_DATE:
        return FormatDate(v.date, out);
    default:
        break;
    }
    TNumber n;
    HRESULT hr = ToNumber(v, n);
    if (FAILED(hr))
        return hr;
    if (!n.isInt) { // UI8 beyond the signed range
        char buf[32];
        // Printed from the unsigned field, since the real in n would lose digits.
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.ullVal));
        out.assign(buf, buf + std::strlen(buf));
        return S_OK;
    }
    std::string s = std::to_string(n.i);
    out.assign(s.begin(), s.end());
    return S_OK;
}

// A string "true" or "false" in any ASCII case, blanks trimmed, gives that value; any other string
// must parse as a number, and each nonzero number is true, so "0,5" is true.
HRESULT ToBool(const VARIANT& v, bool& out) {
    if (v.vt == VT_BSTR) {
        std::u16string_view s =
            TrimBlanks(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
        if (EqualsAsciiNoCase(s, "true") || EqualsAsciiNoCase(s, "false")) {
            out = EqualsAsciiNoCase(s, "true");
            return S_OK;
        }
    }
    TNumber n;
    HRESULT hr = ToNumber(v, n);
    if (FAILED(hr))
        return hr;
    out = n.isInt ? n.i != 0 : n.d != 0;
    return S_OK;
}

// The converted value into `result` (owned, to be moved into the destination).
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT& result) {
    VariantInit(&result);
    // The same type is a plain deep copy, which is also the only path from VT_NULL to VT_NULL.
    if (vt == src.vt)
        return VariantCopy(&result, &src);
    struct Range {
        VARTYPE vt;
        int64_t lo, hi;
    };
    // Ranges for the integer targets except VT_UI8, whose upper end does not fit int64.
    static const Range ranges[] = {
        {VT_I1, -128, 127},
        {VT_I2, -32768, 32767},
        {VT_I4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
        {VT_INT, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
        {VT_I8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
        {VT_UI1, 0, 255},
        {VT_UI2, 0, 65535},
        {VT_UI4, 0, std::numeric_limits<uint32_t>::max()},
        {VT_UINT, 0, std::numeric_limits<uint32_t>::max()},
    };
    // An integer target takes the source's number, rounded half to even, and rejects it outside
    // the range: "300" to VT_UI1 is an overflow, "2,5" to VT_I2 gives 2.
    for (const auto& r : ranges) {
        if (r.vt != vt)
            continue;
        TNumber n;
        int64_t value = 0;
        HRESULT hr = ToNumber(src, n);
        if (SUCCEEDED(hr))
            hr = ToInteger(n, r.lo, r.hi, value);
        if (FAILED(hr))
            return hr;
        result.vt = vt;
        switch (vt) {
        case VT_I1:
            result.cVal = static_cast<char>(value);
            break;
        case VT_I2:
            result.iVal = static_cast<SHORT>(value);
            break;
        case VT_I4:
            result.lVal = static_cast<LONG>(value);
            break;
        case VT_INT:
            result.intVal = static_cast<int32_t>(value);
            break;
        case VT_I8:
            result.llVal = value;
            break;
        case VT_UI1:
            result.bVal = static_cast<BYTE>(value);
            break;
        case VT_UI2:
            result.uiVal = static_cast<USHORT>(value);
            break;
        default: // VT_UI4, VT_UINT
            result.ulVal = static_cast<ULONG>(value);
            break;
        }
        return S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
        return src.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_NULL:
        return DISP_E_TYPEMISMATCH; // only from VT_NULL itself, handled above
    case VT_UI8: {
        TNumber n;
        HRESULT hr = ToNumber(src, n);
        if (FAILED(hr))
            return hr;
        uint64_t value;
        if (n.isInt) {
            if (n.i < 0)
                return DISP_E_OVERFLOW;
            value = uint64_t(n.i);
        } else {
            double r = std::nearbyint(n.d);
            // Same rounding; negatives, NaN and values from 2^64 up report overflow.
            if (std::isnan(r) || r < 0 || r >= 18446744073709551616.0)
                return DISP_E_OVERFLOW;
            value = static_cast<uint64_t>(r);
        }
        result.vt = VT_UI8;
        result.ullVal = value;
        return S_OK;
    }
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
        TNumber n;
        HRESULT hr = ToNumber(src, n);
        if (FAILED(hr))
            return hr;
        // Text never becomes a date, even when it holds a number.
        if (vt == VT_DATE && src.vt == VT_BSTR)
            return DISP_E_TYPEMISMATCH; // no date parsing
        double d = n.AsDouble();
        // Finite values beyond the float range report overflow.
        if (vt == VT_R4 && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        // Dates must lie in the same range FormatDate accepts.
        if (vt == VT_DATE && !(d >= kMinDate && d <= kMaxDate))
            return DISP_E_OVERFLOW;
        result.vt = vt;
        if (vt == VT_R4)
            result.fltVal = static_cast<float>(d);
        else if (vt == VT_R8)
            result.dblVal = d;
        else
            result.date = d;
        return S_OK;
    }
    case VT_BOOL: {
        bool b = false;
        HRESULT hr = ToBool(src, b);
        if (FAILED(hr))
            return hr;
        result.vt = VT_BOOL;
        result.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_BSTR: {
        std::u16string text;
        HRESULT hr = ToText(src, text);
        if (FAILED(hr))
            return hr;
        BSTR b = ToBSTR(std::u16string_view(text));
        if (!b)
            return E_OUTOFMEMORY;
        result.vt = VT_BSTR;
        result.bstrVal = b;
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // No source converts to an interface; only the error code tells a valid source type from
        // an unknown one.
        return IsValidType(src.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    default:
        return DISP_E_BADVARTYPE;
    }
}

} // namespace

// wFlags is not used. The source is checked and dereferenced, the conversion fills a separate
// result, and the destination is cleared only after that succeeds, so converting a variant onto
// itself works and a failure leaves the destination unchanged.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
    (void)wFlags;
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    return NoThrow(E_UNEXPECTED, [&]() -> HRESULT {
        if (!IsValidType(pvarSrc->vt))
            return DISP_E_BADVARTYPE;
        VARIANT view;
        HRESULT hr = Dereference(pvarSrc, view);
        if (FAILED(hr))
            return hr;
        VARIANT result;
        hr = Convert(view, vt, result);
        if (FAILED(hr))
            return hr;
        hr = VariantClear(pvargDest);
        if (FAILED(hr)) {
            VariantClear(&result);
            return hr;
        }
        std::memcpy(static_cast<void*>(pvargDest), &result, sizeof(VARIANT));
        return S_OK;
    });
}

// Follows the rules of a conversion to VT_BSTR; out is left unchanged on failure.
HRESULT VariantToText(const VARIANT& v, std::u16string& out) {
    TVariant t;
    HRESULT hr = VariantChangeType(&t, &v, 0, VT_BSTR);
    if (SUCCEEDED(hr))
        out = FromBSTR(t.bstrVal);
    return hr;
}

// Follows the rules of a conversion to VT_I4: "2,5" gives 2 and "3000000000" an overflow; out is
// left unchanged on failure.
HRESULT VariantToInt32(const VARIANT& v, int32_t& out) {
    TVariant t;
    HRESULT hr = VariantChangeType(&t, &v, 0, VT_I4);
    if (SUCCEEDED(hr))
        out = t.lVal;
    return hr;
}

void VariantSetInt32(VARIANT* v, int32_t value) {
    // Clearing first releases what the variant owned before the new value is stored.
    VariantClear(v);
    v->vt = VT_I4;
    v->lVal = value;
}

void VariantSetDouble(VARIANT* v, double value) {
    VariantClear(v);
    v->vt = VT_R8;
    v->dblVal = value;
}

void VariantSetBool(VARIANT* v, bool value) {
    VariantClear(v);
    v->vt = VT_BOOL;
    v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void VariantSetText(VARIANT* v, std::u16string_view value) {
    VariantClear(v);
    BSTR b = ToBSTR(value);
    // If the string cannot be allocated, nothing is stored after the clear.
    if (b) {
        v->vt = VT_BSTR;
        v->bstrVal = b;
    }
}

// ---- error records ----------------------------------------------------------------------------

void ClearExcepInfo(EXCEPINFO* pei) {
    // Frees the three strings and zeroes every field, so a second call only finds null strings and
    // zeroes again.
    if (!pei)
        return;
    SysFreeString(pei->bstrSource);
    SysFreeString(pei->bstrDescription);
    SysFreeString(pei->bstrHelpFile);
    std::memset(static_cast<void*>(pei), 0, sizeof(EXCEPINFO));
}

} // namespace com
