// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much memory one installation run may spend on chunks, from the settings, and the chunks
// that can never fit in it.
//
// A run holds chunk bytes in three places: packed bodies being fetched, waiting or being unpacked
// (at most packedBytesInFlight, or one chunk), unpacked chunks between decoding and their last
// write (at most unpackedBytesInFlight), and early chunks kept for a later position (at most
// cachedChunkBytes; the rest wait in temporary files).

#include "launcher/config/packageconfigurationreader.h"

#include <QString>

namespace vessa::launcher {

class TLauncherSettings;

struct TMemoryBudget
{
    quint64 cachedChunkBytes = 32ULL << 20;
    quint64 unpackedBytesInFlight = 64ULL << 20;
    quint64 packedBytesInFlight = 32ULL << 20;
    int concurrentDecodes = 1; // always at least 1

    // The settings' values; "maxConcurrentDecodes" 0 becomes the number of cores.
    static TMemoryBudget fromSettings(const TLauncherSettings& settings);
};

// Empty when the run can hold `chunk`; otherwise why it cannot: its unpacked size (or its packed
// size, less a few KiB for the container's header) is above the unpacked bytes a run may hold at
// once. Meant for the player and the log alike.
QString chunkBeyondBudget(const TChunkInPackage& chunk, const TMemoryBudget& budget);

} // namespace vessa::launcher
