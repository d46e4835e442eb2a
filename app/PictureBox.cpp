/*
 * Computes where a picture lands in a box and paints the stored image into that rectangle with
 * smooth scaling; SetPicture keeps the image and schedules a repaint.
 */
#include "app/PictureBox.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kv {

QRect PicturePlacement(const QSize& box, const QSize& picture)
{
    if (box.isEmpty() || picture.isEmpty())
        return {};
    QSize drawn = picture;
    // E.g. a 400×100 picture in a 200×100 box: ratios 0.5 and 1.0, so it is drawn 200×50 at (0,
    // 25); a 50×30 one stays as it is, at (75, 35).
    if (picture.width() > box.width() || picture.height() > box.height()) {
        const double ratio = std::min(double(box.width()) / picture.width(),
                                      double(box.height()) / picture.height());
        // max(1, …) keeps a thin picture at least one pixel across.
        drawn = QSize(std::max(1, int(std::lround(picture.width() * ratio))),
                      std::max(1, int(std::lround(picture.height() * ratio))));
    }
    return QRect(QPoint((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2),
                 drawn);
}

PictureBox::PictureBox(QWidget* parent, const char* name, const QRect& geometry) : QWidget(parent)
{
    setObjectName(QString::fromUtf8(name));
    setGeometry(geometry);
    setFocusPolicy(Qt::NoFocus);
}

void PictureBox::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PicturePlacement(size(), picture_.size()), picture_);
}

} // namespace kv
