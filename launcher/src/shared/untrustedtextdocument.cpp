// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/untrustedtextdocument.h"

#include "shared/boundedpicture.h"
#include "shared/printabletext.h"

#include <QDebug>
#include <QImage>

namespace shared {

namespace {

// The payload of a data: URL ("data:[<type>][;base64],<payload>"), or nothing when it is none.
bool decodeDataUrl(const QUrl& url, QByteArray& payload)
{
    // The split works on the still encoded URL, so a comma written as %2C does not end the header;
    // the first literal comma does. "data:image/png;base64,AAAA" gives the header
    // "image/png;base64" and the data "AAAA".
    const QByteArray encoded = url.toEncoded(QUrl::RemoveScheme);
    const int comma = encoded.indexOf(',');
    if (comma < 0)
        return false;
    const QByteArray header = encoded.left(comma);
    // Percent escapes are undone before base64, because a payload may carry "+" as "%2B".
    const QByteArray data = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    if (header.toLower().endsWith(";base64")) {
        const auto result = QByteArray::fromBase64Encoding(data);
        if (!result)
            return false;
        payload = *result;
    } else {
        payload = data;
    }
    return true;
}

} // namespace

QImage picturePlaceholder()
{
    // A new QImage has uninitialised pixels, so the fill is needed, and it takes a format with an
    // alpha channel to make them transparent.
    QImage placeholder(32, 32, QImage::Format_ARGB32);
    placeholder.fill(Qt::transparent);
    return placeholder;
}

QVariant loadUntrustedResource(int type, const QUrl& name)
{
    if (type == QTextDocument::ImageResource
        && name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) {
        QByteArray payload;
        if (decodeDataUrl(name, payload)) {
            const QImage image = decodeBoundedPicture(payload, QStringLiteral("data: picture in rich text"));
            if (!image.isNull())
                return image;
        }
        // A URL without a comma and a picture that comes back null both end here, without the
        // warning below.
        return picturePlaceholder();
    }
    qWarning().noquote() << "Rich text resource not loaded:" << printableText(name.toString().left(200));
    if (type == QTextDocument::ImageResource)
        return picturePlaceholder();
    return QByteArray();
}

TUntrustedTextDocument::TUntrustedTextDocument(QObject* parent)
    : QTextDocument(parent)
{}

// Must not fall back to QTextDocument::loadResource(), which would try to open the name as a local
// file.
QVariant TUntrustedTextDocument::loadResource(int type, const QUrl& name)
{
    return loadUntrustedResource(type, name);
}

} // namespace shared
