// The main window TTXSrv: the server's whole lifecycle (first start, restarts after new
// settings, stop, end of the program), the weight, port and client count labels that the
// broadcast thread refreshes, the tray icon, and the settings and about buttons.
#pragma once

#include "app/DMU.h"
#include "core/ServerView.h"
#include "rtl/SysUtils.h"

#include <QIcon>
#include <QList>
#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QStatusBar;
class QToolButton;

namespace ui {
class TAppIniFileStorage;
class TFormStorage;
class TTrayIcon;
} // namespace ui

class TTXSrv : public QWidget, public IServerView {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate: the splash, the data module, the first start (with
    // the settings dialog while it fails), the placement file, the tray. ProgramFolder holds
    // TarvexSrv.conf and TarvexSrv.ini. ListenHost, when given, is the one local interface the
    // broadcast listens on (tests keep to the loopback); empty is every interface.
    explicit TTXSrv(QWidget* Parent = nullptr, std::string ProgramFolder = rtl::ProgramDir(),
                    std::string ListenHost = {});
    // Ends whatever still runs (device threads, then the broadcast thread), frees the data module
    // and the splash. Saves no placement: an orderly close has done that in FormClose.
    ~TTXSrv() override;

    // Start attempt and settings dialog loop; with AStart the threads are started first, else
    // only the dialog opens. An exception that leaves a start attempt is shown and handled as a
    // failed start.
    void StartServer(bool AStart);
    // Stops and frees the device threads (the last started first), then the broadcast thread.
    void StopServer();
    // The session manager's query before log-off or shutdown: notes it and answers yes.
    bool EndSessionQuery();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    // Brings the window back from the tray; does nothing while the settings dialog or the about
    // box exists.
    void pmMainClick();
    void SBtn_SettingsClick();
    void SBtn_AboutClick();

    // The broadcast thread's refresh (IServerView).
    std::string WeightCaption() const override;
    void SetWeightCaption(const std::string& Text) override;
    TColor WeightColor() const override { return FWeightColor; }
    void SetWeightColor(TColor Color) override;
    std::string ClientCountCaption() const override;
    void SetClientCountCaption(const std::string& Text) override;

    // The placement file TarvexSrv.ini (bound after the first start attempt) and the window's
    // part of it under "Form\".
    std::unique_ptr<ui::TAppIniFileStorage> AppIniFileStorage;
    std::unique_ptr<ui::TFormStorage> FormStorage;
    ui::TTrayIcon* JvTrayIcon;
    QMenu* PM_Tray;
    QAction* pmMain;
    QList<QIcon> IL_16X16;
    QToolButton* SBtn_Settings;
    QToolButton* SBtn_About;
    QGroupBox* GB_Info;
    QLabel* lblConnectTCP;
    QLabel* lblPortTCP;
    QLabel* Label_TCPCaption;
    QLabel* Label_Clients;
    QGroupBox* GB_Weight;
    QLabel* lbWeight;
    QWidget* Panel_Info;
    QLabel* Label_Info;
    QLabel* Image_Info;
    QStatusBar* SB_Main;
    // A log-off or shutdown has been announced; never reset.
    bool SessionEnding = false;
    // The running server's device threads; null until a start gets past the TCP port and again
    // after a stop.
    std::unique_ptr<TComThreadList> ComThreadList;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormCreate();
    // One start attempt: true when the broadcast listens and every device started.
    bool StartAttempt();
    void CentreOnScreen();

    std::string FProgramFolder;
    std::string FListenHost;
    TColor FWeightColor = clMaroon;
};

// The main window.
extern TTXSrv* TXSrv;
