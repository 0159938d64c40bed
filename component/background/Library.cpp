// The background edition's library: one class, AddInObject, under the program identifier
// AddIn.Tarvex.
#include "background/BackgroundMembers.h"

namespace {

constinit com::TComServer ComServer("AddIn");

com::TComObjectBase* CreateAddInObject() {
    return new AddInObject(BackgroundMembers);
}

com::TComObjectFactory Factory(ComServer, CreateAddInObject, CLSID_TarvexBackground, "Tarvex",
                               "V7 AddIn 2.0", com::ciMultiInstance, com::tmSingle);

// What a version resource would tell about this file; read with `readelf -p .tarvex.version`.
[[gnu::used, gnu::section(".tarvex.version")]] const char kVersionInfo[] =
    "FileVersion=4.0.0.1\n"
    "ProductVersion=4.0\n"
    "FileDescription=Весовая компонента Tarvex для 1С 7.7\n"
    "ProductName=Весовая компонента Tarvex для 1С 7.7\n";

} // namespace

COM_SERVER_EXPORTS(ComServer)
