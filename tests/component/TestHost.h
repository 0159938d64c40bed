// The host's side of a component in tests: a connection object that collects error reports, and
// the calls a host makes to drive a component's members.
#pragma once

#include "com/AddIn.h"
#include "com/OleAuto.h"

#include <string>
#include <vector>

struct TReportedError {
    std::u16string PropName;
    com::WORD Code;
    std::u16string Source;
    std::u16string Description;
    com::SCODE Scode;
    bool OtherFieldsEmpty;
};

// The connection object handed to Init. It lives on the stack of a test; its count of
// references shows whether the component released everything it took.
class TTestConnection : public com::IDispatch, public com::IErrorLog {
public:
    explicit TTestConnection(bool OfferErrorLog = true) : FOfferErrorLog(OfferErrorLog) {}

    com::HRESULT QueryInterface(com::REFIID riid, void** ppv) override;
    com::ULONG AddRef() override { return ++FRefs; }
    com::ULONG Release() override { return --FRefs; }
    com::HRESULT GetTypeInfoCount(com::UINT*) override { return com::E_NOTIMPL; }
    com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID,
                               com::DISPID*) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT Invoke(com::DISPID, com::REFIID, com::LCID, com::WORD, com::DISPPARAMS*,
                        com::VARIANT*, com::EXCEPINFO*, com::UINT*) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT AddError(const com::OLECHAR* pszPropName, com::EXCEPINFO* pExcepInfo) override;

    // References the component holds now (the test's own is not counted).
    int Refs() const { return FRefs; }
    std::vector<TReportedError> Errors;
    // Identifiers asked for, in order.
    std::vector<com::IID> Queried;

private:
    bool FOfferErrorLog;
    int FRefs = 0;
};

// A parameter array as the host builds it: lower bound 0, one VARIANT per value.
class TParams {
public:
    TParams() : TParams(std::vector<com::TVariant>{}) {}
    explicit TParams(const std::vector<com::TVariant>& Values);
    ~TParams();
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;
    com::SAFEARRAY** Get() { return &FArray; }

private:
    com::SAFEARRAY* FArray = nullptr;
};

com::TVariant Text(std::u16string_view Value);
com::TVariant Int(int32_t Value);
com::TVariant Null();
com::TVariant Double(double Value);

// Member numbers by name, as the host finds them; -1 when not found.
com::LONG FindProp(com::ILanguageExtender* Ext, std::u16string_view Name);
com::LONG FindMethod(com::ILanguageExtender* Ext, std::u16string_view Name);
// A property's value; a method's result (VT_EMPTY when the slot failed).
com::TVariant PropVal(com::ILanguageExtender* Ext, std::u16string_view Name);
com::TVariant Call(com::ILanguageExtender* Ext, std::u16string_view Method,
                   const std::vector<com::TVariant>& Params);
// A property's value as a 32-bit integer (it must be VT_I4); INT32_MIN otherwise.
int32_t PropInt(com::ILanguageExtender* Ext, std::u16string_view Name);
