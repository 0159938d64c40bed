// A stand-in for a desktop's StatusNotifier watcher on the session bus the environment names: it
// owns org.kde.StatusNotifierWatcher, says a host is registered, takes the items that register
// and prints "item <service>" for each, and prints "ready" once it owns its name. A test drives
// the host through SetHostRegistered on /Control (interface local.test.WatcherControl), which
// changes the property and emits the host signal as a panel that starts or ends would.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

class TWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    bool HostRegistered() const { return FHost; }
    QStringList Items() const { return FItems; }
    int ProtocolVersion() const { return 0; }

    void SetHost(bool On) {
        FHost = On;
        if (On)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString& Service) {
        FItems << Service;
        std::printf("item %s\n", Service.toUtf8().constData());
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(Service);
    }
    void RegisterStatusNotifierHost(const QString&) { SetHost(true); }

signals:
    void StatusNotifierItemRegistered(const QString& Service);
    void StatusNotifierItemUnregistered(const QString& Service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    bool FHost = true;
    QStringList FItems;
};

class TControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "local.test.WatcherControl")
public:
    explicit TControl(TWatcher& Watcher) : FWatcher(Watcher) {}
public slots:
    void SetHostRegistered(bool On) { FWatcher.SetHost(On); }

private:
    TWatcher& FWatcher;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    QDBusConnection Bus = QDBusConnection::sessionBus();
    TWatcher Watcher;
    TControl Control(Watcher);
    constexpr auto kExport = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                             QDBusConnection::ExportAllProperties;
    if (!Bus.isConnected() ||
        !Bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &Watcher, kExport) ||
        !Bus.registerObject(QStringLiteral("/Control"), &Control, kExport) ||
        !Bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "no session bus, or the name is taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return App.exec();
}

#include "StandInWatcher.moc"
