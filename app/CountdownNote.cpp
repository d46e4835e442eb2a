/*
 * Shows a countdown note. Start sets the pattern and the seconds, shows the note and starts a
 * one-second timer. Each Tick lowers the count, and hiding the note stops the timer.
 */
#include "CountdownNote.h"

namespace kv {

CountdownNote::CountdownNote(QWidget* parent, const char* name, int height) : QLabel(parent)
{
    setObjectName(QString::fromUtf8(name));
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setFrameShape(QFrame::Box);
    resize(width(), height);
    hide();
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void CountdownNote::Start(const QString& pattern, int seconds)
{
    pattern_ = pattern;
    seconds_ = seconds;
    setText(pattern_.arg(seconds_));
    show();
    timer_.start();
}

void CountdownNote::Tick()
{
    // At 1 the count stays put while the note shows, so from 3 the note reads 3, 2, 1, 1 and so
    // on.
    if (seconds_ > 1)
        --seconds_;
    setText(pattern_.arg(seconds_));
}

void CountdownNote::setVisible(bool visible)
{
    if (!visible)
        timer_.stop();
    QLabel::setVisible(visible);
}

} // namespace kv
