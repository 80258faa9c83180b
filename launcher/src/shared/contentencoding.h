// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace shared {

// HTTP content encodings of response bodies. The launcher asks for them itself (Qt's own
// unpacking has no bound), so a small encoded body can never unpack into gigabytes.

// True for a Content-Encoding value that leaves the body as it is: none, or "identity".
bool isIdentityContentEncoding(const QByteArray& contentEncoding);

// True for an encoding decodeContent() understands: gzip, x-gzip and deflate (zlib or raw).
bool isDecodableContentEncoding(const QByteArray& contentEncoding);

// Outcome of decodeContent().
struct TDecodedContent
{
    enum class EError
    {
        None,
        TooLarge,
        Damaged,
        Unsupported
    };
    QByteArray body;
    EError error = EError::None;
};

// Decodes `body` sent with `contentEncoding`. Decoding stops as soon as the output would pass
// `maximumSize` bytes (TooLarge), so memory never grows past that bound; a negative bound means
// none. Identity bodies come back unchanged (TooLarge still applies).
TDecodedContent decodeContent(const QByteArray& body, const QByteArray& contentEncoding, qint64 maximumSize);

} // namespace shared
