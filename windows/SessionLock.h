#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

class DesktopLock;
class IdleWatch;
class Session;

// When a sealed user's window locks: after a time without input in the program's windows,
// when the desktop locks or its screen saver comes on, and before the machine sleeps
// (holding logind's sleep until then). A plain user's window never locks. It watches only
// while the session lasts and is sealed; the lock itself is the window's.
class SessionLock : public QObject
{
    Q_OBJECT
public:
    SessionLock(std::shared_ptr<Session> session, std::function<void()> lock, QObject* parent);

    // Starts or stops watching for the session as it is now: after the login, sealing and
    // unsealing.
    void Update();

    // The idle time before the lock: KEYVORA_IDLE_LOCK_SECONDS when it is a whole number
    // of seconds, 5 minutes otherwise; none when it is 0.
    static std::optional<std::chrono::seconds> IdleTime();

private:
    void Stop();
    // Locks, then tells the desktop why ("闲置 5 分钟", "屏幕已锁定", "系统将休眠").
    void LockNow(const QString& why);

    std::shared_ptr<Session> session_;
    std::function<void()> lock_;
    IdleWatch* idle_ = nullptr;
    DesktopLock* desktop_ = nullptr;
};

} // namespace kv
