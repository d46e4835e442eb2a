/*
 * Reports a quiet spell with no key, mouse, wheel, touch, tablet or input-method event in any
 * widget. An application-wide filter only stamps the time of each input, and a single-shot timer,
 * on expiry, checks that stamp and rearms for the remainder when input came since. Idle is emitted
 * once per Start, after which the watch is stopped.
 */
#include "IdleWatch.h"

#include <QCoreApplication>
#include <QEvent>

namespace kv {
namespace {

bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

IdleWatch::IdleWatch(std::chrono::milliseconds after, QObject* parent)
    : QObject(parent), after_(after)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Expire(); });
}

void IdleWatch::Start()
{
    if (!filtering_) {
        // The filtering_ flag keeps the filter installed once however often Start runs, and lets
        // Stop remove it.
        QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    }
    // The quiet spell counts from Start, not from whatever input came before.
    sinceInput_.start();
    timer_.start(after_);
}

void IdleWatch::Stop()
{
    timer_.stop();
    if (filtering_) {
        QCoreApplication::instance()->removeEventFilter(this);
        filtering_ = false;
    }
}

bool IdleWatch::eventFilter(QObject* watched, QEvent* event)
{
    // Input reaches a window and then its widget: the widget's copy is the one counted.
    if (watched->isWidgetType() && IsInput(event->type()))
        sinceInput_.start();
    // Input is only timed, never consumed.
    return false;
}

void IdleWatch::Expire()
{
    // Example: with after_ of 5000 ms and the last input 2000 ms ago, quiet is 2000, so the timer
    // is rearmed for 3000 ms instead of emitting Idle.
    const std::chrono::milliseconds quiet(sinceInput_.elapsed());
    if (quiet < after_) {
        timer_.start(after_ - quiet);
        return;
    }
    // Stopped before the signal so that a handler calling Start finds the watch off and arms it
    // afresh.
    Stop();
    emit Idle();
}

} // namespace kv
