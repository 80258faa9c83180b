// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

class QIODevice;

namespace shared {

// The largest picture a document may name: several times the largest tile (290 x 104), which
// leaves room for high-density screens, and far below what a hostile header can ask for
// (30000 x 30000 pixels is 3.4 GiB once decoded).
constexpr int MAX_PICTURE_SIDE = 4096;
constexpr qint64 MAX_PICTURE_PIXELS = 2048LL * 2048LL;

// True when a picture of `size` may be decoded.
bool isPictureSizeAllowed(const QSize& size);

// Decodes the picture read from `device` only after its header has given a size within the
// limits above; a picture whose header gives no size, or too large a size, is refused unread
// beyond the header and yields a null image (callers show their placeholder). The refusal is
// logged with `what` (the picture's address).
QImage decodeBoundedPicture(QIODevice* device, const QString& what);
QImage decodeBoundedPicture(const QByteArray& data, const QString& what);

} // namespace shared
