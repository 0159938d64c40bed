// Icon in the notification area (tray) with hint, popup menu and double click, and hiding the
// application's main window into it.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;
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

    // Shown in the notification area while active (and only when it exists).
    void SetActive(bool On);
    bool Active() const { return FActive; }

    // The window that HideApplication and ShowApplication act on; with HideOnMinimize set,
    // minimizing it hides it into the tray.
    void SetMainWindow(QWidget* Window);
    void SetHideOnMinimize(bool On) { FHideOnMinimize = On; }
    // Hides the main window (no taskbar button); minimizes it instead when there is no tray.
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
    QSystemTrayIcon* FIcon;
    QPointer<QMenu> FMenu;
    QPointer<QWidget> FWindow;
    bool FActive = false;
    bool FHideOnMinimize = false;
};

} // namespace ui
