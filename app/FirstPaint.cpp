#include "app/FirstPaint.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>

namespace kv {
namespace {

// Watches for the first paint, then hands the work to the event loop (so that the paint
// is on the screen first) and goes.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> then)
        : QObject(widget), widget_(widget), then_(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::Paint && then_) {
            widget_->removeEventFilter(this);
            QMetaObject::invokeMethod(
                widget_, [then = std::move(then_)] { then(); }, Qt::QueuedConnection);
            then_ = nullptr;
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* widget_;
    std::function<void()> then_;
};

} // namespace

void AfterFirstPaint(QWidget* widget, std::function<void()> then)
{
    new FirstPaintWatch(widget, std::move(then));
}

} // namespace kv
