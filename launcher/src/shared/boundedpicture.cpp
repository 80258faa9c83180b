// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/boundedpicture.h"

#include "shared/printabletext.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>

namespace shared {

bool isPictureSizeAllowed(const QSize& size)
{
    if (!size.isValid() || size.isEmpty())
        return false;
    if (size.width() > MAX_PICTURE_SIDE || size.height() > MAX_PICTURE_SIDE)
        return false;
    return qint64(size.width()) * qint64(size.height()) <= MAX_PICTURE_PIXELS;
}

QImage decodeBoundedPicture(QIODevice* device, const QString& what)
{
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    // Only the header is read here; the pixels follow when read() is called.
    const QSize size = reader.size();
    if (!isPictureSizeAllowed(size)) {
        qWarning().noquote()
            << "Picture not shown:" << printableText(what)
            << (size.isValid()
                    ? QStringLiteral("is %1 x %2 pixels, more than allowed").arg(size.width()).arg(size.height())
                    : QStringLiteral("gives no size in its header"));
        return QImage();
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    // A header can be honest and the frame still differ (animations, broken files).
    if (!isPictureSizeAllowed(image.size()))
        return QImage();
    return image;
}

QImage decodeBoundedPicture(const QByteArray& data, const QString& what)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return decodeBoundedPicture(&buffer, what);
}

} // namespace shared
