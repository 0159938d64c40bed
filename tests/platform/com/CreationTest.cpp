/*
 * Tests in-process class creation against a test component library. Each test gets a private
 * registry from TRegistryFixture, and SetUp registers the component by loading the library and
 * calling its exported DllRegisterServer. The tests then create objects by ProgID or CLSID and
 * check identity, error info, aggregation and the class factory rules. They also check which
 * failure code each broken registration gives. TearDown calls CoFreeUnusedLibraries before the
 * fixture deletes the registry. The unload test shows that a live object, a server lock or a
 * factory reference each keeps the library loaded.
 */
#include "RegistryFixture.h"
#include "TestComponent.h"

#include "com/AddIn.h"
#include "com/Creation.h"
#include "com/OleAuto.h"
#include "com/Registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>
#include <filesystem>

using namespace com;

namespace {

// Resolves the build-time path to its canonical form, because registration records the library's
// real path and the tests compare against that; if realpath fails, the given path is returned
// unchanged.
std::string ComponentPath() {
    char buf[PATH_MAX];
    return ::realpath(TEST_COMPONENT_PATH, buf) ? buf : TEST_COMPONENT_PATH;
}

// Whether the dynamic loader still has the file mapped (ours or anyone's handle).
bool ResidentInProcess(const std::string& path) {
    // RTLD_NOLOAD maps nothing new: it returns a handle only when the file is already mapped. That
    // handle adds a reference, so it is closed at once and the probe itself does not keep the
    // library resident.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        ::dlclose(h);
    return h != nullptr;
}

class CreationTest : public TRegistryFixture {
protected:
    void SetUp() override {
        TRegistryFixture::SetUp();
        // Registration the way a host's register command does it: the library's own entry point.
        void* h = ::dlopen(ComponentPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<TDllRegisterServer>(::dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        // DllRegisterServer writes into the registry file named by the fixture's environment
        // variable. The handle is closed right after, so any later load of the library comes from
        // the COM layer's own creation path.
        ASSERT_EQ(reg(), S_OK);
        ::dlclose(h);
    }
    void TearDown() override {
        // Lets every loaded server whose DllCanUnloadNow allows it be unloaded while its registry
        // file still exists, before the fixture removes the folder.
        CoFreeUnusedLibraries();
        TRegistryFixture::TearDown();
    }
};

} // namespace

TEST_F(CreationTest, DllRegisterServerRecordsEveryClassWithTheLibraryFile) {
    std::string v;
    ASSERT_EQ(RegQueryValue("TarvexTest.Object\\Clsid", "", &v), S_OK);
    EXPECT_EQ(v, GUIDToString(CLSID_TestObject));
    ASSERT_EQ(RegQueryValue("TarvexTest.AddIn\\Clsid", "", &v), S_OK);
    EXPECT_EQ(v, GUIDToString(CLSID_TestAddIn));
    const std::string objKey = "CLSID\\" + GUIDToString(CLSID_TestObject);
    ASSERT_EQ(RegQueryValue(objKey + "\\InprocServer32", "", &v), S_OK);
    EXPECT_EQ(v, ComponentPath());
    ASSERT_EQ(RegQueryValue(objKey + "\\InprocServer32", "ThreadingModel", &v), S_OK);
    EXPECT_EQ(v, "Apartment");
    ASSERT_EQ(RegQueryValue(objKey, "", &v), S_OK);
    EXPECT_EQ(v, "Tarvex test object");
    // The test object's class registers the Apartment threading model and the AddIn class
    // registers none, which RegQueryValue reports as REGDB_E_KEYMISSING.
    EXPECT_EQ(RegQueryValue("CLSID\\" + GUIDToString(CLSID_TestAddIn) + "\\InprocServer32",
                            "ThreadingModel", &v),
              REGDB_E_KEYMISSING);

    void* h = ::dlopen(ComponentPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto unreg = reinterpret_cast<TDllUnregisterServer>(::dlsym(h, "DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(unreg(), S_OK) << "missing keys are no failure";
    ::dlclose(h);
    // After DllUnregisterServer the root has no subkeys, so both the ProgID keys and the CLSID
    // keys of both classes are gone.
    EXPECT_TRUE(RegSubKeys("").empty());
}

TEST_F(CreationTest, ALibraryPathWithBlanksIsRegisteredAndLoadedAsItIs) {
    // The folder name and the file name both hold blanks.
    const std::string folder = FDir + "/with blank";
    const std::string copy = folder + "/test component.so";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(ComponentPath(), copy);
    void* h = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    ASSERT_EQ(reinterpret_cast<TDllRegisterServer>(::dlsym(h, "DllRegisterServer"))(), S_OK);
    ::dlclose(h);
    std::string v;
    ASSERT_EQ(
        RegQueryValue("CLSID\\" + GUIDToString(CLSID_TestObject) + "\\InprocServer32", "", &v),
        S_OK);
    // The registry stores the copy's path verbatim, blanks included, replacing the path that SetUp
    // registered.
    EXPECT_EQ(v, copy);
    {
        TComPtr<ITestObject> obj;
        ASSERT_EQ(CoCreateInstanceByProgID(kTestObjectProgID, ITestObject::Iid, obj.PutVoid()),
                  S_OK);
        // Only the copy is loaded, so creation follows the registered path rather than the build
        // location.
        EXPECT_TRUE(IsLibraryLoaded(copy));
        EXPECT_FALSE(IsLibraryLoaded(ComponentPath()));
    }
    // The object went out of scope with the block, so nothing keeps the copy loaded any more.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLibraryLoaded(copy));
}

TEST_F(CreationTest, CreateByProgIDAndUseTheObject) {
    CLSID clsid{};
    // Looking up the ProgID from a UTF-16 literal must give the CLSID that DllRegisterServer
    // recorded.
    ASSERT_EQ(CLSIDFromProgID(u"TarvexTest.Object", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_TestObject));

    TComPtr<ITestObject> obj;
    ASSERT_EQ(CoCreateInstanceByProgID(kTestObjectProgID, ITestObject::Iid, obj.PutVoid()), S_OK);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(IsLibraryLoaded(TEST_COMPONENT_PATH));
    LONG sum = 0;
    EXPECT_EQ(obj->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    TComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(QueryInterfaceOf(obj.Get(), sei.Put()), S_OK);
    // ISupportErrorInfo answers S_OK for the object's own interface and for IUnknown, and S_FALSE
    // for IDispatch, which the object does not implement.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ITestObject::Iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IUnknown), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    TComPtr<IDispatch> disp;
    // A failed query must also leave the out pointer null.
    EXPECT_EQ(QueryInterfaceOf(obj.Get(), disp.Put()), E_NOINTERFACE);
    EXPECT_FALSE(disp);

    // One identity, whichever interface is asked.
    TComPtr<IUnknown> a, b;
    ASSERT_EQ(QueryInterfaceOf(obj.Get(), a.Put()), S_OK);
    ASSERT_EQ(QueryInterfaceOf(sei.Get(), b.Put()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());

    // The AddIn class of the same library answers the host interfaces.
    TComPtr<IInitDone> addin;
    ASSERT_EQ(CoCreateInstanceByProgID(kTestAddInProgID, IID_IInitDone, addin.PutVoid()), S_OK);
    TComPtr<ILanguageExtender> ext;
    EXPECT_EQ(QueryInterfaceOf(addin.Get(), ext.Put()), S_OK);
}

TEST_F(CreationTest, CreationFailuresAreReported) {
    TComPtr<IUnknown> obj;
    // An unknown ProgID and an empty one both give CO_E_CLASSSTRING.
    EXPECT_EQ(CoCreateInstanceByProgID("No.Such", IID_IUnknown, obj.PutVoid()), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstanceByProgID("", IID_IUnknown, obj.PutVoid()), CO_E_CLASSSTRING);

    constexpr CLSID kMissing = MakeGUID("{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ(CoCreateInstance(kMissing, nullptr, IID_IUnknown, obj.PutVoid()),
              REGDB_E_CLASSNOTREG);

    // Registers the unregistered CLSID with a library path that does not exist, so creation
    // reports CO_E_DLLNOTFOUND and LastLoadError names that path.
    ASSERT_EQ(RegisterClass(kMissing, "Gone.Library", "d", "/nonexistent/lib.so"), S_OK);
    EXPECT_EQ(CoCreateInstanceByProgID("Gone.Library", IID_IUnknown, obj.PutVoid()),
              CO_E_DLLNOTFOUND);
    EXPECT_NE(LastLoadError().find("/nonexistent/lib.so"), std::string::npos);

    // A library that is not a server: platform_com itself.
    ASSERT_EQ(RegisterClass(kMissing, "Not.Server", "d",
                            ThisLibraryPath(reinterpret_cast<const void*>(&SysAllocString))),
              S_OK);
    // The library holding SysAllocString loads fine, so this failure is CO_E_ERRORINDLL rather
    // than a missing file.
    EXPECT_EQ(CoCreateInstanceByProgID("Not.Server", IID_IUnknown, obj.PutVoid()), CO_E_ERRORINDLL);

    // A class the library does not serve.
    ASSERT_EQ(RegisterClass(kMissing, "Wrong.Class", "d", ComponentPath()), S_OK);
    // Each RegisterClass call re-points the same CLSID. This time the real component loads but has
    // no class for that CLSID.
    EXPECT_EQ(CoCreateInstanceByProgID("Wrong.Class", IID_IUnknown, obj.PutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // After three failed creations obj is still null.
    EXPECT_FALSE(obj);
}

TEST_F(CreationTest, ClassFactoryRules) {
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
    TComPtr<IUnknown> unk;
    // Asking the class object for an interface it lacks fails with E_NOINTERFACE.
    EXPECT_EQ(CoGetClassObject(CLSID_TestObject, IID_IDispatch, unk.PutVoid()), E_NOINTERFACE);

    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The out pointer is preset to a non-null value, so the test can see that a failing
    // CreateInstance writes null into it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    // An outer object together with any interface other than IUnknown gives CLASS_E_NOAGGREGATION.
    // The aggregation test below shows that asking for IUnknown succeeds.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), ITestObject::Iid, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->LockServer(0), E_UNEXPECTED) << "no lock to release";
}

namespace {

// An outer object aggregating the test object: it counts what the inner object delegates.
struct TOuter : IUnknown {
    // Starts at 1 for the stack owner. Release only counts down and frees nothing, since the
    // object lives on the stack.
    int refs = 1;
    // Counts every QueryInterface that reaches the outer object, including those the inner object
    // forwards.
    int queries = 0;
    IUnknown* inner = nullptr;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // Every interface other than IUnknown is answered by the inner object's own unknown.
        return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

} // namespace

TEST_F(CreationTest, AnAggregatedObjectDelegatesToItsOuterObject) {
    TOuter outer;
    // The inner object's own IUnknown goes straight into outer.inner. The outer asks for IUnknown
    // because the factory refuses aggregation with any other interface.
    ASSERT_EQ(CoCreateInstance(CLSID_TestObject, &outer, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    ITestObject* obj = nullptr;
    // The ITestObject handed out by the inner unknown counts its reference on the outer object, so
    // refs goes from 1 to 2.
    ASSERT_EQ(outer.inner->QueryInterface(ITestObject::Iid, reinterpret_cast<void**>(&obj)), S_OK);
    EXPECT_EQ(outer.refs, 2) << "references to the inner interfaces count on the outer object";
    IUnknown* identity = nullptr;
    // The ITestObject's QueryInterface delegates to the outer object. The outer answers IUnknown
    // with itself, adds a reference (refs 3) and counts one query.
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    EXPECT_EQ(outer.queries, 1);
    identity->Release();
    obj->Release();
    // Both releases reach the outer count, taking it from 3 down to 1.
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(outer.inner->Release(), 0u) << "the inner object is freed with its own count";
}

TEST_F(CreationTest, TheLibraryIsUnloadedOnlyWhenDllCanUnloadNowAllows) {
    const std::string path = ComponentPath();
    {
        TComPtr<ITestObject> obj;
        ASSERT_EQ(CoCreateInstanceByProgID(kTestObjectProgID, ITestObject::Iid, obj.PutVoid()),
                  S_OK);
        // The live object makes DllCanUnloadNow refuse, so the library stays mapped.
        CoFreeUnusedLibraries();
        EXPECT_TRUE(IsLibraryLoaded(path)) << "an object exists";
        LONG sum = 0;
        EXPECT_EQ(obj->Add(1, 1, &sum), S_OK) << "and still works";
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLibraryLoaded(path));
    // ResidentInProcess asks the dynamic loader directly, so the check does not rest on the COM
    // layer's own bookkeeping alone.
    EXPECT_FALSE(ResidentInProcess(path)) << "really unmapped";

    // A server lock keeps the library, with no object and no factory reference left.
    {
        TComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(CLSID_TestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
        // The lock is taken and the factory reference is dropped at the end of the block, leaving
        // the lock as the only hold on the library.
        ASSERT_EQ(factory->LockServer(1), S_OK);
    }
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLibraryLoaded(path)) << "a server lock is held";

    // A factory reference keeps it too.
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestObject, IID_IClassFactory, factory.PutVoid()), S_OK);
    // Releases the earlier lock, so from here on only this factory reference holds the library.
    ASSERT_EQ(factory->LockServer(0), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLibraryLoaded(path)) << "the factory is referenced";
    // Dropping the last factory reference leaves nothing, so the next CoFreeUnusedLibraries unmaps
    // the library.
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLibraryLoaded(path));
    EXPECT_FALSE(ResidentInProcess(path));
}
