// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "containerwriter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace didorurpkg {

// What a player pays for a piece: its packed bytes over the link plus its unpacked bytes through
// the codec's decoder. Copying, hashing and writing cost the same for every codec and are left out,
// so RAW costs the download alone.
struct TCostModel
{
    double linkBitsPerSecond = 100e6;
    // Unpacked bytes per second the launcher decodes on a player's machine (all its cores).
    double lzmaDecodeBytesPerSecond = 150e6;
    double deflateDecodeBytesPerSecond = 1400e6;
};

// Sizes of one piece under each codec; a codec that was not tried or did not pay off is empty.
struct TPackedSizes
{
    std::uint64_t unpacked = 0;
    std::optional<std::uint64_t> lzma;
    std::optional<std::uint64_t> deflate;
};

// Seconds a player spends on one piece of `unpacked` bytes stored in `packed` bytes with `codec`
// (Lzma, Deflate or Raw).
double playerSeconds(const TCostModel& model, ECodec codec, std::uint64_t packed, std::uint64_t unpacked);

// The largest packed size with which `codec` still takes less than `secondsToBeat` for the piece;
// 0 when even an empty payload would not. Lets the encoder give up early.
std::uint64_t packedSizeToBeat(const TCostModel& model, ECodec codec, std::uint64_t unpacked, double secondsToBeat);

// The codec with which the piece costs the player the least time. RAW is always possible; on a tie
// the codec that decodes faster wins.
ECodec chooseCodec(const TCostModel& model, const TPackedSizes& sizes);

// "100M", "1G", "250k", "1.5G", "80000000": bits per second with decimal K, M or G; empty when the
// text is no positive rate.
std::optional<double> parseLinkSpeed(const QString& text);

} // namespace didorurpkg
