// Icon in the notification area (tray) with hint, popup menu and double click, and hiding the
// application's main window into it. The tray may come after the program (a panel started later)
// and go while it runs (a panel restarted): the window is hidden only into an icon that is in a
// tray, and comes back when the tray goes. The tray is followed by what the bus and the X server
// say when it changes, never by asking: nothing here waits on a panel. Qt's icon is made only
// once the bus has answered whether a StatusNotifier host is there, since Qt asks that itself,
// waiting, when its first icon is made.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace ui {

class TStatusNotifierHost;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* Parent = nullptr);
    ~TTrayIcon() override;

    void SetHint(const QString& Hint);
    QString Hint() const { return FHint; }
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
    // tray. A window hidden here is shown again in its normal state when the tray goes. A
    // window minimized here before the bus has said whether its tray is there goes into the
    // tray once it has, if it is still minimized then.
    void HideApplication();
    // Shows the main window again in its normal state and brings it to the front.
    void ShowApplication();

signals:
    // Emitted after the menu's default action ran.
    void DblClick();
    void Click();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private slots:
    // The tray changed: a window hidden into it comes back when the icon is no longer there.
    void TrayChanged();

private:
    // Which tray Qt shows the icon in; it chooses once, when the icon is made.
    enum class TTray { Host, X };

    void HostChanged();
    void MakeIcon();
    void ShowIcon();
    void HideIntoTray();

    QString FHint;
    QIcon FImage;
    QSystemTrayIcon* FIcon = nullptr; // none until the bus has answered
    TStatusNotifierHost* FHost;
    TTray FTray = TTray::X;
    QPointer<QMenu> FMenu;
    QPointer<QWidget> FWindow;
    bool FActive = false;
    bool FHideOnMinimize = false;
    bool FHideWanted = false; // asked before the icon was made
    bool FInTray = false;     // hidden into the tray, not shown since
};

} // namespace ui
