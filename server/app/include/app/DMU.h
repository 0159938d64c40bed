// The server's data module: resets the shared weight record when it is created, formats the
// weight label, and starts the configured devices from the settings file (LoadCOM).
#pragma once

#include "drivers/DeviceThreads.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <memory>
#include <string>
#include <vector>

// The device threads of the running server in the order they were created; the list owns them.
using TComThreadList = std::vector<std::unique_ptr<TCommHardThread>>;

// Stops and frees every thread of the list, the last started first, and leaves it empty.
void ClearComThreadList(TComThreadList& ComThreadList);

class TDM : public rtl::TComponent {
public:
    // Runs DataModuleCreate. The settings file is looked for in ProgramFolder.
    explicit TDM(rtl::TComponent* AOwner = nullptr,
                 const std::string& ProgramFolder = rtl::ProgramDir());

    // Count 0, the aggregates 0.0 and false; the slots stay as they are.
    void DataModuleCreate();

    // Main thread. Reads the device list, saying on standard error (with a display too) each
    // section it skips and why, sizes and clears one weight slot per weight device
    // (every usable entry but a relay module) before any thread exists, then creates, adds to
    // ComThreadList and starts one thread per entry in file order. Stops at the first device
    // that fails to start, after telling the user which COM port failed. True when at least one
    // device started and none failed. Tells the user when no thread at all was created. An
    // exception while a thread is created goes to the caller, without that message.
    bool LoadCOM(TComThreadList& ComThreadList);

    // The weight label's text: three decimals with DecimalSeparator, e.g. "12,346".
    static std::string MassaToStr(double Massa, char DecimalSeparator = ',');

    const std::string& SettingsFileName() const { return FSettingsFileName; }

private:
    std::string FSettingsFileName;
};

// The process-wide data module, owned and set by the main window.
extern TDM* DM;
