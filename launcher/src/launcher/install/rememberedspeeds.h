// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The link and decode speeds an installation run measured, kept in the user's data folder, so
// that the next run's first choices of encoding (made before that run has received a byte) start
// from the last run's figures instead of from nothing. A player's link and machine change rarely
// between two runs; the run's own measurements replace these as soon as it has any.

#include <QString>

#include <map>

namespace vessa::launcher {

struct TRememberedSpeeds
{
    double linkBytesPerSecond = 0.0;                // 0: not known
    std::map<QString, double> decodeBytesPerSecond; // of one decoder, by codec
};

// The file's name in the launcher's writable data folder.
QString rememberedSpeedsFileName();

// Reads what an earlier run wrote. A missing, oversized or malformed file, and any value that is
// not a positive finite number, leave that part unknown.
TRememberedSpeeds readRememberedSpeeds(const QString& path);

// Replaces the file as a whole (no half-written file is ever read); false when it cannot be written.
bool writeRememberedSpeeds(const QString& path, const TRememberedSpeeds& speeds);

} // namespace vessa::launcher
