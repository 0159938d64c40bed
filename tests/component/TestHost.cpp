/*
 * Implements the test host's connection object, which records queried identifiers, reported errors
 * and references. Also implements helpers that build parameter arrays and variants and that look
 * up and invoke component members by name.
 */
#include "TestHost.h"

#include <climits>

using namespace com;

HRESULT TTestConnection::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Every requested identifier is logged, including refused ones.
    Queried.push_back(riid);
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch))
        *ppv = static_cast<IDispatch*>(this);
    else if (FOfferErrorLog && IsEqualGUID(riid, IID_IErrorLog))
        *ppv = static_cast<IErrorLog*>(this);
    else
        return E_NOINTERFACE;
    // This reference is what Refs counts until the component releases it.
    AddRef();
    return S_OK;
}

HRESULT TTestConnection::AddError(const OLECHAR* pszPropName, EXCEPINFO* e) {
    // A null property name becomes an empty string. OtherFieldsEmpty is true only when every
    // EXCEPINFO field not copied here is zero or null.
    TReportedError r{pszPropName ? std::u16string(pszPropName) : std::u16string(),
                     e->wCode,
                     FromBSTR(e->bstrSource),
                     FromBSTR(e->bstrDescription),
                     e->scode,
                     e->wReserved == 0 && e->bstrHelpFile == nullptr && e->dwHelpContext == 0 &&
                         e->pvReserved == nullptr && e->pfnDeferredFillIn == nullptr};
    Errors.push_back(r);
    return S_OK;
}

TParams::TParams(const std::vector<TVariant>& Values) {
    FArray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(Values.size()));
    for (size_t i = 0; i < Values.size(); ++i) {
        // Value i goes to slot i, matching the array's lower bound of 0.
        LONG index = static_cast<LONG>(i);
        TVariant v = Values[i];
        SafeArrayPutElement(FArray, &index, &v);
    }
}

TParams::~TParams() {
    SafeArrayDestroy(FArray);
}

TVariant Text(std::u16string_view Value) {
    TVariant v;
    VariantSetText(&v, Value);
    return v;
}

TVariant Int(int32_t Value) {
    TVariant v;
    VariantSetInt32(&v, Value);
    return v;
}

TVariant Null() {
    TVariant v;
    v.vt = VT_NULL;
    return v;
}

TVariant Double(double Value) {
    TVariant v;
    VariantSetDouble(&v, Value);
    return v;
}

LONG FindProp(ILanguageExtender* Ext, std::u16string_view Name) {
    BSTR name = ToBSTR(Name);
    // n starts at -2, so a call that leaves it unwritten returns -2.
    LONG n = -2;
    Ext->FindProp(name, &n);
    SysFreeString(name);
    return n;
}

LONG FindMethod(ILanguageExtender* Ext, std::u16string_view Name) {
    BSTR name = ToBSTR(Name);
    LONG n = -2;
    Ext->FindMethod(name, &n);
    SysFreeString(name);
    return n;
}

TVariant PropVal(ILanguageExtender* Ext, std::u16string_view Name) {
    TVariant v;
    Ext->GetPropVal(FindProp(Ext, Name), &v);
    return v;
}

int32_t PropInt(ILanguageExtender* Ext, std::u16string_view Name) {
    TVariant v = PropVal(Ext, Name);
    // Any other variant type, including VT_EMPTY from a failed read, gives INT32_MIN.
    return v.vt == VT_I4 ? v.lVal : INT32_MIN;
}

TVariant Call(ILanguageExtender* Ext, std::u16string_view Method,
              const std::vector<TVariant>& Params) {
    TParams params(Params);
    TVariant result;
    // params outlives the call, and its destructor frees the array afterwards.
    Ext->CallAsFunc(FindMethod(Ext, Method), &result, params.Get());
    return result;
}
