// Whether the session bus has a StatusNotifier host (the tray of KDE, of GNOME with the
// AppIndicator extension, of XFCE's plugin), followed through the process's one session-bus
// connection: the watcher's name coming and going, its host signals, and its property read
// without waiting for the answer. Nothing here waits on the panel or on the bus.
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace ui {

class TStatusNotifierHost : public QObject {
    Q_OBJECT
public:
    enum class TState { Unknown, Absent, Present };

    explicit TStatusNotifierHost(QObject* Parent = nullptr);
    // Unknown until the watcher's first answer or the bus's word that there is none; a watcher
    // that does not answer leaves it Unknown.
    TState State() const { return FState; }

signals:
    void Changed();

private slots:
    void Read();

private:
    void Set(TState State);

    QDBusConnection FBus;
    TState FState = TState::Unknown;
    quint64 FRead = 0; // the newest read; an answer to an older one is stale
};

} // namespace ui
