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
#include <qguiapplication_platform.h>

#include <utility>

namespace ui {

namespace {

bool OnX() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Qt's X platform object, which says when the tray's manager selection changes hands.
QObject* XPlatform() {
    auto* X = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return dynamic_cast<QObject*>(X);
}

} // namespace

TTrayIcon::TTrayIcon(QObject* Parent)
    : QObject(Parent), FImage(ProgramIcon()), FHost(new TStatusNotifierHost(this)) {
    connect(FHost, &TStatusNotifierHost::Changed, this, &TTrayIcon::HostChanged);
    // Qt's own icon docks or drops its window on that signal, and is looked at after it.
    if (QObject* X = OnX() ? XPlatform() : nullptr)
        connect(X, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(TrayChanged()),
                Qt::QueuedConnection);
    HostChanged();
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::MakeIcon() {
    // Qt makes the icon a StatusNotifier item when the bus has a host as its first icon is made,
    // an X tray icon otherwise, and keeps that choice; the answer just read says the same.
    FTray = FHost->State() == TStatusNotifierHost::TState::Present ? TTray::Host : TTray::X;
    FIcon = new QSystemTrayIcon(FImage, this);
    FIcon->setToolTip(FHint);
    FIcon->setContextMenu(FMenu);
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
    ShowIcon();
}

void TTrayIcon::HostChanged() {
    if (FHost->State() == TStatusNotifierHost::TState::Unknown)
        return;
    if (!FIcon) {
        MakeIcon();
        // A window minimized while there was no icon yet goes into it, unless someone
        // restored it meanwhile.
        if (std::exchange(FHideWanted, false) && FWindow && FWindow->isMinimized())
            HideApplication();
    }
    TrayChanged();
}

void TTrayIcon::SetHint(const QString& Hint) {
    FHint = Hint;
    if (FIcon)
        FIcon->setToolTip(Hint);
}

void TTrayIcon::SetIcon(const QIcon& Icon) {
    FImage = Icon;
    if (FIcon)
        FIcon->setIcon(Icon);
}

void TTrayIcon::SetPopupMenu(QMenu* Menu) {
    FMenu = Menu;
    if (FIcon)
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
    if (!FIcon)
        return;
    // On X it is kept wanted even without a tray: Qt docks it as soon as one appears. Elsewhere
    // only a StatusNotifier host shows it (offscreen, which has none, would only warn).
    const bool Shown = FActive && (OnX() || FTray == TTray::Host);
    if (FIcon->isVisible() != Shown)
        FIcon->setVisible(Shown);
}

bool TTrayIcon::Embedded() const {
    if (!FActive || !FIcon || !FIcon->isVisible())
        return false;
    switch (FTray) {
    case TTray::Host:
        return FHost->State() == TStatusNotifierHost::TState::Present;
    case TTray::X:
        // An X tray icon has a place once a tray has docked it. With Qt's choice made, whether
        // there is a tray is read from the screen's manager selection, not asked of the bus.
        return OnX() && QSystemTrayIcon::isSystemTrayAvailable() && !FIcon->geometry().isEmpty();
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
    if (Embedded()) {
        HideIntoTray();
        return;
    }
    // No icon until the bus has answered: meanwhile as on a desktop without a tray.
    if (!FIcon)
        FHideWanted = true;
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
