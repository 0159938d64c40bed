// The component object that the 1C host creates and drives through the AddIn interfaces, and the
// member protocol shared by both editions. An edition is described by data: a table of its
// properties and methods (names and one function each); the object answers every member question
// from that table.
#pragma once

#include "com/AddIn.h"
#include "com/ComObject.h"
#include "com/OleAuto.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Operation codes passed to a member function.
enum TMode {
    m_rus_name = 0,
    m_eng_name = 1,
    m_get_value = 2,
    m_set_value = 3,
    m_n_params = 4,
    m_execute = 5,
};

class T_vk_object;

// The work of one member for m_get_value / m_set_value / m_execute (names and parameter counts
// come from the table). Raises on failure; the object turns that into an error report.
using TMemberFunc = void (*)(T_vk_object& Self, TMode Mode);

struct TMember {
    const char16_t* RusName;
    const char16_t* EngName;
    int32_t NParams; // methods only
    TMemberFunc Func;
};

// Fields an edition adds to its member table (the background edition's client thread).
struct TEditionState {
    virtual ~TEditionState() = default;
};

struct TMemberTable {
    std::span<const TMember> Props;
    std::span<const TMember> Methods;
    // Whether the property value slots answer S_FALSE for a number with no property. An
    // edition without properties answers S_OK for every number instead.
    bool UnknownPropIsFalse;
    // Makes the edition's own fields; null when it has none.
    std::unique_ptr<TEditionState> (*NewState)();
};

// The member table of one component object: the values exchanged with the host and the
// edition's own fields. Created by Init, freed by Done.
class T_vk_object {
public:
    explicit T_vk_object(const TMemberTable& Table);
    ~T_vk_object();
    T_vk_object(const T_vk_object&) = delete;
    T_vk_object& operator=(const T_vk_object&) = delete;

    // Property number n (from 0) and method number n: the member function with a mode. Names
    // for m_rus_name / m_eng_name, an empty text otherwise (and for a number with no member).
    std::u16string Prop(int32_t N, TMode Mode);
    std::u16string Meth(int32_t N, TMode Mode);

    // Parameter n (from 0) of the method call in progress. A missing parameter is the empty
    // text or 0; one that cannot be converted raises rtl::Exception with the message the host
    // is shown.
    std::u16string ParamAsString(int32_t N);
    int32_t ParamAsInteger(int32_t N);

    const TMemberTable& Table() const { return FTable; }
    // The edition's own fields, as the type its table made.
    template <class T> T& State() { return static_cast<T&>(*FState); }

    com::VARIANT g_Value;
    int32_t g_NParams = 0;
    // The host's parameter array, valid only during a method call; never freed here.
    com::SAFEARRAY* g_Params = nullptr;
    std::u16string g_Event;
    std::u16string g_Event_Data;

private:
    std::u16string Member(std::span<const TMember> Members, int32_t N, TMode Mode);

    const TMemberTable& FTable;
    std::unique_ptr<TEditionState> FState;
};

// Text of the host (UTF-16) as the 8-bit text the sockets take. Host names are ASCII; any other
// character becomes "?", so such a name resolves nothing.
std::string AnsiText(std::u16string_view Text);

// The component object. Single-threaded: the host calls every slot on its thread, one at a time.
class AddInObject : public com::TComObject<com::ILanguageExtender, com::IInitDone, com::IDispatch> {
public:
    explicit AddInObject(const TMemberTable& Table);
    ~AddInObject() override;

    // IInitDone
    com::HRESULT Init(com::IDispatch* pConnection) override;
    com::HRESULT Done() override;
    com::HRESULT GetInfo(com::SAFEARRAY** pInfo) override;

    // ILanguageExtender
    com::HRESULT RegisterExtensionAs(com::BSTR* pExtensionName) override;
    com::HRESULT GetNProps(com::LONG* pCount) override;
    com::HRESULT FindProp(com::BSTR name, com::LONG* pPropNum) override;
    com::HRESULT GetPropName(com::LONG propNum, com::LONG alias, com::BSTR* pName) override;
    com::HRESULT GetPropVal(com::LONG propNum, com::VARIANT* pValue) override;
    com::HRESULT SetPropVal(com::LONG propNum, com::VARIANT* pValue) override;
    com::HRESULT IsPropReadable(com::LONG propNum, com::BOOL* pReadable) override;
    com::HRESULT IsPropWritable(com::LONG propNum, com::BOOL* pWritable) override;
    com::HRESULT GetNMethods(com::LONG* pCount) override;
    com::HRESULT FindMethod(com::BSTR name, com::LONG* pMethodNum) override;
    com::HRESULT GetMethodName(com::LONG methodNum, com::LONG alias, com::BSTR* pName) override;
    com::HRESULT GetNParams(com::LONG methodNum, com::LONG* pCount) override;
    com::HRESULT GetParamDefValue(com::LONG methodNum, com::LONG paramNum,
                                  com::VARIANT* pValue) override;
    com::HRESULT HasRetVal(com::LONG methodNum, com::BOOL* pHasRetVal) override;
    com::HRESULT CallAsProc(com::LONG methodNum, com::SAFEARRAY** pParams) override;
    com::HRESULT CallAsFunc(com::LONG methodNum, com::VARIANT* pRetValue,
                            com::SAFEARRAY** pParams) override;

    // IDispatch: not offered to callers; every member answers E_NOTIMPL.
    com::HRESULT GetTypeInfoCount(com::UINT* pctinfo) override;
    com::HRESULT GetTypeInfo(com::UINT iTInfo, com::LCID lcid, com::ITypeInfo** ppTInfo) override;
    com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* rgszNames, com::UINT cNames,
                               com::LCID lcid, com::DISPID* rgDispId) override;
    com::HRESULT Invoke(com::DISPID dispIdMember, com::REFIID riid, com::LCID lcid,
                        com::WORD wFlags, com::DISPPARAMS* pDispParams, com::VARIANT* pVarResult,
                        com::EXCEPINFO* pExcepInfo, com::UINT* puArgErr) override;

    // Passes a message to the host's error log; a message of blanks only is not reported.
    void ReportError(const std::u16string& Message);

    com::TComPtr<com::IDispatch> i1cv7;
    com::TComPtr<com::IStatusLine> iStatus;
    com::TComPtr<com::IExtWndsSupport> iExtWindows;
    com::TComPtr<com::IErrorLog> iError;
    com::TComPtr<com::IAsyncEvent> iEvent;
    std::unique_ptr<T_vk_object> vk_object;

private:
    // Reports the exception being handled, its message after Prefix. Called in a handler.
    void ReportCurrentError(const char16_t* Prefix) noexcept;
    com::LONG FindMember(std::span<const TMember> Members, com::BSTR Name) const;

    const TMemberTable& FTable;
};
