/*
 * A centred, underlined, link-coloured label that is no tab stop and runs onLeftPress on a
 * left-button press before the label's own press handling.
 */
#include "app/LinkLabel.h"

#include "app/Controls.h"

#include <QMouseEvent>

namespace kv {
namespace {

const QColor kLinkColour(0, 96, 192);

} // namespace

LinkLabel::LinkLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text)
    : QLabel(text, parent)
{
    setObjectName(QString::fromUtf8(name));
    setGeometry(geometry);
    setAlignment(Qt::AlignCenter);
    // NoFocus keeps it out of the tab order.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The parent's background shows through behind the text.
    setAttribute(Qt::WA_TranslucentBackground);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    SetTextColour(this, kLinkColour);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, or an empty handler, only reach QLabel.
    if (event->button() == Qt::LeftButton && onLeftPress)
        onLeftPress();
    // The press then reaches the link itself, which has no target.
    QLabel::mousePressEvent(event);
}

} // namespace kv
