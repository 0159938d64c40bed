// Both component libraries loaded the way the host loads them: registered into a registry file
// of the test's own, created by program identifier, driven through the AddIn interfaces.
#include "LineServer.h"
#include "TaskLimit.h"
#include "TestHost.h"

#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <stdlib.h>
#include <thread>

using namespace com;
namespace fs = std::filesystem;

namespace {

// The class identifiers under which the request and background libraries register.
// ClassObjectAndFactory expects each library to serve its own identifier and refuse the other's.
constexpr CLSID kRequestClsid = MakeGUID("{A7D3BC8E-0EBA-4DBB-A6D8-EE27ED5C0879}");
constexpr CLSID kBackgroundClsid = MakeGUID("{436A5F34-03BD-4A2F-B1BE-4424B810752B}");
// The single program identifier that both libraries claim. Whichever library registered last
// decides which class identifier it names, and unregistering either library removes it.
const char* const kProgID = "AddIn.Tarvex";

// A component library opened as a registration tool opens it, to call its entry points.
class TLibrary {
public:
    // The canonical path makes Path() match the InprocServer32 value written at registration.
    // RTLD_NOW resolves every symbol while opening, so a library with an unresolved import fails
    // here, and EXPECT_NE reports dlerror() without stopping the test.
    explicit TLibrary(const std::string& Path) : FPath(fs::canonical(Path).string()) {
        FHandle = dlopen(FPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(FHandle, nullptr) << dlerror();
    }
    // Closes only a handle that dlopen actually returned.
    ~TLibrary() {
        if (FHandle)
            dlclose(FHandle);
    }
    const std::string& Path() const { return FPath; }
    // Each entry point is looked up again on every call through Entry, so a library that lacks one
    // fails only the test that calls it.
    HRESULT Register() { return Entry<TDllRegisterServer>("DllRegisterServer")(); }
    HRESULT Unregister() { return Entry<TDllUnregisterServer>("DllUnregisterServer")(); }
    HRESULT CanUnloadNow() { return Entry<TDllCanUnloadNow>("DllCanUnloadNow")(); }
    // Passes ppv straight to the library, so the tests can see what the entry point writes into it
    // on failure.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
        return Entry<TDllGetClassObject>("DllGetClassObject")(clsid, iid, ppv);
    }

private:
    // A missing symbol throws a runtime_error carrying the symbol name, which gtest reports as a
    // failure of the running test. POSIX allows the cast from the void* that dlsym returns to a
    // function pointer.
    template <class F> F Entry(const char* Name) {
        void* f = dlsym(FHandle, Name);
        if (!f)
            throw std::runtime_error(Name);
        return reinterpret_cast<F>(f);
    }
    std::string FPath;
    void* FHandle = nullptr;
};

// An empty Name reads the key's default value. A failed query becomes the text "<missing>", so an
// absent value can be checked with a plain string comparison, as the ThreadingModel check does.
std::string Value(const std::string& Key, const std::string& Name = "") {
    std::string v;
    return RegQueryValue(Key, Name, &v) == S_OK ? v : "<missing>";
}

// Builds the registry path of a class key: "CLSID\" followed by the text GUIDToString gives for
// the identifier.
std::string ClassKey(REFCLSID clsid) {
    return "CLSID\\" + GUIDToString(clsid);
}

// Each test gets a registry file of its own in a temporary folder.
class ComponentLibrary : public ::testing::Test {
protected:
    ComponentLibrary() {
        char tmpl[] = "/tmp/tarvex-component-XXXXXX";
        // mkdtemp replaces the X's in tmpl in place and returns tmpl. FDir copies the result
        // before tmpl goes out of scope.
        FDir = mkdtemp(tmpl);
        // The libraries are opened before this body runs, as members. Only dlopen happens then, so
        // no registry is touched before the variable is set.
        UseNewRegistry();
    }
    ~ComponentLibrary() override {
        // The component object is released first, so its thread and its references to Host end
        // while the libraries are still open. CoFreeUnusedLibraries then unloads whatever reports
        // it can be unloaded, before the registry folder is deleted.
        Ext.Reset();
        CoFreeUnusedLibraries();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(FDir, ec);
    }
    void UseNewRegistry() {
        // Each call points TARVEX_COM_REGISTRY at a new numbered file (registry1.ini,
        // registry2.ini, …). A loop over editions therefore starts each pass with no keys;
        // RegSubKeys("").empty() relies on this.
        setenv("TARVEX_COM_REGISTRY",
               (FDir / ("registry" + std::to_string(++FRegistries) + ".ini")).c_str(), 1);
    }
    // Creates AddIn.Tarvex and initialises it with Host, as the host does.
    TComPtr<ILanguageExtender> Create() {
        TComPtr<IInitDone> init;
        // LastLoadError is streamed only when creation fails, to show why the library did not
        // load.
        EXPECT_EQ(CoCreateInstanceByProgID(kProgID, IID_IInitDone, init.PutVoid()), S_OK)
            << LastLoadError();
        // On failure an empty pointer is returned, which callers stop on with ASSERT_TRUE(Ext).
        if (!init)
            return {};
        EXPECT_EQ(init->Init(&Host), S_OK);
        TComPtr<ILanguageExtender> ext;
        // The object is queried for ILanguageExtender after Init, the order the host uses.
        EXPECT_EQ(QueryInterfaceOf(init.Get(), ext.Put()), S_OK);
        return ext;
    }
    void Done() {
        TComPtr<IInitDone> init;
        // ASSERT_EQ here leaves only Done, not the calling test. Ext must already hold an object.
        ASSERT_EQ(QueryInterfaceOf(Ext.Get(), init.Put()), S_OK);
        EXPECT_EQ(init->Done(), S_OK);
    }

    fs::path FDir;
    int FRegistries = 0;
    // Both libraries are opened for every test, whichever one it registers.
    TLibrary Request{TARVEX_REQUEST_LIBRARY};
    TLibrary Background{TARVEX_BACKGROUND_LIBRARY};
    // Declared before Ext, so it is destroyed after it.
    TTestConnection Host; // outlives the component object below
    TComPtr<ILanguageExtender> Ext;
};

} // namespace

TEST_F(ComponentLibrary, RegistrationKeys) {
    struct Edition {
        TLibrary& lib;
        CLSID clsid;
    };
    // Edition holds the library by reference, so the copy made for each loop pass still refers to
    // the fixture's member.
    for (Edition e : {Edition{Request, kRequestClsid}, Edition{Background, kBackgroundClsid}}) {
        SCOPED_TRACE(e.lib.Path());
        // A new registry file for each edition, so the keys checked belong to that edition alone.
        UseNewRegistry();
        ASSERT_EQ(e.lib.Register(), S_OK);
        std::string key = ClassKey(e.clsid);
        EXPECT_EQ(Value(key), "V7 AddIn 2.0");
        EXPECT_EQ(Value(key + "\\InprocServer32"), e.lib.Path());
        // No ThreadingModel value is written under InprocServer32.
        EXPECT_EQ(Value(key + "\\InprocServer32", "ThreadingModel"), "<missing>");
        EXPECT_EQ(Value(key + "\\ProgID"), kProgID);
        EXPECT_EQ(Value(kProgID), "V7 AddIn 2.0");
        EXPECT_EQ(Value(std::string(kProgID) + "\\Clsid"), GUIDToString(e.clsid));
        // Registering again writes the same values.
        EXPECT_EQ(e.lib.Register(), S_OK);
        EXPECT_EQ(Value(key + "\\InprocServer32"), e.lib.Path());
    }
}

TEST_F(ComponentLibrary, TheLastRegisteredEditionOwnsTheProgID) {
    struct Order {
        TLibrary* first;
        CLSID firstClsid;
        TLibrary* last;
        CLSID lastClsid;
    };
    // Both registration orders are tried, to show that ownership of the program identifier follows
    // the order and not the edition.
    const Order orders[] = {{&Request, kRequestClsid, &Background, kBackgroundClsid},
                            {&Background, kBackgroundClsid, &Request, kRequestClsid}};
    const std::string progClsid = std::string(kProgID) + "\\Clsid";
    for (const Order& o : orders) {
        SCOPED_TRACE(GUIDToString(o.lastClsid));
        UseNewRegistry();
        ASSERT_EQ(o.first->Register(), S_OK);
        ASSERT_EQ(o.last->Register(), S_OK);
        EXPECT_TRUE(RegKeyExists(ClassKey(o.firstClsid)));
        EXPECT_TRUE(RegKeyExists(ClassKey(o.lastClsid)));
        EXPECT_EQ(Value(progClsid), GUIDToString(o.lastClsid));
        CLSID named{};
        // CLSIDFromProgID resolves through the registry file, so it must agree with the Clsid
        // value read directly.
        EXPECT_EQ(CLSIDFromProgID(kProgID, &named), S_OK);
        EXPECT_TRUE(IsEqualGUID(named, o.lastClsid));

        // Unregistering the first edition removes the program keys although they name the
        // other edition, whose class keys stay.
        EXPECT_EQ(o.first->Unregister(), S_OK);
        EXPECT_FALSE(RegKeyExists(kProgID));
        EXPECT_FALSE(RegKeyExists(progClsid));
        EXPECT_FALSE(RegKeyExists(ClassKey(o.firstClsid)));
        EXPECT_FALSE(RegKeyExists(ClassKey(o.firstClsid) + "\\InprocServer32"));
        EXPECT_TRUE(RegKeyExists(ClassKey(o.lastClsid) + "\\InprocServer32"));
        // With the program keys gone, the lookup fails with CO_E_CLASSSTRING rather than falling
        // back to the remaining edition.
        EXPECT_EQ(CLSIDFromProgID(kProgID, &named), CO_E_CLASSSTRING);

        // Unregistering twice, and with keys already gone, still succeeds.
        EXPECT_EQ(o.last->Unregister(), S_OK);
        EXPECT_EQ(o.last->Unregister(), S_OK);
        EXPECT_EQ(o.first->Unregister(), S_OK);
        // After both editions are unregistered, the registry root has no subkeys left, so no empty
        // parent keys remain either.
        EXPECT_TRUE(RegSubKeys("").empty());
    }
}

TEST_F(ComponentLibrary, UnregisteringTheLastEditionLeavesTheOther) {
    ASSERT_EQ(Request.Register(), S_OK);
    ASSERT_EQ(Background.Register(), S_OK);
    EXPECT_EQ(Background.Unregister(), S_OK);
    EXPECT_FALSE(RegKeyExists(kProgID));
    EXPECT_FALSE(RegKeyExists(ClassKey(kBackgroundClsid)));
    EXPECT_EQ(Value(ClassKey(kRequestClsid) + "\\InprocServer32"), Request.Path());
}

TEST_F(ComponentLibrary, PathWithABlank) {
    // No short names here: the path is registered as it is, and loads from there.
    fs::path dir = FDir / "with blank";
    fs::create_directories(dir);
    // The library is copied into a folder whose name contains a blank, and it is registered from
    // the copy's own handle.
    fs::path copy = dir / fs::path(Request.Path()).filename();
    fs::copy_file(Request.Path(), copy);
    {
        TLibrary lib(copy.string());
        ASSERT_EQ(lib.Register(), S_OK);
        EXPECT_EQ(Value(ClassKey(kRequestClsid) + "\\InprocServer32"), copy.string());
        Ext = Create();
        ASSERT_TRUE(Ext);
        // The object was loaded from the copy's path, which shows the registered path with its
        // blank is used as written.
        EXPECT_TRUE(IsLibraryLoaded(copy.string()));
        EXPECT_EQ(FindMethod(Ext.Get(), u"RelayOn"), 1);
        Ext.Reset();
        // Once the object is released, the copy reports that it can be unloaded.
        EXPECT_EQ(lib.CanUnloadNow(), S_OK);
    }
}

TEST_F(ComponentLibrary, ClassObjectAndFactory) {
    for (TLibrary* lib : {&Request, &Background}) {
        CLSID own = lib == &Request ? kRequestClsid : kBackgroundClsid;
        CLSID other = lib == &Request ? kBackgroundClsid : kRequestClsid;
        // A non-null marker, so the test can see that a refused request writes nullptr into the
        // output.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(lib->GetClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(p, nullptr);
        TComPtr<IUnknown> none;
        // The class object offers IClassFactory but not IDispatch.
        EXPECT_EQ(lib->GetClassObject(own, IID_IDispatch, none.PutVoid()), E_NOINTERFACE);

        TComPtr<IClassFactory> factory;
        ASSERT_EQ(lib->GetClassObject(own, IID_IClassFactory, factory.PutVoid()), S_OK);
        // A null output pointer gives E_POINTER. A non-null outer object gives
        // CLASS_E_NOAGGREGATION. An interface the object lacks gives E_NOINTERFACE and leaves obj
        // empty.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IInitDone, nullptr), E_POINTER);
        TComPtr<IUnknown> obj;
        EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IInitDone, obj.PutVoid()),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, obj.PutVoid()),
                  E_NOINTERFACE);
        EXPECT_FALSE(obj);
        // Every request makes a new object.
        TComPtr<IUnknown> a, b;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, a.PutVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, b.PutVoid()), S_OK);
        // Two requests give two distinct objects.
        EXPECT_NE(a.Get(), b.Get());
    }
}

TEST_F(ComponentLibrary, CanUnloadNowWhileObjectsOrLocksAreHeld) {
    ASSERT_EQ(Background.Register(), S_OK);
    EXPECT_EQ(Background.CanUnloadNow(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    // A live object keeps its own library from unloading, but not the other library: each keeps
    // its own count.
    EXPECT_EQ(Background.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(Request.CanUnloadNow(), S_OK); // the editions count apart
    CoFreeUnusedLibraries();
    // CoFreeUnusedLibraries leaves the library loaded while CanUnloadNow answers S_FALSE.
    EXPECT_TRUE(IsLibraryLoaded(Background.Path()));
    Ext.Reset();
    EXPECT_EQ(Background.CanUnloadNow(), S_OK);

    TComPtr<IClassFactory> factory;
    ASSERT_EQ(Background.GetClassObject(kBackgroundClsid, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(Background.CanUnloadNow(), S_FALSE); // a reference to the factory
    // LockServer(1) keeps the library held after the factory itself is released. A second factory
    // is fetched only to call LockServer(0).
    EXPECT_EQ(factory->LockServer(1), S_OK);
    factory.Reset();
    EXPECT_EQ(Background.CanUnloadNow(), S_FALSE); // the lock
    ASSERT_EQ(Background.GetClassObject(kBackgroundClsid, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory.Reset();
    EXPECT_EQ(Background.CanUnloadNow(), S_OK);
    CoFreeUnusedLibraries();
    // With no object, factory or lock left, the library is actually unloaded.
    EXPECT_FALSE(IsLibraryLoaded(Background.Path()));
}

TEST_F(ComponentLibrary, MembersOfBothEditions) {
    struct Names {
        std::u16string rus, eng;
        LONG number;
        LONG params; // methods
    };
    struct Edition {
        TLibrary* lib;
        std::vector<Names> props, methods;
    };
    // Background has four read-only properties and two methods. Request has no properties and two
    // methods. Both are registered under the name Tarvex.
    const Edition editions[] = {
        {&Background,
         {{u"СерверПодключен", u"ServerConnected", 0, 0},
          {u"ИндикаторПодключен", u"IndicatorConnected", 1, 0},
          {u"ДвижениеНаПлатформе", u"Motion", 2, 0},
          {u"Вес", u"Weight", 3, 0}},
         {{u"Подключиться", u"Connect", 0, 2}, {u"Отключиться", u"Disconnect", 1, 0}}},
        {&Request, {}, {{u"ПолучитьВес", u"Tarvex", 0, 2}, {u"ВключитьРеле", u"RelayOn", 1, 4}}},
    };
    for (const Edition& e : editions) {
        SCOPED_TRACE(e.lib->Path());
        ASSERT_EQ(e.lib->Register(), S_OK);
        // Ext is replaced on each pass. The previous object has already been finished with Done
        // and released at the end of the pass.
        Ext = Create();
        ASSERT_TRUE(Ext);
        ILanguageExtender* x = Ext.Get();

        BSTR name = nullptr;
        EXPECT_EQ(x->RegisterExtensionAs(&name), S_OK);
        EXPECT_EQ(FromBSTR(name), u"Tarvex");
        SysFreeString(name);

        LONG count = -1;
        EXPECT_EQ(x->GetNProps(&count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(e.props.size()));
        EXPECT_EQ(x->GetNMethods(&count), S_OK);
        // Both editions have exactly two methods.
        EXPECT_EQ(count, 2);

        for (const Names& p : e.props) {
            EXPECT_EQ(FindProp(x, p.rus), p.number);
            EXPECT_EQ(FindProp(x, p.eng), p.number);
            BOOL flag = -1;
            EXPECT_EQ(x->IsPropReadable(p.number, &flag), S_OK);
            EXPECT_EQ(flag, 1);
            flag = -1;
            EXPECT_EQ(x->IsPropWritable(p.number, &flag), S_OK);
            EXPECT_EQ(flag, 0);
            // Writing is accepted and changes nothing.
            TVariant v = Int(5);
            // The write returns S_OK, yet the property still reads 0 afterwards.
            EXPECT_EQ(x->SetPropVal(p.number, &v), S_OK);
            EXPECT_EQ(PropInt(x, p.eng), 0);
        }
        for (const Names& m : e.methods) {
            EXPECT_EQ(FindMethod(x, m.rus), m.number);
            EXPECT_EQ(FindMethod(x, m.eng), m.number);
            EXPECT_EQ(x->GetNParams(m.number, &count), S_OK);
            EXPECT_EQ(count, m.params);
            BOOL ret = -1;
            EXPECT_EQ(x->HasRetVal(m.number, &ret), S_OK);
            EXPECT_EQ(ret, 1);
            TVariant def = Text(u"x");
            EXPECT_EQ(x->GetParamDefValue(m.number, 0, &def), S_OK);
            EXPECT_EQ(def.vt, VT_EMPTY);
        }
        // Names are compared whole and with case.
        for (std::u16string other : {u"вес", u"WEIGHT", u"weight", u"Weigh", u"", u"Вес "}) {
            BSTR b = ToBSTR(other);
            LONG n = 5;
            EXPECT_EQ(x->FindProp(b, &n), S_FALSE);
            EXPECT_EQ(n, -1);
            SysFreeString(b);
        }
        // A property name is not accepted as a method name either.
        for (std::u16string other : {u"connect", u"TARVEX", u"relayon", u"Weight"}) {
            BSTR b = ToBSTR(other);
            LONG n = 5;
            EXPECT_EQ(x->FindMethod(b, &n), S_FALSE);
            EXPECT_EQ(n, -1);
            SysFreeString(b);
        }
        BOOL flag = -1;
        // Out-of-range numbers are answered with S_OK and a zero: property 4 is not readable, and
        // method 2 takes no parameters.
        EXPECT_EQ(x->IsPropReadable(4, &flag), S_OK);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(x->GetNParams(2, &count), S_OK);
        EXPECT_EQ(count, 0);

        // Property slots for a number with no property: S_FALSE in the edition with
        // properties, S_OK in the one without; the value is empty either way.
        TVariant v = Int(9);
        // Number 7 is a property in neither edition. The return code differs by edition, but the
        // value comes back empty in both.
        HRESULT expected = e.props.empty() ? S_OK : S_FALSE;
        EXPECT_EQ(x->GetPropVal(7, &v), expected);
        EXPECT_EQ(v.vt, VT_EMPTY);
        v = Int(9);
        EXPECT_EQ(x->SetPropVal(7, &v), expected);

        TParams none;
        EXPECT_EQ(x->CallAsProc(0, none.Get()), S_FALSE);
        v = Text(u"x");
        // Calling method 2, which does not exist, returns S_FALSE but still writes a VT_I4 zero
        // over the text.
        EXPECT_EQ(x->CallAsFunc(2, &v, none.Get()), S_FALSE);
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 0);

        TComPtr<IInitDone> init;
        ASSERT_EQ(QueryInterfaceOf(x, init.Put()), S_OK);
        // The array is created with one element; GetInfo puts the text "2000" into element 0.
        SAFEARRAY* info = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        EXPECT_EQ(init->GetInfo(&info), S_OK);
        TVariant version;
        LONG zero = 0;
        ASSERT_EQ(SafeArrayGetElement(info, &zero, &version), S_OK);
        EXPECT_EQ(version.vt, VT_BSTR);
        EXPECT_EQ(FromBSTR(version.bstrVal), u"2000");
        SafeArrayDestroy(info);
        init.Reset();

        Done();
        Ext.Reset();
        EXPECT_TRUE(Host.Errors.empty());
        // After Done and release, no errors were raised and the object holds no reference to Host.
        EXPECT_EQ(Host.Refs(), 0);
    }
}

TEST_F(ComponentLibrary, BackgroundEditionFollowsTheServer) {
    ASSERT_EQ(Background.Register(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    ILanguageExtender* x = Ext.Get();
    // Russian and English names are mixed, to show that both lead to the same property.
    auto state = [&] {
        return std::vector<int32_t>{PropInt(x, u"ServerConnected"),
                                    PropInt(x, u"ИндикаторПодключен"), PropInt(x, u"Motion"),
                                    PropInt(x, u"Вес")};
    };
    auto shows = [&](std::vector<int32_t> s) { return WaitUntil([&] { return state() == s; }); };
    EXPECT_EQ(state(), (std::vector<int32_t>{0, 0, 0, 0}));

    TLineServer server;
    server.SetStatus("CMX12,34");
    TVariant r = Call(x, u"Connect", {Text(u"127.0.0.1"), Int(server.Port())});
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 1);
    EXPECT_TRUE(shows({1, 1, 1, 12340}));

    // A parameter that cannot be converted leaves the connection as it is.
    r = Call(x, u"Подключиться", {Text(u"127.0.0.1"), Text(u"port")});
    EXPECT_EQ(r.lVal, 0);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0].Description,
              u"Параметр номер 2 не может быть преобразован в целое число.");
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(state(), (std::vector<int32_t>{1, 1, 1, 12340}));

    // A second Connect replaces the first connection; the port's low 16 bits count.
    r = Call(x, u"Connect", {Text(u"127.0.0.1"), Int(server.Port() + 65536)});
    EXPECT_EQ(r.lVal, 1);
    EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == 2 && server.ClientCount() == 1; }));
    EXPECT_TRUE(shows({1, 1, 1, 12340}));

    r = Call(x, u"Disconnect", {});
    EXPECT_EQ(r.lVal, 1);
    // Disconnect clears the values at once, without waiting; a second Disconnect still returns 1.
    EXPECT_EQ(state(), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    r = Call(x, u"Отключиться", {});
    EXPECT_EQ(r.lVal, 1);

    // Unreachable server: the attempt runs in the background.
    r = Call(x, u"Connect", {Text(u"127.0.0.1"), Int(UnusedPort())});
    EXPECT_EQ(r.lVal, 1);
    EXPECT_EQ(PropInt(x, u"ServerConnected"), 0);
    // A host text that gives no address (yet): the thread runs and keeps trying.
    r = Call(x, u"Connect", {Text(u""), Int(server.Port())});
    EXPECT_EQ(r.lVal, 1);
    EXPECT_EQ(state(), (std::vector<int32_t>{0, 0, 0, 0}));

    // Done while connected stops the thread and closes the connection.
    r = Call(x, u"Connect", {Text(u"127.0.0.1"), Int(server.Port())});
    EXPECT_EQ(r.lVal, 1);
    EXPECT_TRUE(shows({1, 1, 1, 12340}));
    // Done stops the thread and closes the connection, but Host stays referenced until the object
    // itself is released.
    Done();
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    EXPECT_EQ(Host.Refs(), 1);
    Ext.Reset();
    EXPECT_EQ(Host.Refs(), 0);
    EXPECT_EQ(Background.CanUnloadNow(), S_OK);
}

// A connection whose thread the system will not make (a limit of processes) is one that failed:
// Подключиться gives 0 at once, and nothing is left running or waited for.
TEST_F(ComponentLibrary, AConnectionWhoseThreadTheSystemWillNotMakeGivesZero) {
    // Skipped, with the reason shown, where a task limit cannot be set up.
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    ASSERT_EQ(Background.Register(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    TLineServer server;
    server.SetStatus("CXX1,00");
    // Returns an empty string only when the call gives a VT_I4 zero, so the text RunWithTaskLimit
    // hands back can be compared with "".
    const auto Connect = [&] {
        const TVariant r =
            Call(Ext.Get(), u"Подключиться", {Text(u"127.0.0.1"), Int(server.Port())});
        return r.vt == VT_I4 && r.lVal == 0 ? std::string() : std::string("not 0");
    };
    EXPECT_EQ(test_files::RunWithTaskLimit(1, Connect), "");
}

TEST_F(ComponentLibrary, ReleasingAConnectedObjectStopsItsThread) {
    ASSERT_EQ(Background.Register(), S_OK);
    TLineServer server;
    server.SetStatus("CXX1,00");
    Ext = Create();
    ASSERT_TRUE(Ext);
    Call(Ext.Get(), u"Connect", {Text(u"127.0.0.1"), Int(server.Port())});
    ASSERT_TRUE(WaitUntil([&] { return PropInt(Ext.Get(), u"Weight") == 1000; }));
    // Releasing the object without calling Done still stops its thread, drops the connection and
    // releases Host.
    Ext.Reset(); // no Done: destruction does it
    EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
    EXPECT_EQ(Host.Refs(), 0);
    EXPECT_EQ(Background.CanUnloadNow(), S_OK);
}

TEST_F(ComponentLibrary, RequestEditionMethods) {
    ASSERT_EQ(Request.Register(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    ILanguageExtender* x = Ext.Get();

    TLineServer server;
    server.SetStatus("CXX12,34");
    // The request edition answers with the weight itself: "CXX12,34" gives 12340.
    TVariant r = Call(x, u"Tarvex", {Text(u"127.0.0.1"), Int(server.Port())});
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 12340);
    server.SetStatus("CMX12,34");
    // The same weight with the motion letter set gives -3. The port is accepted as text with
    // leading blanks.
    r = Call(x, u"ПолучитьВес",
             {Text(u"127.0.0.1"), Text(u"  " + Utf16(std::to_string(server.Port())))});
    EXPECT_EQ(r.lVal, -3);
    // One parameter: port 0, so no line.
    r = Call(x, u"Tarvex", {Text(u"127.0.0.1")});
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, -1);
    EXPECT_TRUE(Host.Errors.empty());

    TConverterServer converter;
    r = Call(x, u"RelayOn", {Text(u"127.0.0.1"), Int(converter.Port()), Int(2), Int(10)});
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    ASSERT_TRUE(WaitUntil([&] { return converter.Received().size() == 1; }));
    // The converter receives exactly one line for relay 2 with value 10.
    EXPECT_EQ(converter.Received()[0], "&T2O0A\r\n");
    r = Call(x, u"ВключитьРеле", {Text(u"127.0.0.1"), Int(UnusedPort()), Int(2), Int(10)});
    EXPECT_EQ(r.vt, VT_BOOL);
    // An unreachable converter gives VARIANT_FALSE rather than an error.
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);

    // The text "two" is not converted: the call returns a VT_I4 zero with one error naming
    // parameter 3, and the converter is not contacted a second time.
    r = Call(x, u"RelayOn", {Text(u"127.0.0.1"), Int(converter.Port()), Text(u"two"), Int(10)});
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 0);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0].Description,
              u"Параметр номер 3 не может быть преобразован в целое число.");
    EXPECT_EQ(converter.Accepted(), 1);
}

// 0.0.0.0 reaches no server and no converter, though both listen on this machine at the ports
// given: each method answers as for a server that cannot be reached.
TEST_F(ComponentLibrary, TheUnspecifiedAddressReachesNothingLocal) {
    TLineServer server;
    server.SetPayload(EncryptLine("CXX12,34"));
    TConverterServer converter;

    ASSERT_EQ(Request.Register(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    // Both request methods answer as for an unreachable server, although both servers listen
    // locally.
    TVariant r = Call(Ext.Get(), u"ПолучитьВес", {Text(u"0.0.0.0"), Int(server.Port())});
    EXPECT_EQ(r.lVal, -1);
    r = Call(Ext.Get(), u"ВключитьРеле",
             {Text(u"0.0.0.0"), Int(converter.Port()), Int(2), Int(10)});
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    Done();
    Ext.Reset();

    ASSERT_EQ(Background.Register(), S_OK);
    Ext = Create();
    ASSERT_TRUE(Ext);
    r = Call(Ext.Get(), u"Подключиться", {Text(u"0.0.0.0"), Int(server.Port())});
    // The background edition still returns 1, because connecting is left to its thread.
    EXPECT_EQ(r.lVal, 1) << "the attempt runs in the background";
    // Long enough for the first attempt and the reconnect after it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(PropInt(Ext.Get(), u"СерверПодключен"), 0);
    EXPECT_EQ(PropInt(Ext.Get(), u"Вес"), 0);

    // Neither local server ever accepted a connection.
    EXPECT_EQ(server.Accepted(), 0);
    EXPECT_EQ(converter.Accepted(), 0);
    EXPECT_TRUE(Host.Errors.empty());
}
