// The member names of the component editions this project builds, which answer empty names when
// the host asks for them.
#pragma once

#include "component/AddInObject.h"

namespace addinhost {

// The member table of the edition with this class identifier; null for any other class.
const TMemberTable* KnownMembers(const com::CLSID& clsid);

} // namespace addinhost
