// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/packedcontainer.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <new>

namespace shared {

namespace {

// Largest unpacked length we will allocate: what a QByteArray can hold, with room for its header.
constexpr std::uint64_t MAXIMUM_BYTE_ARRAY_SIZE = static_cast<std::uint64_t>(std::numeric_limits<int>::max()) - 64;

// Upper bounds of the expansion a codec can reach. Deflate peaks at 1032:1 (258 bytes from a
// 2-bit code); LZMA and lzip at about 7100:1 (a 273-byte repeated match from about 0.3 bits at
// saturated probabilities). Twice those leave room for any real encoder; the slack covers headers.
constexpr std::uint64_t MAXIMUM_DEFLATE_RATIO = 2 * 1032;
constexpr std::uint64_t MAXIMUM_LZMA_RATIO = 16384;
constexpr std::uint64_t RATIO_SLACK = 4096;

// The lzip decoder may use a dictionary up to this size even for small members (lzip -9: 32 MiB).
constexpr std::uint64_t LZIP_MINIMUM_MEMORY_LIMIT = 80ULL << 20;

// Floor for the dictionary that decodeRawLzma shrinks to the output size; a 10-byte output still
// asks for 4096 bytes, the smallest dictionary liblzma supports.
constexpr std::uint32_t LZMA_MINIMUM_DICTIONARY = 4096;

// Indexed by identifier, so the order must match EPackedAlgorithm. Too many entries fail to
// compile, but too few would compile and leave null pointers at the end.
const std::array<const char*, PACKED_ALGORITHM_COUNT> ALGORITHM_NAMES = {
    "RAW",     "SHOCO", "LZ4F",   "MINIZ",   "LZIP",     "LZMA20",   "ZPAQ",  "LZ4",
    "BROTLI9", "ZSTD",  "LZMA25", "BSC",     "BROTLI11", "SHRINKER", "CSC20", "ZSTDF",
    "BCM",     "ZLING", "MCM",    "TANGELO", "ZMOLLY",   "CRUSH",    "LZJB",  "BZIP2"};

// Reads one unsigned LEB128 number; false when it runs past the end or does not fit 64 bits.
bool readVarint(const unsigned char* data, std::size_t size, std::size_t& position, std::uint64_t& value)
{
    value = 0;
    // Groups of seven bits arrive lowest first: AC 02 gives 0x2C plus 2 << 7, that is 44 + 256 =
    // 300. Input that ends while the high bit still asks for another byte leaves the loop and
    // fails.
    for (unsigned shift = 0; position < size; shift += 7) {
        const unsigned char byte = data[position++];
        const std::uint64_t group = byte & 0x7fU;
        // Nine groups fill 63 bits, so the tenth byte, at shift 63, may add only a 0 or 1. An
        // eleventh would come at shift 70, and shifting a 64-bit value that far is undefined,
        // hence the test before the shift.
        if (shift >= 64 || (shift == 63 && group > 1)) {
            return false;
        }
        value |= group << shift;
        if ((byte & 0x80U) == 0) {
            return true;
        }
    }
    return false;
}

// Returns `size` when every byte is zero, so callers can subtract the result from `size` without
// wrapping.
std::size_t countPadding(const char* data, std::size_t size)
{
    std::size_t padding = 0;
    while (padding < size && data[padding] == 0) {
        ++padding;
    }
    return padding;
}

bool unpackedLengthIsJustified(const TPackedContainerHeader& header)
{
    // Besides limiting the allocation, this keeps the later casts of the length to int and uInt
    // free of truncation.
    if (header.unpackedLength > MAXIMUM_BYTE_ARRAY_SIZE) {
        return false;
    }
    switch (static_cast<EPackedAlgorithm>(header.algorithm)) {
    case EPackedAlgorithm::Raw:
        return true; // never allocated at the declared length
    case EPackedAlgorithm::Miniz:
        // The product cannot overflow: the header reader has already limited packedLength to the
        // bytes present in the input. Ten packed bytes may declare at most 10 * 2064 + 4096 =
        // 24736 unpacked ones.
        return header.unpackedLength <= header.packedLength * MAXIMUM_DEFLATE_RATIO + RATIO_SLACK;
    case EPackedAlgorithm::Lzip:
    case EPackedAlgorithm::Lzma20:
    case EPackedAlgorithm::Lzma25:
        return header.unpackedLength <= header.packedLength * MAXIMUM_LZMA_RATIO + RATIO_SLACK;
    default:
        return false;
    }
}

bool inflateRaw(const unsigned char* payload, std::size_t payloadSize, char* output, std::size_t outputSize,
                std::size_t& produced)
{
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or trailer around the data.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(payload);
    stream.avail_in = static_cast<uInt>(payloadSize);
    stream.next_out = reinterpret_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(outputSize);
    // All input and the whole output buffer are handed over at once, so one call with Z_FINISH
    // must reach the end of the stream. A truncated payload, or data that does not fit the
    // declared length, gives another status and fails.
    const int status = inflate(&stream, Z_FINISH);
    produced = outputSize - stream.avail_out;
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

bool decodeRawLzma(const unsigned char* payload, std::size_t payloadSize, char* output, std::size_t outputSize,
                   std::size_t& produced)
{
    // Guarantees the 5 properties bytes read below and keeps the subtraction for avail_in from
    // wrapping. The 8-byte length between the properties and the stream is skipped, not checked.
    if (payloadSize < LZMA_PAYLOAD_STREAM_OFFSET) {
        return false;
    }
    // The second entry ends the filter chain; liblzma reads filters until it meets
    // LZMA_VLI_UNKNOWN.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, payload, 5) != LZMA_OK) {
        return false;
    }
    // A match can never reach further back than the bytes produced so far, and we never produce
    // more than the buffer holds: a larger dictionary would be allocated for nothing.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    const std::size_t neededDictionary = std::max<std::size_t>(outputSize, LZMA_MINIMUM_DICTIONARY);
    // Only ever lowers the size: a 64 MiB dictionary for a 1 MiB output becomes 1 MiB, while a
    // smaller one stays as the payload states it.
    if (options->dict_size > neededDictionary) {
        options->dict_size = static_cast<std::uint32_t>(neededDictionary);
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret initStatus = lzma_raw_decoder(&stream, filters);
    // Released before the status is tested, so the failure path does not leak it.
    std::free(filters[0].options); // allocated by liblzma with the default allocator
    if (initStatus != LZMA_OK) {
        lzma_end(&stream);
        return false;
    }
    stream.next_in = payload + LZMA_PAYLOAD_STREAM_OFFSET;
    stream.avail_in = payloadSize - LZMA_PAYLOAD_STREAM_OFFSET;
    stream.next_out = reinterpret_cast<std::uint8_t*>(output);
    stream.avail_out = outputSize;
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    produced = outputSize - stream.avail_out;
    lzma_end(&stream);
    // Done at the end marker, or when the buffer is full; anything else is a data error or input
    // that ran out first.
    return status == LZMA_STREAM_END || (status == LZMA_OK && stream.avail_out == 0);
}

bool decodeLzip(const unsigned char* payload, std::size_t payloadSize, char* output, std::size_t outputSize,
                std::size_t& produced)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // Scales with the output but never drops below the floor: a 10 MiB output gets 80 MiB, a 200
    // MiB output 201 MiB.
    const std::uint64_t memoryLimit = std::max<std::uint64_t>(outputSize + (1U << 20), LZIP_MINIMUM_MEMORY_LIMIT);
    // With no flags set, decoding ends after the first member instead of going on to concatenated
    // ones.
    if (lzma_lzip_decoder(&stream, memoryLimit, 0) != LZMA_OK) {
        lzma_end(&stream);
        return false;
    }
    stream.next_in = payload;
    stream.avail_in = payloadSize;
    stream.next_out = reinterpret_cast<std::uint8_t*>(output);
    stream.avail_out = outputSize;
    lzma_ret status = lzma_code(&stream, LZMA_FINISH);
    // Must be taken before the probe below replaces avail_out, or the spare byte would distort the
    // count.
    produced = outputSize - stream.avail_out;
    if (status == LZMA_OK && stream.avail_out == 0) {
        // The buffer is full: the member may still end (trailer, check) without more output.
        std::uint8_t spare = 0;
        // One byte of room tells the two cases apart: a member of exactly the declared length
        // reaches its end and leaves the byte unused, while a declared 100 for a member of 101
        // bytes fills it.
        stream.next_out = &spare;
        stream.avail_out = 1;
        status = lzma_code(&stream, LZMA_FINISH);
        if (stream.avail_out == 0) {
            status = LZMA_BUF_ERROR; // more data than declared
        }
    }
    lzma_end(&stream);
    return status == LZMA_STREAM_END;
}

} // namespace

QString packedAlgorithmName(int identifier)
{
    if (identifier < 1 || identifier >= PACKED_ALGORITHM_COUNT) {
        return QStringLiteral("RAW");
    }
    return QString::fromLatin1(ALGORITHM_NAMES[static_cast<std::size_t>(identifier)]);
}

bool isDecodablePackedAlgorithm(int identifier)
{
    switch (identifier) {
    case static_cast<int>(EPackedAlgorithm::Raw):
    case static_cast<int>(EPackedAlgorithm::Miniz):
    case static_cast<int>(EPackedAlgorithm::Lzip):
    case static_cast<int>(EPackedAlgorithm::Lzma20):
    case static_cast<int>(EPackedAlgorithm::Lzma25):
        return true;
    default:
        return false;
    }
}

bool isPackedContainer(const char* data, std::size_t size)
{
    const std::size_t padding = countPadding(data, size);
    // The size test comes first because it guards both reads. The casts matter where char is
    // signed: a byte FF would otherwise compare as -1 and pass as an identifier below the count.
    return size - padding >= 2 && static_cast<unsigned char>(data[padding]) == PACKED_CONTAINER_MARKER
           && static_cast<unsigned char>(data[padding + 1]) < PACKED_ALGORITHM_COUNT;
}

bool isPackedContainer(const QByteArray& data)
{
    return isPackedContainer(data.constData(), static_cast<std::size_t>(data.size()));
}

std::optional<TPackedContainerHeader> readPackedContainerHeader(const char* data, std::size_t size)
{
    if (!isPackedContainer(data, size)) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    TPackedContainerHeader header;
    header.paddingLength = countPadding(data, size);
    header.algorithm = bytes[header.paddingLength + 1];
    // Skips the marker and the identifier. For 00 00 70 03 05 07 the padding is 2, the algorithm
    // 3, the lengths 5 and 7, and the payload starts at offset 6, so the input must hold at least
    // 13 bytes.
    std::size_t position = header.paddingLength + 2;
    if (!readVarint(bytes, size, position, header.unpackedLength)
        || !readVarint(bytes, size, position, header.packedLength)) {
        return std::nullopt;
    }
    header.payloadOffset = position;
    // readVarint never moves position beyond size, so the subtraction cannot wrap. Comparing
    // against the remainder, rather than adding position to packedLength, avoids an overflow with
    // huge lengths. Bytes after the payload are tolerated.
    if (header.unpackedLength == 0 || header.packedLength == 0 || position >= size
        || header.packedLength > size - position) {
        return std::nullopt;
    }
    return header;
}

std::optional<QByteArray> decodePackedContainer(const QByteArray& input)
{
    const std::optional<TPackedContainerHeader> header =
        readPackedContainerHeader(input.constData(), static_cast<std::size_t>(input.size()));
    // The order matters: the header must exist before it is dereferenced, and all three tests must
    // pass before the output buffer is allocated.
    if (!header || !isDecodablePackedAlgorithm(header->algorithm) || !unpackedLengthIsJustified(*header)) {
        return std::nullopt;
    }
    const auto* payload = reinterpret_cast<const unsigned char*>(input.constData()) + header->payloadOffset;
    const auto payloadSize = static_cast<std::size_t>(header->packedLength);

    if (header->algorithm == static_cast<int>(EPackedAlgorithm::Raw)) {
        if (header->packedLength > header->unpackedLength) {
            return std::nullopt;
        }
        // The copy has the packed length, which may be shorter than the declared unpacked length.
        return input.mid(static_cast<int>(header->payloadOffset), static_cast<int>(payloadSize));
    }

    const auto outputSize = static_cast<std::size_t>(header->unpackedLength);
    QByteArray output;
    // Running out of memory is reported as an empty result, like undecodable input, rather than
    // thrown at the caller.
    try {
        output = QByteArray(static_cast<int>(outputSize), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t produced = 0;
    bool decoded = false;
    switch (static_cast<EPackedAlgorithm>(header->algorithm)) {
    case EPackedAlgorithm::Miniz:
        decoded = inflateRaw(payload, payloadSize, output.data(), outputSize, produced);
        break;
    case EPackedAlgorithm::Lzip:
        decoded = decodeLzip(payload, payloadSize, output.data(), outputSize, produced);
        break;
    case EPackedAlgorithm::Lzma20:
    case EPackedAlgorithm::Lzma25:
        decoded = decodeRawLzma(payload, payloadSize, output.data(), outputSize, produced);
        break;
    default:
        break;
    }
    if (!decoded) {
        return std::nullopt;
    }
    // The decoders never produce more than outputSize, so this can only shrink the array. It cuts
    // off the uninitialised tail when a stream ended early.
    output.resize(static_cast<int>(produced));
    return output;
}

void appendPackedVarint(QByteArray& target, std::uint64_t value)
{
    // Mirror of readVarint, lowest group first with the high bit set on all but the last byte: 300
    // becomes AC 02, and 0 still writes one byte, 00.
    while (value >= 0x80U) {
        target.append(static_cast<char>((value & 0x7fU) | 0x80U));
        value >>= 7;
    }
    target.append(static_cast<char>(value));
}

} // namespace shared
