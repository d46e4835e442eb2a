/*
 * Gives an item view a right-click menu. PopUpOnRightClick installs a filter, owned by the view,
 * on the view's viewport. The filter pops the menu up on a right-button release or a context-menu
 * event and consumes that event.
 */
#include "app/ContextMenu.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace kv {
namespace {

class RightClickMenu : public QObject
{
public:
    RightClickMenu(QAbstractItemView* list, QMenu* menu) : QObject(list), list_(list), menu_(menu)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QPoint at;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::RightButton)
                return false;
            at = mouse->globalPosition().toPoint();
        } else if (event->type() == QEvent::ContextMenu) {
            at = static_cast<QContextMenuEvent*>(event)->globalPos();
        } else {
            return false;
        }
        // menu_ is a QPointer, so a deleted menu reads as null here and the event passes on
        // untouched, as it does for a disabled list.
        if (!menu_ || !list_->isEnabled())
            return false;
        // The 3-pixel offset puts the menu's corner just right of and below the pointer.
        menu_->popup(at + QPoint(3, 3));
        Q_UNUSED(watched);
        return true;
    }

private:
    QAbstractItemView* list_;
    QPointer<QMenu> menu_;
};

} // namespace

void PopUpOnRightClick(QAbstractItemView* list, QMenu* menu)
{
    // With this policy Qt sends ContextMenu events, for example from the menu key, which the
    // filter catches too.
    list->setContextMenuPolicy(Qt::DefaultContextMenu);
    list->viewport()->installEventFilter(new RightClickMenu(list, menu));
}

} // namespace kv
