// SPDX-License-Identifier: GPL-3.0-or-later
#include "containerwriter.h"

#include "codecchoice.h"

#include "shared/packedcontainer.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace didorurpkg {

namespace {

// The decoder never needs more dictionary than one piece; larger presets would only cost memory.
constexpr std::uint32_t MAXIMUM_DICTIONARY = 64U << 20;

std::size_t payloadBudget(std::size_t size)
{
    return size - size * MINIMUM_SAVING_PERCENT / 100;
}

// LZMA payload (properties, stream length, raw LZMA1 stream with end marker) of at most `budget`
// bytes; false when it does not fit.
bool lzmaPayload(const char* data, std::size_t size, int level, std::size_t budget, QByteArray& payload)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, static_cast<std::uint32_t>(level)) != 0) {
        throw std::runtime_error("unsupported LZMA level");
    }
    options.dict_size = static_cast<std::uint32_t>(std::clamp<std::size_t>(
        size, LZMA_DICT_SIZE_MIN, std::min<std::size_t>(MAXIMUM_DICTIONARY, options.dict_size)));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    if (budget <= shared::LZMA_PAYLOAD_STREAM_OFFSET) {
        return false;
    }
    payload = QByteArray(static_cast<int>(budget), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<std::uint8_t*>(payload.data());
    if (lzma_properties_encode(&filters[0], bytes) != LZMA_OK) {
        throw std::runtime_error("LZMA properties could not be encoded");
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        throw std::runtime_error("LZMA encoder could not be set up (out of memory?)");
    }
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data);
    stream.avail_in = size;
    stream.next_out = bytes + shared::LZMA_PAYLOAD_STREAM_OFFSET;
    stream.avail_out = budget - shared::LZMA_PAYLOAD_STREAM_OFFSET;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK && stream.avail_out > 0) {
        status = lzma_code(&stream, LZMA_FINISH);
    }
    const std::uint64_t streamLength = stream.total_out;
    lzma_end(&stream);
    if (status != LZMA_STREAM_END) {
        if (status == LZMA_OK || status == LZMA_BUF_ERROR) {
            return false; // did not fit the budget
        }
        throw std::runtime_error("LZMA encoding failed");
    }
    std::uint64_t length = streamLength;
    for (int i = 0; i < 8; ++i) {
        bytes[5 + i] = static_cast<std::uint8_t>(length & 0xffU);
        length >>= 8;
    }
    payload.resize(static_cast<int>(shared::LZMA_PAYLOAD_STREAM_OFFSET + streamLength));
    return true;
}

// Raw deflate stream of at most `budget` bytes; false when it does not fit.
bool deflatePayload(const char* data, std::size_t size, int level, std::size_t budget, QByteArray& payload)
{
    if (budget == 0) {
        return false;
    }
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflate could not be set up");
    }
    payload = QByteArray(static_cast<int>(budget), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(payload.data());
    stream.avail_out = static_cast<uInt>(budget);
    const int status = deflate(&stream, Z_FINISH);
    const auto produced = static_cast<int>(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return false;
    }
    payload.resize(produced);
    return true;
}

// LZMA crawls over incompressible data (a few MB/s per core), so large pieces are probed first:
// deflate at its fastest level on a few windows spread over the piece. When they do not shrink
// at all, the piece is stored raw. Repeats longer than a window within one piece go unseen; equal
// files and pieces are deduplicated anyway.
constexpr std::size_t PROBE_MINIMUM_SIZE = 1U << 20;
constexpr std::size_t PROBE_WINDOW = 32U << 10;
constexpr std::size_t PROBE_WINDOWS = 8;
constexpr std::size_t PROBE_REQUIRED_SAVING_PERCENT = 3;

bool looksIncompressible(const char* data, std::size_t size)
{
    if (size < PROBE_MINIMUM_SIZE) {
        return false;
    }
    std::size_t packed = 0;
    const std::size_t step = (size - PROBE_WINDOW) / (PROBE_WINDOWS - 1);
    QByteArray out(static_cast<int>(PROBE_WINDOW * 2), Qt::Uninitialized);
    for (std::size_t window = 0; window < PROBE_WINDOWS; ++window) {
        z_stream stream{};
        if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + window * step));
        stream.avail_in = static_cast<uInt>(PROBE_WINDOW);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        packed += stream.total_out;
        deflateEnd(&stream);
    }
    const std::size_t sampled = PROBE_WINDOW * PROBE_WINDOWS;
    return packed * 100 > sampled * (100 - PROBE_REQUIRED_SAVING_PERCENT);
}

QByteArray withHeader(shared::EPackedAlgorithm algorithm, std::size_t unpacked, const char* payload,
                      std::size_t payloadSize)
{
    QByteArray container;
    container.reserve(static_cast<int>(payloadSize + 24));
    container.append(static_cast<char>(shared::PACKED_CONTAINER_MARKER));
    container.append(static_cast<char>(algorithm));
    shared::appendPackedVarint(container, unpacked);
    shared::appendPackedVarint(container, payloadSize);
    container.append(payload, static_cast<int>(payloadSize));
    return container;
}

} // namespace

std::optional<ECodec> codecFromName(const QString& name)
{
    if (name == QLatin1String("auto")) {
        return ECodec::Auto;
    }
    if (name == QLatin1String("lzma")) {
        return ECodec::Lzma;
    }
    if (name == QLatin1String("deflate")) {
        return ECodec::Deflate;
    }
    if (name == QLatin1String("raw")) {
        return ECodec::Raw;
    }
    return std::nullopt;
}

QByteArray encodeContainer(const char* data, std::size_t size, ECodec codec, int level)
{
    if (size == 0) {
        throw std::invalid_argument("an empty piece cannot be packed");
    }
    if (codec == ECodec::Auto) {
        return encodeCheapestContainer(data, size, level, TCostModel());
    }
    QByteArray payload;
    if (codec == ECodec::Lzma && !looksIncompressible(data, size)
        && lzmaPayload(data, size, level, payloadBudget(size), payload)) {
        return withHeader(shared::EPackedAlgorithm::Lzma20, size, payload.constData(),
                          static_cast<std::size_t>(payload.size()));
    }
    if (codec == ECodec::Deflate && deflatePayload(data, size, level, payloadBudget(size), payload)) {
        return withHeader(shared::EPackedAlgorithm::Miniz, size, payload.constData(),
                          static_cast<std::size_t>(payload.size()));
    }
    return withHeader(shared::EPackedAlgorithm::Raw, size, data, size);
}

QByteArray encodeCheapestContainer(const char* data, std::size_t size, int level, const TCostModel& model)
{
    if (size == 0) {
        throw std::invalid_argument("an empty piece cannot be packed");
    }
    // The payload buffers are QByteArrays, so a budget never exceeds the piece itself.
    const auto budgetFor = [&](ECodec codec, double secondsToBeat) {
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(size, packedSizeToBeat(model, codec, size, secondsToBeat)));
    };
    TPackedSizes sizes;
    sizes.unpacked = size;
    double bestSeconds = playerSeconds(model, ECodec::Raw, size, size);

    QByteArray deflated;
    if (deflatePayload(data, size, level, budgetFor(ECodec::Deflate, bestSeconds), deflated)) {
        sizes.deflate = static_cast<std::uint64_t>(deflated.size());
        bestSeconds = playerSeconds(model, ECodec::Deflate, *sizes.deflate, size);
    }
    QByteArray lzma;
    const std::size_t lzmaBudget = budgetFor(ECodec::Lzma, bestSeconds);
    if (lzmaBudget > shared::LZMA_PAYLOAD_STREAM_OFFSET && !looksIncompressible(data, size)
        && lzmaPayload(data, size, level, lzmaBudget, lzma)) {
        sizes.lzma = static_cast<std::uint64_t>(lzma.size());
    }

    switch (chooseCodec(model, sizes)) {
    case ECodec::Lzma:
        return withHeader(shared::EPackedAlgorithm::Lzma20, size, lzma.constData(),
                          static_cast<std::size_t>(lzma.size()));
    case ECodec::Deflate:
        return withHeader(shared::EPackedAlgorithm::Miniz, size, deflated.constData(),
                          static_cast<std::size_t>(deflated.size()));
    case ECodec::Raw:
    case ECodec::Auto:
        break;
    }
    return withHeader(shared::EPackedAlgorithm::Raw, size, data, size);
}

} // namespace didorurpkg
