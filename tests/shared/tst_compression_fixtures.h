// SPDX-License-Identifier: GPL-3.0-or-later
// Builds packed containers for the tests with liblzma and zlib directly, independent of the
// package tool's writer.
#pragma once

#include "shared/packedcontainer.h"

#include <QByteArray>

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace fixtures {

// Lays out zero padding, marker, identifier, unpacked length and packed length, in the order the
// parser reads them. header(0, 3, 3, 2) gives 00 00 70 00 03 03.
inline QByteArray header(int algorithm, std::uint64_t unpacked, std::uint64_t packed, int padding = 0)
{
    QByteArray bytes(padding, '\0');
    bytes.append(static_cast<char>(shared::PACKED_CONTAINER_MARKER));
    bytes.append(static_cast<char>(algorithm));
    shared::appendPackedVarint(bytes, unpacked);
    shared::appendPackedVarint(bytes, packed);
    return bytes;
}

// The packed length always matches the payload; rows that need a mismatch call header() or shorten
// the result.
inline QByteArray container(int algorithm, std::uint64_t unpacked, const QByteArray& payload, int padding = 0)
{
    return header(algorithm, unpacked, static_cast<std::uint64_t>(payload.size()), padding) + payload;
}

// Raw LZMA1 stream with end-of-stream marker, as liblzma's raw encoder writes it.
inline QByteArray rawLzmaStream(const QByteArray& data, QByteArray* properties = nullptr, std::uint32_t preset = 6)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset)) {
        throw std::runtime_error("preset");
    }
    // Must stay at 1 MiB, because lzipMember() writes a fixed dictionary code for that size.
    options.dict_size = 1U << 20;
    // The LZMA_VLI_UNKNOWN entry ends the filter chain.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Encoded from the same options as the stream, since a decoder needs matching lc, lp, pb and
    // dictionary size.
    if (properties != nullptr) {
        std::uint32_t size = 0;
        lzma_properties_size(&size, &filters[0]);
        properties->resize(static_cast<int>(size));
        lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(properties->data()));
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        throw std::runtime_error("encoder");
    }
    // The whole input is encoded in one call, so the buffer needs spare room: 5000 bytes get 8524.
    // If that were too little, the status would not be LZMA_STREAM_END and the check below would
    // throw.
    QByteArray out(data.size() + data.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.constData());
    stream.avail_in = static_cast<std::size_t>(data.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::size_t>(out.size());
    const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    // Frees the encoder before the status check, so the throw does not leak it.
    lzma_end(&stream);
    if (status != LZMA_STREAM_END) {
        throw std::runtime_error("encode");
    }
    return out;
}

// Payload of identifiers 5 and 10: properties, 64-bit stream length, stream.
inline QByteArray lzmaPayload(const QByteArray& data)
{
    QByteArray properties;
    const QByteArray stream = rawLzmaStream(data, &properties);
    QByteArray payload = properties;
    // Counts compressed bytes, not the unpacked size, and is stored lowest byte first: 300 becomes
    // 2C 01 and six zeros.
    std::uint64_t length = static_cast<std::uint64_t>(stream.size());
    for (int i = 0; i < 8; ++i) {
        payload.append(static_cast<char>(length & 0xffU));
        length >>= 8;
    }
    return payload + stream;
}

inline QByteArray deflateRaw(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits select a raw deflate stream without zlib header or checksum.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream and gives enough room for a single deflate call
    // with Z_FINISH.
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

inline void appendLittleEndian(QByteArray& target, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        target.append(static_cast<char>(value & 0xffU));
        value >>= 8;
    }
}

// One lzip member (version 1): "LZIP", version, coded dictionary size (1 MiB), the LZMA stream
// with lc=3 lp=0 pb=2 and end marker, then CRC32, data size and member size.
inline QByteArray lzipMember(const QByteArray& data)
{
    QByteArray member("LZIP");
    member.append('\x01');
    // 0x14 is 20, and 2^20 is the 1 MiB dictionary set in rawLzmaStream().
    member.append('\x14');
    member += rawLzmaStream(data);
    appendLittleEndian(member,
                       crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())), 4);
    appendLittleEndian(member, static_cast<std::uint64_t>(data.size()), 8);
    // The member size includes this field itself, hence the 8 added before it is written. A stream
    // of n bytes gives 6 + n + 20.
    appendLittleEndian(member, static_cast<std::uint64_t>(member.size() + 8), 8);
    return member;
}

// Text-like bytes that compress well but not trivially.
inline QByteArray sampleText(int size)
{
    QByteArray text;
    // The fixed seed and wrapping unsigned arithmetic yield the same text on every run.
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245U + 12345U;
        text += QByteArray("word") + QByteArray::number((state >> 16) % 97) + ' ';
    }
    // The last word can overshoot the requested size, so the excess is cut off.
    text.resize(size);
    return text;
}

} // namespace fixtures
