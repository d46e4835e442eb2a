#pragma once

#include "app/PictureBox.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace kv {

// The login window's banner picture as the program carries it (JPEG bytes).
QByteArray BannerBytes();

// The banner decoded, once per process: a caller while it is being decoded on another
// thread waits for that decoding instead of starting its own.
QImage BannerPicture();

// Decodes JPEG bytes into an RGB bitmap with libjpeg. A damaged, truncated or
// unsupported picture gives a null image; it never ends the program.
QImage DecodeJpeg(const QByteArray& bytes);

} // namespace kv
