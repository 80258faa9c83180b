// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

namespace shared {

// The records of every chunk and every request that went well ("didorur.transfers"). Off unless
// asked for (QT_LOGGING_RULES="didorur.transfers=true", `didorur-pkg --verbose`): they are
// a dozen a chunk, so a package of many small files spent its install, and tens of MB of the log,
// on them; a disabled record is not even formatted. Failures, retries and the ends of runs are
// logged as ever.
Q_DECLARE_LOGGING_CATEGORY(lcTransfers)

} // namespace shared
