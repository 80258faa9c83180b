// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/contentencoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace shared {

namespace {

// Turns an HTTP body into plain bytes within a size bound. decodeContent compares the encoding in
// trimmed lower case, returns identity bodies itself and passes gzip and deflate to
// inflateBounded, which grows its output in steps of at most 64 KiB. Failures come back in the
// error field, with an empty body.
QByteArray normalised(const QByteArray& contentEncoding)
{
    return contentEncoding.trimmed().toLower();
}

// Inflates with the given window bits (15 + 32: zlib or gzip by header; -15: raw deflate).
TDecodedContent inflateBounded(const QByteArray& body, int windowBits, qint64 maximumSize)
{
    TDecodedContent result;
    // Zeroed fields make zlib use its default allocation functions.
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        result.error = TDecodedContent::EError::Damaged;
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());
    // Without a bound, the largest int less one is used, so that bound + 1 still fits the int
    // sizes used below.
    const qint64 bound = maximumSize < 0 ? std::numeric_limits<int>::max() - 1 : maximumSize;
    constexpr qint64 step = 64 * 1024;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // One byte past the bound tells a body of exactly the bound from a larger one.
        const qint64 room = bound + 1 - result.body.size();
        if (room <= 0) {
            result.error = TDecodedContent::EError::TooLarge;
            break;
        }
        const int before = result.body.size();
        const int grow = static_cast<int>(std::min(step, room));
        result.body.resize(before + grow);
        stream.next_out = reinterpret_cast<Bytef*>(result.body.data() + before);
        stream.avail_out = static_cast<uInt>(grow);
        status = inflate(&stream, Z_NO_FLUSH);
        // inflate may fill only part of the step. Cutting the unused end off keeps the size equal
        // to the decoded bytes, which is where the next step appends.
        result.body.resize(before + grow - static_cast<int>(stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            status = Z_DATA_ERROR; // the body ended inside the stream
        }
        if (status != Z_OK && status != Z_STREAM_END) {
            result.error = TDecodedContent::EError::Damaged;
            break;
        }
    }
    inflateEnd(&stream);
    // A stream that ends exactly on the extra byte leaves the loop before the room check: with a
    // bound of 100, 101 bytes and Z_STREAM_END arrive together.
    if (result.error == TDecodedContent::EError::None && result.body.size() > bound) {
        result.error = TDecodedContent::EError::TooLarge;
    }
    if (result.error != TDecodedContent::EError::None) {
        result.body.clear();
        result.body.squeeze();
    }
    return result;
}

} // namespace

bool isIdentityContentEncoding(const QByteArray& contentEncoding)
{
    const QByteArray value = normalised(contentEncoding);
    return value.isEmpty() || value == "identity";
}

bool isDecodableContentEncoding(const QByteArray& contentEncoding)
{
    const QByteArray value = normalised(contentEncoding);
    return value == "gzip" || value == "x-gzip" || value == "deflate";
}

TDecodedContent decodeContent(const QByteArray& body, const QByteArray& contentEncoding, qint64 maximumSize)
{
    const QByteArray value = normalised(contentEncoding);
    if (isIdentityContentEncoding(value)) {
        if (maximumSize >= 0 && body.size() > maximumSize) {
            return {QByteArray(), TDecodedContent::EError::TooLarge};
        }
        return {body, TDecodedContent::EError::None};
    }
    if (value == "gzip" || value == "x-gzip") {
        return inflateBounded(body, 15 + 32, maximumSize);
    }
    if (value == "deflate") {
        // Servers send "deflate" both as a zlib stream, as the standard says, and as raw deflate.
        TDecodedContent zlib = inflateBounded(body, 15, maximumSize);
        // TooLarge is final as well, since the data was readable as zlib up to there. Only Damaged
        // leads to a second try as raw deflate.
        if (zlib.error != TDecodedContent::EError::Damaged) {
            return zlib;
        }
        return inflateBounded(body, -15, maximumSize);
    }
    return {QByteArray(), TDecodedContent::EError::Unsupported};
}

} // namespace shared
