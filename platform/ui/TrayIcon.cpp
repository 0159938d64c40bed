#include "ui/TrayIcon.h"

#include "ui/Shell.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace ui {

TTrayIcon::TTrayIcon(QObject* Parent) : QObject(Parent), FIcon(new QSystemTrayIcon(this)) {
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
    FIcon->setVisible(On && Available());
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
    if (FActive && Available())
        FWindow->hide();
    else
        FWindow->showMinimized();
}

void TTrayIcon::ShowApplication() {
    if (!FWindow)
        return;
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
}

bool TTrayIcon::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FWindow && Event->type() == QEvent::WindowStateChange && FHideOnMinimize &&
        FActive && Available() && FWindow->isMinimized()) {
        // Hiding inside the state change confuses some window managers; do it right after.
        QTimer::singleShot(0, this, [this] {
            if (FWindow && FWindow->isMinimized())
                FWindow->hide();
        });
    }
    return QObject::eventFilter(Watched, Event);
}

} // namespace ui
