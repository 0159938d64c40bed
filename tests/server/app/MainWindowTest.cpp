// The main window on real widgets (offscreen) with the real broadcast thread and device threads:
// the start-up paths, restarts, the close question, the end of the session and the tray item.
#include "ServerProcess.h"
#include "TaskLimit.h"
#include "XProxy.h"
#include "Xvfb.h"

#include "app/Application.h"
#include "app/IntroU.h"
#include "app/MFU.h"
#include "core/BlockControl.h"
#include "core/ServerTCPThread.h"
#include "rtl/Classes.h"
#include "rtl/Dialogs.h"
#include "scalesim/ScaleSim.h"
#include "serial/SerialPort.h"
#include "settings/AboutBox.h"
#include "settings/ConfigFrame.h"
#include "settings/SettingDialog.h"
#include "ui/MessageBox.h"
#include "ui/SpinEdit.h"
#include "ui/TrayIcon.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <pty.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace srv_test;

// Readable texts in failure messages.
void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

constexpr int kDeadlineMs = 30000;

const QString kCaption = QStringLiteral("Сервер Tarvex");
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");
const QString kOk = QStringLiteral("OK");

struct TShownBox {
    QString Text;
    QString Caption;
    QMessageBox::Icon Icon;
    QString Default;
    bool SplashShown; // the splash was on the screen while the box was
    bool OverSplash;  // the box lay wholly on the splash
};

QString CloseQuestion() {
    return QStringLiteral(
        "Вы пытаетесь закрыть программу \"TCP Сервер для компоненты 1С\", которая "
        "рассылает информацию о показании веса в программы \"1С Компонента\". При "
        "закрытии, все программы \"1С Компонента\" перестанут получать показания веса с "
        "весового блока.\n \nДля того, чтобы скрыть программу (иконка программы будет "
        "отображаться в области System Tray), нажмите на значек \"Свернуть\" сверху окна, "
        "справа.\n \nВы действительно хотите завершиь работу программы?");
}

QString TcpError(const QString& Port) {
    return QStringLiteral("Ошибка открытия сервера TCP с портом : ") + Port +
           QStringLiteral(". Возможно, какая-то другая программа уже инициализировала и "
                          "использует этот порт TCP.");
}

QString ComError(int ComPort) {
    return QStringLiteral("Ошибка инициализации COM-порта #") + QString::number(ComPort) +
           QStringLiteral(". Возможно, этот СОМ-порт уже открыт какой-то другой программой или "
                          "такой СОМ-порт не зарегистрирован в операционной системе. Проверьте "
                          "наличие СОМ-порта в диспетчере устройств.");
}

// Hidden in the tray, or minimized where the desktop has no tray (offscreen has none).
bool InTray(const QWidget& Window) {
    return !Window.isVisible() || Window.isMinimized();
}

bool DialogShown() {
    return frmSetting && frmSetting->isVisible();
}

bool AboutShown() {
    return AboutForm && AboutForm->isVisible();
}

// Stands in for the desktop's browser.
class TUrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& Url) { Urls << Url.toString(); }

public:
    QStringList Urls;
};

// Runs Action from the event loop once the current handler has returned.
void Later(std::function<void()> Action) {
    QTimer::singleShot(0, qApp, std::move(Action));
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        Application.Initialize();
        // COM ports are looked up in the window's folder, as the program does in its own.
        serial::SetPortFolder(Dir.Path());
        ui::SetMessageBoxProbe([this](QMessageBox& Box) {
            const bool Splash = IntroForm != nullptr && IntroForm->isVisible();
            Boxes.push_back(
                {Box.text(), Box.windowTitle(), Box.icon(),
                 Box.defaultButton() ? Box.defaultButton()->text() : QString(), Splash,
                 Splash && IntroForm->frameGeometry().contains(Box.frameGeometry().center())});
            QString Answer;
            if (!Answers.empty()) {
                Answer = Answers.front();
                Answers.pop_front();
            }
            if (Answer.isEmpty() || !ui::ClickButton(Box, Answer)) {
                ADD_FAILURE() << "unexpected box: " << Box.text().toStdString();
                if (Box.defaultButton())
                    Box.defaultButton()->click();
            }
        });
        // Steps run in order from a timer, inside the modal loops of the window too. Each act
        // runs from a timer of its own: Qt does not fire a timer again while its handler is in
        // a modal loop, and an act may open one.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FStarting || FStep >= Steps.size() || !Steps[FStep].first())
                return;
            const auto Act = Steps[FStep].second;
            ++FStep;
            FStarting = true;
            Later([this, Act] {
                FStarting = false;
                Act();
            });
        });
        FTimer.start(10);
        // A test that leaves a dialog open fails instead of hanging.
        FWatchdog.setSingleShot(true);
        QObject::connect(&FWatchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "a dialog or message box was left open";
            for (QWidget* W : QApplication::topLevelWidgets())
                if (auto* D = qobject_cast<QDialog*>(W); D && D->isVisible())
                    D->done(0);
        });
        FWatchdog.start(2 * kDeadlineMs);
    }

    void TearDown() override {
        FTimer.stop();
        FWatchdog.stop();
        Window.reset();
        ui::SetMessageBoxProbe({});
        ui::InstallMessageBoxHandler();
        serial::SetPortFolder("");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(FStep, Steps.size()) << "steps not reached";
        EXPECT_TRUE(Answers.empty()) << "answers not used";
        EXPECT_EQ(IntroForm, nullptr);
        EXPECT_EQ(TCPThread, nullptr);
    }

    void When(std::function<bool()> Ready, std::function<void()> Act) {
        Steps.emplace_back(std::move(Ready), std::move(Act));
    }
    bool WaitSteps() {
        return QTest::qWaitFor([this] { return FStep == Steps.size(); }, kDeadlineMs);
    }

    // The main window's creation runs its whole start-up.
    void Start(const std::string& ListenHost = "127.0.0.1") {
        Window = std::make_unique<TTXSrv>(nullptr, Dir.Path(), ListenHost);
    }

    // A CAS CI indicator behind a converter, steady at Tonnes.
    uint16_t StartIndicator(const std::string& Script = "stable:12.34:1s") {
        Indicator = std::make_unique<scalesim::TScaleSim>(CasConverterOptions(Script));
        if (!Indicator->Start())
            throw std::runtime_error("indicator did not start");
        return Indicator->Port();
    }

    // A server that starts at once: one indicator, a free port.
    uint16_t StartGood() {
        const uint16_t Port = FreeServerPort();
        WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, StartIndicator()));
        Start();
        return Port;
    }

    // Polls Client through the event loop until its newest line decodes to Status.
    bool WaitStatus(TLineClient& Client, const std::string& Status) {
        return QTest::qWaitFor(
            [&] {
                Client.Poll();
                return Client.LastStatus() == Status;
            },
            kDeadlineMs);
    }

    bool WaitWeight(const QString& Caption) {
        return QTest::qWaitFor([&] { return Window->lbWeight->text() == Caption; }, kDeadlineMs);
    }

    TTempDir Dir;
    std::unique_ptr<scalesim::TScaleSim> Indicator;
    std::unique_ptr<TTXSrv> Window;
    std::vector<TShownBox> Boxes;
    std::deque<QString> Answers;
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> Steps;

    void ResetSteps() {
        Steps.clear();
        FStep = 0;
        FStarting = false;
    }

private:
    QTimer FTimer;
    QTimer FWatchdog;
    size_t FStep = 0;
    bool FStarting = false;
};

TEST_F(MainWindow, WithoutASettingsFileNamesPortZeroThenOffersExitWhileTheSplashIsShown) {
    bool ExitMode = false;
    bool SplashAtDialog = false;
    bool BroadcastStarted = true;
    When(DialogShown, [&] {
        ExitMode = frmSetting->ExitMode() && frmSetting->btnClose->text() == "Выход";
        SplashAtDialog = IntroForm != nullptr && IntroForm->isVisible();
        BroadcastStarted = TCPThread == nullptr || !TCPThread->Suspended();
        Later([] { frmSetting->btnClose->click(); });
    });
    Answers = {kOk, kYes}; // the TCP message, then "end the program?"
    Start();

    EXPECT_TRUE(ExitMode);
    EXPECT_TRUE(SplashAtDialog);
    EXPECT_FALSE(BroadcastStarted);
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Text, TcpError("0"));
    EXPECT_EQ(Boxes[0].Caption, "Сервер Tarvex");
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Boxes[0].SplashShown);
    // The first box of a first run stands over the splash, not in a corner of the screen.
    EXPECT_TRUE(Boxes[0].OverSplash);
    // Ended without the close question and without the orderly close.
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(TCPThread, nullptr);
    EXPECT_NE(DM, nullptr);
    EXPECT_EQ(Window->lblPortTCP->text(), "Не определен");
    EXPECT_EQ(Window->lbWeight->text(), "0,000");
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "TarvexSrv.ini"));
    // Start-up finished all the same: splash gone, tray icon on.
    EXPECT_EQ(IntroForm, nullptr);
    EXPECT_TRUE(Window->JvTrayIcon->Active());
}

TEST_F(MainWindow, WithAGoodFileRunsInTheTrayShowsTheWeightAndAsksBeforeClosing) {
    const uint16_t Port = StartGood();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_FALSE(Application.Terminated());
    EXPECT_EQ(Window->lblPortTCP->text(), QString::number(Port));
    EXPECT_TRUE(InTray(*Window));
    EXPECT_TRUE(Window->JvTrayIcon->Active());
    EXPECT_EQ(Window->JvTrayIcon->Hint(), "Сервер для 1С Компоненты Tarvex");
    EXPECT_EQ(IntroForm, nullptr);
    EXPECT_EQ(Window->windowTitle(), "Сервер Tarvex");

    ASSERT_TRUE(WaitWeight("12,340"));
    EXPECT_EQ(Window->WeightColor(), clWindowText);
    TLineClient Client(Port);
    ASSERT_TRUE(WaitStatus(Client, "CXX12,34"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->lblConnectTCP->text() == "1"; }, kDeadlineMs));

    // The tray item brings the window back; a picture of it for the record.
    Window->pmMain->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->isVisible() && !Window->isMinimized(); },
                                kDeadlineMs));
    QTest::qWait(50);
    const QString Shot = QStringLiteral(APP_SCREENSHOT_DIR "/tarvexsrv-main-window.png");
    EXPECT_TRUE(Window->grab().save(Shot));

    // No: the window stays and the server runs on.
    Answers = {kNo};
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, CloseQuestion());
    EXPECT_EQ(Boxes[0].Caption, "Завершение работы TCP сервера");
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Boxes[0].Default, kYes);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Application.Terminated());
    ASSERT_NE(TCPThread, nullptr);
    const size_t Before = Client.Lines.size();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Client.Poll();
            return Client.Lines.size() > Before;
        },
        kDeadlineMs));

    // Yes: placement saved, threads stopped, data module freed, the program ends.
    Answers = {kYes};
    EXPECT_TRUE(Window->close());
    EXPECT_EQ(Boxes.size(), 2u);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(TCPThread, nullptr);
    EXPECT_EQ(DM, nullptr);
    EXPECT_EQ(Window->ComThreadList, nullptr);
    const std::string Ini = ReadFile(Dir.Path() + "TarvexSrv.ini");
    EXPECT_NE(Ini.find("[Form]"), std::string::npos) << Ini;
    EXPECT_NE(Ini.find("Left="), std::string::npos) << Ini;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            Client.Poll();
            return Client.Closed;
        },
        kDeadlineMs));
}

TEST_F(MainWindow, SavingANewPortRestartsTheServerThere) {
    const uint16_t OldPort = StartGood();
    const uint16_t NewPort = FreeServerPort();
    bool CancelCaption = false;
    When(DialogShown, [&] {
        CancelCaption = !frmSetting->ExitMode() && frmSetting->btnClose->text() == "Отмена";
        frConfig->sePort->SetValue(NewPort);
        Later([] { frmSetting->btnSave->click(); });
    });
    Later([&] { Window->SBtn_Settings->click(); });
    ASSERT_TRUE(WaitSteps());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return frmSetting == nullptr && Window->lblPortTCP->text() == QString::number(NewPort);
        },
        kDeadlineMs));
    EXPECT_TRUE(CancelCaption);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_NE(
        ReadFile(Dir.Path() + "TarvexSrv.conf").find("TCPServerPort=" + std::to_string(NewPort)),
        std::string::npos);

    TLineClient Client(NewPort);
    EXPECT_TRUE(WaitStatus(Client, "CXX12,34"));
    // Nothing listens on the old port any more.
    TLineClient Old(OldPort);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Old.Poll(); }, kDeadlineMs));
    EXPECT_TRUE(Old.Lines.empty());
}

TEST_F(MainWindow, CancellingTheSettingsDialogLeavesTheServerRunning) {
    const uint16_t Port = StartGood();
    TServerTCPThread* const Running = TCPThread;
    TLineClient Client(Port);
    ASSERT_TRUE(WaitStatus(Client, "CXX12,34"));
    When(DialogShown, [] { Later([] { frmSetting->btnClose->click(); }); });
    Later([&] { Window->SBtn_Settings->click(); });
    ASSERT_TRUE(WaitSteps());
    ASSERT_TRUE(QTest::qWaitFor([] { return frmSetting == nullptr; }, kDeadlineMs));
    EXPECT_EQ(TCPThread, Running);
    EXPECT_FALSE(Application.Terminated());
    const size_t Before = Client.Lines.size();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            Client.Poll();
            return Client.Lines.size() > Before && Client.LastStatus() == "CXX12,34";
        },
        kDeadlineMs));
}

TEST_F(MainWindow, AfterASessionEndQueryClosingAsksNothing) {
    StartGood();
    EXPECT_FALSE(Window->SessionEnding);
    EXPECT_TRUE(Window->EndSessionQuery());
    EXPECT_TRUE(Window->SessionEnding);
    EXPECT_TRUE(Window->close());
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(TCPThread, nullptr);
}

TEST_F(MainWindow, TheTrayItemDoesNothingWhileADialogIsOpen) {
    StartGood();
    ASSERT_TRUE(InTray(*Window));
    bool InTrayBehindAbout = false;
    bool InTrayBehindSettings = false;
    When(AboutShown, [&] {
        Window->pmMainClick();
        Window->pmMain->trigger();
        InTrayBehindAbout = InTray(*Window);
        Later([] { AboutForm->btnClose->click(); });
    });
    When([] { return AboutForm == nullptr; }, [&] { Window->SBtn_Settings->click(); });
    When(DialogShown, [&] {
        Window->pmMainClick();
        InTrayBehindSettings = InTray(*Window);
        Later([] { frmSetting->btnClose->click(); });
    });
    Later([&] { Window->SBtn_About->click(); });
    ASSERT_TRUE(WaitSteps());
    ASSERT_TRUE(QTest::qWaitFor([] { return frmSetting == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(InTrayBehindAbout);
    EXPECT_TRUE(InTrayBehindSettings);

    // With no dialog open it works again; minimizing goes back into the tray.
    Window->pmMainClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !InTray(*Window); }, kDeadlineMs));
    Window->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return InTray(*Window); }, kDeadlineMs));
}

TEST_F(MainWindow, ADeviceThatFailsLeavesTheBroadcastRunningBehindTheExitDialog) {
    const uint16_t Port = FreeServerPort();
    // A CAS CI indicator on a COM port that does not exist.
    test_files::LinkAbsentPort(Dir.Path(), 250);
    WriteFile(Dir.Path() + "TarvexSrv.conf",
              "[Setting]\r\nTCPServerPort=" + std::to_string(Port) +
                  "\r\nComCount=1\r\n[0]\r\nComPort=250\r\nHardwareType=2\r\nConfig=\r\n");
    std::unique_ptr<TLineClient> Client;
    bool Received = false;
    When(DialogShown, [&] {
        EXPECT_TRUE(frmSetting->ExitMode());
        Client = std::make_unique<TLineClient>(Port);
    });
    When(
        [&] {
            Client->Poll();
            return !Client->Lines.empty();
        },
        [&] {
            Received = true;
            frmSetting->reject(); // the title bar's close button: cancelled
        });
    Answers = {kOk};
    Start();
    EXPECT_TRUE(Received);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Ошибка открытия СОМ-порта");
    EXPECT_EQ(Boxes[0].Text.left(35), "Ошибка инициализации COM-порта #250");
    EXPECT_FALSE(Application.Terminated());
    EXPECT_EQ(Window->lblPortTCP->text(), QString::number(Port));
    ASSERT_NE(TCPThread, nullptr);
    EXPECT_FALSE(TCPThread->Suspended());
    EXPECT_TRUE(InTray(*Window));
}

// With a display the boxes say it all: no settings path after them, no weight state lines.
TEST_F(MainWindow, WithADisplayNothingButTheBoxesTellsTheStateOnStandardError) {
    WriteFile(Dir.Path() + "TarvexSrv.conf",
              "[Setting]\r\nTCPServerPort=" + std::to_string(FreeServerPort()) +
                  "\r\nComCount=0\r\n");
    When(DialogShown, [] { frmSetting->reject(); });
    Answers = {kOk};
    testing::internal::CaptureStderr();
    Start();
    ASSERT_EQ(Boxes.size(), 1u);
    Window.reset();
    StartGood();
    const bool Weighed = WaitWeight(QStringLiteral("12,340"));
    const std::string Printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Weighed);
    EXPECT_EQ(Printed.find(Dir.Path() + "TarvexSrv.conf"), std::string::npos) << Printed;
    EXPECT_EQ(Printed.find("Вес: "), std::string::npos) << Printed;
}

TEST_F(MainWindow, AnExceptionInAStartAttemptIsShownAndHandledAsAFailedStart) {
    const uint16_t Port = FreeServerPort();
    // No device: the device start reports it through the message handler, which fails here.
    WriteFile(Dir.Path() + "TarvexSrv.conf",
              "[Setting]\r\nTCPServerPort=" + std::to_string(Port) + "\r\nComCount=0\r\n");
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) -> int {
        throw rtl::Exception("Отказ при запуске");
    });
    bool ExitMode = false;
    When(DialogShown, [&] {
        ExitMode = frmSetting->ExitMode();
        frmSetting->reject();
    });
    Answers = {kOk};
    Start();
    EXPECT_TRUE(ExitMode);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Отказ при запуске");
    EXPECT_EQ(Boxes[0].Caption, "Сервер Tarvex");
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
    // The broadcast started before the failure keeps running; start-up finished.
    ASSERT_NE(TCPThread, nullptr);
    EXPECT_FALSE(TCPThread->Suspended());
    EXPECT_EQ(IntroForm, nullptr);
    EXPECT_TRUE(Window->JvTrayIcon->Active());
}

// The end of the session (the signals' path) closes what is open, asks nothing and saves
// nothing; the threads end with the window.
TEST_F(MainWindow, TheEndOfTheSessionClosesTheStartUpDialogsUnanswered) {
    for (const bool AtTheMessage : {true, false}) {
        SCOPED_TRACE(AtTheMessage ? "at the TCP message" : "at the settings dialog");
        Application.Initialize();
        ResetSteps();
        Boxes.clear();
        ui::SetMessageBoxProbe([this, AtTheMessage](QMessageBox& Box) {
            Boxes.push_back({Box.text(), Box.windowTitle(), Box.icon(), {}, false, false});
            if (AtTheMessage)
                Application.EndSession();
            else
                ui::ClickButton(Box, kOk);
        });
        if (!AtTheMessage)
            When(DialogShown, [] { Application.EndSession(); });
        else
            When([] { return true; }, [] {});
        Start();
        EXPECT_TRUE(Application.Terminated());
        EXPECT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(frmSetting, nullptr);
        Window.reset();
        EXPECT_EQ(TCPThread, nullptr);
        EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "TarvexSrv.ini"));
    }
}

TEST_F(MainWindow, TheAboutBoxShowsNameVersionAndOpensTheHomePage) {
    StartGood();
    TUrlCatcher Browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &Browser, "Open");
    bool Checked = false;
    When(AboutShown, [&] {
        EXPECT_EQ(AboutForm->windowTitle(), "Сервер Tarvex компоненты для 1С  ");
        EXPECT_EQ(AboutForm->PC_Main->currentWidget(), AboutForm->TS_Logo);
        EXPECT_EQ(AboutForm->Label_Version_03->text(), "версия 3.5.0.21");
        EXPECT_EQ(AboutForm->Label_Version_02->text(), "Версия 3.5.0.21");
        EXPECT_EQ(AboutForm->Label_Link->text(), QString::fromLatin1(kHomePage));
        EXPECT_EQ(AboutForm->Image->pixmap().size(), QSize(470, 340));
        // Each click on the link opens the page; the box stays.
        for (int Click = 0; Click < 2; ++Click)
            QTest::mouseClick(AboutForm->Label_Link, Qt::LeftButton);
        EXPECT_EQ(Browser.Urls, QStringList({kHomePage, kHomePage}));
        EXPECT_TRUE(AboutForm->isVisible());
        AboutForm->grab().save(QStringLiteral(APP_SCREENSHOT_DIR "/tarvexsrv-about-box.png"));
        Checked = true;
        Later([] { AboutForm->btnClose->click(); });
    });
    Later([&] { Window->SBtn_About->click(); });
    ASSERT_TRUE(WaitSteps());
    EXPECT_TRUE(QTest::qWaitFor([] { return AboutForm == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(Checked);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The program itself, copied into a folder of its own, and a second instance on its port.
class ServerProcess : public MainWindow {
protected:
    // Starts the program with a CAS CI indicator behind a converter; returns its port.
    uint16_t StartProgram(TChild& Server) {
        const std::string Program = CopyProgram(TARVEX_SRV, ProgramDir);
        const uint16_t Port = FreeServerPort();
        WriteFile(ProgramDir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, StartIndicator()));
        if (!Server.Start({Program}, ProgramDir.Path(), ProgramDir.Path() + "output.txt"))
            throw std::runtime_error("TarvexSrv did not start");
        return Port;
    }

    // Connects Client to Port again until the program listens, then polls it through the event
    // loop until Done holds.
    bool WaitClient(std::unique_ptr<TLineClient>& Client, uint16_t Port,
                    const std::function<bool(TLineClient&)>& Done) {
        return QTest::qWaitFor(
            [&] {
                if (!Client || !Client->Poll())
                    Client = std::make_unique<TLineClient>(Port);
                Client->Poll();
                return Done(*Client);
            },
            kDeadlineMs);
    }

    // Starts the program copied into Folder as a service runs it: without a display and without
    // XDG_RUNTIME_DIR, which a service has not; temporary files go to TempFolder(Folder), where
    // Qt would make its runtime folder. Environment: more VARIABLE=value, over these; Prefix runs
    // it (a program and its arguments).
    static bool StartHeadless(TChild& Server, const TTempDir& Folder,
                              const std::vector<std::string>& Environment = {},
                              std::vector<std::string> Prefix = {}) {
        const std::string Program = CopyProgram(TARVEX_SRV, Folder);
        fs::create_directories(TempFolder(Folder));
        const std::vector<std::string> Env = {"/usr/bin/env",    "-u",
                                              "DISPLAY",         "-u",
                                              "WAYLAND_DISPLAY", "-u",
                                              "QT_QPA_PLATFORM", "-u",
                                              "XDG_RUNTIME_DIR", "TMPDIR=" + TempFolder(Folder)};
        Prefix.insert(Prefix.end(), Env.begin(), Env.end());
        Prefix.insert(Prefix.end(), Environment.begin(), Environment.end());
        Prefix.push_back(Program);
        return Server.Start(Prefix, Folder.Path(), Folder.Path() + "output.txt");
    }
    static std::string TempFolder(const TTempDir& Folder) { return Folder.Path() + "tmp"; }

    // The lines of Output, without their line ends.
    static std::vector<std::string> Lines(const std::string& Output) {
        std::istringstream Text(Output);
        std::vector<std::string> Result;
        for (std::string Line; std::getline(Text, Line);)
            Result.push_back(Line);
        return Result;
    }
    // The weight state lines of Output.
    static std::vector<std::string> StateLines(const std::string& Output) {
        std::vector<std::string> Result;
        for (const std::string& Line : Lines(Output))
            if (Line.starts_with("Вес: "))
                Result.push_back(Line);
        return Result;
    }

    TTempDir ProgramDir;
};

TEST_F(ServerProcess, BroadcastsEndsOnSigtermAndASecondInstanceCannotTakeItsPort) {
    TChild Server;
    const uint16_t Port = StartProgram(Server);

    // A client decodes its lines once it listens.
    std::unique_ptr<TLineClient> Client;
    ASSERT_TRUE(WaitClient(Client, Port, [](TLineClient& C) {
        return C.LastStatus() == "CXX12,34";
    })) << Server.Output();

    // A second server on the same port, in this process where the test answers its boxes.
    bool Broadcasting = true;
    When(DialogShown, [&] {
        Broadcasting = TCPThread != nullptr && !TCPThread->Suspended();
        frmSetting->reject();
    });
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator->Port()));
    Answers = {kOk};
    Start(""); // every interface, as the program listens
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, TcpError(QString::number(Port)));
    EXPECT_FALSE(Broadcasting);
    EXPECT_EQ(Window->lblPortTCP->text(), "Не определен");
    Window.reset();

    // The first one still serves its client.
    const size_t Before = Client->Lines.size();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            Client->Poll();
            return Client->Lines.size() > Before;
        },
        kDeadlineMs));

    // SIGTERM: the end of the session, no question, no placement saved, exit code 0.
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
    EXPECT_EQ(Server.ExitSignal(), 0);
    EXPECT_FALSE(std::filesystem::exists(ProgramDir.Path() + "TarvexSrv.ini"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Client->Poll(); }, kDeadlineMs));
}

// Without a display nobody can answer a box or the settings dialog: a failed start prints its
// messages on standard error (caption and text, one line each) and ends with exit code 1.
TEST_F(ServerProcess, WithoutADisplayAFailedStartPrintsItsMessagesAndEndsWithCode1) {
    // A port taken by a listener of this test.
    const int Taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Addr;
    ASSERT_EQ(::bind(Taken, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
    ASSERT_EQ(::listen(Taken, 1), 0);
    ASSERT_EQ(::getsockname(Taken, reinterpret_cast<sockaddr*>(&Addr), &Length), 0);
    const std::string TakenPort = std::to_string(ntohs(Addr.sin_port));

    const QString ComFailure = QStringLiteral("Ошибка инициализации COM-порта #250. ");
    const struct {
        const char* Name;
        std::string Settings; // empty: no settings file
        QString Caption;
        QString Text; // the whole text, or its start
    } Cases[] = {
        {"no settings file", "", "Сервер Tarvex", TcpError("0")},
        {"a broken settings file", std::string("\xff\xfe\0[Setting\r\nTCPServerPort\r\n", 24),
         "Сервер Tarvex", TcpError("0")},
        {"a taken port", "[Setting]\r\nTCPServerPort=" + TakenPort + "\r\nComCount=0\r\n",
         "Сервер Tarvex", TcpError(QString::fromStdString(TakenPort))},
        {"a COM port that cannot be opened",
         "[Setting]\r\nTCPServerPort=" + std::to_string(FreeServerPort()) +
             "\r\nComCount=1\r\n[0]\r\nComPort=250\r\nHardwareType=2\r\n",
         "Ошибка открытия СОМ-порта", ComFailure},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTempDir ProgramDir;
        const std::string Program = CopyProgram(TARVEX_SRV, ProgramDir);
        if (!Case.Settings.empty())
            WriteFile(ProgramDir.Path() + "TarvexSrv.conf", Case.Settings);
        test_files::LinkAbsentPort(ProgramDir.Path(), 250);
        TChild Server;
        ASSERT_TRUE(Server.Start({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                  "QT_QPA_PLATFORM", Program},
                                 ProgramDir.Path(), ProgramDir.Path() + "output.txt"));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        const std::string Lines = (Case.Caption + '\n' + Case.Text).toStdString();
        const std::string Output = Server.Output();
        EXPECT_NE(Output.find(Lines), std::string::npos) << Output;
        if (Case.Text != ComFailure) {
            EXPECT_NE(Output.find(Lines + '\n'), std::string::npos) << Output;
        }
    }
    ::close(Taken);
}

// Without a display the line after a failed start's messages says where to look: the settings
// file, or the device path that was tried with the system's reason; nothing follows it.
TEST_F(ServerProcess, WithoutADisplayAFailedStartNamesTheSettingsFileOrTheDevice) {
    const std::string Folder = ProgramDir.Path();
    const std::string SettingsFile = Folder + "TarvexSrv.conf";
    const std::string Port = std::to_string(FreeServerPort());
    const struct {
        const char* Name;
        std::string Settings;
        const char* Link; // a COMn entry whose device is gone, or none
        QString Caption;
        QString Text;
        std::string Note;
    } Cases[] = {
        {"a port that is no number", "[Setting]\r\nTCPServerPort=abc\r\nComCount=0\r\n", nullptr,
         "Сервер Tarvex", TcpError("abc"), SettingsFile},
        {"no device", "[Setting]\r\nTCPServerPort=" + Port + "\r\nComCount=0\r\n", nullptr,
         "Сервер Tarvex", "Не обнаружено ни одного запрограммированного СОМ-порта.", SettingsFile},
        {"a CAS CI indicator whose COM3 is gone",
         "[Setting]\r\nTCPServerPort=" + Port +
             "\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=2\r\n",
         "COM3", "Ошибка открытия СОМ-порта", ComError(3),
         Folder + "COM3: No such file or directory"},
        {"a Tenzo-M TB whose COM12 is gone",
         "[Setting]\r\nTCPServerPort=" + Port +
             "\r\nComCount=1\r\n[0]\r\nComPort=12\r\nHardwareType=10\r\n",
         "COM12", "Ошибка открытия СОМ-порта", ComError(12),
         Folder + "COM12: No such file or directory"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteFile(SettingsFile, Case.Settings);
        if (Case.Link)
            fs::create_symlink(Folder + "unplugged", Folder + Case.Link);
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        const std::string Lines =
            (Case.Caption + '\n' + Case.Text + '\n').toStdString() + Case.Note + '\n';
        EXPECT_TRUE(Server.Output().ends_with(Lines)) << Server.Output();
        fs::remove(Folder + "TarvexSrv");
        if (Case.Link)
            fs::remove(Folder + Case.Link);
    }
}

// Without a display, device sections that the file format skips are each said in a line that names
// the section, the key and its value, and the server runs on with the device that starts.
TEST_F(ServerProcess, WithoutADisplayEachSkippedSectionIsSaidAndTheServerRunsOn) {
    const uint16_t Port = FreeServerPort();
    std::string Settings = CasTcpSettings(Port, StartIndicator());
    Settings.replace(Settings.find("ComCount=1"), 10, "ComCount=5");
    Settings += "[1]\r\nComPort=COM3\r\nHardwareType=2\r\n[2]\r\nComPort=3\r\n"
                "[3]\r\nComPort=-1\r\nHardwareType=CAS\r\n";
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf", Settings);
    TChild Server;
    ASSERT_TRUE(StartHeadless(Server, ProgramDir));
    std::unique_ptr<TLineClient> Client;
    ASSERT_TRUE(WaitClient(Client, Port, [&](TLineClient& C) {
        return C.LastStatus() == "CXX12,34";
    })) << Server.Output();
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
    const std::vector<std::string> Skips = {
        "Раздел [1] файла настроек пропущен: ComPort=COM3 (нужно целое число от 0)",
        "Раздел [2] файла настроек пропущен: нет ключа HardwareType",
        "Раздел [3] файла настроек пропущен: ComPort=-1 (нужно целое число от 0)",
        "Раздел [4] файла настроек пропущен: его нет в файле (ComCount=5)",
    };
    std::vector<std::string> Said = Lines(Server.Output());
    Said.resize(std::min(Said.size(), Skips.size()));
    EXPECT_EQ(Said, Skips) << Server.Output();
}

// Without a display, a settings file that is there but cannot be read (root's with mode 0600 for
// a service user, a folder of that name) reads as a missing one, and the line after the TCP
// message names it with the system's reason.
TEST_F(ServerProcess, WithoutADisplayASettingsFileThatCannotBeReadIsNamedWithTheReason) {
    const std::string SettingsFile = ProgramDir.Path() + "TarvexSrv.conf";
    // Root reads whatever it likes: the server then runs without that power.
    const std::vector<std::string> WithoutRoot =
        ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-all",
                                                    "--bounding-set=-dac_override,-dac_read_search"}
                         : std::vector<std::string>{};
    const struct {
        const char* Name;
        std::function<void()> Make;
        std::string Reason;
    } Cases[] = {
        {"no permission",
         [&] {
             WriteFile(SettingsFile, CasTcpSettings(FreeServerPort(), 8234));
             fs::permissions(SettingsFile, fs::perms::none);
         },
         "Permission denied"},
        {"a folder", [&] { fs::create_directory(SettingsFile); }, "Is a directory"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Make();
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir, {}, WithoutRoot));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        EXPECT_EQ(Server.Output(), (kCaption + '\n' + TcpError("0") + '\n').toStdString() +
                                       SettingsFile + ": " + Case.Reason + '\n');
        fs::remove(ProgramDir.Path() + "TarvexSrv");
        fs::remove_all(SettingsFile);
    }
}

// Without a display, a COM port that cannot be opened is named with where the program looked for
// it and why it failed: no link in its folder and no device, a port that another instance of the
// server has locked (which reads as any port in use), a device the server may not open.
TEST_F(ServerProcess, WithoutADisplayAFailedComPortSaysWhereItLookedAndWhy) {
    const std::string Folder = ProgramDir.Path();
    int Master = -1, Slave = -1;
    char SlaveName[256] = {};
    ASSERT_EQ(::openpty(&Master, &Slave, SlaveName, nullptr, nullptr), 0);
    ::close(Slave);
    fs::create_symlink(SlaveName, Folder + "COM3");
    // Root opens whatever it likes: the server then runs without that power.
    const std::vector<std::string> WithoutRoot =
        ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-all",
                                                    "--bounding-set=-dac_override,-dac_read_search"}
                         : std::vector<std::string>{};
    enum TDevice { kFree, kLocked, kNoAccess };
    const struct {
        const char* Name;
        int ComPort;
        TDevice Device;
        std::string Note;
    } Cases[] = {
        {"neither a link nor a device", 255, kFree,
         "Нет ссылки " + Folder + "COM255; /dev/ttyS254: No such file or directory"},
        {"locked by another instance", 3, kLocked, Folder + "COM3: Device or resource busy"},
        {"no access", 3, kNoAccess,
         Folder + "COM3: Permission denied; пользователю, от имени которого работает сервер, "
                  "нужен доступ к устройству (в Debian: группа dialout)"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.ComPort == 255 && fs::exists("/dev/ttyS254")) {
            std::cout << "this machine has /dev/ttyS254: " << Case.Name << " is not tried\n";
            continue;
        }
        WriteFile(Folder + "TarvexSrv.conf",
                  "[Setting]\r\nTCPServerPort=" + std::to_string(FreeServerPort()) +
                      "\r\nComCount=1\r\n[0]\r\nComPort=" + std::to_string(Case.ComPort) +
                      "\r\nHardwareType=2\r\n");
        // Another instance of the server holds the lock, without the terminal's exclusive mode.
        const int Locked =
            Case.Device == kLocked ? ::open(SlaveName, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
        if (Case.Device == kLocked) {
            ASSERT_EQ(::flock(Locked, LOCK_EX | LOCK_NB), 0);
        }
        if (Case.Device == kNoAccess) {
            ASSERT_EQ(::chmod(SlaveName, 0), 0);
        }
        TChild Server;
        ASSERT_TRUE(
            StartHeadless(Server, ProgramDir, {},
                          Case.Device == kNoAccess ? WithoutRoot : std::vector<std::string>{}));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        const std::string Lines =
            (QStringLiteral("Ошибка открытия СОМ-порта\n") + ComError(Case.ComPort) + '\n')
                .toStdString() +
            Case.Note + '\n';
        EXPECT_TRUE(Server.Output().ends_with(Lines)) << Server.Output();
        fs::remove(Folder + "TarvexSrv");
        if (Locked >= 0)
            ::close(Locked);
    }
    ::close(Master);
}

// Without a display the weight label's state is told when it changes: an unreachable converter
// is "not connected" until it comes up; a changing weight adds nothing.
TEST_F(ServerProcess, WithoutADisplayAChangeOfTheWeightStateIsOneLine) {
    const uint16_t Port = FreeServerPort();
    const uint16_t ConverterPort = FreeServerPort();
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, ConverterPort));
    TChild Server;
    ASSERT_TRUE(StartHeadless(Server, ProgramDir));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !StateLines(Server.Output()).empty(); }, kDeadlineMs))
        << Server.Output();
    EXPECT_EQ(StateLines(Server.Output()),
              std::vector<std::string>{"Вес: не все индикаторы подключены (--,--)"});

    scalesim::TSimOptions Options = CasConverterOptions("rise:1..3:2s,stable:3:1s");
    Options.Port = ConverterPort;
    Options.End = scalesim::TSimOptions::TEnd::Loop;
    Indicator = std::make_unique<scalesim::TScaleSim>(Options);
    ASSERT_TRUE(Indicator->Start());
    // Connected, through several weights.
    std::unique_ptr<TLineClient> Client;
    std::set<std::string> Weights;
    ASSERT_TRUE(WaitClient(Client, Port, [&](TLineClient& C) {
        for (const std::string& Line : C.Lines)
            if (const std::string Status = TLineClient::Decode(Line); Status.starts_with("C"))
                Weights.insert(Status.substr(3));
        C.Lines.clear();
        return Weights.size() >= 3 && StateLines(Server.Output()).size() >= 2;
    })) << Server.Output();
    EXPECT_EQ(StateLines(Server.Output()),
              (std::vector<std::string>{"Вес: не все индикаторы подключены (--,--)",
                                        "Вес: все индикаторы подключены"}));
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
}

// A converter that sends a CAS CI line every 100 ms on the loopback, each one good (12.34 t) or
// garbled (a "-" inside the number: a reading error), as Good says for the line's number.
class TFlakyConverter {
public:
    using TPattern = std::function<bool(unsigned Line)>;
    TFlakyConverter() {
        if (!FServer.Listen())
            throw std::runtime_error("the converter does not listen");
        FThread = std::thread([this] {
            std::string Garbled = scalesim::CasLine(12.34, true);
            Garbled[10] = '-';
            for (unsigned Line = 0; !FStop; ++Line) {
                FServer.AcceptPending();
                TPattern Good;
                {
                    std::lock_guard<std::mutex> Lock(FLock);
                    Good = FGood;
                }
                FServer.Write(Good(Line) ? scalesim::CasLine(12.34, true) : Garbled);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TFlakyConverter() {
        FStop = true;
        FThread.join();
    }
    uint16_t Port() const { return FServer.Port(); }
    void Send(TPattern Good) {
        std::lock_guard<std::mutex> Lock(FLock);
        FGood = std::move(Good);
    }

private:
    scalesim::TLineServer FServer;
    std::mutex FLock;
    TPattern FGood = [](unsigned Line) { return Line % 2 == 0; };
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Without a display an indicator whose every other line is garbled fills no journal: at most one
// state line in 5 s, the state as it is then with the number of changes; a change after 5 s
// without a line is said at once, and the one that follows it when its 5 s are up, although
// nothing changes any more, or at the end of the program if that comes first.
TEST_F(ServerProcess, WithoutADisplayAFlappingStateIsSaidAtMostOnceIn5Seconds) {
    TFlakyConverter Converter;
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf",
              CasTcpSettings(FreeServerPort(), Converter.Port()));
    const auto Started = std::chrono::steady_clock::now();
    TChild Server;
    ASSERT_TRUE(StartHeadless(Server, ProgramDir));
    std::this_thread::sleep_for(std::chrono::seconds(12));

    // Then only garbled lines: the last state is said within 5 s.
    Converter.Send([](unsigned) { return false; });
    const std::string ErrMsg = "Вес: ошибка чтения индикатора (Err Msg)";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto States = StateLines(Server.Output());
            return !States.empty() && States.back().starts_with(ErrMsg);
        },
        kDeadlineMs))
        << Server.Output();
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    std::vector<std::string> States = StateLines(Server.Output());
    EXPECT_LE(States.size(), 2 + Seconds / 5) << Server.Output();
    const std::regex Form("Вес: (все индикаторы подключены|не все индикаторы подключены "
                          "\\(--,--\\)|ошибка чтения индикатора \\(Err Msg\\))"
                          "( \\(изменений: ([0-9]+)\\))?");
    int Counted = 0;
    for (const std::string& Line : States) {
        std::smatch Match;
        ASSERT_TRUE(std::regex_match(Line, Match, Form)) << Line;
        if (Match[3].matched) {
            EXPECT_GE(std::stoi(Match[3]), 2) << Line;
            ++Counted;
        }
    }
    EXPECT_GE(Counted, 1) << Server.Output();

    // Quiet for over 5 s, then good lines for a second: said at once; garbled again: said when
    // the 5 s are up.
    do {
        States = StateLines(Server.Output());
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    } while (StateLines(Server.Output()) != States);
    Converter.Send([](unsigned) { return true; });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Converter.Send([](unsigned) { return false; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return StateLines(Server.Output()).size() >= States.size() + 2; }, kDeadlineMs))
        << Server.Output();
    States.push_back("Вес: все индикаторы подключены");
    States.push_back(ErrMsg);
    EXPECT_EQ(StateLines(Server.Output()), States);

    // Good lines again, and the end within those 5 s: the state is said before the end.
    Converter.Send([](unsigned) { return true; });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
    States.push_back("Вес: все индикаторы подключены");
    EXPECT_EQ(Lines(Server.Output()), States) << "only state lines";
}

// A service's standard error holds the program's own lines only, and nothing is made in the
// folder of temporary files: no runtime folder is asked for without a display.
TEST_F(ServerProcess, WithoutADisplayNoRuntimeFolderIsMadeOrSpokenOf) {
    const std::string Settings = ProgramDir.Path() + "TarvexSrv.conf";
    TChild Failed;
    ASSERT_TRUE(StartHeadless(Failed, ProgramDir));
    EXPECT_EQ(Failed.Wait(std::chrono::seconds(30)), 1) << Failed.Output();
    EXPECT_EQ(Failed.Output(),
              (kCaption + '\n' + TcpError("0") + '\n').toStdString() + Settings + '\n');
    EXPECT_TRUE(fs::is_empty(TempFolder(ProgramDir)));

    fs::remove(ProgramDir.Path() + "TarvexSrv");
    const uint16_t Port = FreeServerPort();
    WriteFile(Settings, CasTcpSettings(Port, StartIndicator()));
    TChild Server;
    ASSERT_TRUE(StartHeadless(Server, ProgramDir));
    std::unique_ptr<TLineClient> Client;
    ASSERT_TRUE(WaitClient(Client, Port, [&](TLineClient& C) {
        return C.LastStatus() == "CXX12,34" && StateLines(Server.Output()).size() >= 1;
    })) << Server.Output();
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
    EXPECT_EQ(Lines(Server.Output()), StateLines(Server.Output())) << Server.Output();
    EXPECT_TRUE(fs::is_empty(TempFolder(ProgramDir)));
}

// A display that is named but cannot be reached (a service started from a shell whose desktop
// has gone) ends the program before Qt starts, with one line that names it and says how a
// service runs.
TEST_F(ServerProcess, ADisplayThatCannotBeReachedIsNamedInOneLineAndEndsWithCode1) {
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf",
              CasTcpSettings(FreeServerPort(), StartIndicator()));
    const std::string X = test_files::FreeDisplay();
    const std::string Advice = ". Чтобы сервер работал без окна, как служба, запускайте его без "
                               "переменных DISPLAY и WAYLAND_DISPLAY.\n";
    const std::string RuntimeDir = "XDG_RUNTIME_DIR=" + ProgramDir.Path();
    const struct {
        std::vector<std::string> Environment;
        std::string Line;
    } Cases[] = {
        {{"DISPLAY=" + X}, "Нет связи с дисплеем DISPLAY=" + X + Advice},
        {{"WAYLAND_DISPLAY=wayland-gone", RuntimeDir},
         "Нет связи с дисплеем WAYLAND_DISPLAY=wayland-gone" + Advice},
        {{"DISPLAY=" + X, "WAYLAND_DISPLAY=wayland-gone", RuntimeDir},
         "Нет связи с дисплеями WAYLAND_DISPLAY=wayland-gone и DISPLAY=" + X + Advice},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir, Case.Environment));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        EXPECT_EQ(Server.Output(), Case.Line);
        fs::remove(ProgramDir.Path() + "TarvexSrv");
    }
}

// A platform named without the variable that names its display (a desktop's environment copied
// into a service) ends the program before Qt starts, with one line that says so and how a service
// runs, and nothing of Qt's.
TEST_F(ServerProcess, APlatformNamedWithoutItsDisplayIsSaidInOneLineAndEndsWithCode1) {
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf",
              CasTcpSettings(FreeServerPort(), StartIndicator()));
    const std::string Advice = " не задана. Чтобы сервер работал без окна, как служба, запускайте "
                               "его без переменной QT_QPA_PLATFORM или с "
                               "QT_QPA_PLATFORM=offscreen.\n";
    const struct {
        const char* Platform;
        std::string Line;
    } Cases[] = {
        {"xcb", "QT_QPA_PLATFORM=xcb, но переменная DISPLAY" + Advice},
        {"wayland", "QT_QPA_PLATFORM=wayland, но переменная WAYLAND_DISPLAY" + Advice},
        {"wayland:option",
         "QT_QPA_PLATFORM=wayland:option, но переменная WAYLAND_DISPLAY" + Advice},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Platform);
        TChild Server;
        ASSERT_TRUE(
            StartHeadless(Server, ProgramDir, {std::string("QT_QPA_PLATFORM=") + Case.Platform}));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        EXPECT_EQ(Server.Output(), Case.Line);
        fs::remove(ProgramDir.Path() + "TarvexSrv");
    }
}

// Offscreen and minimal are no screen, whatever display is named: a failed start prints its
// messages and ends with exit code 1, where a settings dialog would wait for ever unseen.
TEST_F(ServerProcess, OnTheOffscreenOrMinimalPlatformAFailedStartEndsAsWithoutADisplay) {
    const std::string Display = "DISPLAY=" + test_files::FreeDisplay();
    for (const char* Platform : {"offscreen", "minimal"}) {
        SCOPED_TRACE(Platform);
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir,
                                  {Display, std::string("QT_QPA_PLATFORM=") + Platform}));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        EXPECT_EQ(Server.Output(), (kCaption + '\n' + TcpError("0") + '\n').toStdString() +
                                       ProgramDir.Path() + "TarvexSrv.conf\n");
        fs::remove(ProgramDir.Path() + "TarvexSrv");
    }
}

// A display that is there is no reason to stop: the server runs with its window on it.
// Run as a service runs it with a relay module whose hot keys' X display takes connections but
// does not answer (a stand-in that answers nothing, or the connection setup alone), the program
// says so once and SIGTERM still ends it within 2 s: the relay thread's stop waits for no answer
// from X.
TEST_F(ServerProcess, WithARelayModuleOnAnXServerThatDoesNotAnswerSigtermEndsItWithin2s) {
    using test_files::TXProxy;
    for (const TXProxy::TMode Mode : {TXProxy::TMode::Silent, TXProxy::TMode::SetupOnly}) {
        SCOPED_TRACE(Mode == TXProxy::TMode::Silent ? "no answer" : "the setup answered alone");
        TXProxy StandIn;
        ASSERT_TRUE(StandIn.Start(TXProxy::TListen::Local, Mode));
        const uint16_t Port = FreeServerPort();
        // Hot key 1 is F5; the converter is never called, since no key is read as down.
        WriteFile(ProgramDir.Path() + "TarvexSrv.conf",
                  "[Setting]\r\nTCPServerPort=" + std::to_string(Port) +
                      "\r\nComCount=1\r\n[0]\r\nComPort=0\r\nHardwareType=8\r\n"
                      "Config=DELTA_2TM_IP=127.0.0.1;DELTA_2TM_PORT=" +
                      std::to_string(FreeServerPort()) + ";DELTA_2TM_HK1=116;\r\n");
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir,
                                  {"QT_QPA_PLATFORM=offscreen", "DISPLAY=" + StandIn.Name()}));
        std::unique_ptr<TLineClient> Client;
        ASSERT_TRUE(WaitClient(Client, Port, [](TLineClient& C) { return !C.Lines.empty(); }))
            << Server.Output();
        // The end asked for while the relay thread waits for the stand-in: right after it has
        // tried again (every 5 s).
        const auto Asked = [&] {
            return Mode == TXProxy::TMode::Silent ? StandIn.Setups() : StandIn.Requests();
        };
        const int Before = Asked();
        WaitFor([&] { return Asked() > Before; }, std::chrono::seconds(7));
        ASSERT_TRUE(Server.Signal(SIGTERM));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(2)), 0) << Server.Output();
        const std::vector<std::string> Said = Lines(Server.Output());
        EXPECT_EQ(std::count(Said.begin(), Said.end(),
                             "Горячие клавиши не работают: сервер X \"" + StandIn.Name() +
                                 "\" не отвечает"),
                  1)
            << Server.Output();
        fs::remove(ProgramDir.Path() + "TarvexSrv");
    }
}

TEST_F(ServerProcess, OnAnXDisplayThatIsThereTheServerRuns) {
    if (!test_files::TXvfb::Installed())
        GTEST_SKIP() << "no Xvfb";
    test_files::TXvfb Display;
    ASSERT_TRUE(Display.Start());
    const uint16_t Port = FreeServerPort();
    WriteFile(ProgramDir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, StartIndicator()));
    const std::string Program = CopyProgram(TARVEX_SRV, ProgramDir);
    TChild Server;
    ASSERT_TRUE(
        Server.Start({"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                      "DISPLAY=" + Display.Name(),
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus", Program},
                     ProgramDir.Path(), ProgramDir.Path() + "output.txt"));
    std::unique_ptr<TLineClient> Client;
    ASSERT_TRUE(WaitClient(Client, Port, [](TLineClient& C) {
        return C.LastStatus() == "CXX12,34";
    })) << Server.Output();
    EXPECT_EQ(Server.Output().find("Нет связи"), std::string::npos) << Server.Output();
    ASSERT_TRUE(Server.Signal(SIGTERM));
    EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 0) << Server.Output();
}

// Processes that only wait, as on a busy machine, while this lives.
class TCrowd {
public:
    explicit TCrowd(int Count) {
        int Release[2];
        if (::pipe2(Release, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        for (int Made = 0; Made < Count; ++Made) {
            const pid_t Pid = ::fork();
            if (Pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(Release[1]);
                char Byte;
                while (::read(Release[0], &Byte, 1) < 0 && errno == EINTR) {
                }
                ::_exit(0);
            }
            if (Pid > 0)
                FPids.push_back(Pid);
        }
        ::close(Release[0]);
        FRelease = Release[1];
    }
    ~TCrowd() {
        ::close(FRelease);
        for (const pid_t Pid : FPids)
            ::waitpid(Pid, nullptr, 0);
    }
    TCrowd(const TCrowd&) = delete;
    TCrowd& operator=(const TCrowd&) = delete;

private:
    int FRelease = -1;
    std::vector<pid_t> FPids;
};

// A thread that the system will not make (a service's limit of processes) ends the start with
// the system's reason on the line that says where to look, never with an abort or a wait without
// end: the broadcast thread, a device's thread, a helper of the look for who holds a port on a
// busy machine, which leaves its share to the threads there are.
TEST_F(ServerProcess, WithoutADisplayAThreadTheSystemWillNotMakeEndsTheStartWithItsReason) {
    if (const std::string Why = test_files::TaskLimitUnavailable(); !Why.empty())
        GTEST_SKIP() << Why;
    const std::string Folder = ProgramDir.Path();
    // Under root the program runs as a user of its own.
    fs::permissions(Folder,
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    int Master = -1, Slave = -1;
    char SlaveName[256] = {};
    ASSERT_EQ(::openpty(&Master, &Slave, SlaveName, nullptr, nullptr), 0);
    ::close(Slave);
    ASSERT_EQ(::chmod(SlaveName, 0666), 0);
    const std::string Port = std::to_string(FreeServerPort());
    const uint16_t Converter = FreeServerPort();
    const std::string OnCom3 = "[Setting]\r\nTCPServerPort=" + Port +
                               "\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=2\r\n";
    const std::string Refused = "не удалось запустить поток: Resource temporarily unavailable";
    const QString ComCaption = QStringLiteral("Ошибка открытия СОМ-порта");
    // Enough waiting processes for three threads to share the look.
    constexpr int kCrowd = 600;
    const struct {
        const char* Name;
        unsigned Tasks; // the threads the program may have
        std::string Settings;
        std::string Com3; // what COM3 links to
        int Crowd;        // processes waiting beside the program
        QString Caption;
        QString Text;
        std::string Note;
    } Cases[] = {
        {"the broadcast thread", 1, OnCom3, SlaveName, 0, kCaption,
         TcpError(QString::fromStdString(Port)), Folder + "TarvexSrv.conf: " + Refused},
        {"the thread of a CAS CI on COM3", 2, OnCom3, SlaveName, 0, ComCaption, ComError(3),
         Folder + "COM3: " + Refused},
        {"the thread of a CAS CI behind a converter", 2,
         CasTcpSettings(static_cast<uint16_t>(std::stoi(Port)), Converter), SlaveName, 0,
         ComCaption, ComError(0), "127.0.0.1:" + std::to_string(Converter) + ": " + Refused},
        // A terminal that is no pseudo-terminal is looked for holders before it is opened. This
        // one stands for a serial port that a program without a controlling terminal cannot
        // open, so no device thread follows.
        {"the first helper of the look for who holds COM3", 2, OnCom3, "/dev/tty", kCrowd,
         ComCaption, ComError(3), Folder + "COM3: No such device or address"},
        {"the second helper of the look for who holds COM3", 3, OnCom3, "/dev/tty", kCrowd,
         ComCaption, ComError(3), Folder + "COM3: No such device or address"},
    };
    std::unique_ptr<TCrowd> Crowd;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        WriteFile(Folder + "TarvexSrv.conf", Case.Settings);
        fs::create_symlink(Case.Com3, Folder + "COM3");
        if (Case.Crowd > 0 && !Crowd)
            Crowd = std::make_unique<TCrowd>(Case.Crowd);
        // Without a controlling terminal, whatever the test's own.
        std::vector<std::string> Prefix = test_files::TaskLimitPrefix(Case.Tasks);
        Prefix.insert(Prefix.begin(), "/usr/bin/setsid");
        TChild Server;
        ASSERT_TRUE(StartHeadless(Server, ProgramDir, {}, Prefix));
        EXPECT_EQ(Server.Wait(std::chrono::seconds(30)), 1) << Server.Output();
        const std::string Lines =
            (Case.Caption + '\n' + Case.Text + '\n').toStdString() + Case.Note + '\n';
        EXPECT_TRUE(Server.Output().ends_with(Lines)) << Server.Output();
        fs::remove(Folder + "TarvexSrv");
        fs::remove(Folder + "COM3");
    }
    ::close(Master);
}

TEST_F(ServerProcess, RaisesItsOpenFileLimitToTheHardLimitAtStart) {
    rlimit Own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Own), 0);
    ASSERT_GT(Own.rlim_max, 256u);
    TChild Server;
    Server.SetFileLimit(256, Own.rlim_max);
    const uint16_t Port = StartProgram(Server);
    std::unique_ptr<TLineClient> Client;
    ASSERT_TRUE(WaitClient(Client, Port, [](TLineClient& C) { return !C.Lines.empty(); }))
        << Server.Output();

    // "Max open files  <soft>  <hard>  files" in the program's limits.
    std::istringstream Limits(ReadFile("/proc/" + std::to_string(Server.Pid()) + "/limits"));
    std::string Line, Soft, Hard;
    while (std::getline(Limits, Line)) {
        if (Line.rfind("Max open files", 0) == 0) {
            std::istringstream(Line.substr(14)) >> Soft >> Hard;
        }
    }
    const std::string Want =
        Own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(Own.rlim_max);
    EXPECT_EQ(Soft, Want);
    EXPECT_EQ(Hard, Want);
}

TEST(IntroStatus, TwoStatusesGiveOneSplashAndHidingWithoutOneDoesNothing) {
    HideIntroStatus();
    EXPECT_EQ(IntroForm, nullptr);
    ShowIntroStatus(QStringLiteral("Инициализации данных..."));
    TIntroForm* const First = IntroForm;
    ASSERT_NE(First, nullptr);
    ShowIntroStatus(QStringLiteral("Завершение работы..."));
    EXPECT_EQ(IntroForm, First);
    EXPECT_EQ(First->InfoLabel->text(), "Завершение работы...");
    EXPECT_TRUE(First->isVisible());
    EXPECT_EQ(First->size(), QSize(470, 340));
    // The version block's texts stay empty; the icon is there.
    EXPECT_TRUE(First->Label_Description_02->text().isEmpty());
    EXPECT_TRUE(First->Label_Rights_02->text().isEmpty());
    EXPECT_FALSE(First->Image_Logo->pixmap().isNull());
    First->grab().save(QStringLiteral(APP_SCREENSHOT_DIR "/tarvexsrv-splash.png"));
    HideIntroStatus();
    EXPECT_EQ(IntroForm, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

#include "MainWindowTest.moc"
