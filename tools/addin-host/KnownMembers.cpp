/*
 * Maps a component class identifier to the member table of one of this project's two editions, or
 * null for any other class.
 */
#include "KnownMembers.h"

#include "background/BackgroundMembers.h"
#include "request/RequestMembers.h"

namespace addinhost {

const TMemberTable* KnownMembers(const com::CLSID& clsid) {
    if (clsid == CLSID_TarvexBackground)
        return &BackgroundMembers;
    if (clsid == CLSID_TarvexRequest)
        return &RequestMembers;
    return nullptr;
}

} // namespace addinhost
