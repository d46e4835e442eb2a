#include "DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace kv {

void NotifyDesktop(const QString& summary)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, timeout (the server's own).
    notify << QStringLiteral("Keyvora") << uint(0) << QString() << summary << QString()
           << QStringList() << QVariantMap() << int(-1);
    // Sent without waiting: without a notification service the bus answers with an error
    // nobody reads.
    bus.send(notify);
}

} // namespace kv
