#include "ui/TrayIcon.h"

#include "ui/Shell.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

// How often a window hidden into the tray looks whether the tray is still there.
constexpr int kTrayWatchMs = 250;

// Where the session bus has a StatusNotifier host, Qt shows the icon through it rather than in
// an X tray, and such an icon has no geometry. Qt asks once per process; so does this.
bool StatusNotifierHost() {
    static const bool Registered = [] {
        QDBusConnection Bus = QDBusConnection::sessionBus();
        if (!Bus.isConnected())
            return false;
        QDBusInterface Watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                               QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"), Bus);
        return Watcher.isValid() && Watcher.property("IsStatusNotifierHostRegistered").toBool();
    }();
    return Registered;
}

} // namespace

TTrayIcon::TTrayIcon(QObject* Parent)
    : QObject(Parent), FIcon(new QSystemTrayIcon(this)), FTrayWatch(new QTimer(this)) {
    FTrayWatch->setInterval(kTrayWatchMs);
    connect(FTrayWatch, &QTimer::timeout, this, &TTrayIcon::CheckTray);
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
}

TTrayIcon::~TTrayIcon() = default;

bool TTrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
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
    // On X it is kept wanted even without a tray: Qt docks it as soon as one appears. Elsewhere
    // a tray is either there now or not at all (offscreen, which has none, would only warn).
    FIcon->setVisible(On &&
                      (QGuiApplication::platformName() == QLatin1String("xcb") || Available()));
    if (!On)
        FTrayWatch->stop();
}

bool TTrayIcon::Embedded() const {
    if (!FActive || !FIcon->isVisible() || !Available())
        return false;
    // An X tray icon gets its place when the tray docks it.
    return !FIcon->geometry().isEmpty() || StatusNotifierHost();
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
    if (Embedded())
        HideIntoTray();
    else
        FWindow->showMinimized();
}

void TTrayIcon::HideIntoTray() {
    FWindow->hide();
    FTrayWatch->start();
}

void TTrayIcon::CheckTray() {
    if (!FWindow) {
        FTrayWatch->stop();
        return;
    }
    // The tray went (a panel restarted or crashed): the window must not stay unreachable.
    if (FWindow->isHidden() && !Embedded())
        ShowApplication();
}

void TTrayIcon::ShowApplication() {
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
        FTrayWatch->stop();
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
