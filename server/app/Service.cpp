#include "app/Service.h"

#include "app/Application.h"
#include "app/ServerStart.h"
#include "core/ServerTCPThread.h"
#include "rtl/Dialogs.h"
#include "ui/MessageBox.h"

#include <exception>
#include <utility>

namespace {

// In Russian, as every other message of the program; the label's own text closes the line.
std::string StateOf(const std::string& Caption) {
    if (Caption == TServerTCPThread::NotConnectedCaption)
        return "не все индикаторы подключены (--,--)";
    if (Caption == TServerTCPThread::ErrMsgCaption)
        return "ошибка чтения индикатора (Err Msg)";
    return "все индикаторы подключены";
}

} // namespace

TService::TService(std::string ProgramFolder) : FProgramFolder(std::move(ProgramFolder)) {
    if (!FProgramFolder.empty() && FProgramFolder.back() != '/')
        FProgramFolder += '/';
    FPeriodEnd.setSingleShot(true);
    QObject::connect(&FPeriodEnd, &QTimer::timeout, [this] {
        if (FChanges > 0)
            SayState();
    });
    DM = new TDM(nullptr, FProgramFolder);
    bool Started = false;
    try {
        if (StartBroadcast(*this, FProgramFolder, {}, QString::fromUtf8(rtl::ApplicationTitle()),
                           nullptr)) {
            ComThreadList = std::make_unique<TComThreadList>();
            Started = DM->LoadCOM(*ComThreadList);
        }
    } catch (const std::exception& E) {
        ui::ShowException(QString::fromUtf8(E.what()));
    }
    if (!Started) {
        // Nobody can answer a settings dialog: the messages have gone to standard error, and
        // the program ends as a failed service.
        Stop();
        Application.Terminate(1);
    }
}

TService::~TService() {
    if (ComThreadList && FChanges > 0)
        SayState();
    Stop();
    delete DM;
    DM = nullptr;
}

void TService::Stop() {
    // Without the list the refresh says nothing: devices that are being stopped are no news of
    // the indicators, and after a failed start its messages stay the last lines.
    std::unique_ptr<TComThreadList> Stopping = std::move(ComThreadList);
    StopThreads(Stopping);
}

void TService::SetWeightCaption(const std::string& Text) {
    FWeightCaption = Text;
    ReportWeightState();
}

void TService::ReportWeightState() {
    if (!ComThreadList)
        return;
    const std::string State = StateOf(FWeightCaption);
    if (State == FState)
        return;
    FState = State;
    ++FChanges;
    const auto Now = std::chrono::steady_clock::now();
    if (!FSaid || Now - FSaidAt >= StateLinePeriod) {
        SayState();
    } else if (!FPeriodEnd.isActive()) {
        FPeriodEnd.start(
            std::chrono::ceil<std::chrono::milliseconds>(FSaidAt + StateLinePeriod - Now));
    }
}

void TService::SayState() {
    FPeriodEnd.stop();
    std::string Line = "Вес: " + FState;
    if (FChanges > 1)
        Line += " (изменений: " + std::to_string(FChanges) + ")";
    PrintServiceNote(Line);
    FChanges = 0;
    FSaid = true;
    FSaidAt = std::chrono::steady_clock::now();
}
