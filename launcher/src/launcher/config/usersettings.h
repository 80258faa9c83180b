// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The player's own choices: kept per user in the user's configuration folder, apart from the
// publisher's launchersettings.ini (which is never written and is the same for every player).

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace vessa::launcher {

// Whether the player lets the launcher send the funnel events and the hardware survey.
// Unanswered counts as off: nothing is sent before the player said yes.
enum class EUsageReporting
{
    Unanswered,
    On,
    Off,
};

struct TUserSettings
{
    // Bytes per second for all downloads together; 0 is no limit. Unset leaves the publisher's
    // "downloadRateLimit" in force.
    std::optional<qint64> downloadRateLimit;
    // Absolute folder the client packages are installed into; empty is the default folder below
    // the launcher's data folder.
    QString installLocation;
    EUsageReporting usageReporting = EUsageReporting::Unanswered;
    // A catalogue language ("en", "de"); empty follows the system's locale.
    QString language;

    bool operator==(const TUserSettings& other) const;
    bool operator!=(const TUserSettings& other) const { return !(*this == other); }
};

// Reads the player's settings from `store`. Values that are not usable read as unset: a negative
// or non-numeric rate limit, a relative install location, an unknown usage answer or language.
TUserSettings loadUserSettings(QSettings& store);
// Writes every member (unset ones are removed) and syncs the store; false when it could not be written.
bool saveUserSettings(QSettings& store, const TUserSettings& settings);

// "playersettings.ini" in the application's per-user configuration folder
// (~/.config/Vaderiz GmbH/Didorur Online/ on Linux); the organisation and application names must
// be set before it is asked.
QString userSettingsFilePath();
// The store at userSettingsFilePath(), or at `path` when that is given.
TUserSettings loadUserSettingsFile(const QString& path = QString());
bool saveUserSettingsFile(const TUserSettings& settings, const QString& path = QString());

// The limit the downloads run with: the player's when set, otherwise the publisher's. 0 or less: none.
qint64 effectiveDownloadRateLimit(const TUserSettings& settings, qint64 publisherLimit);

// True only after the player said yes.
bool isUsageReportingAllowed(EUsageReporting answer);

// The usage question is asked while it has no answer.
bool shouldAskUsageReporting(const TUserSettings& settings);

// The languages a catalogue is shipped for, English first.
QStringList availableLanguages();

// The catalogue language: the setting when it names a shipped language, otherwise the first of the
// system locale's UI languages that is shipped, otherwise English.
QString chooseCatalogueLanguage(const QString& setting, const QLocale& systemLocale);

} // namespace vessa::launcher
