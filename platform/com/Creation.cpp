/*
 * Loads in-process server libraries and creates objects from them through a class registry. A
 * program identifier maps to a class identifier, the class identifier to a library path, and the
 * library, loaded once per resolved path and kept in a list guarded by a recursive mutex, supplies
 * the class factory through its DllGetClassObject export. Failures set a per-thread error text
 * that LastLoadError returns. CoFreeUnusedLibraries unloads libraries whose DllCanUnloadNow gives
 * S_OK.
 */
#include "com/Creation.h"

#include "com/OleAuto.h"
#include "com/Registry.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <vector>

namespace com {
namespace {

// One loaded library; it stays in the list until CoFreeUnusedLibraries drops it.
struct TLoadedLibrary {
    std::string path; // resolved, the identity of the file
    void* handle;
    TDllGetClassObject getClassObject;
    TDllCanUnloadNow canUnloadNow; // null when the library does not export it
};

// Recursive: a library's entry points may create objects of other classes while we hold it.
std::recursive_mutex& LibrariesLock() {
    static std::recursive_mutex m;
    return m;
}

// Pointers into this vector, as Load returns them, become invalid when a later load appends and
// reallocates, so callers copy what they need before anything else can load.
std::vector<TLoadedLibrary>& Libraries() {
    static std::vector<TLoadedLibrary> list;
    return list;
}

// One error text per thread, so concurrent failures do not overwrite each other's message; each
// failure path sets it, and a success leaves it unchanged.
thread_local std::string tLastLoadError;

// Follows symbolic links and relative parts to one absolute path; an empty result means the path
// cannot be resolved, for instance because the file does not exist.
std::string ResolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf))
        return {};
    return buf;
}

// The loaded library for `path`, loading it when needed; null with tLastLoadError set.
TLoadedLibrary* Load(const std::string& path, HRESULT& hr) {
    std::string resolved = ResolvedPath(path);
    if (resolved.empty()) {
        tLastLoadError = path + ": no such file";
        hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    // A library already in the list is reused, so two spellings of one file share one handle; hr
    // is left untouched on this path and on a fresh load.
    for (auto& lib : Libraries())
        if (lib.path == resolved)
            return &lib;
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = ::dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's own message is preferred; the generic text covers a null one.
        const char* err = ::dlerror();
        tLastLoadError = err ? err : resolved + ": cannot be loaded";
        hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    auto getClassObject =
        reinterpret_cast<TDllGetClassObject>(::dlsym(handle, "DllGetClassObject"));
    // A library without DllGetClassObject cannot serve classes, so it is closed at once and never
    // listed.
    if (!getClassObject) {
        tLastLoadError = resolved + ": DllGetClassObject is not exported";
        ::dlclose(handle);
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    // Optional: a null entry means CoFreeUnusedLibraries never unloads this library.
    auto canUnloadNow = reinterpret_cast<TDllCanUnloadNow>(::dlsym(handle, "DllCanUnloadNow"));
    Libraries().push_back(TLoadedLibrary{resolved, handle, getClassObject, canUnloadNow});
    return &Libraries().back();
}

// A registry that cannot be read at all is not the same as a class missing from it.
HRESULT RegistryUnreadable() {
    // A specific error from the registry layer wins; otherwise a generic message naming the
    // registry path is used.
    tLastLoadError = RegistryPathError();
    if (tLastLoadError.empty())
        tLastLoadError = "the class registry " + RegistryPath() + " cannot be read";
    return REGDB_E_READREGDB;
}

} // namespace

std::string LastLoadError() {
    return tLastLoadError;
}

// The class identifier is the default value of the key "<progid>\Clsid", e.g. AddIn.Tarvex\Clsid.
// An unreadable registry keeps its own code, while an empty identifier, a missing key or an
// unparsable value all become CO_E_CLASSSTRING; clsid stays GUID_NULL on each failure.
HRESULT CLSIDFromProgID(const std::string& progIdUtf8, CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    return NoThrow(E_UNEXPECTED, [&]() -> HRESULT {
        if (progIdUtf8.empty())
            return CO_E_CLASSSTRING;
        std::string text;
        HRESULT hr = RegQueryValue(progIdUtf8 + "\\Clsid", "", &text);
        if (hr == REGDB_E_READREGDB)
            return RegistryUnreadable();
        if (FAILED(hr))
            return CO_E_CLASSSTRING;
        auto g = ParseGUID(text);
        if (!g)
            return CO_E_CLASSSTRING;
        *clsid = *g;
        return S_OK;
    });
}

// The wide form is converted to UTF-8 first; an exception from that conversion becomes
// E_OUTOFMEMORY.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
    if (!progId || !clsid)
        return E_POINTER;
    try {
        return CLSIDFromProgID(Utf8(progId), clsid);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return NoThrow(E_UNEXPECTED, [&]() -> HRESULT {
        std::string path;
        // The library path is the default value of CLSID\{class identifier}\InprocServer32; an
        // empty value counts as not registered.
        HRESULT found =
            RegQueryValue("CLSID\\" + GUIDToString(clsid) + "\\InprocServer32", "", &path);
        if (found == REGDB_E_READREGDB)
            return RegistryUnreadable();
        if (FAILED(found) || path.empty()) {
            tLastLoadError = GUIDToString(clsid) + ": class not registered";
            return REGDB_E_CLASSNOTREG;
        }
        // Held across the library's DllGetClassObject too, so a library that loads other classes
        // from there re-enters the recursive mutex on the same thread.
        std::lock_guard<std::recursive_mutex> lock(LibrariesLock());
        HRESULT hr = S_OK;
        TLoadedLibrary* lib = Load(path, hr);
        if (!lib)
            return hr;
        // Copied out of the list entry before the call, because a load made inside the call can
        // reallocate the list and leave lib pointing at freed memory.
        TDllGetClassObject getClassObject = lib->getClassObject;
        return getClassObject(clsid, riid, ppv);
    });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED;
    try {
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // Released whether or not creation succeeded; the created object holds its own references.
    factory->Release();
    return hr;
}

HRESULT CoCreateInstanceByProgID(const std::string& progIdUtf8, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return NoThrow(E_UNEXPECTED, [&]() -> HRESULT {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(progIdUtf8, &clsid);
        // CO_E_CLASSSTRING gets this message; REGDB_E_READREGDB keeps the message
        // RegistryUnreadable already set.
        if (hr == CO_E_CLASSSTRING)
            tLastLoadError = progIdUtf8 + ": programmatic identifier not registered";
        if (FAILED(hr))
            return hr;
        return CoCreateInstance(clsid, nullptr, riid, ppv);
    });
}

HRESULT CoCreateInstanceByProgID(const OLECHAR* progId, REFIID riid, void** ppv) {
    if (!progId || !ppv)
        return E_POINTER;
    try {
        return CoCreateInstanceByProgID(Utf8(progId), riid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void CoFreeUnusedLibraries() {
    try {
        std::lock_guard<std::recursive_mutex> lock(LibrariesLock());
        auto& list = Libraries();
        // The index advances only when the entry stays, since erasing moves the next entry into
        // place i.
        for (size_t i = 0; i < list.size();) {
            // A copy, so the handle is still at hand for dlclose after the entry is erased.
            TLoadedLibrary lib = list[i];
            // A library that does not export DllCanUnloadNow is never unloaded here.
            if (lib.canUnloadNow && lib.canUnloadNow() == S_OK) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                ::dlclose(lib.handle);
            } else {
                ++i;
            }
        }
    } catch (...) {
    }
}

bool IsLibraryLoaded(const std::string& path) {
    try {
        // A path that cannot be resolved gives an empty string, which matches no entry, since Load
        // never lists one with an empty path.
        std::string resolved = ResolvedPath(path);
        std::lock_guard<std::recursive_mutex> lock(LibrariesLock());
        for (const auto& lib : Libraries())
            if (lib.path == resolved)
                return true;
    } catch (...) {
    }
    return false;
}

// dladdr finds the shared object containing the address, so any function or object inside a
// library yields that library's file. The resolved path is preferred, the name dladdr reported is
// the fallback, and failure gives an empty string.
std::string ThisLibraryPath(const void* address) {
    try {
        Dl_info info{};
        if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
            return {};
        std::string resolved = ResolvedPath(info.dli_fname);
        return resolved.empty() ? std::string(info.dli_fname) : resolved;
    } catch (...) {
        return {};
    }
}

} // namespace com
