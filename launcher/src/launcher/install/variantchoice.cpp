// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/variantchoice.h"

#include <algorithm>
#include <optional>

namespace vessa::launcher {

namespace {

// Seconds the decoders take for `unpacked` bytes of `codec`; empty when the speed is unknown.
std::optional<double> decodeSeconds(const TPipelineMeasurements& measurements, const QString& codec, quint64 unpacked)
{
    if (codec == QLatin1String("raw"))
        return 0.0;
    const auto it = measurements.decodeBytesPerSecond.find(codec);
    if (it == measurements.decodeBytesPerSecond.end() || !(it->second > 0.0))
        return std::nullopt;
    return static_cast<double>(unpacked) / it->second;
}

} // namespace

int chooseVariant(const std::vector<TVariantOption>& options, quint64 unpackedSize,
                  const TPipelineMeasurements& measurements, bool last)
{
    if (options.size() < 2 || !(measurements.linkBytesPerSecond > 0.0))
        return 0;
    const double link = measurements.linkBytesPerSecond;

    double linkBacklog = 0.0;
    double decodeBacklog = 0.0;
    for (const TPendingDecode& pending : measurements.pending) {
        linkBacklog += static_cast<double>(pending.packedBytesStillToFetch) / link;
        // A chunk of unmeasured speed is counted at the slowest measured one.
        std::optional<double> seconds = decodeSeconds(measurements, pending.codec, pending.unpackedSize);
        if (!seconds) {
            double slowest = 0.0;
            for (const auto& [codec, rate] : measurements.decodeBytesPerSecond)
                if (rate > 0.0)
                    slowest = slowest == 0.0 ? rate : std::min(slowest, rate);
            seconds = slowest > 0.0 ? static_cast<double>(pending.unpackedSize) / slowest : 0.0;
        }
        decodeBacklog += *seconds;
    }

    int best = -1;
    double bestHorizon = 0.0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::optional<double> decode = decodeSeconds(measurements, options[i].codec, unpackedSize);
        if (!decode) {
            if (i == 0)
                return 0; // the first entry's speed is unknown: nothing to weigh it against
            continue;
        }
        const double linkDone = linkBacklog + static_cast<double>(options[i].packedSize) / link;
        const double horizon = last ? std::max(linkDone, decodeBacklog) + *decode * std::max(1, measurements.decoders)
                                    : std::max(linkDone, decodeBacklog + *decode);
        // Strictly earlier: a tie keeps the earlier entry.
        if (best < 0 || horizon < bestHorizon) {
            best = static_cast<int>(i);
            bestHorizon = horizon;
        }
    }
    return best < 0 ? 0 : best;
}

} // namespace vessa::launcher
