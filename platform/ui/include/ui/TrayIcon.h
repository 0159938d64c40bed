// Icon in the notification area (tray) with hint, popup menu and double click, and hiding the
// application's main window into it. The tray may come after the program (a panel started later)
// and go while it runs (a panel restarted): the window is hidden only into an icon that is in a
// tray, and comes back when the tray goes.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace ui {

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* Parent = nullptr);
    ~TTrayIcon() override;

    // Whether the desktop has a notification area at all; without one the application should
    // stay reachable as a minimized window instead.
    static bool Available();

    void SetHint(const QString& Hint);
    QString Hint() const;
    // Defaults to ProgramIcon().
    void SetIcon(const QIcon& Icon);
    // Not owned. Its default action (QMenu::setDefaultAction) runs on a double click.
    void SetPopupMenu(QMenu* Menu);
    QMenu* PopupMenu() const { return FMenu; }

    // Wanted in the notification area while active; it appears whenever a tray is there.
    void SetActive(bool On);
    bool Active() const { return FActive; }
    // Active and actually in a tray now, so a window hidden into it can be brought back.
    bool Embedded() const;

    // The window that HideApplication and ShowApplication act on; with HideOnMinimize set,
    // minimizing it hides it into the tray (while the icon is embedded; else it stays minimized).
    void SetMainWindow(QWidget* Window);
    void SetHideOnMinimize(bool On) { FHideOnMinimize = On; }
    // Hides the main window (no taskbar button); minimizes it instead when the icon is not in a
    // tray. A window hidden here is shown again in its normal state when the tray goes.
    void HideApplication();
    // Shows the main window again in its normal state and brings it to the front.
    void ShowApplication();

signals:
    // Emitted after the menu's default action ran.
    void DblClick();
    void Click();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void HideIntoTray();
    void CheckTray();

    QSystemTrayIcon* FIcon;
    QTimer* FTrayWatch; // runs while the window is hidden into the tray
    QPointer<QMenu> FMenu;
    QPointer<QWidget> FWindow;
    bool FActive = false;
    bool FHideOnMinimize = false;
};

} // namespace ui
