#include "drivers/CasThreads.h"
#include "drivers/DeviceThreads.h"

#include <array>

namespace {

using TCreator = std::unique_ptr<TCommHardThread> (*)(int32_t AIndex, uint8_t CommNumber,
                                                      const rtl::TStringList& CommConfig);

template <class T>
std::unique_ptr<TCommHardThread> Create(int32_t AIndex, uint8_t CommNumber,
                                        const rtl::TStringList& CommConfig) {
    return std::make_unique<T>(AIndex, CommNumber, CommConfig);
}

// Thread class by hardware type code; empty where no class exists.
constexpr std::array<TCreator, htTenzoMCom + 1> kCreators = {
    nullptr,                        // htBU4263Mx
    nullptr,                        // htWE2110
    &Create<TCommHardCasCIThread>,  // htCasCI
    nullptr,                        // htMicrosim
    nullptr,                        // htTenzo
    nullptr,                        // htFlintec
    nullptr,                        // htRiceLake
    &Create<TCommHardCasTcpThread>, // htCasTcp
    nullptr,                        // htDeltaTcp
    nullptr,                        // htTenzoMTcp
    nullptr,                        // htTenzoMCom
};

} // namespace

std::unique_ptr<TCommHardThread> CreateDeviceThread(THardwareType Code, int32_t AIndex,
                                                    uint8_t CommNumber,
                                                    const rtl::TStringList& CommConfig) {
    if (Code < 0 || Code >= static_cast<THardwareType>(kCreators.size()) ||
        kCreators[static_cast<std::size_t>(Code)] == nullptr) {
        return nullptr;
    }
    return kCreators[static_cast<std::size_t>(Code)](AIndex, CommNumber, CommConfig);
}
