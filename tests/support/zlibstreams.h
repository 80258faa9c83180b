// SPDX-License-Identifier: GPL-3.0-or-later
// Packs test bodies as a server would send them with "Content-Encoding: gzip" or "deflate".
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace testsupport {

// `windowBits` as zlib takes it: 15 a zlib stream, -15 raw deflate, 15 + 16 gzip.
inline QByteArray zlibStream(const QByteArray& data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline QByteArray gzip(const QByteArray& data)
{
    return zlibStream(data, 15 + 16);
}

} // namespace testsupport
