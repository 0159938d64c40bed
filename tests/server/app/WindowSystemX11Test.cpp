// The windows as the window system gets them, on a private Xvfb through Qt's X11 platform: their
// captions (_NET_WM_NAME, which window managers show and cut), the place of the first message
// box, and the main window with a window manager and a system tray that comes and goes. Skipped
// where Xvfb (or, for the tray, the window manager and the tray) is not installed.
#include "DBusDaemon.h"
#include "ServerProcess.h"
#include "Xvfb.h"

#include "QtTestMain.h"
#include "app/Application.h"
#include "app/IntroU.h"
#include "app/MFU.h"
#include "rtl/Dialogs.h"
#include "scalesim/ScaleSim.h"
#include "settings/AboutBox.h"
#include "settings/AddEditCOM.h"
#include "settings/ConfigFrame.h"
#include "settings/SettingDialog.h"
#include "ui/MessageBox.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

// After Qt and GoogleTest, whose names Xlib's macros (None, Bool, Status) would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace srv_test;

namespace {

bool g_onX11 = false; // the main started Xvfb and Qt runs on it

// Reads windows' names and states over a connection of its own, as a window manager or a panel
// does.
class TWindowSystem {
public:
    TWindowSystem() : FDisplay(XOpenDisplay(nullptr)) {
        // A window that goes while it is read is no failure of this connection.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (FDisplay) {
            FName = XInternAtom(FDisplay, "_NET_WM_NAME", False);
            FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
        }
    }
    ~TWindowSystem() {
        if (FDisplay)
            XCloseDisplay(FDisplay);
    }
    TWindowSystem(const TWindowSystem&) = delete;
    TWindowSystem& operator=(const TWindowSystem&) = delete;
    bool Open() const { return FDisplay != nullptr; }

    std::string Of(QWidget& Window) const { return Of(static_cast<::Window>(Window.winId())); }
    std::string Of(::Window Id) const {
        Atom Type = 0;
        int Format = 0;
        unsigned long Count = 0, After = 0;
        unsigned char* Data = nullptr;
        std::string Result;
        if (XGetWindowProperty(FDisplay, Id, FName, 0, 4096, False, FUtf8, &Type, &Format, &Count,
                               &After, &Data) == Success &&
            Data) {
            Result.assign(reinterpret_cast<const char*>(Data), Count);
            XFree(Data);
        }
        return Result;
    }

    // The window's place on the screen as the X server has it; empty until it is mapped.
    QRect Place(QWidget& Window) const {
        XWindowAttributes Attributes;
        ::Window Child = 0;
        int X = 0, Y = 0;
        const auto Id = static_cast<::Window>(Window.winId());
        if (!XGetWindowAttributes(FDisplay, Id, &Attributes) ||
            Attributes.map_state != IsViewable ||
            !XTranslateCoordinates(FDisplay, Id, Attributes.root, 0, 0, &X, &Y, &Child))
            return {};
        return QRect(X, Y, Attributes.width, Attributes.height);
    }

    // The name once the window system has it (Qt sends it with the window), or what it has
    // after a generous wait.
    std::string Shown(QWidget& Window, const std::string& Expected) const {
        (void)QTest::qWaitFor([&] { return Of(Window) == Expected; }, 5000);
        return Of(Window);
    }

    // How a pager sees the window: "mapped" or "unmapped", its WM_STATE ("withdrawn" also when
    // it has none, "normal", "iconic"), and " hidden" while _NET_WM_STATE says so.
    std::string State(QWidget& Window) const {
        const auto Id = static_cast<::Window>(Window.winId());
        XWindowAttributes Attributes;
        std::string Result =
            XGetWindowAttributes(FDisplay, Id, &Attributes) && Attributes.map_state == IsViewable
                ? "mapped"
                : "unmapped";
        const auto WmState = Longs(Id, "WM_STATE", AnyPropertyType);
        const long Wm = WmState.empty() ? 0 : WmState[0];
        Result += Wm == NormalState ? " normal" : Wm == IconicState ? " iconic" : " withdrawn";
        for (const long State : Longs(Id, "_NET_WM_STATE", XA_ATOM))
            if (static_cast<Atom>(State) == AtomOf("_NET_WM_STATE_HIDDEN"))
                Result += " hidden";
        return Result;
    }

    // The state once it is Expected, or what it is after Ms.
    std::string Reaches(QWidget& Window, const std::string& Expected, int Ms = 10000) const {
        (void)QTest::qWaitFor([&] { return State(Window) == Expected; }, Ms);
        return State(Window);
    }

    // Whether the window manager takes windows: it names its check window before it reads the
    // requests of clients, and a window mapped before then may be left unmanaged. A window of
    // ours asks to be mapped until the manager gives it a state.
    bool ManagerTakesWindows(int Ms) const {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (std::chrono::steady_clock::now() < End) {
            const ::Window Probe =
                XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
            XMapWindow(FDisplay, Probe);
            XSync(FDisplay, False);
            bool Taken = false;
            for (int I = 0; I < 50 && !Taken; ++I) {
                Taken = !Longs(Probe, "WM_STATE", AnyPropertyType).empty();
                if (!Taken)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            XDestroyWindow(FDisplay, Probe);
            XSync(FDisplay, False);
            if (Taken)
                return true;
        }
        return false;
    }

    // The window that the window manager has made the active one.
    bool IsActive(QWidget& Window) const {
        const auto Active = Longs(DefaultRootWindow(FDisplay), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return !Active.empty() && static_cast<::Window>(Active[0]) == Window.winId();
    }

    // The process that owns the system tray of the screen, 0 while there is none.
    long TrayPid() const {
        const std::string Selection =
            "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(FDisplay));
        const ::Window Owner = XGetSelectionOwner(FDisplay, AtomOf(Selection.c_str()));
        return Owner ? Pid(Owner) : 0;
    }

    // Whether a window of this process that speaks XEmbed is shown inside a window of the tray's
    // process: the tray docked our icon.
    bool IconInTray() const {
        const long Tray = TrayPid();
        return Tray &&
               AnyBelow(DefaultRootWindow(FDisplay), [&](::Window Id, const auto& Ancestors) {
                   return Pid(Id) == getpid() &&
                          !Longs(Id, "_XEMBED_INFO", AnyPropertyType).empty() && Viewable(Id) &&
                          std::any_of(Ancestors.begin(), Ancestors.end(),
                                      [&](::Window A) { return Pid(A) == Tray; });
               });
    }

    // Whether the process Program (another one) has a window named Name on the screen.
    bool Shows(long Program, const std::string& Name) const {
        return AnyBelow(DefaultRootWindow(FDisplay), [&](::Window Id, const auto&) {
            return Pid(Id) == Program && Of(Id) == Name && Viewable(Id);
        });
    }

    // What a taskbar does on a click: asks the window manager to activate the window.
    void Activate(QWidget& Window) const {
        XEvent Event{};
        Event.xclient.type = ClientMessage;
        Event.xclient.window = static_cast<::Window>(Window.winId());
        Event.xclient.message_type = AtomOf("_NET_ACTIVE_WINDOW");
        Event.xclient.format = 32;
        Event.xclient.data.l[0] = 2; // from a pager
        XSendEvent(FDisplay, DefaultRootWindow(FDisplay), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &Event);
        XFlush(FDisplay);
    }

    // What the minimize box of the frame does.
    void Minimize(QWidget& Window) const {
        XIconifyWindow(FDisplay, static_cast<::Window>(Window.winId()), DefaultScreen(FDisplay));
        XFlush(FDisplay);
    }

private:
    Atom AtomOf(const char* Name) const { return XInternAtom(FDisplay, Name, False); }

    std::vector<long> Longs(::Window Id, const char* Property, Atom Type) const {
        Atom Got = 0;
        int Format = 0;
        unsigned long Count = 0, After = 0;
        unsigned char* Data = nullptr;
        std::vector<long> Result;
        if (XGetWindowProperty(FDisplay, Id, AtomOf(Property), 0, 64, False, Type, &Got, &Format,
                               &Count, &After, &Data) == Success &&
            Data) {
            if (Format == 32) {
                const auto* Values = reinterpret_cast<const long*>(Data);
                Result.assign(Values, Values + Count);
            }
            XFree(Data);
        }
        return Result;
    }

    long Pid(::Window Id) const {
        const auto Value = Longs(Id, "_NET_WM_PID", XA_CARDINAL);
        return Value.empty() ? 0 : Value[0];
    }

    bool Viewable(::Window Id) const {
        XWindowAttributes Attributes;
        return XGetWindowAttributes(FDisplay, Id, &Attributes) &&
               Attributes.map_state == IsViewable;
    }

    // Walks the tree below Id until Found holds for a window; Found gets the window and its
    // ancestors below Id.
    bool AnyBelow(::Window Id,
                  const std::function<bool(::Window, const std::vector<::Window>&)>& Found,
                  std::vector<::Window> Ancestors = {}) const {
        ::Window Root = 0, Parent = 0, *Children = nullptr;
        unsigned Count = 0;
        if (!XQueryTree(FDisplay, Id, &Root, &Parent, &Children, &Count))
            return false;
        if (Id != DefaultRootWindow(FDisplay))
            Ancestors.push_back(Id);
        bool Any = false;
        for (unsigned I = 0; I < Count && !Any; ++I)
            Any = Found(Children[I], Ancestors) || AnyBelow(Children[I], Found, Ancestors);
        if (Children)
            XFree(Children);
        return Any;
    }

    Display* FDisplay;
    Atom FName = 0;
    Atom FUtf8 = 0;
};

// A program folder whose settings file starts the server: a CAS CI indicator behind a converter.
struct TRunningFolder {
    TTempDir Dir;
    scalesim::TScaleSim Indicator{CasConverterOptions("stable:12.34:1s")};
    uint16_t Port = 0; // the server's
    bool Make() {
        if (!Indicator.Start())
            return false;
        Port = FreeServerPort();
        WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(Port, Indicator.Port()));
        return true;
    }
};

// The full path of a program on PATH, empty when it is not installed.
std::string OnPath(const std::string& Program) {
    const char* Path = std::getenv("PATH");
    std::string Folders = Path ? Path : "/usr/bin:/bin";
    for (size_t Start = 0; Start <= Folders.size();) {
        size_t End = Folders.find(':', Start);
        if (End == std::string::npos)
            End = Folders.size();
        const std::string Candidate = Folders.substr(Start, End - Start) + "/" + Program;
        if (End > Start && ::access(Candidate.c_str(), X_OK) == 0)
            return Candidate;
        Start = End + 1;
    }
    return {};
}

TEST(WindowCaptions, TheWindowSystemGetsEachCaptionExactly) {
    if (!g_onX11)
        GTEST_SKIP() << "Xvfb is not installed";
    TWindowSystem Names;
    ASSERT_TRUE(Names.Open());
    TRunningFolder Folder;
    ASSERT_TRUE(Folder.Make());
    const TTempDir& Dir = Folder.Dir;

    // The splash.
    ShowIntroStatus(QStringLiteral("Инициализации данных..."));
    ASSERT_NE(IntroForm, nullptr);
    EXPECT_EQ(Names.Shown(*IntroForm, "Сервер Tarvex"), "Сервер Tarvex");
    HideIntroStatus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Message boxes: the program's title, a long caption, a caption of the device start.
    for (const std::string Caption :
         {"Сервер Tarvex", "Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )",
          "Ошибка открытия СОМ-порта"}) {
        std::string Seen;
        ui::SetMessageBoxProbe([&](QMessageBox& Box) {
            Seen = Names.Shown(Box, Caption);
            ui::ClickButton(Box, ui::kOkCaption);
        });
        rtl::MessageBox("Текст", Caption, rtl::MB_OK | rtl::MB_ICONERROR);
        EXPECT_EQ(Seen, Caption);
    }
    ui::SetMessageBoxProbe({});

    // The settings dialog, and the device editor opened from its frame for adding and editing.
    {
        TfrmSetting Dialog(nullptr, Dir.Path());
        Dialog.show();
        EXPECT_EQ(Names.Shown(Dialog, "Настройки сервера"), "Настройки сервера");
        for (const auto& [Button, Caption] :
             {std::pair{frConfig->tbAddCOM, std::string("Добавить COM-порт")},
              std::pair{frConfig->tbEditCOM, std::string("Редактировать COM-порт")}}) {
            std::string Seen;
            QTimer Poll;
            QObject::connect(&Poll, &QTimer::timeout, [&] {
                if (frmAddEditCOM && frmAddEditCOM->isVisible()) {
                    Poll.stop();
                    Seen = Names.Shown(*frmAddEditCOM, Caption);
                    frmAddEditCOM->reject();
                }
            });
            Poll.start(10);
            Button->click(); // the editor's modal loop
            EXPECT_EQ(Seen, Caption);
        }
    }

    // The about box: its caption ends in two blanks.
    {
        TAboutForm About;
        About.show();
        EXPECT_EQ(Names.Shown(About, "Сервер Tarvex компоненты для 1С  "),
                  "Сервер Tarvex компоненты для 1С  ");
    }

    // The main window, started from the file and brought back from the tray.
    {
        TTXSrv Window(nullptr, Dir.Path(), "127.0.0.1");
        Window.pmMainClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window.isVisible(); }, 30000));
        EXPECT_EQ(Names.Shown(Window, "Сервер Tarvex"), "Сервер Tarvex");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A first run: the TCP message (no settings file, port "0") over the splash in the centre of the
// screen, not in its top-left corner.
TEST(WindowPlaces, TheFirstBoxOfAFirstRunStandsOverTheSplash) {
    if (!g_onX11)
        GTEST_SKIP() << "Xvfb is not installed";
    TWindowSystem Names;
    ASSERT_TRUE(Names.Open());
    TTempDir Dir;
    QRect Box, Splash;
    ui::SetMessageBoxProbe([&](QMessageBox& Shown) {
        if (IntroForm && Box.isNull()) {
            (void)QTest::qWaitFor([&] { return !Names.Place(Shown).isNull(); }, 5000);
            Box = Names.Place(Shown);
            Splash = Names.Place(*IntroForm);
        }
        ui::ClickButton(Shown, ui::kOkCaption);
    });
    // The settings dialog that follows is left unanswered.
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [] {
        if (frmSetting && frmSetting->isVisible())
            frmSetting->reject();
    });
    Poll.start(10);
    { TTXSrv Window(nullptr, Dir.Path(), "127.0.0.1"); }
    ui::SetMessageBoxProbe({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(Box.isNull());
    ASSERT_FALSE(Splash.isNull());
    EXPECT_TRUE(Splash.contains(Box))
        << "box at " << Box.x() << "," << Box.y() << " " << Box.width() << "x" << Box.height()
        << ", splash at " << Splash.x() << "," << Splash.y();
}

// A program started before the desktop's panel: its tray icon appears with the tray, the window
// hides into it only while the icon is docked, and comes back when the tray goes.
TEST(TrayOnADesktop, TheIconFollowsATrayThatComesLaterAndTheWindowOutlivesIt) {
    if (!g_onX11)
        GTEST_SKIP() << "Xvfb is not installed";
    const std::string Openbox = OnPath("openbox"), Trayer = OnPath("trayer");
    if (Openbox.empty() || Trayer.empty())
        GTEST_SKIP() << "openbox or trayer is not installed";
    TWindowSystem X;
    ASSERT_TRUE(X.Open());
    TRunningFolder Folder;
    ASSERT_TRUE(Folder.Make());
    constexpr int kWaitMs = 10000;

    TChild Manager;
    // Its cache (a log) goes into the test's folder, not the user's.
    ASSERT_TRUE(Manager.Start(
        {OnPath("env"), "XDG_CACHE_HOME=" + Folder.Dir.Path(), Openbox, "--sm-disable"},
        Folder.Dir.Path(), Folder.Dir.Path() + "openbox.log"));
    ASSERT_TRUE(X.ManagerTakesWindows(kWaitMs));
    ASSERT_EQ(X.TrayPid(), 0);

    {
        // No tray yet: the window starts minimized, reachable from the taskbar.
        TTXSrv Window(nullptr, Folder.Dir.Path(), "127.0.0.1");
        // A restore that the program has not yet read, or an activation that it has yet to ask
        // for (Qt asks once it has seen the window mapped) or the window manager to do, would
        // undo a minimize that follows at once; a person is never that quick.
        const auto Settle = [&] {
            (void)QTest::qWaitFor(
                [&] {
                    return !Window.isMinimized() && Window.windowHandle()->isExposed() &&
                           X.IsActive(Window);
                },
                kWaitMs);
        };
        EXPECT_EQ(X.Reaches(Window, "unmapped iconic hidden"), "unmapped iconic hidden");

        // The panel comes: the icon docks in it.
        TChild Tray;
        ASSERT_TRUE(Tray.Start({Trayer}, Folder.Dir.Path(), Folder.Dir.Path() + "trayer.log"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return X.TrayPid() == Tray.Pid(); }, kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return X.IconInTray(); }, kWaitMs));

        // Restored from the taskbar, then minimized: hidden into the tray, icon still there.
        X.Activate(Window);
        EXPECT_EQ(X.Reaches(Window, "mapped normal"), "mapped normal");
        Settle();
        X.Minimize(Window);
        EXPECT_EQ(X.Reaches(Window, "unmapped withdrawn"), "unmapped withdrawn");
        EXPECT_TRUE(X.IconInTray());

        // The panel ends: the window is back on the desktop.
        ASSERT_TRUE(Tray.Signal(SIGTERM));
        Tray.Wait(std::chrono::milliseconds(kWaitMs));
        ASSERT_FALSE(Tray.Running());
        EXPECT_EQ(X.Reaches(Window, "mapped normal", 2000), "mapped normal");

        // No tray again: minimizing keeps the window minimized.
        Settle();
        X.Minimize(Window);
        EXPECT_EQ(X.Reaches(Window, "unmapped iconic hidden"), "unmapped iconic hidden");
        QTest::qWait(500); // and nothing hides it afterwards
        EXPECT_EQ(X.State(Window), "unmapped iconic hidden");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Manager.Signal(SIGTERM);
    Manager.Wait(std::chrono::milliseconds(kWaitMs));
}

// A desktop whose tray is a StatusNotifier host on the session bus (KDE, GNOME with the
// AppIndicator extension, XFCE's plugin): the program as a process on a private bus, with a
// stand-in for the panel's watcher, and started with it, so that its icon goes through the host.
class StatusNotifierDesktop : public testing::Test {
protected:
    static constexpr int kWaitMs = 30000;

    void SetUp() override {
        if (!g_onX11)
            GTEST_SKIP() << "Xvfb is not installed";
        if (!test_files::TDBusDaemon::Installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(X.Open());
        ASSERT_TRUE(Bus.Start());
        const std::string Env = OnPath("env");
        const std::string OnBus = "DBUS_SESSION_BUS_ADDRESS=" + Bus.Address();
        ASSERT_TRUE(Folder.Make());
        const std::string Dir = Folder.Dir.Path();
        ASSERT_TRUE(Watcher.Start({Env, OnBus, STANDIN_WATCHER}, Dir, Dir + "watcher.txt"));
        ASSERT_TRUE(WaitFor([&] { return Said("ready"); })) << Watcher.Output();
        FProgram = {Env, OnBus, CopyProgram(TARVEX_SRV, Folder.Dir)};
    }

    void Start() {
        ASSERT_TRUE(Server.Start(FProgram, Folder.Dir.Path(), Folder.Dir.Path() + "output.txt"));
    }

    // A line comes within Deadline: with the indicator's weight, or any when Weight is false.
    bool Broadcasts(bool Weight = true,
                    std::chrono::milliseconds Deadline = std::chrono::seconds(30)) {
        return WaitFor(
            [&] {
                if (!Client || !Client->Poll())
                    Client = std::make_unique<TLineClient>(Folder.Port);
                Client->Poll();
                return Weight ? Client->LastStatus() == "CXX12,34" : !Client->Lines.empty();
            },
            Deadline);
    }

    // Started: its icon registered with the watcher, and it broadcasts.
    void StartInTheTray() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitFor([&] { return Said("item "); })) << Server.Output();
        ASSERT_TRUE(Broadcasts()) << Server.Output();
    }

    bool Said(const std::string& Text) const {
        return Watcher.Output().find(Text) != std::string::npos;
    }

    bool WindowShown() const { return X.Shows(Server.Pid(), "Сервер Tarvex"); }

    // The number in the unique name that the bus gives a new connection: the bus numbers its
    // connections one by one.
    long NextConnection() {
        const QString Name = QStringLiteral("probe%1").arg(++FProbes);
        long Number = -1;
        {
            const QDBusConnection Probe =
                QDBusConnection::connectToBus(QString::fromStdString(Bus.Address()), Name);
            const QString Unique = Probe.baseService(); // ":1.<number>"
            if (Probe.isConnected())
                Number = Unique.mid(Unique.indexOf(QLatin1Char('.')) + 1).toLong();
        }
        QDBusConnection::disconnectFromBus(Name);
        return Number;
    }

    TWindowSystem X;
    test_files::TDBusDaemon Bus;
    TRunningFolder Folder;
    TChild Watcher;
    TChild Server;
    std::unique_ptr<TLineClient> Client;

private:
    std::vector<std::string> FProgram; // on the private bus
    int FProbes = 0;
};

TEST_F(StatusNotifierDesktop, AWindowInTheTrayOpensNoBusConnectionAndAHungPanelStopsNoBroadcast) {
    ASSERT_NO_FATAL_FAILURE(StartInTheTray());
    // Hidden into the tray at start.
    QTest::qWait(1000);
    EXPECT_FALSE(WindowShown());

    // No connection to the bus comes between two of ours.
    const long First = NextConnection();
    ASSERT_GT(First, 0);
    QTest::qWait(10000);
    EXPECT_EQ(NextConnection(), First + 1) << "the program connected to the bus meanwhile";

    // The panel hangs: the broadcast goes on at its pace.
    ASSERT_TRUE(Watcher.Signal(SIGSTOP));
    using Clock = std::chrono::steady_clock;
    const auto Until = Clock::now() + std::chrono::seconds(30);
    auto Last = Clock::now();
    auto Longest = Clock::duration::zero();
    size_t Seen = Client->Lines.size();
    while (Clock::now() < Until) {
        ASSERT_TRUE(Client->Poll()) << "the server dropped the client";
        const auto Now = Clock::now();
        if (Client->Lines.size() > Seen) {
            Seen = Client->Lines.size();
            Longest = std::max(Longest, Now - Last);
            Last = Now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Longest = std::max(Longest, Clock::now() - Last);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Longest).count(), 300);
    EXPECT_EQ(TLineClient::Decode(Client->Lines.back()), "CXX12,34");
    EXPECT_FALSE(WindowShown());

    // The hung panel is killed: its watcher's name goes, and the window is back on the desktop.
    ASSERT_TRUE(Watcher.Signal(SIGKILL));
    EXPECT_TRUE(QTest::qWaitFor([&] { return WindowShown(); }, kWaitMs)) << Server.Output();
}

TEST_F(StatusNotifierDesktop, TheWindowComesBackWhenTheHostEnds) {
    ASSERT_NO_FATAL_FAILURE(StartInTheTray());
    QTest::qWait(1000);
    ASSERT_FALSE(WindowShown());
    {
        const QDBusConnection Control = QDBusConnection::connectToBus(
            QString::fromStdString(Bus.Address()), QStringLiteral("control"));
        QDBusMessage Call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/Control"),
            QStringLiteral("local.test.WatcherControl"), QStringLiteral("SetHostRegistered"));
        Call << false;
        EXPECT_EQ(Control.call(Call).type(), QDBusMessage::ReplyMessage);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("control"));
    // The watcher itself stays: the host's end alone brings the window back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return WindowShown(); }, kWaitMs)) << Server.Output();
}

// A panel busy at login: its watcher owns its name but answers nothing while the program starts,
// and for longer than the bus's default 25 s for an answer.
TEST_F(StatusNotifierDesktop, AWatcherHungAtTheStartHoldsNeitherTheBroadcastNorTheWindow) {
    ASSERT_TRUE(Watcher.Signal(SIGSTOP));
    const auto Started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Start());
    // Meanwhile as on a desktop without a tray: the window is there, minimized.
    ASSERT_TRUE(Broadcasts(false, std::chrono::seconds(2))) << Server.Output();
    EXPECT_TRUE(QTest::qWaitFor([&] { return WindowShown(); }, 2000)) << Server.Output();
    // Past that, still no answer: the broadcast goes on and the window stays.
    std::this_thread::sleep_until(Started + std::chrono::seconds(27));
    Client->Poll();
    const size_t Seen = Client->Lines.size();
    EXPECT_TRUE(WaitFor([&] { return Client->Poll() && Client->Lines.size() > Seen; },
                        std::chrono::seconds(1)))
        << Server.Output();
    EXPECT_TRUE(WindowShown());

    // The panel answers: the icon registers and the window goes into it.
    ASSERT_TRUE(Watcher.Signal(SIGCONT));
    EXPECT_TRUE(WaitFor([&] { return Said("item "); }, std::chrono::seconds(10)))
        << Server.Output();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !WindowShown(); }, kWaitMs)) << Server.Output();
    EXPECT_TRUE(Broadcasts()) << Server.Output();
}

} // namespace

// Xvfb is started before the QApplication, which then runs on it; listing the cases needs none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    test_files::TXvfb Server;
    if (test_files::TXvfb::Installed()) {
        if (!Server.StartForQt()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        g_onX11 = true;
    }
    return RunQtTests(argc, argv, [] { Application.Initialize(); });
}
