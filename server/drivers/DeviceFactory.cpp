/*
 * Maps a hardware type code to a function that builds the matching device thread. Most types go
 * through the Create template, which passes the slot index, COM number and settings to a
 * three-argument constructor, while the Delta and Tenzo-M TCP types use wrappers that drop the
 * arguments their constructors do not take. CreateDeviceThread returns null for a code outside the
 * table or with an empty entry.
 */
#include "drivers/Bu4263Threads.h"
#include "drivers/CasThreads.h"
#include "drivers/DeltaTcpThread.h"
#include "drivers/DeviceThreads.h"
#include "drivers/FlintecRiceLakeThreads.h"
#include "drivers/MicrosimThread.h"
#include "drivers/TenzoMThreads.h"
#include "drivers/We2110Thread.h"

#include <array>

namespace {

using TCreator = std::unique_ptr<TCommHardThread> (*)(int32_t AIndex, uint8_t CommNumber,
                                                      const rtl::TStringList& CommConfig);

// T needs a constructor taking the slot index, the COM number and the settings list, in that
// order.
template <class T>
std::unique_ptr<TCommHardThread> Create(int32_t AIndex, uint8_t CommNumber,
                                        const rtl::TStringList& CommConfig) {
    return std::make_unique<T>(AIndex, CommNumber, CommConfig);
}

// Type 8 has no weight slot and no COM number.
std::unique_ptr<TCommHardThread> CreateDeltaTcp(int32_t /*AIndex*/, uint8_t /*CommNumber*/,
                                                const rtl::TStringList& CommConfig) {
    return std::make_unique<TCommHardDeltaTcpThread>(CommConfig);
}

// Type 9 has no COM number.
std::unique_ptr<TCommHardThread> CreateTenzoMTcp(int32_t AIndex, uint8_t /*CommNumber*/,
                                                 const rtl::TStringList& CommConfig) {
    return std::make_unique<TCommHardTenzoMTcpThread>(AIndex, CommConfig);
}

// Thread class by hardware type code; empty where no class exists.
constexpr std::array<TCreator, htTenzoMCom + 1> kCreators = {
    &Create<TCommHardBU4263MxThread>,  // htBU4263Mx
    &Create<TCommHardWE2110Thread>,    // htWE2110
    &Create<TCommHardCasCIThread>,     // htCasCI
    &Create<TCommHardMicrosimThread>,  // htMicrosim
    &Create<TCommHardTenzoThread>,     // htTenzo
    &Create<TCommHardFlintecThread>,   // htFlintec
    &Create<TCommHardRiceLakeThread>,  // htRiceLake
    &Create<TCommHardCasTcpThread>,    // htCasTcp
    &CreateDeltaTcp,                   // htDeltaTcp
    &CreateTenzoMTcp,                  // htTenzoMTcp
    &Create<TCommHardTenzoMComThread>, // htTenzoMCom
};

} // namespace

std::unique_ptr<TCommHardThread> CreateDeviceThread(THardwareType Code, int32_t AIndex,
                                                    uint8_t CommNumber,
                                                    const rtl::TStringList& CommConfig) {
    // The range check comes first so the table is never indexed with a negative code or one past
    // htTenzoMCom; since entries are found by code, they must stay in THardwareType order.
    if (Code < 0 || Code >= static_cast<THardwareType>(kCreators.size()) ||
        kCreators[static_cast<std::size_t>(Code)] == nullptr) {
        return nullptr;
    }
    // The caller owns the new thread; it is only constructed here, and StartComm must still be
    // called to open its port and run it.
    return kCreators[static_cast<std::size_t>(Code)](AIndex, CommNumber, CommConfig);
}
