// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace didorurpkg {

// Auto picks one of the others per piece by what it costs a player (codecchoice.h).
enum class ECodec
{
    Lzma,
    Deflate,
    Raw,
    Auto
};

struct TCostModel;

std::optional<ECodec> codecFromName(const QString& name);

// A packed piece stores as "RAW" unless packing saves at least this share of its size: an
// incompressible piece stored packed saves next to nothing on the download but decodes several
// times slower on every player's machine.
constexpr std::size_t MINIMUM_SAVING_PERCENT = 10;

// Writes one packed data container for the bytes: LZMA20 (raw LZMA1 with end marker, properties
// and stream length in front), MINIZ (raw deflate) or RAW, with `level` 0-9. Falls back to RAW
// when the chosen codec does not save MINIMUM_SAVING_PERCENT, and, for LZMA, without trying when
// a quick probe of a piece of 1 MiB or more finds it incompressible. Auto stands for
// encodeCheapestContainer() with the default cost model. Thread-safe.
QByteArray encodeContainer(const char* data, std::size_t size, ECodec codec, int level);

// Writes the container with which the piece costs a player the least time under `model`
// (chooseCodec()): deflate and LZMA are tried with `level`, each only up to the size at which it
// could still win, so hopeless attempts stop early. Thread-safe.
QByteArray encodeCheapestContainer(const char* data, std::size_t size, int level, const TCostModel& model);

} // namespace didorurpkg
