// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/memorybudget.h"

#include "launcher/config/launchersettings.h"
#include "shared/usablecores.h"

#include <algorithm>

namespace vessa::launcher {

// Turns the launcher settings into the memory limits of a run and names the chunks those limits
// can never admit. fromSettings() builds the budget, and chunkBeyondBudget() measures a chunk's
// two sizes against its unpacked limit, so a caller can refuse the chunk before fetching it.
TMemoryBudget TMemoryBudget::fromSettings(const TLauncherSettings& settings)
{
    TMemoryBudget budget;
    // Clamped before the cast: a setting of -1 would otherwise turn into 2^64 - 1 and lift the
    // limit altogether.
    budget.cachedChunkBytes = static_cast<quint64>(std::max<qint64>(0, settings.maxCachedChunkBytes()));
    budget.unpackedBytesInFlight = static_cast<quint64>(std::max<qint64>(0, settings.maxUnpackedBytesInFlight()));
    budget.packedBytesInFlight = static_cast<quint64>(std::max<qint64>(0, settings.maxPackedBytesInFlight()));
    const int decodes = settings.maxConcurrentDecodes();
    // Zero and negative settings both mean one decoder per usable core.
    budget.concurrentDecodes = decodes > 0 ? decodes : shared::usableCores();
    return budget;
}

namespace {

constexpr quint64 CONTAINER_OVERHEAD = 4096;

} // namespace

QString chunkBeyondBudget(const TChunkInPackage& chunk, const TMemoryBudget& budget)
{
    const quint64 unpacked = chunk.unpackedFileMetadata().fileSize();
    const quint64 packed = chunk.packedFileMetadata().fileSize();
    // Strictly greater, so a chunk of exactly the limit passes. With 64 MiB (67108864 bytes), a
    // packed size of up to 67112960 passes the second check.
    if (unpacked > budget.unpackedBytesInFlight)
        return QStringLiteral("The chunk '%1' unpacks to %2 bytes, more than the %3 bytes an installation may hold "
                              "unpacked at once (setting \"maxUnpackedBytesInFlight\").")
            .arg(chunk.fileUrl().toString())
            .arg(unpacked)
            .arg(budget.unpackedBytesInFlight);
    // The packed body waits whole in memory too; a container may add its header to the bytes.
    if (packed > budget.unpackedBytesInFlight + CONTAINER_OVERHEAD)
        return QStringLiteral("The chunk '%1' is %2 bytes packed, more than the %3 bytes an installation may hold "
                              "of one chunk (setting \"maxUnpackedBytesInFlight\").")
            .arg(chunk.fileUrl().toString())
            .arg(packed)
            .arg(budget.unpackedBytesInFlight);
    return QString();
}

} // namespace vessa::launcher
