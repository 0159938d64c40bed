/*
 * Implements the object, server and class factory of an in-process COM server. Each factory links
 * itself at the tail of its server's list when constructed; GetClassObject finds a factory by
 * class identifier, and CreateInstance builds an object through the factory's creator, attaches it
 * to the server and the outer object, and queries the requested interface. The server counts live
 * objects, locks and factory references, and CanUnloadNow gives S_OK only when all three are zero.
 * Registration and unregistration walk the same list.
 */
#include "com/ComObject.h"

#include "com/Creation.h"
#include "com/Registry.h"

#include <new>

namespace com {

// ---- objects ----------------------------------------------------------------------------------

TComObjectBase::TComObjectBase() = default;

// Balances the ObjectCreated call made in Attach, so the server's object count falls when an
// object dies; an object never attached leaves the count alone.
TComObjectBase::~TComObjectBase() {
    if (FServer)
        FServer->ObjectDestroyed();
}

// CreateInstance calls this right after the creator returns and before any interface is handed
// out; the outer object, when given, is what an aggregated object's interfaces count references
// on.
void TComObjectBase::Attach(TComServer* server, IUnknown* outer) {
    FOuter = outer;
    FServer = server;
    if (FServer)
        FServer->ObjectCreated();
}

// IUnknown returns the inner, non-delegating unknown even when aggregated, so the outer object
// controls the inner one's lifetime. Other interfaces come from GetInterface, whose exceptions
// become E_UNEXPECTED and whose null means E_NOINTERFACE.
HRESULT TComObjectBase::InnerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown)) {
        InnerAddRef();
        *ppv = &FInner;
        return S_OK;
    }
    IUnknown* p = nullptr;
    try {
        p = GetInterface(riid);
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (!p)
        return E_NOINTERFACE;
    p->AddRef(); // through the interface: an aggregated object counts on its outer object
    *ppv = p;
    return S_OK;
}

// Atomic, so references may be taken from several threads at once.
ULONG TComObjectBase::InnerAddRef() {
    return ++FRefCount;
}

// The compare-and-swap loop decrements only from a nonzero value, so two racing releases never see
// the same count; only the thread that moves it from 1 to 0 deletes the object.
ULONG TComObjectBase::InnerRelease() {
    ULONG current = FRefCount.load();
    do {
        if (current == 0)
            return 0; // released more often than referenced: ignore rather than free twice
    } while (!FRefCount.compare_exchange_weak(current, current - 1));
    if (current - 1 != 0)
        return current - 1;
    // References taken and dropped by the destructor must not free the object a second time.
    FRefCount = 1;
    delete this;
    return 0;
}

// ---- server -----------------------------------------------------------------------------------

TComObjectFactory* TComServer::FindFactory(REFCLSID clsid) const {
    // Linear search in registration order; if two factories share a class identifier, the first
    // one wins.
    for (TComObjectFactory* f = FFirstFactory; f; f = f->Next())
        if (IsEqualGUID(f->ClassID(), clsid))
            return f;
    return nullptr;
}

// Any live object, server lock or outstanding factory reference keeps the library loaded and gives
// S_FALSE.
HRESULT TComServer::CanUnloadNow() const {
    if (FObjectCount.load() > 0 || FLockCount.load() > 0)
        return S_FALSE;
    for (TComObjectFactory* f = FFirstFactory; f; f = f->Next())
        if (f->RefCount() > 0)
            return S_FALSE;
    return S_OK;
}

// The factory's QueryInterface decides what is offered, so a request other than IUnknown or
// IClassFactory fails with E_NOINTERFACE even though the class was found.
HRESULT TComServer::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TComObjectFactory* f = FindFactory(rclsid);
    if (!f)
        return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(riid, ppv);
}

// The server object's own address locates the shared library that contains it; an exception yields
// an empty path, which RegisterServer treats as failure.
std::string TComServer::LibraryPath() const {
    try {
        return ThisLibraryPath(this);
    } catch (...) {
        return {};
    }
}

// Stops at the first factory that cannot be registered, leaving the earlier ones registered.
HRESULT TComServer::RegisterServer() {
    std::string path = LibraryPath();
    if (path.empty())
        return E_FAIL;
    for (TComObjectFactory* f = FFirstFactory; f; f = f->Next())
        if (FAILED(f->UpdateRegistry(true, path)))
            return E_FAIL;
    return S_OK;
}

// Every factory is tried even after a failure, and E_FAIL is reported at the end.
HRESULT TComServer::UnregisterServer() {
    HRESULT result = S_OK;
    for (TComObjectFactory* f = FFirstFactory; f; f = f->Next())
        if (FAILED(f->UpdateRegistry(false, {})))
            result = E_FAIL;
    return result;
}

// ---- class factory ----------------------------------------------------------------------------

TComObjectFactory::TComObjectFactory(TComServer& server, TComObjectCreator creator,
                                     REFCLSID classId, const char* className,
                                     const char* description, TClassInstancing instancing,
                                     TThreadingModel threadingModel)
    : FServer(server), FCreator(creator), FClassId(classId), FClassName(className),
      FDescription(description), FInstancing(instancing), FThreadingModel(threadingModel) {
    // Appending at the tail keeps construction order; the server's list head must already be
    // initialized when a factory is constructed.
    TComObjectFactory** link = &server.FFirstFactory;
    while (*link)
        link = &(*link)->FNext;
    *link = this;
}

// Both IUnknown and IClassFactory requests get the factory as IClassFactory, with a reference
// added either way.
HRESULT TComObjectFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
}

ULONG TComObjectFactory::AddRef() {
    return static_cast<ULONG>(++FRefCount);
}

// The factory never deletes itself; its count only tells CanUnloadNow whether a client still holds
// it, and it never goes below zero.
ULONG TComObjectFactory::Release() {
    LONG current = FRefCount.load();
    do {
        if (current <= 0)
            return 0;
    } while (!FRefCount.compare_exchange_weak(current, current - 1));
    return static_cast<ULONG>(current - 1);
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Aggregation is allowed only when the caller asks for IUnknown, since the outer object must
    // receive the inner unknown.
    if (pUnkOuter && !IsEqualGUID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    TComObjectBase* obj = nullptr;
    try {
        // The creator's bad_alloc becomes E_OUTOFMEMORY and any other exception E_UNEXPECTED; a
        // null result is also read as out of memory.
        obj = FCreator();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (!obj)
        return E_OUTOFMEMORY;
    // Attach comes before the query so the server counts the object and its interfaces can reach
    // the outer object; deleting a failed object runs the destructor, which balances the count.
    obj->Attach(&FServer, pUnkOuter);
    HRESULT hr = obj->InnerQueryInterface(riid, ppv);
    if (FAILED(hr))
        delete obj; // never referenced
    return hr;
}

HRESULT TComObjectFactory::LockServer(BOOL fLock) {
    if (fLock) {
        FServer.Lock();
    } else {
        // Unlocking more often than locking is refused with E_UNEXPECTED instead of driving the
        // lock count negative.
        if (FServer.LockCount() <= 0)
            return E_UNEXPECTED;
        FServer.Unlock();
    }
    return S_OK;
}

// Server name and class name joined by a dot, e.g. server AddIn and class Tarvex give
// AddIn.Tarvex.
std::string TComObjectFactory::ProgID() const {
    return std::string(FServer.ServerName()) + "." + FClassName;
}

// Unregistering needs no path; an exception from either registry call becomes E_FAIL.
HRESULT TComObjectFactory::UpdateRegistry(bool doRegister, const std::string& libraryPath) {
    try {
        if (!doRegister)
            return UnregisterClass(FClassId, ProgID());
        // The threading model's value indexes these names, so its enumerators and this order must
        // agree; index 0 registers an empty model name.
        static const char* const models[] = {"", "Apartment", "Free", "Both", "Neutral"};
        return RegisterClass(FClassId, ProgID(), FDescription, libraryPath,
                             models[FThreadingModel]);
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace com
