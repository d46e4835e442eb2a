#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QWidget;

namespace kv {

// Keeps widgets that show under a list inside the list's own place instead of over its
// rows: while any of them shows, the list is made shorter by their heights and they sit
// under it, the first one given lowest; when they are hidden again, the list gets its
// place back. The list keeps its scroll bar and every row can be scrolled to.
class ListDock : public QObject
{
public:
    // The list's place is its geometry now. The widgets keep their heights.
    ListDock(QWidget* list, const QList<QWidget*>& bottomUp);

    // Places the list and the widgets shown; runs by itself when one shows or hides.
    void Arrange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* list_;
    QRect place_;
    QList<QWidget*> docked_;
};

} // namespace kv
