/*
 * Implements the component object the host drives through the AddIn slots, and the dispatcher that
 * runs an edition's member table. Each slot checks the number it gets against the table, then
 * calls T_vk_object, whose Member answers names and parameter counts from the table and passes
 * every other mode to the member's function. Values move through the shared g_Value variant: the
 * slot clears or presets it, the member function fills it, and the slot copies it out to the host.
 * Init must come first; until it runs, the slots that need the member table answer E_UNEXPECTED.
 * Exceptions raised while a member runs are caught and passed to the host's error log.
 */
#include "component/AddInObject.h"

#include "rtl/Classes.h"

#include <exception>
#include <new>

using namespace com;

namespace {

// The version of the AddIn protocol the component speaks.
constexpr char16_t kAddInVersion[] = u"2000";
// The name the host knows the extension and its error reports by.
constexpr char16_t kExtensionName[] = u"Tarvex";
// Error code of the host's error log for a component's message.
constexpr WORD kErrorCode = 1006;

// The message of the exception being handled; empty when it carries none.
std::u16string CurrentMessage() {
    // Rethrows the exception being handled to read its message, so this may only be called inside
    // a catch handler; with no active exception the bare throw calls std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        return Utf16(e.what());
    } catch (...) {
        return {};
    }
}

std::string Number(int32_t N) {
    // Turns a 0-based parameter index into the 1-based number shown to the user (N = 0 gives "1").
    // The widening to 64 bits keeps INT32_MAX + 1 from overflowing.
    return std::to_string(static_cast<int64_t>(N) + 1);
}

// Negative numbers, such as the -1 of a failed name lookup, are out of range.
bool InRange(std::span<const TMember> Members, LONG N) {
    return N >= 0 && static_cast<size_t>(N) < Members.size();
}

// Asks the host's connection for one interface; the field stays empty when it is not offered.
template <class I> void QueryHost(IDispatch* Connection, TComPtr<I>& Field) {
    // Emptied first, so an interface from an earlier Init is not kept when the new connection does
    // not offer it.
    Field.Reset();
    if (!Connection)
        return;
    I* p = nullptr;
    if (SUCCEEDED(Connection->QueryInterface(I::Iid, reinterpret_cast<void**>(&p))) && p)
        Field = TComPtr<I>::Attach(p);
}

} // namespace

std::string AnsiText(std::u16string_view Text) {
    std::string s;
    s.reserve(Text.size());
    for (char16_t c : Text)
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

// ---- T_vk_object ------------------------------------------------------------------------------

T_vk_object::T_vk_object(const TMemberTable& Table) : FTable(Table) {
    VariantInit(&g_Value);
    VariantSetText(&g_Value, u"");
    // An edition that passes no NewState gets no state of its own.
    if (FTable.NewState)
        FState = FTable.NewState();
}

T_vk_object::~T_vk_object() {
    // The edition's fields go first: the background edition stops its client thread here.
    FState.reset();
    VariantClear(&g_Value);
}

std::u16string T_vk_object::Member(std::span<const TMember> Members, int32_t N, TMode Mode) {
    // A number with no member returns empty text and runs nothing. For m_n_params, g_NParams keeps
    // whatever the caller set.
    if (!InRange(Members, N))
        return {};
    const TMember& m = Members[static_cast<size_t>(N)];
    switch (Mode) {
    case m_rus_name:
        return m.RusName;
    case m_eng_name:
        return m.EngName;
    case m_n_params:
        // The count goes out through g_NParams because Member returns only text.
        g_NParams = m.NParams;
        return {};
    default:
        // A member with no function does nothing for the value and execute modes.
        if (m.Func)
            m.Func(*this, Mode);
        return {};
    }
}

std::u16string T_vk_object::Prop(int32_t N, TMode Mode) {
    return Member(FTable.Props, N, Mode);
}

std::u16string T_vk_object::Meth(int32_t N, TMode Mode) {
    return Member(FTable.Methods, N, Mode);
}

namespace {

// Element n of the call's parameters; a missing one (or no array) is empty.
void ReadParam(SAFEARRAY* Params, int32_t N, TVariant& Out) {
    if (!Params)
        return;
    LONG index = N;
    // The status of the read is not checked, so an index past the array leaves Out as it was
    // built: an empty variant.
    SafeArrayGetElement(Params, &index, &Out);
}

} // namespace

std::u16string T_vk_object::ParamAsString(int32_t N) {
    TVariant v;
    ReadParam(g_Params, N, v);
    std::u16string text;
    // The message counts parameters from 1, so a failure at N = 0 reports parameter 1.
    if (FAILED(VariantToText(v, text)))
        throw rtl::Exception("Параметр номер " + Number(N) +
                             " не может быть преобразован в строку.");
    return text;
}

int32_t T_vk_object::ParamAsInteger(int32_t N) {
    TVariant v;
    ReadParam(g_Params, N, v);
    int32_t value = 0;
    if (FAILED(VariantToInt32(v, value)))
        throw rtl::Exception("Параметр номер " + Number(N) +
                             " не может быть преобразован в целое число.");
    return value;
}

// ---- AddInObject ------------------------------------------------------------------------------

AddInObject::AddInObject(const TMemberTable& Table) : FTable(Table) {}

AddInObject::~AddInObject() {
    Done();
    // Done leaves i1cv7 alone, so the destructor releases it here.
    i1cv7.Reset();
}

HRESULT AddInObject::Init(IDispatch* pConnection) {
    try {
        i1cv7 = TComPtr<IDispatch>(pConnection);
        QueryHost(pConnection, iError);
        QueryHost(pConnection, iStatus);
        QueryHost(pConnection, iEvent);
        QueryHost(pConnection, iExtWindows);
        // The old member table is destroyed before the new one is made, so a second Init first
        // stops the background thread of the first.
        vk_object.reset();
        vk_object = std::make_unique<T_vk_object>(FTable);
        return S_OK;
    } catch (...) {
        // Any exception here, a constructor's included, is reported as out of memory.
        return E_OUTOFMEMORY;
    }
}

HRESULT AddInObject::Done() {
    // Releases everything Init took except i1cv7. A second call finds these fields already empty.
    iStatus.Reset();
    iExtWindows.Reset();
    iError.Reset();
    iEvent.Reset();
    vk_object.reset();
    return S_OK;
}

HRESULT AddInObject::GetInfo(SAFEARRAY** pInfo) {
    // Element 0 of the host's array receives the protocol version. A null array is ignored and
    // still answers S_OK.
    if (pInfo && *pInfo) {
        TVariant v;
        VariantSetText(&v, kAddInVersion);
        LONG index = 0;
        SafeArrayPutElement(*pInfo, &index, &v);
    }
    return S_OK;
}

HRESULT AddInObject::RegisterExtensionAs(BSTR* pExtensionName) {
    if (!pExtensionName)
        return E_POINTER;
    *pExtensionName = ToBSTR(std::u16string_view(kExtensionName));
    // A null BSTR from ToBSTR is taken as a failed allocation.
    return *pExtensionName ? S_OK : E_OUTOFMEMORY;
}

HRESULT AddInObject::GetNProps(LONG* pCount) {
    if (!pCount)
        return E_POINTER;
    *pCount = static_cast<LONG>(FTable.Props.size());
    return S_OK;
}

LONG AddInObject::FindMember(std::span<const TMember> Members, BSTR Name) const {
    // Matching is exact and case-sensitive against either name, and the first member that matches
    // wins.
    std::u16string name = FromBSTR(Name);
    for (size_t i = 0; i < Members.size(); ++i)
        if (name == Members[i].RusName || name == Members[i].EngName)
            return static_cast<LONG>(i);
    return -1;
}

HRESULT AddInObject::FindProp(BSTR name, LONG* pPropNum) {
    if (!pPropNum)
        return E_POINTER;
    *pPropNum = -1;
    try {
        *pPropNum = FindMember(FTable.Props, name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return *pPropNum >= 0 ? S_OK : S_FALSE;
}

HRESULT AddInObject::GetPropName(LONG, LONG, BSTR* pName) {
    if (!pName)
        return E_POINTER;
    *pName = nullptr; // the empty name
    return S_OK;
}

HRESULT AddInObject::GetPropVal(LONG propNum, VARIANT* pValue) {
    if (!pValue)
        return E_POINTER;
    // Before Init or after Done there is no member table: the host's variant is cleared and the
    // call fails.
    if (!vk_object) {
        VariantClear(pValue);
        return E_UNEXPECTED;
    }
    try {
        HRESULT hr = S_OK;
        // Cleared before each read, so a property function that sets nothing yields an empty
        // variant and not the value of the previous call.
        VariantClear(&vk_object->g_Value);
        // For an unknown number no function runs and the empty variant is copied out, with S_FALSE
        // or S_OK as the table's flag decides.
        if (InRange(FTable.Props, propNum))
            vk_object->Prop(propNum, m_get_value);
        else if (FTable.UnknownPropIsFalse)
            hr = S_FALSE;
        HRESULT copied = VariantCopy(pValue, &vk_object->g_Value);
        if (FAILED(copied))
            throw rtl::Exception(HResultText(copied));
        return hr;
    } catch (...) {
        ReportCurrentError(u"Ошибка чтения свойства: ");
        // A failure is reported to the error log and then answered as S_FALSE, not as an error
        // code.
        return S_FALSE;
    }
}

HRESULT AddInObject::SetPropVal(LONG propNum, VARIANT* pValue) {
    if (!pValue)
        return E_POINTER;
    if (!vk_object)
        return E_UNEXPECTED;
    try {
        // The host's value is copied into g_Value before the member runs, because member functions
        // read it from there.
        HRESULT copied = VariantCopy(&vk_object->g_Value, pValue);
        if (FAILED(copied))
            throw rtl::Exception(HResultText(copied));
        if (InRange(FTable.Props, propNum))
            vk_object->Prop(propNum, m_set_value);
        else if (FTable.UnknownPropIsFalse)
            return S_FALSE;
        return S_OK;
    } catch (...) {
        ReportCurrentError(u"Ошибка изменения свойства: ");
        return S_FALSE;
    }
}

HRESULT AddInObject::IsPropReadable(LONG propNum, BOOL* pReadable) {
    if (!pReadable)
        return E_POINTER;
    *pReadable = InRange(FTable.Props, propNum) ? 1 : 0;
    return S_OK;
}

HRESULT AddInObject::IsPropWritable(LONG, BOOL* pWritable) {
    if (!pWritable)
        return E_POINTER;
    *pWritable = 0; // no property takes a value
    return S_OK;
}

HRESULT AddInObject::GetNMethods(LONG* pCount) {
    if (!pCount)
        return E_POINTER;
    *pCount = static_cast<LONG>(FTable.Methods.size());
    return S_OK;
}

HRESULT AddInObject::FindMethod(BSTR name, LONG* pMethodNum) {
    if (!pMethodNum)
        return E_POINTER;
    *pMethodNum = -1;
    try {
        *pMethodNum = FindMember(FTable.Methods, name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return *pMethodNum >= 0 ? S_OK : S_FALSE;
}

HRESULT AddInObject::GetMethodName(LONG, LONG, BSTR* pName) {
    if (!pName)
        return E_POINTER;
    *pName = nullptr; // the empty name
    return S_OK;
}

HRESULT AddInObject::GetNParams(LONG methodNum, LONG* pCount) {
    if (!pCount)
        return E_POINTER;
    *pCount = 0;
    if (!vk_object)
        return E_UNEXPECTED;
    // Reset to 0, so a method number with no member reports no parameters.
    vk_object->g_NParams = 0;
    vk_object->Meth(methodNum, m_n_params);
    *pCount = vk_object->g_NParams;
    return S_OK;
}

HRESULT AddInObject::GetParamDefValue(LONG, LONG, VARIANT* pValue) {
    if (!pValue)
        return E_POINTER;
    VariantClear(pValue); // no parameter has a default
    return S_OK;
}

HRESULT AddInObject::HasRetVal(LONG, BOOL* pHasRetVal) {
    if (!pHasRetVal)
        return E_POINTER;
    *pHasRetVal = 1;
    return S_OK;
}

HRESULT AddInObject::CallAsProc(LONG, SAFEARRAY**) {
    return S_FALSE;
}

HRESULT AddInObject::CallAsFunc(LONG methodNum, VARIANT* pRetValue, SAFEARRAY** pParams) {
    if (!pRetValue)
        return E_POINTER;
    // The result is 0 before any check, so every early return leaves the host a defined value.
    VariantSetInt32(pRetValue, 0);
    if (!vk_object)
        return E_UNEXPECTED;
    T_vk_object& vk = *vk_object;
    // The parameters are the host's; they must not be reachable once the call has returned.
    struct TParamsScope {
        T_vk_object& vk;
        // Runs on every way out of the call, including the early S_FALSE return and the catch
        // handler.
        ~TParamsScope() { vk.g_Params = nullptr; }
    } scope{vk};
    try {
        // Preset to 0, so a method that sets nothing returns 0.
        VariantSetInt32(&vk.g_Value, 0);
        vk.g_Params = pParams ? *pParams : nullptr;
        vk.g_Event.clear();
        vk.g_Event_Data.clear();
        if (!InRange(FTable.Methods, methodNum))
            return S_FALSE;
        vk.Meth(methodNum, m_execute);
        HRESULT copied = VariantCopy(pRetValue, &vk.g_Value);
        if (FAILED(copied))
            throw rtl::Exception(HResultText(copied));
    } catch (...) {
        // With an empty prefix the report is the exception's message alone. The slot still answers
        // S_OK, and pRetValue stays 0 when the method threw.
        ReportCurrentError(u"");
    }
    return S_OK;
}

HRESULT AddInObject::GetTypeInfoCount(UINT*) {
    return E_NOTIMPL;
}

HRESULT AddInObject::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT AddInObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT AddInObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

void AddInObject::ReportCurrentError(const char16_t* Prefix) noexcept {
    try {
        // An exception that is not a std::exception has no message, so with an empty prefix
        // nothing is reported at all.
        ReportError(Prefix + CurrentMessage());
    } catch (...) {
        // Nothing may leave a slot, not even a report that could not be made.
    }
}

void AddInObject::ReportError(const std::u16string& Message) {
    size_t first = 0;
    size_t last = Message.size();
    // Characters up to 32 (space and control codes) are trimmed only to test for a blank message;
    // the message is passed on untrimmed. u" \t" reports nothing.
    while (first < last && Message[first] <= 32)
        ++first;
    while (last > first && Message[last - 1] <= 32)
        --last;
    // Without an error log interface from Init, messages are dropped.
    if (first == last || !iError)
        return;
    EXCEPINFO info{};
    info.wCode = kErrorCode;
    info.bstrSource = ToBSTR(std::u16string_view(kExtensionName));
    info.bstrDescription = ToBSTR(Message);
    info.scode = E_FAIL;
    iError->AddError(u"", &info);
    ClearExcepInfo(&info);
}
