// The server where there is no screen, as a service runs it: the start of the main window's
// first start, without a window, splash, tray icon or settings dialog, and without Qt's GUI.
// Its messages go to standard error (headless, a message box prints its caption and text there);
// a start that fails ends the program with exit code 1. The weight label's state, which nobody
// sees, is said on standard error (ReportWeightState).
#pragma once

#include "app/DMU.h"
#include "core/ServerView.h"
#include "rtl/SysUtils.h"

#include <memory>
#include <string>

class TService : public IServerView {
public:
    // Main thread, with a QCoreApplication and Application initialised: the data module, then
    // the start from the settings file in ProgramFolder. A start that fails stops whatever it
    // started and tells Application to end with exit code 1.
    explicit TService(std::string ProgramFolder = rtl::ProgramDir());
    // Stops the devices and the broadcast and frees the data module.
    ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    // The broadcast thread's refresh (IServerView): the weight label nobody sees.
    std::string WeightCaption() const override { return FWeightCaption; }
    void SetWeightCaption(const std::string& Text) override;
    TColor WeightColor() const override { return FWeightColor; }
    void SetWeightColor(TColor Color) override { FWeightColor = Color; }
    std::string ClientCountCaption() const override { return FClientCount; }
    void SetClientCountCaption(const std::string& Text) override { FClientCount = Text; }

private:
    // One line when the weight label turns to another state (connected, not connected, reading
    // error).
    void ReportWeightState();
    // Stops the devices and the broadcast.
    void Stop();

    std::string FProgramFolder;
    std::string FWeightCaption; // empty: the first refresh sets it
    TColor FWeightColor = clMaroon;
    std::string FClientCount;
    std::unique_ptr<TComThreadList> ComThreadList;
    // The state ReportWeightState told last; empty before the first.
    std::string FState;
};
