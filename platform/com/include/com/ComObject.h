// A small framework for in-process servers: the object base with reference counting and
// QueryInterface, a multi-instance class factory, and the server-wide counters behind
// DllCanUnloadNow. A component library writes only its class and a few lines:
//
//   class AddInObject : public com::TComObject<ILanguageExtender, IInitDone, IDispatch> { ... };
//
//   constinit com::TComServer ComServer("AddIn");
//   com::TComObjectFactory Factory(ComServer, &com::CreateComObject<AddInObject>, CLSID_AddIn,
//                                  "Tarvex", "V7 AddIn 2.0", com::ciMultiInstance,
//                                  com::tmSingle);
//   COM_SERVER_EXPORTS(ComServer)   // DllGetClassObject, DllCanUnloadNow, Dll(Un)RegisterServer
//
// The server object lives in the component library (one per library, so two libraries loaded
// at once count apart); the code behind it lives in platform_com.
#pragma once

#include "com/Com.h"

#include <atomic>
#include <string>
#include <type_traits>

namespace com {

class TComServer;
class TComObjectFactory;

// The part of every object that is not an interface: reference count, outer object of an
// aggregate, and the server the object counts towards while it exists. Objects start with the
// count 0 and are freed by the Release that brings it back to 0.
class TComObjectBase {
public:
    TComObjectBase(const TComObjectBase&) = delete;
    TComObjectBase& operator=(const TComObjectBase&) = delete;

    ULONG RefCount() const { return FRefCount.load(); }
    // The outer object when this one is aggregated, else null.
    IUnknown* Controller() const { return FOuter; }
    // The server this object counts towards (set by the class factory), else null.
    TComServer* Server() const { return FServer; }

protected:
    TComObjectBase();
    virtual ~TComObjectBase();

    // The interface for `riid` as a pointer to its IUnknown part (the same address as the
    // interface pointer), not AddRef'ed; null when the object has no such interface. IUnknown
    // itself is answered by the base.
    virtual IUnknown* GetInterface(REFIID riid) = 0;

    // The object's own IUnknown, which never delegates to an outer object.
    HRESULT InnerQueryInterface(REFIID riid, void** ppv);
    ULONG InnerAddRef();
    ULONG InnerRelease();
    IUnknown* InnerUnknown() { return &FInner; }

private:
    struct TInnerUnknown final : IUnknown {
        TComObjectBase* FOwner;
        explicit TInnerUnknown(TComObjectBase* owner) : FOwner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return FOwner->InnerQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return FOwner->InnerAddRef(); }
        ULONG Release() override { return FOwner->InnerRelease(); }
    };

    friend class TComObjectFactory;
    // Done by the factory right after construction.
    void Attach(TComServer* server, IUnknown* outer);

    TInnerUnknown FInner{this};
    std::atomic<ULONG> FRefCount{0};
    IUnknown* FOuter = nullptr;
    TComServer* FServer = nullptr;
};

// The object base: IUnknown and ISupportErrorInfo plus the interfaces listed. QueryInterface
// answers IUnknown, ISupportErrorInfo and each listed interface, E_NOINTERFACE otherwise;
// InterfaceSupportsErrorInfo answers S_OK for each of those and S_FALSE otherwise. Each listed
// interface must declare its own `Iid`.
template <class... Interfaces>
class TComObject : public TComObjectBase, public ISupportErrorInfo, public Interfaces... {
    // An interface that forgot its own `Iid` would inherit its base's.
    static_assert((!IsEqualGUID(Interfaces::Iid, IUnknown::Iid) && ...),
                  "every listed interface needs an identifier of its own (static Iid)");
    static_assert(((std::is_same_v<Interfaces, IDispatch> ||
                    !IsEqualGUID(Interfaces::Iid, IDispatch::Iid)) &&
                   ...),
                  "every listed interface needs an identifier of its own (static Iid)");

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IUnknown* outer = Controller())
            return outer->QueryInterface(riid, ppv);
        return InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override {
        if (IUnknown* outer = Controller())
            return outer->AddRef();
        return InnerAddRef();
    }
    ULONG Release() override {
        if (IUnknown* outer = Controller())
            return outer->Release();
        return InnerRelease();
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return IsEqualGUID(riid, IID_IUnknown) || GetInterface(riid) ? S_OK : S_FALSE;
    }

protected:
    TComObject() = default;

    IUnknown* GetInterface(REFIID riid) override {
        if (IsEqualGUID(riid, ISupportErrorInfo::Iid))
            return static_cast<ISupportErrorInfo*>(this);
        IUnknown* found = nullptr;
        (void)((IsEqualGUID(riid, Interfaces::Iid) &&
                (found = static_cast<Interfaces*>(this), true)) ||
               ...);
        return found;
    }
};

// How many objects a class factory makes: in process every kind makes a new object per request.
enum TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };
// The registered threading model; tmSingle registers none.
enum TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth, tmNeutral };

using TComObjectCreator = TComObjectBase* (*)();
// The creator a factory is given for class T (T needs a default constructor).
template <class T> TComObjectBase* CreateComObject() {
    return new T();
}

// The server-wide state of one library. Constant-initialised (declare it constinit), so it
// exists before any factory of the library registers with it, and needs no clean-up.
class TComServer {
public:
    constexpr explicit TComServer(const char* serverName) : FServerName(serverName) {}
    TComServer(const TComServer&) = delete;
    TComServer& operator=(const TComServer&) = delete;

    const char* ServerName() const { return FServerName; }
    LONG ObjectCount() const { return FObjectCount.load(); }
    LONG LockCount() const { return FLockCount.load(); }
    // Factories registered with this server, in registration order.
    TComObjectFactory* FirstFactory() const { return FFirstFactory; }
    TComObjectFactory* FindFactory(REFCLSID clsid) const;

    // S_FALSE while an object exists, a server lock is held or a factory is referenced.
    HRESULT CanUnloadNow() const;
    // For the class identifier of one of the factories: that factory's `riid` (S_OK or
    // E_NOINTERFACE); for any other: *ppv emptied and CLASS_E_CLASSNOTAVAILABLE.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    // Registers every factory's class for this library file: S_OK, or E_FAIL at the first that
    // fails (those registered before stay).
    HRESULT RegisterServer();
    // Unregisters every factory's class: S_OK (missing keys are no failure), E_FAIL when the
    // registry cannot be written.
    HRESULT UnregisterServer();
    // The library file that holds this server object.
    std::string LibraryPath() const;

    // Counters kept by objects, factories and LockServer.
    void ObjectCreated() { ++FObjectCount; }
    void ObjectDestroyed() { --FObjectCount; }
    void Lock() { ++FLockCount; }
    void Unlock() { --FLockCount; }

private:
    friend class TComObjectFactory;
    const char* FServerName;
    std::atomic<LONG> FObjectCount{0};
    std::atomic<LONG> FLockCount{0};
    TComObjectFactory* FFirstFactory = nullptr;
};

// A class factory kept for the life of the library (a static object, never freed through
// Release). Every reference to it keeps the library loaded.
class TComObjectFactory : public IClassFactory {
public:
    TComObjectFactory(TComServer& server, TComObjectCreator creator, REFCLSID classId,
                      const char* className, const char* description, TClassInstancing instancing,
                      TThreadingModel threadingModel);
    TComObjectFactory(const TComObjectFactory&) = delete;
    TComObjectFactory& operator=(const TComObjectFactory&) = delete;

    // IUnknown: answers IUnknown and IClassFactory.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IClassFactory. CreateInstance: E_POINTER for a null out pointer (else it is emptied
    // first); CLASS_E_NOAGGREGATION for an outer object with any interface but IUnknown;
    // otherwise a new object (aggregated under the outer one when given) asked for `riid`,
    // freed again with E_NOINTERFACE when it has no such interface; E_OUTOFMEMORY or
    // E_UNEXPECTED when its construction throws.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

    TComServer& ComServer() const { return FServer; }
    const CLSID& ClassID() const { return FClassId; }
    const char* ClassName() const { return FClassName; }
    const char* Description() const { return FDescription; }
    TClassInstancing Instancing() const { return FInstancing; }
    TThreadingModel ThreadingModel() const { return FThreadingModel; }
    // Formed when needed: server name, ".", class name.
    std::string ProgID() const;
    LONG RefCount() const { return FRefCount.load(); }
    TComObjectFactory* Next() const { return FNext; }

    // Writes or deletes this class's registry keys for the library file `libraryPath`.
    HRESULT UpdateRegistry(bool doRegister, const std::string& libraryPath);

private:
    TComServer& FServer;
    TComObjectCreator FCreator;
    CLSID FClassId;
    const char* FClassName;
    const char* FDescription;
    TClassInstancing FInstancing;
    TThreadingModel FThreadingModel;
    std::atomic<LONG> FRefCount{0};
    TComObjectFactory* FNext = nullptr;
};

} // namespace com

// The four exported entry points of a server library, answered by its TComServer object.
#define COM_SERVER_EXPORTS(server)                                                                 \
    extern "C" COM_EXPORT com::HRESULT DllGetClassObject(com::REFCLSID rclsid, com::REFIID riid,   \
                                                         void** ppv) {                             \
        return (server).GetClassObject(rclsid, riid, ppv);                                         \
    }                                                                                              \
    extern "C" COM_EXPORT com::HRESULT DllCanUnloadNow() {                                         \
        return (server).CanUnloadNow();                                                            \
    }                                                                                              \
    extern "C" COM_EXPORT com::HRESULT DllRegisterServer() {                                       \
        return (server).RegisterServer();                                                          \
    }                                                                                              \
    extern "C" COM_EXPORT com::HRESULT DllUnregisterServer() {                                     \
        return (server).UnregisterServer();                                                        \
    }
