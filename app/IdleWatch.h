#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace kv {

// Says when the person has not pressed a key or used the mouse in any of the program's
// windows for a while. One single-shot timer and the time of the last input: input only
// notes the time, and the timer, when it fires early, waits out the rest. Nothing runs
// between inputs.
class IdleWatch : public QObject
{
    Q_OBJECT
public:
    IdleWatch(std::chrono::milliseconds after, QObject* parent);

    void Start();
    void Stop();
    bool Running() const { return timer_.isActive(); }

signals:
    // Once per quiet spell; Start watches again.
    void Idle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Expire();

    std::chrono::milliseconds after_;
    QTimer timer_;
    QElapsedTimer sinceInput_;
    bool filtering_ = false;
};

} // namespace kv
