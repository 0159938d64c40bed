/*
 * Implements a small in-process COM server with two classes: a plain object that adds two numbers,
 * and an AddIn that the host drives through ILanguageExtender. The AddIn's properties and methods
 * are numbered by their position in two name tables, and each switch over a member number must
 * follow that order. The host calls Init with its connection first; Init queries the optional host
 * interfaces that later calls check for null. Done releases those interfaces, and the destructor
 * runs Done and then releases the connection. The factories at the end register both classes with
 * the exported server.
 */
#include "TestComponent.h"

#include "com/AddIn.h"
#include "com/ComObject.h"

#include <string>

using namespace com;

namespace {

class TTestObject : public TComObject<ITestObject> {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
};

// One AddIn member: its two names and the parameter count GetNParams reports; its index in the
// table is the member number.
struct TMember {
    const char16_t* rus;
    const char16_t* eng;
    LONG params;
};

const TMember kProps[] = {{u"Счётчик", u"Counter", 0},
                          {u"Текст", u"Text", 0},
                          {u"ИнтерфейсыХоста", u"HostInterfaces", 0}};
const TMember kMethods[] = {{u"Сложить", u"Add", 2},
                            {u"Эхо", u"Echo", 1},
                            {u"Ошибка", u"Fail", 2},
                            {u"Статус", u"Status", 1},
                            {u"Событие", u"Event", 1},
                            {u"Сброс", u"Reset", 0},
                            {u"ЧислоПараметров", u"ParamCount", 3}};
// Derived from the table sizes, so kNProps is 3 and kNMethods is 7.
constexpr LONG kNProps = sizeof kProps / sizeof kProps[0];
constexpr LONG kNMethods = sizeof kMethods / sizeof kMethods[0];

// Compares the whole name exactly and case-sensitively with either name and returns the index of
// the first match, or -1: "Echo" and "Эхо" give 1, "echo" gives -1.
template <size_t N> LONG Lookup(const TMember (&table)[N], BSTR name) {
    std::u16string text = FromBSTR(name);
    for (size_t i = 0; i < N; ++i)
        if (text == table[i].rus || text == table[i].eng)
            return static_cast<LONG>(i);
    return -1;
}

class TTestAddIn : public TComObject<ILanguageExtender, IInitDone, IDispatch> {
public:
    ~TTestAddIn() override {
        Done();
        if (FConnection)
            FConnection->Release();
    }

    // IInitDone
    HRESULT Init(IDispatch* pConnection) override {
        // Init may be called again, so the previous host interfaces and connection are released
        // before the new connection is taken; a null connection returns E_POINTER and leaves
        // FConnection null.
        Done();
        if (FConnection)
            FConnection->Release();
        FConnection = pConnection;
        if (!FConnection)
            return E_POINTER;
        FConnection->AddRef();
        // GetPropVal, ReportError and methods 3 and 4 check these pointers for null before using
        // them.
        QueryInterfaceOf(FConnection, &FErrorLog);
        QueryInterfaceOf(FConnection, &FStatus);
        QueryInterfaceOf(FConnection, &FEvent);
        QueryInterfaceOf(FConnection, &FExtWnds);
        return S_OK;
    }
    HRESULT Done() override {
        ReleaseHost(FErrorLog);
        ReleaseHost(FStatus);
        ReleaseHost(FEvent);
        ReleaseHost(FExtWnds);
        return S_OK;
    }
    // Puts the text "2000" into element 0 of the host's array; with a null pInfo nothing is
    // written and the call still succeeds.
    HRESULT GetInfo(SAFEARRAY** pInfo) override {
        TVariant v;
        VariantSetText(&v, u"2000");
        LONG index = 0;
        if (pInfo)
            SafeArrayPutElement(*pInfo, &index, &v);
        return S_OK;
    }

    // ILanguageExtender
    HRESULT RegisterExtensionAs(BSTR* pName) override {
        *pName = ToBSTR(std::u16string_view(u"TarvexTest"));
        return S_OK;
    }
    HRESULT GetNProps(LONG* pCount) override {
        *pCount = kNProps;
        return S_OK;
    }
    HRESULT FindProp(BSTR name, LONG* pNum) override {
        *pNum = Lookup(kProps, name);
        // An unknown name reports -1 together with S_FALSE.
        return *pNum < 0 ? S_FALSE : S_OK;
    }
    HRESULT GetPropName(LONG, LONG, BSTR* pName) override {
        *pName = nullptr;
        return S_OK;
    }
    HRESULT GetPropVal(LONG num, VARIANT* pValue) override {
        switch (num) {
        case 0:
            VariantSetInt32(pValue, FCounter);
            return S_OK;
        case 1:
            VariantSetText(pValue, FText);
            return S_OK;
        case 2:
            // Lists the host interfaces that Init obtained, e.g. "ErrorLog;StatusLine;" when only
            // those two were found.
            VariantSetText(pValue, std::u16string(FErrorLog ? u"ErrorLog;" : u"") +
                                       (FStatus ? u"StatusLine;" : u"") +
                                       (FEvent ? u"AsyncEvent;" : u"") +
                                       (FExtWnds ? u"ExtWnds;" : u""));
            return S_OK;
        default:
            return S_FALSE;
        }
    }
    HRESULT SetPropVal(LONG num, VARIANT* pValue) override {
        // Only Counter (0) and Text (1) accept a value, as IsPropWritable reports. A Counter value
        // that is not a number is reported through the error log and leaves FCounter unchanged.
        if (num == 0) {
            int32_t v = 0;
            if (FAILED(VariantToInt32(*pValue, v))) {
                ReportError(u"Ошибка изменения свойства: не число");
                return S_FALSE;
            }
            FCounter = v;
            return S_OK;
        }
        if (num == 1)
            return SUCCEEDED(VariantToText(*pValue, FText)) ? S_OK : S_FALSE;
        return S_FALSE;
    }
    HRESULT IsPropReadable(LONG, BOOL* p) override {
        *p = 1;
        return S_OK;
    }
    HRESULT IsPropWritable(LONG num, BOOL* p) override {
        *p = num < 2;
        return S_OK;
    }
    HRESULT GetNMethods(LONG* pCount) override {
        *pCount = kNMethods;
        return S_OK;
    }
    HRESULT FindMethod(BSTR name, LONG* pNum) override {
        *pNum = Lookup(kMethods, name);
        return *pNum < 0 ? S_FALSE : S_OK;
    }
    HRESULT GetMethodName(LONG, LONG, BSTR* pName) override {
        *pName = nullptr;
        return S_OK;
    }
    HRESULT GetNParams(LONG num, LONG* pCount) override {
        *pCount = num >= 0 && num < kNMethods ? kMethods[num].params : 0;
        return S_OK;
    }
    HRESULT GetParamDefValue(LONG, LONG, VARIANT* pValue) override {
        VariantClear(pValue);
        return S_OK;
    }
    HRESULT HasRetVal(LONG num, BOOL* p) override {
        *p = num != 5;
        return S_OK;
    }
    HRESULT CallAsProc(LONG num, SAFEARRAY**) override {
        if (num != 5)
            return S_FALSE;
        FCounter = 0;
        return S_OK;
    }
    HRESULT CallAsFunc(LONG num, VARIANT* pResult, SAFEARRAY** pParams) override {
        // The result is preset to 0, so an Add whose parameters fail to convert returns 0 after
        // reporting the error.
        VariantSetInt32(pResult, 0);
        SAFEARRAY* params = pParams ? *pParams : nullptr;
        TVariant p0, p1;
        LONG i0 = 0, i1 = 1;
        // Elements 0 and 1 are read for every method; a missing element leaves its TVariant as
        // constructed, which Fail relies on to tell whether scode was given.
        SafeArrayGetElement(params, &i0, &p0);
        SafeArrayGetElement(params, &i1, &p1);
        std::u16string text;
        switch (num) {
        case 0: {
            int32_t a = 0, b = 0;
            if (FAILED(VariantToInt32(p0, a)) || FAILED(VariantToInt32(p1, b))) {
                ReportError(u"Параметр не может быть преобразован в целое число.");
                return S_OK;
            }
            VariantSetInt32(pResult, a + b);
            return S_OK;
        }
        case 1:
            VariantCopy(pResult, &p0);
            return S_OK;
        case 2: {
            // With no second parameter the scode stays E_FAIL; a succeeding scode makes
            // ReportError write an information entry (1005).
            int32_t code = E_FAIL;
            if (p1.vt != VT_EMPTY)
                VariantToInt32(p1, code);
            VariantToText(p0, text);
            ReportError(text, code);
            return S_OK;
        }
        case 3:
            VariantToText(p0, text);
            if (FStatus) {
                BSTR b = ToBSTR(std::u16string_view(text));
                FStatus->SetStatusLine(b);
                SysFreeString(b);
            }
            // The result tells the caller whether the host has a status line: 1 if it was set, 0
            // if not.
            VariantSetInt32(pResult, FStatus ? 1 : 0);
            return S_OK;
        case 4:
            VariantToText(p0, text);
            if (FEvent) {
                BSTR s = ToBSTR(std::u16string_view(u"TarvexTest"));
                BSTR m = ToBSTR(std::u16string_view(text));
                BSTR d = ToBSTR(std::u16string_view(u"data"));
                FEvent->ExternalEvent(s, m, d);
                SysFreeString(s);
                SysFreeString(m);
                SysFreeString(d);
            }
            VariantSetInt32(pResult, FEvent ? 1 : 0);
            return S_OK;
        case 6: {
            // Counts the elements from the bounds, e.g. 0..2 gives 3; the initial 0 and -1 make
            // the count 0 if neither bound is written.
            LONG lb = 0, ub = -1;
            SafeArrayGetLBound(params, 1, &lb);
            SafeArrayGetUBound(params, 1, &ub);
            VariantSetInt32(pResult, ub - lb + 1);
            return S_OK;
        }
        default:
            return S_FALSE;
        }
    }

    // IDispatch
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

private:
    // Nulling the pointer lets Done run more than once, from Init and from the destructor, without
    // a second Release.
    template <class I> static void ReleaseHost(I*& p) {
        if (p) {
            p->Release();
            p = nullptr;
        }
    }
    // Does nothing when the host has no error log. The BSTRs built here are freed by
    // ClearExcepInfo after AddError.
    void ReportError(const std::u16string& text, HRESULT code = E_FAIL) {
        if (!FErrorLog)
            return;
        EXCEPINFO ei{};
        ei.wCode = SUCCEEDED(code) ? 1005 : 1006; // information, or an error
        ei.bstrSource = ToBSTR(std::u16string_view(u"TarvexTest"));
        ei.bstrDescription = ToBSTR(std::u16string_view(text));
        ei.scode = code;
        FErrorLog->AddError(u"", &ei);
        ClearExcepInfo(&ei);
    }

    IDispatch* FConnection = nullptr;
    IErrorLog* FErrorLog = nullptr;
    IStatusLine* FStatus = nullptr;
    IAsyncEvent* FEvent = nullptr;
    IExtWndsSupport* FExtWnds = nullptr;
    int32_t FCounter = 0;
    std::u16string FText;
};

constinit TComServer ComServer("TarvexTest");
// The plain object is registered for multiple instances in the apartment model, and the AddIn for
// multiple instances in the single model.
TComObjectFactory ObjectFactory(ComServer, &CreateComObject<TTestObject>, CLSID_TestObject,
                                "Object", "Tarvex test object", ciMultiInstance, tmApartment);
TComObjectFactory AddInFactory(ComServer, &CreateComObject<TTestAddIn>, CLSID_TestAddIn, "AddIn",
                               "Tarvex test AddIn", ciMultiInstance, tmSingle);

} // namespace

COM_SERVER_EXPORTS(ComServer)
