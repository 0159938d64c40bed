// The background edition's members: four read-only properties with the latest state of the
// weight server's line and the methods Connect and Disconnect.
#pragma once

#include "background/ClientTCPThread.h"
#include "component/AddInObject.h"

// The edition's own field of the member table.
struct TBackgroundState : TEditionState {
    ~TBackgroundState() override;
    // Stops and frees the client thread if there is one.
    void FreeClientThread();
    std::unique_ptr<TClientTCPThread> ClientTCPThread;
};

extern const TMemberTable BackgroundMembers;

// {436A5F34-03BD-4A2F-B1BE-4424B810752B}
inline constexpr com::CLSID CLSID_TarvexBackground =
    com::MakeGUID("{436A5F34-03BD-4A2F-B1BE-4424B810752B}");
