#include "SessionLock.h"

#include "app/DesktopLock.h"
#include "app/DesktopNotice.h"
#include "app/IdleWatch.h"
#include "store/Session.h"

#include <QPointer>

#include <algorithm>

namespace kv {

SessionLock::SessionLock(std::shared_ptr<Session> session, std::function<void()> lock,
                         QObject* parent)
    : QObject(parent), session_(std::move(session)), lock_(std::move(lock))
{
    QPointer<SessionLock> self(this);
    session_->OnEnd([self] {
        if (self)
            self->Stop();
    });
}

std::optional<std::chrono::seconds> SessionLock::IdleTime()
{
    const std::chrono::seconds standard(5 * 60);
    const QByteArray given = qgetenv("KEYVORA_IDLE_LOCK_SECONDS").trimmed();
    if (given.isEmpty())
        return standard;
    bool ok = false;
    const qlonglong seconds = given.toLongLong(&ok);
    // Something unreadable keeps the protection the person chose by sealing.
    if (!ok || seconds < 0)
        return standard;
    if (seconds == 0)
        return std::nullopt;
    // The timer counts milliseconds in an int: some 24 days at most.
    return std::chrono::seconds(std::min<qlonglong>(seconds, 2'000'000));
}

void SessionLock::Update()
{
    if (!session_->Active() || !session_->Sealed()) {
        Stop();
        return;
    }
    if (const std::optional<std::chrono::seconds> idle = IdleTime()) {
        if (!idle_) {
            idle_ = new IdleWatch(*idle, this);
            const std::chrono::seconds after = *idle;
            connect(idle_, &IdleWatch::Idle, this, [this, after] {
                LockNow(after.count() % 60 == 0
                            ? QStringLiteral("闲置 %1 分钟").arg(after.count() / 60)
                            : QStringLiteral("闲置 %1 秒").arg(after.count()));
            });
        }
        if (!idle_->Running())
            idle_->Start();
    }
    // The buses are looked at only once someone sealed is logged in.
    if (!desktop_) {
        desktop_ = new DesktopLock(this);
        connect(desktop_, &DesktopLock::Left, this, [this](bool sleeping) {
            LockNow(sleeping ? QStringLiteral("系统将休眠") : QStringLiteral("屏幕已锁定"));
        });
    }
    desktop_->HoldSleepDelay();
}

void SessionLock::Stop()
{
    if (idle_)
        idle_->Stop();
    if (desktop_)
        desktop_->ReleaseSleepDelay();
}

void SessionLock::LockNow(const QString& why)
{
    if (!session_->Active() || !session_->Sealed())
        return;
    lock_();
    // The window just went: the person is told why, when the desktop has a way to.
    NotifyDesktop(QStringLiteral("Keyvora 已锁定：") + why);
    // The session has ended with the lock, which let logind's sleep go on; once more in
    // case the window kept it.
    Stop();
}

} // namespace kv
