#pragma once

#include <QLabel>

#include <functional>

namespace kv {

// A hyperlink label without a target: a press of the left mouse button runs its handler.
// It is not a tab stop.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    LinkLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text);
    std::function<void()> onLeftPress;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace kv
