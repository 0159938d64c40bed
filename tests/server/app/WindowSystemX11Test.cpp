// The windows as the window system gets them, on a private Xvfb through Qt's X11 platform: their
// captions (_NET_WM_NAME, which window managers show and cut) and the place of the first message
// box. Skipped where Xvfb is not installed.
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

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

// After Qt and GoogleTest, whose names Xlib's macros (None, Bool, Status) would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

using namespace srv_test;

namespace {

bool g_onX11 = false; // the main started Xvfb and Qt runs on it

// Reads windows' names over a connection of its own, as a window manager does.
class TWindowNames {
public:
    TWindowNames() : FDisplay(XOpenDisplay(nullptr)) {
        if (FDisplay) {
            FName = XInternAtom(FDisplay, "_NET_WM_NAME", False);
            FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
        }
    }
    ~TWindowNames() {
        if (FDisplay)
            XCloseDisplay(FDisplay);
    }
    TWindowNames(const TWindowNames&) = delete;
    TWindowNames& operator=(const TWindowNames&) = delete;
    bool Open() const { return FDisplay != nullptr; }

    std::string Of(QWidget& Window) const {
        Atom Type = 0;
        int Format = 0;
        unsigned long Count = 0, After = 0;
        unsigned char* Data = nullptr;
        std::string Result;
        if (XGetWindowProperty(FDisplay, static_cast<::Window>(Window.winId()), FName, 0, 4096,
                               False, FUtf8, &Type, &Format, &Count, &After, &Data) == Success &&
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

private:
    Display* FDisplay;
    Atom FName = 0;
    Atom FUtf8 = 0;
};

TEST(WindowCaptions, TheWindowSystemGetsEachCaptionExactly) {
    if (!g_onX11)
        GTEST_SKIP() << "Xvfb is not installed";
    TWindowNames Names;
    ASSERT_TRUE(Names.Open());
    TTempDir Dir;
    scalesim::TScaleSim Indicator(CasConverterOptions("stable:12.34:1s"));
    ASSERT_TRUE(Indicator.Start());
    WriteFile(Dir.Path() + "TarvexSrv.conf", CasTcpSettings(FreeServerPort(), Indicator.Port()));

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
    TWindowNames Names;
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

} // namespace

// Xvfb is started before the QApplication, which then runs on it; listing the cases needs none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    test_files::TXvfb Server;
    if (test_files::TXvfb::Installed()) {
        if (!Server.Start()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", Server.Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        // No session bus: else D-Bus would try to start one for this display.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus", 1);
        g_onX11 = true;
    }
    return RunQtTests(argc, argv, [] { Application.Initialize(); });
}
