#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace kv {

// Watches the desktop for the moments the person leaves: the screen saver or lock screen
// coming on (session bus), and logind locking our session or putting the machine to sleep
// (system bus). It only reports; what to do is the caller's choice. Without a bus it
// reports nothing and costs nothing. It can also hold a logind delay inhibitor for sleep,
// so that whoever listens has done its work before the machine sleeps.
class DesktopLock : public QObject
{
    Q_OBJECT
public:
    explicit DesktopLock(QObject* parent = nullptr);
    ~DesktopLock() override;

    // Asks logind to wait for us before sleep until ReleaseSleepDelay; nothing without logind.
    void HoldSleepDelay();
    void ReleaseSleepDelay();
    bool HoldsSleepDelay() const { return sleepDelay_.isValid(); }

signals:
    // The desktop was locked or its screen saver came on, or (`sleeping`) the machine is
    // about to sleep.
    void Left(bool sleeping);

private slots:
    // Slots for QtDBus, which connects signals by signature.
    void OnScreenSaverActiveChanged(bool active);
    void OnPrepareForSleep(bool sleeping);
    void OnSessionLock();

private:
    void WatchOurSession();

    bool wantDelay_ = false;
    QDBusUnixFileDescriptor sleepDelay_;
};

} // namespace kv
