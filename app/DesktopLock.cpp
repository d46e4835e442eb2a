#include "DesktopLock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace kv {
namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");

// The screen savers and lock screens of the common desktops; each says ActiveChanged(true)
// when it comes on. KDE uses the freedesktop name on more than one path, so any path counts.
const char* const kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                                     "org.mate.ScreenSaver", "org.cinnamon.ScreenSaver",
                                     "org.xfce.ScreenSaver"};

// True when a session bus can be found without starting one: libdbus would otherwise try
// to launch a bus of its own for a bare X session.
bool SessionBusAround()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

DesktopLock::DesktopLock(QObject* parent) : QObject(parent)
{
    if (SessionBusAround()) {
        QDBusConnection session = QDBusConnection::sessionBus();
        for (const char* name : kScreenSavers)
            session.connect(QString(), QString(), QString::fromLatin1(name),
                            QStringLiteral("ActiveChanged"), this,
                            SLOT(OnScreenSaverActiveChanged(bool)));
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    system.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                   SLOT(OnPrepareForSleep(bool)));
    WatchOurSession();
}

DesktopLock::~DesktopLock() = default;

void DesktopLock::WatchOurSession()
{
    // logind says Lock on our session's own object; which one that is, it tells us.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, "GetSessionByPID");
    ask << quint32(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isError())
                    return;
                QDBusConnection::systemBus().connect(
                    kLogin, reply.value().path(), QStringLiteral("org.freedesktop.login1.Session"),
                    QStringLiteral("Lock"), this, SLOT(OnSessionLock()));
            });
}

void DesktopLock::HoldSleepDelay()
{
    wantDelay_ = true;
    if (sleepDelay_.isValid())
        return;
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, "Inhibit");
    ask << QStringLiteral("sleep") << QStringLiteral("Keyvora")
        << QStringLiteral("先锁定记录，再进入睡眠") << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
                // Released meanwhile: the descriptor closes with the reply.
                if (!reply.isError() && wantDelay_)
                    sleepDelay_ = reply.value();
            });
}

void DesktopLock::ReleaseSleepDelay()
{
    wantDelay_ = false;
    // Closing our copy of the descriptor is what releases the inhibitor.
    sleepDelay_ = QDBusUnixFileDescriptor();
}

void DesktopLock::OnScreenSaverActiveChanged(bool active)
{
    if (active)
        emit Left(false);
}

void DesktopLock::OnPrepareForSleep(bool sleeping)
{
    if (sleeping)
        emit Left(true);
}

void DesktopLock::OnSessionLock()
{
    emit Left(false);
}

} // namespace kv
