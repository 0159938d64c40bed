#include "StatusNotifierHost.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <limits>

namespace ui {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// libdbus's "no timeout".
constexpr int kNoTimeout = std::numeric_limits<int>::max();

} // namespace

TStatusNotifierHost::TStatusNotifierHost(QObject* Parent)
    : QObject(Parent), FBus(QDBusConnection::sessionBus()) {
    if (!FBus.isConnected()) {
        FState = TState::Absent;
        return;
    }
    auto* Name =
        new QDBusServiceWatcher(kWatcher, FBus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(Name, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& Owner) {
                if (!Owner.isEmpty()) {
                    Read();
                    return;
                }
                ++FRead; // whatever it still answers is void
                Set(TState::Absent);
            });
    // From any sender, so that connecting asks the bus nothing: a signal only has the property
    // read again from the watcher's name.
    FBus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"),
                 this, SLOT(Read()));
    FBus.connect(QString(), kWatcherPath, kWatcher,
                 QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(Read()));
    Read();
}

void TStatusNotifierHost::Read() {
    QDBusMessage Get = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    Get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Only a panel that runs answers; the bus starts none for this question.
    Get.setAutoStartService(false);
    const quint64 Number = ++FRead;
    // A panel that is busy answers when it can, however late: the question is not given up,
    // and giving up is no answer.
    auto* Answer = new QDBusPendingCallWatcher(FBus.asyncCall(Get, kNoTimeout), this);
    connect(Answer, &QDBusPendingCallWatcher::finished, this,
            [this, Number](QDBusPendingCallWatcher* Call) {
                Call->deleteLater();
                const QDBusPendingReply<QDBusVariant> Reply = *Call;
                if (Number != FRead || Reply.error().type() == QDBusError::NoReply ||
                    Reply.error().type() == QDBusError::Timeout)
                    return;
                Set(!Reply.isError() && Reply.value().variant().toBool() ? TState::Present
                                                                         : TState::Absent);
            });
}

void TStatusNotifierHost::Set(TState State) {
    if (State == FState)
        return;
    FState = State;
    emit Changed();
}

} // namespace ui
