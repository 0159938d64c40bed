// Creation of objects of registered in-process classes, and the unloading of their libraries.
#pragma once

#include "com/Com.h"

#include <string>

namespace com {

// The class a programmatic identifier names (<progId>\Clsid in the registry).
// S_OK; CO_E_CLASSSTRING when the identifier is not registered or names a malformed identifier;
// REGDB_E_READREGDB when the registry cannot be read (LastLoadError says why); E_POINTER for null
// pointers.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
HRESULT CLSIDFromProgID(const std::string& progIdUtf8, CLSID* clsid);

// The class factory of a registered class: loads the library named by
// CLSID\{clsid}\InprocServer32 (once; later calls reuse it) and calls its DllGetClassObject.
// REGDB_E_CLASSNOTREG when the class or its library path is not registered; REGDB_E_READREGDB
// when the registry cannot be read (LastLoadError says why); CO_E_DLLNOTFOUND
// when the library cannot be loaded; CO_E_ERRORINDLL when it lacks DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// A new object: the factory's CreateInstance, the factory released afterwards.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);
// CLSIDFromProgID, then CoCreateInstance without an outer object.
HRESULT CoCreateInstanceByProgID(const std::string& progIdUtf8, REFIID riid, void** ppv);
HRESULT CoCreateInstanceByProgID(const OLECHAR* progId, REFIID riid, void** ppv);

// Asks every library loaded by this layer through its DllCanUnloadNow and unloads those that
// answer S_OK (a library without that export stays loaded).
void CoFreeUnusedLibraries();
// Why the last creation or class-object request of this thread failed to read the registry or to
// find or load a library (the loader's message, or a short note); for host programs to show.
std::string LastLoadError();

// Whether this layer holds the library (given by any path to the same file) loaded.
bool IsLibraryLoaded(const std::string& path);

// The absolute path of the shared object that contains `address` (a function or object of the
// library asking), symbolic links resolved; "" when it cannot be told.
std::string ThisLibraryPath(const void* address);

} // namespace com
