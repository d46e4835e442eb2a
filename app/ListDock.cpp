/*
 * Shares the list's original rectangle between the list and the widgets docked below it. Arrange
 * stacks each widget that would show upward from the rectangle's bottom edge, in the given order,
 * and gives the list what is left above; the filter reruns it whenever a docked widget is shown or
 * hidden within its parent.
 */
#include "ListDock.h"

#include <QEvent>
#include <QWidget>

namespace kv {

ListDock::ListDock(QWidget* list, const QList<QWidget*>& bottomUp)
    : QObject(list), list_(list), place_(list->geometry()), docked_(bottomUp)
{
    for (QWidget* widget : docked_)
        widget->installEventFilter(this);
    Arrange();
}

void ListDock::Arrange()
{
    // QRect::bottom is one less than top plus height, hence the +1. Example: top 0, height 100
    // gives bottom 100; a shown widget of height 20 sits at y 80 and the list keeps height 80.
    int bottom = place_.bottom() + 1;
    for (QWidget* widget : docked_) {
        // Visibility is taken relative to the parent, so the layout is right even while the window
        // itself is hidden.
        if (!widget->isVisibleTo(list_->parentWidget()))
            continue;
        const int height = widget->height();
        bottom -= height;
        widget->setGeometry(place_.left(), bottom, place_.width(), height);
    }
    list_->setGeometry(place_.left(), place_.top(), place_.width(), bottom - place_.top());
}

bool ListDock::eventFilter(QObject* watched, QEvent* event)
{
    // ShowToParent and HideToParent come whether or not the window itself is shown.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        Arrange();
    // Events are never consumed here.
    return QObject::eventFilter(watched, event);
}

} // namespace kv
