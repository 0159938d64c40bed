// The registry of classes: the part of HKEY_CLASSES_ROOT that in-process servers use, kept in one
// INI file of our own.
//
// File: the path in the environment variable TARVEX_COM_REGISTRY when set, else
// $XDG_DATA_HOME/tarvex/com-registry.ini, else ~/.local/share/tarvex/com-registry.ini; missing
// folders are created on the first change. Without any of them (no HOME and no home folder in the
// user database) there is no registry: it never falls back to a shared folder, since the host
// loads whatever library a class entry names. Every change and every lookup then fails.
// Each key is a section named by its path below the root ("CLSID\{...}\InprocServer32",
// "AddIn.Tarvex\Clsid"); each value a line "name=data", the default (unnamed) value under the
// name "@". Key and value names match without regard to case. A key exists while it holds at
// least one value. All text is UTF-8.
//
// Each change is one locked transaction: an exclusive flock on "<file>.lock", the file read
// afresh, changed, written to a temporary file and renamed over the old one. Readers need no
// lock: they see the file before or after a change, never half of one.
#pragma once

#include "com/Com.h"

#include <string>
#include <vector>

namespace com {

// The file in use (evaluated on every call, so tests may change the environment); "" when there
// is none.
std::string RegistryPath();
// Why there is no registry file, for messages to the user; "" when RegistryPath() names one.
std::string RegistryPathError();
// Why the last change of the registry on this thread (RegSetValue, RegDeleteKey, RegisterClass,
// UnregisterClass, and so the registration entry points of a server library) could not be
// written, naming the file and the system's reason, for messages to the user; "" after a change
// that was written or refused for its arguments.
std::string LastRegistryError();
// Why the registry file holds nothing for a lookup although RegistryPath() names one: the file and
// the system's reason ("<file>: No such file or directory"), for messages to the user; "" when
// the file was read, or when there is none (RegistryPathError).
std::string RegistryReadError();

// Sets a value of a key, creating the key. An empty name sets the default value.
// E_INVALIDARG for a key or name the file cannot hold (empty key, "[", "]", "=" in a name, line
// breaks, blanks at either end); REGDB_E_WRITEREGDB when the file cannot be written.
HRESULT RegSetValue(const std::string& key, const std::string& name, const std::string& value);
// S_OK and the data, REGDB_E_KEYMISSING when the key or value is absent, or REGDB_E_READREGDB
// when there is no registry (see RegistryPathError).
HRESULT RegQueryValue(const std::string& key, const std::string& name, std::string* value);
// Deletes a key with all its values. S_FALSE when it does not exist; E_ACCESSDENIED while it
// has subkeys (delete them first); REGDB_E_WRITEREGDB when the file cannot be written.
HRESULT RegDeleteKey(const std::string& key);
bool RegKeyExists(const std::string& key);
// Names of the direct subkeys of `key` ("" for the root), in file order.
std::vector<std::string> RegSubKeys(const std::string& key);

// Registers an in-process class in one transaction:
//   CLSID\{clsid}                  @ = description
//   CLSID\{clsid}\InprocServer32   @ = libraryPath   (ThreadingModel = threadingModel, if any)
//   <progId>                       @ = description
//   <progId>\Clsid                 @ = {clsid}
//   CLSID\{clsid}\ProgID           @ = progId
// Registering again overwrites the same values. S_OK, E_INVALIDARG for text the file cannot
// hold, SELFREG_E_CLASS when the file cannot be written (nothing is changed then).
HRESULT RegisterClass(REFCLSID clsid, const std::string& progId, const std::string& description,
                      const std::string& libraryPath, const std::string& threadingModel = "");
// Deletes, in one transaction and in this order, CLSID\{clsid}\ProgID, <progId>\Clsid, <progId>,
// CLSID\{clsid}\InprocServer32 and CLSID\{clsid}; missing keys are skipped. The program keys go
// even when they name another class. An empty progId means the one CLSID\{clsid}\ProgID names.
// S_OK, or SELFREG_E_CLASS when the file cannot be written.
HRESULT UnregisterClass(REFCLSID clsid, const std::string& progId = "");

} // namespace com
