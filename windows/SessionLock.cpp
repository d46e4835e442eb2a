#include "SessionLock.h"

#include "app/DesktopLock.h"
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
            connect(idle_, &IdleWatch::Idle, this, [this] { LockNow(); });
        }
        if (!idle_->Running())
            idle_->Start();
    }
    // The buses are looked at only once someone sealed is logged in.
    if (!desktop_) {
        desktop_ = new DesktopLock(this);
        connect(desktop_, &DesktopLock::Left, this, [this] { LockNow(); });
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

void SessionLock::LockNow()
{
    if (!session_->Active() || !session_->Sealed())
        return;
    lock_();
    // The session has ended with the lock, which let logind's sleep go on; once more in
    // case the window kept it.
    Stop();
}

} // namespace kv
