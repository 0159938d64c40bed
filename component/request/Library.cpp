// The request edition's library: one class, AddInObject, under the program identifier
// AddIn.Tarvex.
#include "request/RequestMembers.h"

namespace {

constinit com::TComServer ComServer("AddIn");

com::TComObjectBase* CreateAddInObject() {
    return new AddInObject(RequestMembers);
}

com::TComObjectFactory Factory(ComServer, CreateAddInObject, CLSID_TarvexRequest, "Tarvex",
                               "V7 AddIn 2.0", com::ciMultiInstance, com::tmSingle);

} // namespace

COM_SERVER_EXPORTS(ComServer)
