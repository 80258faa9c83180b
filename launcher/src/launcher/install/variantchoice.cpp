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
    // Written as a negated comparison so that a NaN rate counts as unknown too, as does a zero or
    // negative one, which must not reach the division below.
    if (it == measurements.decodeBytesPerSecond.end() || !(it->second > 0.0))
        return std::nullopt;
    return static_cast<double>(unpacked) / it->second;
}

} // namespace

double decoderSpeed(double measuredBytes, double measuredSeconds, double prior)
{
    // Nothing decoded yet, or a negative or NaN figure, leaves the prior as it is.
    if (!(measuredSeconds > 0.0) || !(measuredBytes >= 0.0))
        return prior;
    // With a prior of 100 MB/s and 150 MB unpacked in 0.5 s, this gives (150 + 50) / (0.5 + 0.5) =
    // 200 MB/s, not the raw 300; the prior's pull fades as measured time grows.
    return (measuredBytes + prior * PRIOR_DECODE_SECONDS) / (measuredSeconds + PRIOR_DECODE_SECONDS);
}

int chooseVariant(const std::vector<TVariantOption>& options, quint64 unpackedSize,
                  const TPipelineMeasurements& measurements, bool last)
{
    // Past this check `link` is above zero, which every division by it below relies on.
    if (options.size() < 2 || !(measurements.linkBytesPerSecond > 0.0))
        return 0;
    const double link = measurements.linkBytesPerSecond;

    const double decoders = std::max(1, measurements.decoders);
    const double budget = static_cast<double>(measurements.packedBytesBudget);
    double linkBacklog = 0.0;
    double decodeBacklog = 0.0;
    double budgetBacklog = 0.0; // byte-seconds the budget still holds
    for (const TPendingDecode& pending : measurements.pending) {
        const double stillToFetch = static_cast<double>(pending.packedBytesStillToFetch) / link;
        linkBacklog += stillToFetch;
        // A chunk of unmeasured speed is counted at the slowest measured one.
        std::optional<double> seconds = decodeSeconds(measurements, pending.codec, pending.unpackedSize);
        if (!seconds) {
            // Zero stands for "no rate found yet"; if it stays so, the chunk adds no decode time.
            double slowest = 0.0;
            for (const auto& [codec, rate] : measurements.decodeBytesPerSecond)
                if (rate > 0.0)
                    slowest = slowest == 0.0 ? rate : std::min(slowest, rate);
            seconds = slowest > 0.0 ? static_cast<double>(pending.unpackedSize) / slowest : 0.0;
        }
        decodeBacklog += *seconds;
        // Rates cover all decoders together, so one decoder needs `decoders` times as long for its
        // chunk.
        budgetBacklog += static_cast<double>(pending.packedSize) * (stillToFetch + *seconds * decoders);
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
        const double packed = static_cast<double>(options[i].packedSize);
        const double linkDone = linkBacklog + packed / link;
        const double alone = *decode * decoders; // on the one decoder it gets
        // Example without backlog: 10 MB at 10 MB/s arrives after 1 s; a decode of 0.5 s shared by
        // 4 decoders takes 2 s on one. The horizon is 1 + 2 = 3 s for the last chunk, otherwise
        // max(1, 0.5) = 1 s.
        double horizon = last ? std::max(linkDone, decodeBacklog) + alone : std::max(linkDone, decodeBacklog + *decode);
        // In that example, 20 MB queued after gives 3 - 2 = 1 s, while 0 bytes gives the last
        // chunk's 3 s.
        if (!last && measurements.packedBytesQueuedAfter)
            horizon =
                std::max(horizon, linkDone + alone - static_cast<double>(*measurements.packedBytesQueuedAfter) / link);
        // Byte-seconds divided by bytes give seconds, comparable with the other horizons.
        if (budget > 0.0)
            horizon = std::max(horizon, (budgetBacklog + packed * (packed / link + alone)) / budget);
        // Strictly earlier: a tie keeps the earlier entry.
        if (best < 0 || horizon < bestHorizon) {
            best = static_cast<int>(i);
            bestHorizon = horizon;
        }
    }
    return best < 0 ? 0 : best;
}

} // namespace vessa::launcher
