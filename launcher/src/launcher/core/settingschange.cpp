// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/settingschange.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace vessa::launcher {

namespace {

// True when `inner` is `outer` or lies below it.
bool isSameOrInside(const QString& inner, const QString& outer)
{
    // Cleaning drops trailing slashes and resolves "..", so "/games/a/" and "/games/b/../a"
    // compare as the same folder.
    const QString a = QDir::cleanPath(inner);
    const QString b = QDir::cleanPath(outer);
    // The slash keeps siblings apart: "/games/vessa2" starts with "/games/vessa" but does not lie
    // inside it. A root such as "/" already ends in one, and a second slash would match nothing.
    return a == b || a.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'));
}

} // namespace

TSettingsChange decideSettingsChange(const TUserSettings& before, const TUserSettings& after,
                                     const QString& defaultLocation, bool packagesInstalled)
{
    TSettingsChange change;
    // Takes over every new setting. Only a refused location is put back below, so the other
    // changes of the same save still count.
    change.settings = after;
    change.rateLimitChanged = before.downloadRateLimit != after.downloadRateLimit;
    change.languageChanged = before.language != after.language;
    change.usageReportingChanged = before.usageReporting != after.usageReporting;

    // An empty location stands for the default and is resolved before comparing, so spelling out
    // the default folder is not a move.
    const QString from = QDir::cleanPath(before.installLocation.isEmpty() ? defaultLocation : before.installLocation);
    const QString to = QDir::cleanPath(after.installLocation.isEmpty() ? defaultLocation : after.installLocation);
    if (from != to) {
        // A relative path would depend on the working directory, so it is refused even when
        // nothing is installed yet.
        if (!QDir::isAbsolutePath(to)) {
            change.location = EInstallLocationChange::Refuse;
            change.refusalReason =
                QCoreApplication::translate("vessa::launcher::TSettingsChange", "Choose a complete folder path.");
        } else if (packagesInstalled && (isSameOrInside(to, from) || isSameOrInside(from, to))) {
            // Copying a folder into itself (or over its parent) would never end or lose the copy.
            change.location = EInstallLocationChange::Refuse;
            change.refusalReason = QCoreApplication::translate(
                "vessa::launcher::TSettingsChange",
                "The new folder must not lie inside the current one, nor the current one inside it.");
        } else {
            // Without installed packages there is nothing to copy, which is why Store also accepts
            // a folder inside the old one.
            change.location = packagesInstalled ? EInstallLocationChange::Move : EInstallLocationChange::Store;
            change.moveFrom = from;
            change.moveTo = to;
        }
        if (change.location == EInstallLocationChange::Refuse)
            change.settings.installLocation = before.installLocation;
    }
    // Compared after a refused location was put back, so a refusal alone does not count as a
    // change.
    change.changed = change.settings != before;
    return change;
}

qint64 shownKibPerSecond(qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return 0;
    // Rounds to the nearest KiB: 1536 gives 2. 100 would give 0, which means no limit, so it is
    // raised to 1.
    return std::max<qint64>(1, (bytesPerSecond + 512) / 1024);
}

std::optional<qint64> chosenDownloadRateLimit(const std::optional<qint64>& before, qint64 publisherLimit,
                                              qint64 shownKib)
{
    // A stored 0 is the player's own choice of no limit and wins over the publisher's; only an
    // absent setting falls back to it.
    const qint64 inForce = before.value_or(publisherLimit > 0 ? publisherLimit : 0);
    const qint64 shown = shownKib > 0 ? shownKib : 0;
    // Compared as shown, because rounding loses bytes: 1500 shows as 1, and leaving the 1
    // untouched keeps 1500 instead of turning it into 1024.
    if (shown == shownKibPerSecond(inForce))
        return before;
    return shown * 1024;
}

} // namespace vessa::launcher
