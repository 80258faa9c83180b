// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecchoice.h"

#include <cmath>
#include <limits>

namespace didorurpkg {

namespace {

// Weighs codecs by the seconds a piece costs the player, download plus decoding. playerSeconds and
// packedSizeToBeat are inverses built on the same decodeSeconds, so a change to the cost formula
// must be made in both. Sizes and decoder rates count bytes, while the link speed counts bits.
double decodeSeconds(const TCostModel& model, ECodec codec, std::uint64_t unpacked)
{
    switch (codec) {
    case ECodec::Lzma:
        return static_cast<double>(unpacked) / model.lzmaDecodeBytesPerSecond;
    case ECodec::Deflate:
        return static_cast<double>(unpacked) / model.deflateDecodeBytesPerSecond;
    case ECodec::Raw:
    case ECodec::Auto:
        break;
    }
    return 0.0;
}

} // namespace

double playerSeconds(const TCostModel& model, ECodec codec, std::uint64_t packed, std::uint64_t unpacked)
{
    // With the default model, 150000000 bytes packed to 50000000 with Lzma cost 4 s of download
    // and 1 s of decoding.
    return static_cast<double>(packed) * 8.0 / model.linkBitsPerSecond + decodeSeconds(model, codec, unpacked);
}

std::uint64_t packedSizeToBeat(const TCostModel& model, ECodec codec, std::uint64_t unpacked, double secondsToBeat)
{
    // To beat 5 s with Lzma for 150000000 unpacked bytes, 4 s remain at the default link speed.
    // That is 50000000 bytes, so the result is 49999999.
    const double downloadSeconds = secondsToBeat - decodeSeconds(model, codec, unpacked);
    // Negated so that a NaN ends here as well.
    if (!(downloadSeconds > 0.0)) {
        return 0;
    }
    // Strictly below: a size that only ties does not beat it.
    const double bytes = std::ceil(downloadSeconds * model.linkBitsPerSecond / 8.0) - 1.0;
    if (bytes <= 0.0) {
        return 0;
    }
    // Converting a double beyond the integer's range is undefined. The maximum rounds up to 2^64
    // as a double, hence the test for equality too.
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(bytes);
}

ECodec chooseCodec(const TCostModel& model, const TPackedSizes& sizes)
{
    ECodec best = ECodec::Raw;
    double bestSeconds = playerSeconds(model, ECodec::Raw, sizes.unpacked, sizes.unpacked);
    // From the fastest decoder to the slowest, so that a tie keeps the faster one.
    const std::pair<ECodec, const std::optional<std::uint64_t>*> candidates[] = {{ECodec::Deflate, &sizes.deflate},
                                                                                 {ECodec::Lzma, &sizes.lzma}};
    for (const auto& [codec, packed] : candidates) {
        if (!packed->has_value()) {
            continue;
        }
        const double seconds = playerSeconds(model, codec, **packed, sizes.unpacked);
        // Raw sets the first time to beat, so a codec that merely equals it is not chosen.
        if (seconds < bestSeconds) {
            best = codec;
            bestSeconds = seconds;
        }
    }
    return best;
}

std::optional<double> parseLinkSpeed(const QString& text)
{
    QString number = text.trimmed();
    double factor = 1.0;
    if (!number.isEmpty()) {
        switch (number.back().toUpper().toLatin1()) {
        case 'K':
            factor = 1e3;
            break;
        case 'M':
            factor = 1e6;
            break;
        case 'G':
            factor = 1e9;
            break;
        default:
            break;
        }
        // Only a recognised suffix is removed: "1.5G" leaves "1.5" with factor 1e9, while
        // "80000000" keeps its last digit.
        if (factor != 1.0) {
            number.chop(1);
        }
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0.0) {
        return std::nullopt;
    }
    const double bitsPerSecond = value * factor;
    // The limits apply after scaling: "0.5" is refused but "0.01k", 10 bits per second, passes. A
    // huge number with a suffix can overflow to infinity here.
    if (bitsPerSecond < 1.0 || !std::isfinite(bitsPerSecond)) {
        return std::nullopt;
    }
    return bitsPerSecond;
}

} // namespace didorurpkg
