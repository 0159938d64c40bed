// The member protocol of the component object, driven through its interfaces with a member table
// made for the test.
#include "component/AddInObject.h"

#include "TestHost.h"
#include "rtl/Classes.h"

#include <gtest/gtest.h>

using namespace com;

namespace {

// gStatesLive counts edition states alive now and gStatesMade counts every one ever built.
// gLiveAtLastMake holds the live count just before the latest construction, or -1 before any, so a
// test can tell whether the old state was freed before the new one was made.
int gStatesLive = 0;
int gStatesMade = 0;
int gLiveAtLastMake = -1;

// The factory in kTable builds this state. Its counters show the tests when the object makes it
// (Init) and frees it (Done, a second Init, or the final Release).
struct TCountedState : TEditionState {
    TCountedState() {
        gLiveAtLastMake = gStatesLive;
        ++gStatesLive;
        ++gStatesMade;
    }
    ~TCountedState() override { --gStatesLive; }
    std::string Fail; // message the members raise; empty: they succeed
};

// Fail is checked before the mode, so any access raises while it is set, whether get or set. Only
// a get writes "value".
void Prop0(T_vk_object& Self, TMode Mode) {
    const std::string& fail = Self.State<TCountedState>().Fail;
    if (!fail.empty())
        throw rtl::Exception(fail);
    if (Mode == m_get_value)
        VariantSetText(&Self.g_Value, u"value");
}

// Echo(text, integer): both parameters as one text.
void Echo(T_vk_object& Self, TMode Mode) {
    // Every mode but execute returns at once. The conversions below raise on a parameter they
    // cannot convert, and the object turns that into a host error and a result of 0;
    // ParameterConversion traces the cases.
    if (Mode != m_execute)
        return;
    std::u16string s = Self.ParamAsString(0);
    int32_t n = Self.ParamAsInteger(1);
    VariantSetText(&Self.g_Value, s + u"|" + Utf16(std::to_string(n)));
}

// Throw(text): raises with that text as the message.
void Throw(T_vk_object& Self, TMode Mode) {
    if (Mode == m_execute)
        throw rtl::Exception(Utf8(Self.ParamAsString(0)));
}

// Members are addressed by their place in these arrays: property 0 is Prop, method 0 is Echo and
// method 1 is Throw. The tests pass these indexes straight to GetPropVal and CallAsFunc, and
// indexes 5 and 7 fall outside them.
const TMember kProps[] = {{u"Свойство", u"Prop", 0, Prop0}};
const TMember kMethods[] = {
    {u"Эхо", u"Echo", 2, Echo},
    {u"Бросить", u"Throw", 1, Throw},
};
// The lambda gives each Init a fresh TCountedState.
const TMemberTable kTable = {kProps, kMethods, true,
                             [] { return std::unique_ptr<TEditionState>(new TCountedState); }};

class AddInObjectTest : public ::testing::Test {
protected:
    // The fixture holds exactly one reference. Tests that must watch the object go release it
    // themselves and null Object, which the destructor checks.
    AddInObjectTest() {
        Object = new AddInObject(kTable);
        Object->AddRef();
        Ext = Object;
    }
    ~AddInObjectTest() override {
        if (Object)
            Object->Release();
    }
    void Init(TTestConnection& c) { ASSERT_EQ(static_cast<IInitDone*>(Object)->Init(&c), S_OK); }
    TCountedState& State() { return Object->vk_object->State<TCountedState>(); }

    // Host connections outlive the object, which may hold them until it goes.
    TTestConnection host;
    TTestConnection second;
    // This host declines to offer an error log, so the object holds only the connection.
    TTestConnection hostWithoutLog{/*OfferErrorLog=*/false};
    AddInObject* Object;
    ILanguageExtender* Ext;
};

} // namespace

// Each offered interface must also claim error info. IErrorLog is not offered, so it answers
// S_FALSE. GetTypeInfoCount fails without touching its out value, and the sentinel 7 proves it.
TEST_F(AddInObjectTest, InterfacesOffered) {
    const IID offered[] = {IID_IUnknown, IID_ISupportErrorInfo, IID_ILanguageExtender,
                           IID_IInitDone, IID_IDispatch};
    for (const IID& iid : offered) {
        TComPtr<IUnknown> p;
        EXPECT_EQ(Ext->QueryInterface(iid, p.PutVoid()), S_OK) << GUIDToString(iid);
        EXPECT_TRUE(p);
        EXPECT_EQ(static_cast<ISupportErrorInfo*>(Object)->InterfaceSupportsErrorInfo(iid), S_OK);
    }
    TComPtr<IUnknown> none;
    EXPECT_EQ(Ext->QueryInterface(IID_IClassFactory, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(static_cast<ISupportErrorInfo*>(Object)->InterfaceSupportsErrorInfo(IID_IErrorLog),
              S_FALSE);

    IDispatch* d = Object;
    UINT count = 7;
    EXPECT_EQ(d->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(d->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

// After Done only the connection reference stays and the state is gone. A second Done changes
// nothing, and the last Release drops the connection.
TEST_F(AddInObjectTest, InitAndDoneHoldAndReleaseTheHost) {
    Init(host);
    // The connection itself and its error log are held; the other host interfaces are asked
    // for in order and are not offered by this host.
    EXPECT_EQ(host.Refs(), 2);
    const IID asked[] = {IID_IErrorLog, IID_IStatusLine, IID_IAsyncEvent, IID_IExtWndsSupport};
    ASSERT_EQ(host.Queried.size(), std::size(asked));
    for (size_t i = 0; i < std::size(asked); ++i)
        EXPECT_TRUE(IsEqualGUID(host.Queried[i], asked[i]));
    EXPECT_EQ(gStatesLive, 1);

    IInitDone* initDone = Object;
    EXPECT_EQ(initDone->Done(), S_OK);
    EXPECT_EQ(host.Refs(), 1); // the connection stays until the object goes
    EXPECT_EQ(gStatesLive, 0);
    EXPECT_EQ(initDone->Done(), S_OK);
    EXPECT_EQ(host.Refs(), 1);

    Object->Release();
    Object = nullptr;
    EXPECT_EQ(host.Refs(), 0);
}

// Rebinding to another host releases both references on the first one. The second host then holds
// the same two references a single Init takes.
TEST_F(AddInObjectTest, SecondInitReplacesTheMemberTable) {
    TTestConnection& first = host;
    Init(first);
    int made = gStatesMade;
    Init(second);
    EXPECT_EQ(gStatesMade, made + 1);
    EXPECT_EQ(gLiveAtLastMake, 0); // the earlier table was freed before the new one was made
    EXPECT_EQ(gStatesLive, 1);
    EXPECT_EQ(first.Refs(), 0);
    EXPECT_EQ(second.Refs(), 2);
    // Destruction without Done does what Done does.
    Object->Release();
    Object = nullptr;
    EXPECT_EQ(second.Refs(), 0);
    EXPECT_EQ(gStatesLive, 0);
}

// Before Init every slot refuses with E_UNEXPECTED, yet still resets its outputs. The property
// value becomes empty, the count becomes 0 and the call result becomes the integer 0.
TEST_F(AddInObjectTest, DoneWithoutInitAndSlotsOutsideInit) {
    EXPECT_EQ(static_cast<IInitDone*>(Object)->Done(), S_OK);
    TVariant v = Int(5);
    EXPECT_EQ(Ext->GetPropVal(0, &v), E_UNEXPECTED);
    EXPECT_EQ(v.vt, VT_EMPTY);
    LONG n = 9;
    EXPECT_EQ(Ext->GetNParams(0, &n), E_UNEXPECTED);
    EXPECT_EQ(n, 0);
    TParams params;
    EXPECT_EQ(Ext->CallAsFunc(0, &v, params.Get()), E_UNEXPECTED);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0);
}

// With a null out pointer each slot answers E_POINTER. The test frees the BSTR it made.
TEST_F(AddInObjectTest, NullOutPointersAreRefused) {
    Init(host);
    BSTR name = ToBSTR(u"Prop");
    EXPECT_EQ(Ext->RegisterExtensionAs(nullptr), E_POINTER);
    EXPECT_EQ(Ext->FindProp(name, nullptr), E_POINTER);
    EXPECT_EQ(Ext->GetPropVal(0, nullptr), E_POINTER);
    EXPECT_EQ(Ext->IsPropReadable(0, nullptr), E_POINTER);
    EXPECT_EQ(Ext->CallAsFunc(0, nullptr, nullptr), E_POINTER);
    SysFreeString(name);
}

// A message that is empty or only whitespace is not reported. Any other text goes to the log
// unchanged, with code 1006, source Tarvex and E_FAIL. Either way the call yields the integer 0.
TEST_F(AddInObjectTest, ErrorReportsOfMethods) {
    Init(host);
    struct Case {
        std::u16string message;
        bool reported;
    };
    const Case cases[] = {
        {u"   ", false}, {u"\t\r\n ", false}, {u"", false}, {u"  x ", true}, {u"Ошибка", true},
    };
    for (const Case& c : cases) {
        host.Errors.clear();
        TVariant result = Call(Ext, u"Throw", {Text(c.message)});
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, 0);
        ASSERT_EQ(host.Errors.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            const TReportedError& e = host.Errors[0];
            EXPECT_EQ(e.Description, c.message); // untrimmed
            EXPECT_EQ(e.Code, 1006);
            EXPECT_EQ(e.Source, u"Tarvex");
            EXPECT_EQ(e.Scode, E_FAIL);
            EXPECT_EQ(e.PropName, u"");
            EXPECT_TRUE(e.OtherFieldsEmpty);
        }
    }
}

// A failing property answers S_FALSE rather than an error code. The read and write messages get
// different prefixes, and a failed get leaves the caller's value as it was.
TEST_F(AddInObjectTest, ErrorReportsOfProperties) {
    Init(host);
    State().Fail = "boom";
    TVariant v = Int(77);
    EXPECT_EQ(Ext->GetPropVal(0, &v), S_FALSE);
    EXPECT_EQ(v.vt, VT_I4); // left as it was
    EXPECT_EQ(v.lVal, 77);
    EXPECT_EQ(Ext->SetPropVal(0, &v), S_FALSE);
    ASSERT_EQ(host.Errors.size(), 2u);
    EXPECT_EQ(host.Errors[0].Description, u"Ошибка чтения свойства: boom");
    EXPECT_EQ(host.Errors[1].Description, u"Ошибка изменения свойства: boom");

    State().Fail.clear();
    EXPECT_EQ(Ext->GetPropVal(0, &v), S_OK);
    EXPECT_EQ(FromBSTR(v.bstrVal), u"value");
}

// Without an error log a conversion failure is silent, but the result is still the integer 0.
TEST_F(AddInObjectTest, HostWithoutErrorLogGetsNoReports) {
    Init(hostWithoutLog);
    EXPECT_EQ(hostWithoutLog.Refs(), 1);
    TVariant result = Call(Ext, u"Echo", {Text(u"a"), Text(u"not a number")});
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0);
    EXPECT_TRUE(hostWithoutLog.Errors.empty());
}

TEST_F(AddInObjectTest, ParameterConversion) {
    Init(host);
    struct Case {
        std::vector<TVariant> params;
        std::u16string result; // empty: the call failed with `error`
        std::u16string error;
    };
    const Case cases[] = {
        {{Text(u"a"), Int(5)}, u"a|5", u""},
        {{Text(u"a"), Text(u" 12 ")}, u"a|12", u""},
        {{Int(42), Double(2.5)}, u"42|2", u""},
        {{Double(1.5), Double(3.5)}, u"1,5|4", u""},
        // Missing parameters are the empty text and 0, without a message.
        {{Text(u"a")}, u"a|0", u""},
        {{}, u"|0", u""},
        {{Text(u"a"), Text(u"abc")},
         u"",
         u"Параметр номер 2 не может быть преобразован в целое число."},
        {{Text(u"a"), Double(3e10)},
         u"",
         u"Параметр номер 2 не может быть преобразован в целое число."},
        {{Null(), Int(1)}, u"", u"Параметр номер 1 не может быть преобразован в строку."},
    };
    for (const Case& c : cases) {
        host.Errors.clear();
        TVariant result = Call(Ext, u"Echo", c.params);
        if (c.error.empty()) {
            ASSERT_EQ(result.vt, VT_BSTR);
            EXPECT_EQ(FromBSTR(result.bstrVal), c.result);
            EXPECT_TRUE(host.Errors.empty());
        } else {
            EXPECT_EQ(result.vt, VT_I4);
            EXPECT_EQ(result.lVal, 0);
            ASSERT_EQ(host.Errors.size(), 1u);
            EXPECT_EQ(host.Errors[0].Description, c.error);
        }
        // The host's array is not reachable once the call has returned.
        EXPECT_EQ(Object->vk_object->g_Params, nullptr);
    }
}

// An unknown method index gives S_FALSE with the integer 0, and an unknown property index gives
// S_FALSE with an empty value.
TEST_F(AddInObjectTest, OutValuesAreClearedBeforeTheyAreWritten) {
    // Under the sanitizer build a text left in an out VARIANT would show as a leak.
    Init(host);
    TVariant v = Text(u"old text");
    EXPECT_EQ(Ext->GetParamDefValue(0, 0, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v = Text(u"old text");
    TParams params({Text(u"x"), Int(1)});
    EXPECT_EQ(Ext->CallAsFunc(0, &v, params.Get()), S_OK);
    EXPECT_EQ(FromBSTR(v.bstrVal), u"x|1");
    v = Text(u"old text");
    EXPECT_EQ(Ext->CallAsFunc(7, &v, params.Get()), S_FALSE);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 0);
    v = Text(u"old text");
    EXPECT_EQ(Ext->GetPropVal(0, &v), S_OK);
    EXPECT_EQ(FromBSTR(v.bstrVal), u"value");
    EXPECT_EQ(Ext->GetPropVal(5, &v), S_FALSE);
    EXPECT_EQ(v.vt, VT_EMPTY);
}
