// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace shared {

// The packed data container in which chunks lie on the CDN and ".lzma" files on disk:
//
//   0x00 ... (any number of padding bytes, skipped)
//   0x70                      marker "p"
//   algorithm identifier      one byte, 0 to 23
//   unpacked length           unsigned LEB128
//   packed length             unsigned LEB128
//   payload                   packed length bytes
//
// LZMA payloads (identifiers 5 and 10) start with the 5 properties bytes and an 8-byte
// little-endian length of the raw LZMA1 stream that follows from offset 13; the stream ends
// with an end-of-stream marker.
//
// Decoded here: RAW (0), MINIZ (3, raw deflate), LZIP (4), LZMA20 (5), LZMA25 (10). Every other
// identifier is recognised but fails to decode (ZPAQ, CSC20 and CRUSH have no system library).
//
// Hostile headers: a declared unpacked length that the payload cannot produce with the named
// codec (deflate at most about 1032:1, LZMA and lzip at most about 7100:1) or that a QByteArray
// cannot hold is rejected before anything is allocated, and so is a RAW payload longer than its
// declared unpacked length.

enum class EPackedAlgorithm : std::uint8_t
{
    Raw = 0,
    Shoco = 1,
    Lz4F = 2,
    Miniz = 3,
    Lzip = 4,
    Lzma20 = 5,
    Zpaq = 6,
    Lz4 = 7,
    Brotli9 = 8,
    Zstd = 9,
    Lzma25 = 10,
    Bsc = 11,
    Brotli11 = 12,
    Shrinker = 13,
    Csc20 = 14,
    ZstdF = 15,
    Bcm = 16,
    Zling = 17,
    Mcm = 18,
    Tangelo = 19,
    Zmolly = 20,
    Crush = 21,
    Lzjb = 22,
    Bzip2 = 23,
};

constexpr unsigned char PACKED_CONTAINER_MARKER = 0x70;
constexpr int PACKED_ALGORITHM_COUNT = 24;
// Offset of the raw LZMA1 stream inside an LZMA payload.
constexpr std::size_t LZMA_PAYLOAD_STREAM_OFFSET = 13;

// The name that goes with an identifier ("RAW" for anything outside 1 to 23).
QString packedAlgorithmName(int identifier);
// True for the identifiers this build can decode.
bool isDecodablePackedAlgorithm(int identifier);

struct TPackedContainerHeader
{
    std::size_t paddingLength = 0;
    int algorithm = 0;
    std::uint64_t unpackedLength = 0;
    std::uint64_t packedLength = 0;
    std::size_t payloadOffset = 0; // from the start of the input, padding included
};

// Recognition only: after the zero padding at least two bytes remain, the first is the marker and
// the second an identifier below 24. Says nothing about whether the rest is sound.
bool isPackedContainer(const char* data, std::size_t size);
bool isPackedContainer(const QByteArray& data);

// Reads the header of a recognised container. Empty when the input is not a container, when a
// length is missing, zero, longer than 64 bits, or when the payload runs past the end of the input.
std::optional<TPackedContainerHeader> readPackedContainerHeader(const char* data, std::size_t size);

// Decodes a container. Empty when the input is not a container or cannot be decoded (unsupported
// identifier, corrupt or truncated payload, unjustifiable lengths). The output buffer is allocated
// once at the declared unpacked length; an LZMA stream whose end marker comes first yields fewer bytes.
// Free of shared state: safe to call from any number of threads at once.
std::optional<QByteArray> decodePackedContainer(const QByteArray& input);

// Appends v as an unsigned LEB128 number (used by the writer in the package tool and by tests).
void appendPackedVarint(QByteArray& target, std::uint64_t value);

} // namespace shared
