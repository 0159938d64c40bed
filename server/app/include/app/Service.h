// The server where there is no screen, as a service runs it: the start of the main window's
// first start, without a window, splash, tray icon or settings dialog, and without Qt's GUI.
// Its messages go to standard error (headless, a message box prints its caption and text there);
// a start that fails ends the program with exit code 1. The weight label's state, which nobody
// sees, is said on standard error in few lines (ReportWeightState).
#pragma once

#include "app/DMU.h"
#include "core/ServerView.h"
#include "rtl/SysUtils.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class TService : public IServerView {
public:
    // Main thread, with a QCoreApplication and Application initialised: the data module, then
    // the start from the settings file in ProgramFolder. A start that fails stops whatever it
    // started and tells Application to end with exit code 1.
    explicit TService(std::string ProgramFolder = rtl::ProgramDir());
    // Says a state still waiting for its line, then stops the devices and the broadcast and
    // frees the data module.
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

    // At most one state line in this time.
    static constexpr std::chrono::seconds StateLinePeriod{5};

private:
    // One line when the weight label turns to another state (connected, not connected, reading
    // error): at once for the first state and after a whole period without a line; otherwise
    // when the period since the last line is up, with the state of that moment and, when it
    // changed more than once meanwhile, the number of changes.
    void ReportWeightState();
    void SayState();
    // Stops the devices and the broadcast.
    void Stop();

    std::string FProgramFolder;
    std::string FWeightCaption; // empty: the first refresh sets it
    TColor FWeightColor = clMaroon;
    std::string FClientCount;
    std::unique_ptr<TComThreadList> ComThreadList;
    // State lines: the label's state now ("" before the first refresh), the changes not said
    // yet, when the last line was written, and the wait for the end of its period.
    std::string FState;
    int FChanges = 0;
    bool FSaid = false;
    std::chrono::steady_clock::time_point FSaidAt;
    QTimer FPeriodEnd;
};
