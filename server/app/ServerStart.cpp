#include "app/ServerStart.h"

#include "app/Application.h"
#include "core/ServerTCPThread.h"
#include "core/SettingsFile.h"
#include "rtl/Dialogs.h"
#include "ui/MessageBox.h"

#include <QLocale>

namespace {

QString TcpErrorText(const std::string& Port) {
    return QStringLiteral("Ошибка открытия сервера TCP с портом : ") +
           QString::fromStdString(Port) +
           QStringLiteral(". Возможно, какая-то другая программа уже инициализировала и "
                          "использует этот порт TCP.");
}

// The weight label's decimal separator: the user's regional settings.
char DecimalSeparator() {
    const QString Point = QLocale().decimalPoint();
    if (Point.size() == 1 && Point.at(0).unicode() > 0x20 && Point.at(0).unicode() < 0x7F)
        return static_cast<char>(Point.at(0).unicode());
    return ',';
}

} // namespace

bool StartBroadcast(IServerView& View, const std::string& ProgramFolder,
                    const std::string& ListenHost, const QString& Caption, QWidget* Owner) {
    TCPThread = new TServerTCPThread(&View, ProgramFolder);
    if (!ListenHost.empty())
        TCPThread->SetLocalHost(ListenHost);
    TCPThread->SetDecimalSeparator(DecimalSeparator());
    if (TCPThread->StartTCP())
        return true;
    ui::MessageBox(TcpErrorText(TCPThread->Port()), Caption, rtl::MB_OK | rtl::MB_ICONERROR, Owner);
    // Where to look: the settings file, and why when it cannot be read or when the port opened
    // but its thread did not.
    const std::string& Why = TCPThread->StartError();
    PrintServiceNote(Why.empty() ? SettingsFileNote(DM->SettingsFileName())
                                 : DM->SettingsFileName() + ": " + Why);
    return false;
}

void StopThreads(std::unique_ptr<TComThreadList>& ComThreadList) {
    if (ComThreadList) {
        ClearComThreadList(*ComThreadList);
        ComThreadList.reset();
    }
    // Its destructor ends the thread (serving its last refresh) and empties TCPThread.
    delete TCPThread;
    TCPThread = nullptr;
}
