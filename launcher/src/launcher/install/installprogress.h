// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The progress a player sees for one package: its bytes in place (kept, reused, staged or
// written) over its size. A plain value, advanced by the reports of the runs, and kept with the
// installation's partial state so that a restart starts from where the bar stood.

#include "shared/types.h"

#include <QDir>
#include <QString>

#include <optional>

namespace vessa::launcher {

struct TInstallProgress
{
    TFileSize bytesInPlace = 0;
    TFileSize packageSize = 0; // 0: not known yet
    QString targetVersion;     // the build the figures are about
    bool paused = false;

    // 0 to 1; 0 while the size is unknown.
    double fraction() const;
    // Whole per cent, never 100 before everything is in place.
    int percent() const;
    bool operator==(const TInstallProgress& other) const;
};

// The progress to show after `reported`, given the one `shown` so far. For the same build the bar
// never goes back: a run that starts over (a resume, a restart, a scan that has not counted yet)
// reports less than was shown until it catches up. A report without a size (a scan still
// counting) keeps the figures shown. Another build starts afresh. The paused flag is the report's.
TInstallProgress advanceProgress(const TInstallProgress& shown, const TInstallProgress& reported);

// The partial state kept in the installation folder (inside stagingFolderName()). Reading a
// missing or unreadable state gives nothing; writing throws std::runtime_error on failure.
std::optional<TInstallProgress> readPartialState(const QDir& installation);
void writePartialState(const QDir& installation, const TInstallProgress& progress);

} // namespace vessa::launcher
