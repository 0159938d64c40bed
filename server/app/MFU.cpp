/*
 * The server's main window: it shows the weight and the number of TCP clients through its caption
 * setters, starts and stops the TCP server and the device threads, and lives hidden in the tray.
 * The constructor builds the widgets, wires each button and the tray menu through Guarded, and
 * ends with FormCreate. FormCreate shows the splash, creates DM, starts the server (falling back
 * to the settings dialog until a start works or the user gives up), restores the stored location
 * and hides into the tray. Closing asks the user unless the session is ending, then saves
 * placement, stops the threads, frees DM and terminates the application.
 */
#include "app/MFU.h"

#include "app/Application.h"
#include "app/IntroU.h"
#include "app/ServerStart.h"
#include "core/ServerTCPThread.h"
#include "rtl/Dialogs.h"
#include "settings/AboutBox.h"
#include "settings/SettingDialog.h"
#include "ui/FormStorage.h"
#include "ui/MessageBox.h"
#include "ui/Shell.h"
#include "ui/TrayIcon.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <exception>
#include <utility>

// Set by the constructor and cleared by the destructor only while it still points at that window.
TTXSrv* TXSrv = nullptr;

namespace {

const QString kCaption = QStringLiteral("Сервер Tarvex");
// Joined to the program folder in FormCreate; kPlacementPath below is handed to FormStorage
// together with fpLocation.
const char kPlacementFileName[] = "TarvexSrv.ini";
const char kPlacementPath[] = "Form\\";

// The single-space entries become near-empty lines between the paragraphs once everything is
// joined with newlines.
QString CloseQuestion() {
    return QStringList{
        QStringLiteral("Вы пытаетесь закрыть программу \"TCP Сервер для компоненты 1С\", "
                       "которая рассылает информацию о показании веса в программы \"1С "
                       "Компонента\". При закрытии, все программы \"1С Компонента\" перестанут "
                       "получать показания веса с весового блока."),
        QStringLiteral(" "),
        QStringLiteral("Для того, чтобы скрыть программу (иконка программы будет отображаться "
                       "в области System Tray), нажмите на значек \"Свернуть\" сверху окна, "
                       "справа."),
        QStringLiteral(" "),
        QStringLiteral("Вы действительно хотите завершиь работу программы?"),
    }
        .join(QLatin1Char('\n'));
}

// Runs a handler; an exception that leaves it is shown in the application's error box, as the
// form library does for any event handler.
template <class F> void Guarded(F&& Handler) {
    // Keeps exceptions out of Qt's event dispatch; std::exception shows its own text, anything
    // else a fixed one.
    try {
        Handler();
    } catch (const std::exception& E) {
        ui::ShowException(QString::fromUtf8(E.what()));
    } catch (...) {
        ui::ShowException(QStringLiteral("Unknown exception"));
    }
}

QColor ToQColor(TColor Color) {
    // A TColor with any high-byte bit set is a system colour; otherwise red is the low byte, then
    // green, then blue, so 0x00FF0000 gives QColor(0, 0, 255).
    if (Color & 0xFF000000u) // a system colour: the only one the refresh uses is the window text
        return QApplication::palette().color(QPalette::WindowText);
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

// Button pictures, drawn here.
QPixmap Canvas(int Size) {
    // A new QPixmap holds undefined pixels, so it is cleared before painting.
    QPixmap Picture(Size, Size);
    Picture.fill(Qt::transparent);
    return Picture;
}

QIcon SettingsPicture(int Size) {
    QPixmap Picture = Canvas(Size);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    const qreal C = Size / 2.0;
    // A gear: eight teeth round a ring.
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(90, 100, 120));
    // With Size 40 each tooth is 6.4 wide and runs from 18.4 to 10.4 above the centre; the ring of
    // radius 13.6 covers its inner end, leaving 4.8 px showing. save and restore make each
    // rotation start from the unrotated origin.
    for (int I = 0; I < 8; ++I) {
        P.save();
        P.translate(C, C);
        P.rotate(I * 45.0);
        P.drawRect(QRectF(-Size * 0.08, -Size * 0.46, Size * 0.16, Size * 0.2));
        P.restore();
    }
    P.drawEllipse(QPointF(C, C), Size * 0.34, Size * 0.34);
    P.setBrush(QColor(104, 140, 248));
    // The hub is painted in the title strip's blue.
    P.drawEllipse(QPointF(C, C), Size * 0.14, Size * 0.14);
    return QIcon(Picture);
}

QIcon AboutPicture(int Size) {
    QPixmap Picture = Canvas(Size);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(6, 98, 152));
    // A disc with a white dot at 27% of the height and a bar from 40% to 76%.
    P.drawEllipse(QRectF(Size * 0.05, Size * 0.05, Size * 0.9, Size * 0.9));
    P.setBrush(Qt::white);
    P.drawEllipse(QPointF(Size * 0.5, Size * 0.27), Size * 0.07, Size * 0.07);
    P.drawRoundedRect(QRectF(Size * 0.43, Size * 0.4, Size * 0.14, Size * 0.36), 2, 2);
    return QIcon(Picture);
}

// Flat (auto-raised) 78×78 buttons with a 40 px picture and the caption under it.
QToolButton* SpeedButton(QWidget* Parent, const char* Name, const QString& Caption,
                         const QIcon& Picture) {
    auto* Button = new QToolButton(Parent);
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setText(Caption);
    Button->setIcon(Picture);
    Button->setIconSize(QSize(40, 40));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setFixedSize(78, 78);
    Button->setAutoRaise(true);
    return Button;
}

QLabel* Label(QWidget* Parent, const char* Name, const QString& Text) {
    auto* Result = new QLabel(Text, Parent);
    Result->setObjectName(QString::fromLatin1(Name));
    return Result;
}

} // namespace

TTXSrv::TTXSrv(QWidget* Parent, std::string ProgramFolder, std::string ListenHost)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      AppIniFileStorage(std::make_unique<ui::TAppIniFileStorage>()),
      FormStorage(
          std::make_unique<ui::TFormStorage>(*AppIniFileStorage, kPlacementPath, ui::fpLocation)),
      FProgramFolder(std::move(ProgramFolder)), FListenHost(std::move(ListenHost)) {
    // A trailing slash lets FProgramFolder + kPlacementFileName form a path; an empty folder stays
    // empty, leaving a bare file name.
    if (!FProgramFolder.empty() && FProgramFolder.back() != '/')
        FProgramFolder += '/';
    // Set before FormCreate runs, so the window is reachable through TXSrv during start-up.
    TXSrv = this;
    setObjectName(QStringLiteral("TXSrv"));
    setWindowTitle(kCaption);
    setWindowIcon(ui::ProgramIcon());
    QFont Tahoma(QStringLiteral("Tahoma"));
    Tahoma.setPixelSize(11);
    setFont(Tahoma);
    setFixedSize(346, 344);

    // Entry 0, the program icon, serves both the tray icon and the tray menu's action.
    IL_16X16 = {ui::ProgramIcon(), SettingsPicture(16), AboutPicture(16)};

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    // Title strip.
    Panel_Info = new QWidget(this);
    Panel_Info->setObjectName(QStringLiteral("Panel_Info"));
    Panel_Info->setFixedHeight(44);
    QPalette Strip = Panel_Info->palette();
    Strip.setColor(QPalette::Window, QColor(104, 140, 248));
    Panel_Info->setPalette(Strip);
    Panel_Info->setAutoFillBackground(true);
    auto* StripLayout = new QHBoxLayout(Panel_Info);
    StripLayout->setContentsMargins(6, 6, 6, 6);
    StripLayout->setSpacing(8);
    Image_Info = Label(Panel_Info, "Image_Info", {});
    Image_Info->setFixedSize(32, 32);
    Image_Info->setPixmap(ui::ProgramIcon().pixmap(32, 32));
    Label_Info = Label(Panel_Info, "Label_Info", QStringLiteral("Информация о работе программы"));
    QFont Bold = Tahoma;
    Bold.setBold(true);
    Label_Info->setFont(Bold);
    ui::SetTextColour(*Label_Info, Qt::white);
    StripLayout->addWidget(Image_Info);
    StripLayout->addWidget(Label_Info, 1);
    Layout->addWidget(Panel_Info);

    auto* Body = new QVBoxLayout();
    Body->setContentsMargins(8, 8, 8, 6);
    Body->setSpacing(6);

    // Weight.
    GB_Weight = new QGroupBox(QStringLiteral(" Текущие показания весового блока в тоннах: "), this);
    GB_Weight->setObjectName(QStringLiteral("GB_Weight"));
    auto* WeightLayout = new QVBoxLayout(GB_Weight);
    WeightLayout->setContentsMargins(4, 4, 4, 4);
    lbWeight = Label(GB_Weight, "lbWeight", QStringLiteral("0,000"));
    QFont Weight(QStringLiteral("Arial Black"));
    Weight.setPixelSize(48);
    Weight.setBold(true);
    lbWeight->setFont(Weight);
    lbWeight->setAlignment(Qt::AlignCenter);
    lbWeight->setFixedSize(314, 64);
    // Uses whatever FWeightColor holds before any SetWeightColor call.
    ui::SetTextColour(*lbWeight, ToQColor(FWeightColor));
    WeightLayout->addWidget(lbWeight, 0, Qt::AlignCenter);
    Body->addWidget(GB_Weight);

    // Port and clients.
    GB_Info = new QGroupBox(QStringLiteral(" Информация "), this);
    GB_Info->setObjectName(QStringLiteral("GB_Info"));
    auto* InfoLayout = new QGridLayout(GB_Info);
    InfoLayout->setContentsMargins(8, 4, 8, 6);
    InfoLayout->setHorizontalSpacing(8);
    Label_TCPCaption =
        Label(GB_Info, "Label_TCPCaption", QStringLiteral("Используемый TCP порт :"));
    lblPortTCP = Label(GB_Info, "lblPortTCP", QStringLiteral("Не определен"));
    Label_Clients = Label(GB_Info, "Label_Clients", QStringLiteral("Подключений через TCP порт :"));
    lblConnectTCP = Label(GB_Info, "lblConnectTCP", QStringLiteral("Не определены"));
    for (QLabel* Value : {lblPortTCP, lblConnectTCP})
        Value->setFont(Bold);
    InfoLayout->addWidget(Label_TCPCaption, 0, 0);
    InfoLayout->addWidget(lblPortTCP, 0, 1);
    InfoLayout->addWidget(Label_Clients, 1, 0);
    InfoLayout->addWidget(lblConnectTCP, 1, 1);
    InfoLayout->setColumnStretch(1, 1);
    Body->addWidget(GB_Info);

    // Buttons.
    auto* Buttons = new QHBoxLayout();
    Buttons->setSpacing(6);
    SBtn_Settings =
        SpeedButton(this, "SBtn_Settings", QStringLiteral("Настройки"), SettingsPicture(40));
    SBtn_About = SpeedButton(this, "SBtn_About", QStringLiteral("О программе"), AboutPicture(40));
    Buttons->addStretch(1);
    Buttons->addWidget(SBtn_Settings);
    Buttons->addWidget(SBtn_About);
    Body->addLayout(Buttons);
    Body->addStretch(1);
    Layout->addLayout(Body, 1);

    SB_Main = new QStatusBar(this);
    SB_Main->setObjectName(QStringLiteral("SB_Main"));
    SB_Main->setSizeGripEnabled(false);
    Layout->addWidget(SB_Main);

    // Tray icon and its menu.
    PM_Tray = new QMenu(this);
    PM_Tray->setObjectName(QStringLiteral("PM_Tray"));
    pmMain = PM_Tray->addAction(IL_16X16[0], QStringLiteral("Показать главное окно"));
    pmMain->setObjectName(QStringLiteral("pmMain"));
    PM_Tray->setDefaultAction(pmMain);
    JvTrayIcon = new ui::TTrayIcon(this);
    JvTrayIcon->setObjectName(QStringLiteral("JvTrayIcon"));
    JvTrayIcon->SetHint(QStringLiteral("Сервер для 1С Компоненты Tarvex"));
    JvTrayIcon->SetIcon(IL_16X16[0]);
    JvTrayIcon->SetPopupMenu(PM_Tray);
    JvTrayIcon->SetMainWindow(this);
    // Minimising hides the window into the tray, which is what the close question tells the user
    // to do.
    JvTrayIcon->SetHideOnMinimize(true);

    connect(pmMain, &QAction::triggered, this, [this] { Guarded([this] { pmMainClick(); }); });
    connect(SBtn_Settings, &QToolButton::clicked, this,
            [this] { Guarded([this] { SBtn_SettingsClick(); }); });
    connect(SBtn_About, &QToolButton::clicked, this,
            [this] { Guarded([this] { SBtn_AboutClick(); }); });
#ifndef QT_NO_SESSIONMANAGER
    // A direct connection sets SessionEnding at the moment the session manager asks, so a close
    // that follows skips the question in FormCloseQuery.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager&) { EndSessionQuery(); }, Qt::DirectConnection);
#endif

    // Called last, because FormCreate writes into lblPortTCP and hides the finished window into
    // the tray.
    FormCreate();
}

TTXSrv::~TTXSrv() {
    // Stops the threads and frees DM even when FormClose never ran. A second stop is harmless,
    // since StopThreads checks the list and deleting a null TCPThread does nothing.
    StopServer();
    delete DM;
    DM = nullptr;
    delete IntroForm; // a splash still shown, or not yet destroyed by the event loop
    JvTrayIcon->SetActive(false);
    if (TXSrv == this)
        TXSrv = nullptr;
}

void TTXSrv::FormCreate() {
    // The window is never shown at start: it goes into the tray at the end of this.
    SessionEnding = false;
    // Placed before the first start: its message boxes stand over the window, so over the
    // splash in the centre, not in a corner. The stored location is restored after the start.
    CentreOnScreen();
    // DM must exist before StartServer, because StartBroadcast and LoadCOM use it.
    ShowIntroStatus(QStringLiteral("Инициализации данных..."));
    DM = new TDM(nullptr, FProgramFolder);
    Guarded([this] { StartServer(true); });
    // Whatever happened above, start-up finishes: placement, splash closed, tray icon.
    Guarded([this] {
        AppIniFileStorage->SetFileName(FProgramFolder + kPlacementFileName);
        FormStorage->RestorePlacement(*this);
    });
    HideIntroStatus();
    JvTrayIcon->SetActive(true);
    JvTrayIcon->HideApplication();
}

void TTXSrv::CentreOnScreen() {
    // Falls back to the primary screen when the window has no screen yet; with neither, the window
    // stays where it is.
    QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
    if (Screen)
        move(Screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// False when the TCP port fails to open (StartBroadcast has already told the user) or when LoadCOM
// fails. The port label changes only once TCP is up, and each attempt gets a fresh device list.
bool TTXSrv::StartAttempt() {
    if (!StartBroadcast(*this, FProgramFolder, FListenHost, windowTitle(), this))
        return false;
    lblPortTCP->setText(QString::fromStdString(TCPThread->Port()));
    ComThreadList = std::make_unique<TComThreadList>();
    return DM->LoadCOM(*ComThreadList);
}

// With AStart true a start is tried first; with false (the settings button) the dialog opens at
// once. After the dialog, Ok stops everything and retries, Abort stops everything and terminates,
// and any other result returns, leaving whatever runs as it is.
void TTXSrv::StartServer(bool AStart) {
    for (;;) {
        if (AStart) {
            bool Started = false;
            // Caught here rather than by Guarded, so the settings dialog still follows a failed
            // start.
            try {
                Started = StartAttempt();
            } catch (const std::exception& E) {
                // Whatever started before it keeps running; the user gets the settings dialog.
                ui::ShowException(QString::fromUtf8(E.what()));
            }
            if (Started)
                return;
        }
        // The session ended while a message was shown: no dialog any more.
        if (Application.Terminated())
            return;

        int Result;
        {
            std::unique_ptr<TfrmSetting> Dialog =
                std::make_unique<TfrmSetting>(this, FProgramFolder, AppIniFileStorage.get());
            // During a failed start the close button is relabelled with ExitCaption.
            if (AStart)
                Dialog->btnClose->setText(TfrmSetting::ExitCaption());
            Result = Dialog->exec();
        }
        if (Result == mrOk) {
            // A partial start (TCP up, a device failed) would otherwise leave TCPThread running
            // when the next attempt creates a new one.
            StopServer();
            AStart = true;
            continue;
        }
        if (Result == mrAbort) {
            StopServer();
            Application.Terminate();
        }
        return;
    }
}

void TTXSrv::StopServer() {
    StopThreads(ComThreadList);
}

// Only records the session's end; the answer is always true.
bool TTXSrv::EndSessionQuery() {
    SessionEnding = true;
    return true;
}

// When the session is ending, no question is asked. Otherwise only a Yes lets the window close,
// and the splash then reports the shutdown.
void TTXSrv::FormCloseQuery(bool& CanClose) {
    if (SessionEnding) {
        CanClose = true;
        ShowIntroStatus(QStringLiteral("Завершение работы..."));
        return;
    }
    if (ui::MessageBox(CloseQuestion(), QStringLiteral("Завершение работы TCP сервера"),
                       rtl::MB_YESNO | rtl::MB_ICONWARNING | rtl::MB_DEFBUTTON1,
                       this) == rtl::IDYES) {
        ShowIntroStatus(QStringLiteral("Завершение работы..."));
        CanClose = true;
    } else {
        CanClose = false;
    }
}

void TTXSrv::FormClose() {
    // The location is saved before the threads stop, and the splash stays up for the duration of
    // the stop.
    FormStorage->SavePlacement(*this);
    ShowIntroStatus(QStringLiteral("Закрытие COM-портов и TCP сервера..."));
    StopServer();
    delete DM;
    DM = nullptr;
    HideIntroStatus();
}

void TTXSrv::closeEvent(QCloseEvent* Event) {
    // A question that fails keeps the window open.
    bool CanClose = false;
    Guarded([&] {
        bool Answer = true;
        FormCloseQuery(Answer);
        CanClose = Answer;
    });
    if (!CanClose) {
        Event->ignore();
        return;
    }
    Guarded([this] { FormClose(); });
    Event->accept();
    // The application does not end when its last window closes, so the close ends it explicitly.
    JvTrayIcon->SetActive(false);
    Application.Terminate();
}

void TTXSrv::pmMainClick() {
    // Does nothing while AboutForm or frmSetting is non-null.
    if (AboutForm || frmSetting)
        return;
    JvTrayIcon->ShowApplication();
    // A window that is already visible is brought to the front and given focus.
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        JvTrayIcon->ShowApplication();
    }
}

void TTXSrv::SBtn_SettingsClick() {
    // Opens the dialog straight away: Ok restarts the server with the new settings, and Abort ends
    // the program.
    StartServer(false);
}

void TTXSrv::SBtn_AboutClick() {
    // Box owns the modal dialog, and AboutForm points at it while exec runs.
    std::unique_ptr<TAboutForm> Box = std::make_unique<TAboutForm>(this);
    AboutForm = Box.get();
    Box->exec();
}

std::string TTXSrv::WeightCaption() const {
    // The label's text as a UTF-8 std::string.
    return lbWeight->text().toStdString();
}

void TTXSrv::SetWeightCaption(const std::string& Text) {
    lbWeight->setText(QString::fromStdString(Text));
}

void TTXSrv::SetWeightColor(TColor Color) {
    // The raw TColor is kept, and the label is coloured through ToQColor.
    FWeightColor = Color;
    ui::SetTextColour(*lbWeight, ToQColor(Color));
}

std::string TTXSrv::ClientCountCaption() const {
    return lblConnectTCP->text().toStdString();
}

// Shown as given; converted from UTF-8 text.
void TTXSrv::SetClientCountCaption(const std::string& Text) {
    lblConnectTCP->setText(QString::fromStdString(Text));
}
