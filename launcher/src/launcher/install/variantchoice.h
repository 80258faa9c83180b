// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which stored encoding of a chunk to fetch, decided when the chunk is queued from what the run
// has measured so far. The aim is to keep the link and the decoders busy together: the smaller
// encoding while the decoders keep up, the one that decodes faster once they fall behind.

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace vessa::launcher {

// One stored encoding of a chunk. `codec` is "lzma", "deflate" or "raw"; anything else (or
// empty) is decoded as a packed container of unknown speed.
struct TVariantOption
{
    QString codec;
    quint64 packedSize = 0;
};

// A chunk that is on its way (fetched or fetching) and not decoded yet.
struct TPendingDecode
{
    QString codec;
    quint64 unpackedSize = 0;
    quint64 packedBytesStillToFetch = 0; // 0 once it has arrived
    quint64 packedSize = 0;              // held in memory until it is decoded
};

// What the run knows when it queues a chunk.
struct TPipelineMeasurements
{
    // Recent throughput of the run's link, all transfers together; 0 while nothing was received.
    double linkBytesPerSecond = 0.0;
    // Unpacked bytes per second of all the run's decoders together, per codec; a codec missing
    // here has not been measured and is not chosen (unless it is the chunk's first entry).
    std::map<QString, double> decodeBytesPerSecond;
    // Chunks admitted to the link and not decoded yet.
    std::vector<TPendingDecode> pending;
    // Decoders working at once: one chunk is decoded by one of them, at this share of the speed.
    int decoders = 1;
    // Packed bytes of the run's chunks still to be queued after this one (each at its smallest
    // encoding), when known. Near the end of a run the link has little left to do, and a chunk
    // whose decode on its one decoder outlasts that work is what the run waits for.
    std::optional<quint64> packedBytesQueuedAfter;
    // Packed bytes the run may hold at once, fetching or waiting to be decoded; 0 when unbounded.
    // A chunk holds its share from its request until its decode ends, so an encoding that
    // decodes slowly on a fast link fills the budget and holds the next requests back.
    quint64 packedBytesBudget = 0;
};

// Speed of one decoder for a codec, in unpacked bytes per second: `measuredBytes` unpacked in
// `measuredSeconds` of this run's decoding, starting from `prior` (what the last run kept, or an
// estimate) as if it were PRIOR_DECODE_SECONDS of this run's own. A run's first decodes then do
// not decide alone: an LZMA piece of nearly incompressible data decodes at memory speed, and taken
// as the codec's speed it made LZMA look faster than deflate. Returns `prior` before any decode.
constexpr double PRIOR_DECODE_SECONDS = 0.5;
double decoderSpeed(double measuredBytes, double measuredSeconds, double prior);

// The index into `options` of the encoding to fetch for a chunk of `unpackedSize` bytes. Option 0
// is the chunk's first entry (what the document names for launchers without a choice); it is taken
// while the link has not been measured, for a chunk with a single option, and on a tie. Otherwise
// the option that leaves the later of the two horizons (link busy with the bytes still to fetch,
// decoders busy with the chunks not decoded yet, each including this chunk) earliest. RAW decodes
// for free. Returns 0 for an empty list. With `packedBytesQueuedAfter` known, a third horizon
// counts: this chunk's arrival and its decode on one decoder, less the link time of the chunks
// after it, so that the run's last few chunks take the encoding that decodes fastest once the
// link could no longer hide their decode. With a `packedBytesBudget`, a fourth: the budget busy
// with the bytes it holds, each for its remaining fetch and its decode on one decoder.
//
// The run's last chunk (`last`; for example the single piece of a small update) overlaps with
// nothing after it: it is done once it has arrived, a decoder is free and that one decoder has
// unpacked it, so the option whose arrival plus decode on one decoder ends earliest wins.
int chooseVariant(const std::vector<TVariantOption>& options, quint64 unpackedSize,
                  const TPipelineMeasurements& measurements, bool last = false);

} // namespace vessa::launcher
