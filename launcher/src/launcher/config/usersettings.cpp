// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/usersettings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace vessa::launcher {

namespace {

// Loads, checks and saves the player's settings as text values in one QSettings group, and derives
// the effective choices from them. The file functions open an INI store and pass it to the store
// functions, which work on whatever QSettings they are given. Loading checks each value by itself,
// so an unusable entry leaves its field at the default while the others still load. Saving removes
// the keys of unset members, so they read back as unset.
const QString GROUP = QStringLiteral("Player");
const QString RATE_LIMIT_KEY = QStringLiteral("downloadRateLimit");
const QString INSTALL_LOCATION_KEY = QStringLiteral("installLocation");
const QString USAGE_REPORTING_KEY = QStringLiteral("usageReporting");
const QString LANGUAGE_KEY = QStringLiteral("language");

QString usageText(EUsageReporting answer)
{
    switch (answer) {
    case EUsageReporting::On:
        return QStringLiteral("on");
    case EUsageReporting::Off:
        return QStringLiteral("off");
    case EUsageReporting::Unanswered:
        break;
    }
    return QString();
}

// Matches exactly, so the caller passes trimmed lower-case text, as loadUserSettings() does.
EUsageReporting usageFromText(const QString& text)
{
    if (text == QLatin1String("on"))
        return EUsageReporting::On;
    if (text == QLatin1String("off"))
        return EUsageReporting::Off;
    return EUsageReporting::Unanswered;
}

void setOrRemove(QSettings& store, const QString& key, const QVariant& value, bool set)
{
    if (set)
        store.setValue(key, value);
    else
        store.remove(key);
}

} // namespace

bool TUserSettings::operator==(const TUserSettings& other) const
{
    return downloadRateLimit == other.downloadRateLimit && installLocation == other.installLocation
           && usageReporting == other.usageReporting && language == other.language;
}

TUserSettings loadUserSettings(QSettings& store)
{
    TUserSettings settings;
    // The store belongs to the caller: without the matching endGroup() its later keys would land
    // inside this group.
    store.beginGroup(GROUP);
    const QVariant rate = store.value(RATE_LIMIT_KEY);
    if (rate.isValid()) {
        bool ok = false;
        // Going through text lets toLongLong() refuse units and overflow: " 500000 " gives 500000,
        // while "500k" leaves the limit unset.
        const qint64 value = rate.toString().trimmed().toLongLong(&ok);
        if (ok && value >= 0)
            settings.downloadRateLimit = value;
    }
    const QString location = store.value(INSTALL_LOCATION_KEY).toString();
    // Cleaning happens after the check, so "/games/a/../b/" is kept as "/games/b".
    if (!location.isEmpty() && QDir::isAbsolutePath(location))
        settings.installLocation = QDir::cleanPath(location);
    settings.usageReporting = usageFromText(store.value(USAGE_REPORTING_KEY).toString().trimmed().toLower());
    const QString language = store.value(LANGUAGE_KEY).toString().trimmed().toLower();
    if (availableLanguages().contains(language))
        settings.language = language;
    store.endGroup();
    return settings;
}

bool saveUserSettings(QSettings& store, const TUserSettings& settings)
{
    store.beginGroup(GROUP);
    // The value argument is evaluated even when the key is removed, so the optional is tested
    // before it is dereferenced. A limit of 0 is stored, because it differs from unset; a negative
    // one removes the key.
    setOrRemove(store, RATE_LIMIT_KEY,
                settings.downloadRateLimit ? QString::number(*settings.downloadRateLimit) : QString(),
                settings.downloadRateLimit.has_value() && *settings.downloadRateLimit >= 0);
    setOrRemove(store, INSTALL_LOCATION_KEY, settings.installLocation, !settings.installLocation.isEmpty());
    setOrRemove(store, USAGE_REPORTING_KEY, usageText(settings.usageReporting),
                settings.usageReporting != EUsageReporting::Unanswered);
    setOrRemove(store, LANGUAGE_KEY, settings.language, !settings.language.isEmpty());
    store.endGroup();
    // setValue() and remove() may only change memory; sync() writes them out, so a write error
    // shows in the status afterwards.
    store.sync();
    return store.status() == QSettings::NoError;
}

QString userSettingsFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("playersettings.ini"));
}

TUserSettings loadUserSettingsFile(const QString& path)
{
    QSettings store(path.isEmpty() ? userSettingsFilePath() : path, QSettings::IniFormat);
    return loadUserSettings(store);
}

bool saveUserSettingsFile(const TUserSettings& settings, const QString& path)
{
    QSettings store(path.isEmpty() ? userSettingsFilePath() : path, QSettings::IniFormat);
    return saveUserSettings(store, settings);
}

qint64 effectiveDownloadRateLimit(const TUserSettings& settings, qint64 publisherLimit)
{
    // A player's 0 overrides a publisher limit of 1000000 and gives 0; unset gives 1000000.
    const qint64 limit = settings.downloadRateLimit.value_or(publisherLimit);
    return limit > 0 ? limit : 0;
}

bool isUsageReportingAllowed(EUsageReporting answer)
{
    return answer == EUsageReporting::On;
}

bool shouldAskUsageReporting(const TUserSettings& settings)
{
    return settings.usageReporting == EUsageReporting::Unanswered;
}

QStringList availableLanguages()
{
    // Keep the codes lower-case, since callers compare lower-cased text, and the list non-empty,
    // since its first entry is the fallback.
    return {QStringLiteral("en"), QStringLiteral("de")};
}

QString chooseCatalogueLanguage(const QString& setting, const QLocale& systemLocale)
{
    const QStringList shipped = availableLanguages();
    const QString chosen = setting.trimmed().toLower();
    if (shipped.contains(chosen))
        return chosen;
    // "de-AT", "de_CH" and "de" all choose the German catalogue.
    for (const QString& language : systemLocale.uiLanguages()) {
        const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (shipped.contains(code))
            return code;
    }
    return shipped.first();
}

} // namespace vessa::launcher
