#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace kv {

// Where a picture box draws a picture: centred in the box; a picture larger than the
// box in either direction is first scaled down, keeping its proportions, by the smaller
// of the two ratios box / picture; a picture is never enlarged.
QRect PicturePlacement(const QSize& box, const QSize& picture);

// A borderless picture box that draws its picture by PicturePlacement.
class PictureBox : public QWidget
{
    Q_OBJECT
public:
    PictureBox(QWidget* parent, const char* name, const QRect& geometry);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

} // namespace kv
