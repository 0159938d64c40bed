#include "ui/TrayIcon.h"

#include "StatusNotifierHost.h"
#include "ui/Shell.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <qpa/qplatformnativeinterface.h>

namespace ui {

namespace {

bool OnX() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Whether the screen has an X tray: the owner of its manager selection, which Qt's X platform
// keeps from the tray's own messages and asks the X server for only while it knows none.
bool XTrayThere() {
    QScreen* Screen = QGuiApplication::primaryScreen();
    return Screen && QGuiApplication::platformNativeInterface()->nativeResourceForScreen(
                         QByteArrayLiteral("traywindow"), Screen) != nullptr;
}

} // namespace

TTrayIcon::TTrayIcon(QObject* Parent)
    : QObject(Parent), FIcon(new QSystemTrayIcon(this)), FHost(new TStatusNotifierHost(this)) {
    FIcon->setIcon(ProgramIcon());
    connect(FIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason Reason) {
                if (Reason == QSystemTrayIcon::DoubleClick) {
                    if (FMenu && FMenu->defaultAction())
                        FMenu->defaultAction()->trigger();
                    emit DblClick();
                } else if (Reason == QSystemTrayIcon::Trigger) {
                    emit Click();
                }
            });
    connect(FHost, &TStatusNotifierHost::Changed, this, &TTrayIcon::HostChanged);
    // Qt's X platform says when the tray's manager selection changes hands; Qt's own icon docks
    // or drops its window on that signal, and is looked at after it.
    if (OnX())
        connect(QGuiApplication::platformNativeInterface(),
                SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(TrayChanged()),
                Qt::QueuedConnection);
    HostChanged();
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::HostChanged() {
    const TStatusNotifierHost::TState Host = FHost->State();
    if (Host == TStatusNotifierHost::TState::Unknown)
        return;
    if (FTray == TTray::Unknown) {
        // Qt made the icon a StatusNotifier item when the bus had a host as the icon was made,
        // an X tray icon otherwise; the first answer of the bus says the same.
        FTray = Host == TStatusNotifierHost::TState::Present ? TTray::Host : TTray::X;
        ShowIcon();
        if (FHideWanted) {
            FHideWanted = false;
            HideApplication();
        }
    }
    TrayChanged();
}

void TTrayIcon::SetHint(const QString& Hint) {
    FIcon->setToolTip(Hint);
}

QString TTrayIcon::Hint() const {
    return FIcon->toolTip();
}

void TTrayIcon::SetIcon(const QIcon& Icon) {
    FIcon->setIcon(Icon);
}

void TTrayIcon::SetPopupMenu(QMenu* Menu) {
    FMenu = Menu;
    FIcon->setContextMenu(Menu);
}

void TTrayIcon::SetActive(bool On) {
    FActive = On;
    ShowIcon();
    if (!On) {
        FInTray = false;
        FHideWanted = false;
    }
}

void TTrayIcon::ShowIcon() {
    // On X it is kept wanted even without a tray: Qt docks it as soon as one appears. Elsewhere
    // only a StatusNotifier host shows it (offscreen, which has none, would only warn).
    const bool Shown = FActive && (OnX() || FTray == TTray::Host);
    if (FIcon->isVisible() != Shown)
        FIcon->setVisible(Shown);
}

bool TTrayIcon::Embedded() const {
    if (!FActive || !FIcon->isVisible())
        return false;
    switch (FTray) {
    case TTray::Host:
        return FHost->State() == TStatusNotifierHost::TState::Present;
    case TTray::X:
        // An X tray icon has a place once a tray has docked it.
        return OnX() && XTrayThere() && !FIcon->geometry().isEmpty();
    case TTray::Unknown:
        break;
    }
    return false;
}

void TTrayIcon::SetMainWindow(QWidget* Window) {
    if (FWindow)
        FWindow->removeEventFilter(this);
    FWindow = Window;
    if (Window)
        Window->installEventFilter(this);
}

void TTrayIcon::HideApplication() {
    if (!FWindow)
        return;
    if (FTray == TTray::Unknown)
        FHideWanted = true;
    else if (Embedded())
        HideIntoTray();
    else
        FWindow->showMinimized();
}

void TTrayIcon::HideIntoTray() {
    FWindow->hide();
    FInTray = true;
}

void TTrayIcon::TrayChanged() {
    // The tray went (a panel restarted or crashed): the window must not stay unreachable.
    if (FInTray && FWindow && FWindow->isHidden() && !Embedded())
        ShowApplication();
}

void TTrayIcon::ShowApplication() {
    FHideWanted = false;
    if (!FWindow)
        return;
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
}

bool TTrayIcon::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FWindow)
        return QObject::eventFilter(Watched, Event);
    if (Event->type() == QEvent::Show) {
        FInTray = false;
    } else if (Event->type() == QEvent::WindowStateChange && FHideOnMinimize &&
               FWindow->isMinimized() && Embedded()) {
        // Hiding inside the state change confuses some window managers; do it right after.
        QTimer::singleShot(0, this, [this] {
            if (FWindow && FWindow->isMinimized() && FWindow->isVisible() && Embedded())
                HideIntoTray();
        });
    }
    return QObject::eventFilter(Watched, Event);
}

} // namespace ui
