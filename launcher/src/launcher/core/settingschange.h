// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the launcher does when the player saves the settings dialog: kept apart from the dialog so
// that each rule is reached without a window.

#include "launcher/config/usersettings.h"

#include <QString>

#include <optional>

namespace vessa::launcher {

enum class EInstallLocationChange
{
    // The same folder as before.
    None,
    // Nothing is installed yet: the new folder is only remembered and the first install goes there.
    Store,
    // Installed packages move to the new folder (copy, verify, then remove the old copy).
    Move,
    // The folder cannot take the packages; refusalReason says why and nothing changes.
    Refuse,
};

struct TSettingsChange
{
    // The settings to store (with a refused location left as it was).
    TUserSettings settings;
    bool changed = false;
    bool rateLimitChanged = false;
    // The catalogue is chosen at start: a new language shows after the next start.
    bool languageChanged = false;
    bool usageReportingChanged = false;
    EInstallLocationChange location = EInstallLocationChange::None;
    // For Move: the folders the packages move from and to.
    QString moveFrom;
    QString moveTo;
    QString refusalReason;
};

// `defaultLocation` is where packages go while the player chose none; `packagesInstalled` whether
// any package has files in the current folder.
TSettingsChange decideSettingsChange(const TUserSettings& before, const TUserSettings& after,
                                     const QString& defaultLocation, bool packagesInstalled);

// The dialog shows a limit in whole KiB per second: a limit below 1 KiB/s shows as 1, 0 as none.
qint64 shownKibPerSecond(qint64 bytesPerSecond);

// The rate limit setting the dialog's value stands for: the player's own when it differs from the
// limit in force, otherwise the setting as it was, so that saving the dialog unchanged does not
// freeze the publisher's limit as the player's.
std::optional<qint64> chosenDownloadRateLimit(const std::optional<qint64>& before, qint64 publisherLimit,
                                              qint64 shownKib);

} // namespace vessa::launcher
