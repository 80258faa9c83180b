// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/usersettings.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;

// QTest carries column values through Qt's meta type system, so addColumn and QFETCH need both
// types declared there. The macro specialises a Qt template and has to stand at global scope,
// outside the namespaces.
Q_DECLARE_METATYPE(TUserSettings)
Q_DECLARE_METATYPE(EUsageReporting)

namespace {

// Fills all four members, so a row states a complete set of settings. std::nullopt, an empty
// string and Unanswered stand for "not chosen"; a rate of 0 is a choice and differs from
// std::nullopt.
TUserSettings make(std::optional<qint64> rate, const QString& location, EUsageReporting usage, const QString& language)
{
    TUserSettings settings;
    settings.downloadRateLimit = rate;
    settings.installLocation = location;
    settings.usageReporting = usage;
    settings.language = language;
    return settings;
}

} // namespace

// Checks the settings store and the rules that turn stored choices into effective values. QTest
// calls initTestCase first, then each remaining test slot; where a slot has a partner ending in
// _data, that one fills a table and the slot runs once per row, fetching columns by the names
// given there. A renamed column must therefore change in both. Rows share no state, since the file
// tests with tables create a new temporary folder each time.
class TestUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Redirects QStandardPaths to test locations, so the test that writes to the default path
        // leaves the player's real settings alone. It has to happen before any path is asked for.
        QStandardPaths::setTestModeEnabled(true);
        // Both names become part of AppConfigLocation, on which the default path test depends.
        QCoreApplication::setOrganizationName(QStringLiteral("Vaderiz GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Didorur Online"));
    }

    void storedAndReadBack_data()
    {
        QTest::addColumn<TUserSettings>("settings");
        QTest::newRow("nothing chosen") << TUserSettings();
        // Zero must come back as a set value. If it were stored like an unset limit, the
        // publisher's limit would apply again.
        QTest::newRow("no limit overrides the publisher's")
            << make(qint64(0), QString(), EUsageReporting::Unanswered, QString());
        // 6 << 30 is 6442450944, above the unsigned 32-bit maximum of 4294967295. The cast comes
        // before the shift because the same shift in int would overflow.
        QTest::newRow("limit beyond 32 bits")
            << make(qint64(6) << 30, QString(), EUsageReporting::Unanswered, QString());
        // A semicolon starts a comment in ini syntax, and brackets and the equals sign mark groups
        // and keys, so the path survives only if it is escaped or quoted on writing.
        QTest::newRow("location with blanks, umlauts and ini syntax") << make(
            std::nullopt, QStringLiteral("/home/jö/My Games; [x]=y/Didorur"), EUsageReporting::Unanswered, QString());
        QTest::newRow("usage on") << make(std::nullopt, QString(), EUsageReporting::On, QString());
        QTest::newRow("usage off") << make(std::nullopt, QString(), EUsageReporting::Off, QString());
        QTest::newRow("german") << make(std::nullopt, QString(), EUsageReporting::Unanswered, QStringLiteral("de"));
        QTest::newRow("everything") << make(qint64(512 * 1024), QStringLiteral("/srv/games"), EUsageReporting::Off,
                                            QStringLiteral("en"));
    }

    // Written by one store and read by a fresh one, as by the next start.
    void storedAndReadBack()
    {
        QFETCH(TUserSettings, settings);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("playersettings.ini"));
        // Everything set first, so the row also shows that unset members are removed again.
        QVERIFY(saveUserSettingsFile(
            make(qint64(99), QStringLiteral("/old"), EUsageReporting::On, QStringLiteral("de")), path));
        // Saves over the same file. In the "nothing chosen" row, a save that merely skipped unset
        // members would leave 99, "/old", On and "de" to be read back.
        QVERIFY(saveUserSettingsFile(settings, path));
        const TUserSettings back = loadUserSettingsFile(path);
        // Compared separately because value_or(-1) alone could not tell an unset limit from a
        // stored -1.
        QCOMPARE(back.downloadRateLimit.has_value(), settings.downloadRateLimit.has_value());
        QCOMPARE(back.downloadRateLimit.value_or(-1), settings.downloadRateLimit.value_or(-1));
        QCOMPARE(back.installLocation, settings.installLocation);
        QCOMPARE(back.usageReporting, settings.usageReporting);
        QCOMPARE(back.language, settings.language);
        // The single comparisons name the member that differs; this one also covers the type's own
        // operator==.
        QVERIFY(back == settings);
    }

    // Values a player (or a damaged file) put there by hand.
    void unusableValuesReadAsUnset_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TUserSettings>("expected");
        QTest::newRow("empty file") << QByteArray() << TUserSettings();
        QTest::newRow("negative limit") << QByteArray("[Player]\ndownloadRateLimit=-5\n") << TUserSettings();
        // The whole text has to be a number: "5k" must not be read as 5.
        QTest::newRow("limit with a unit") << QByteArray("[Player]\ndownloadRateLimit=5k\n") << TUserSettings();
        QTest::newRow("relative location") << QByteArray("[Player]\ninstallLocation=games/here\n") << TUserSettings();
        // The doubled slash collapses, "games/.." cancels out and the trailing slash goes, which
        // leaves /srv/games.
        QTest::newRow("location cleaned")
            << QByteArray("[Player]\ninstallLocation=/srv//games/../games/\n")
            << make(std::nullopt, QStringLiteral("/srv/games"), EUsageReporting::Unanswered, QString());
        QTest::newRow("usage yes is no answer") << QByteArray("[Player]\nusageReporting=yes\n") << TUserSettings();
        QTest::newRow("usage in capitals") << QByteArray("[Player]\nusageReporting=OFF\n")
                                           << make(std::nullopt, QString(), EUsageReporting::Off, QString());
        QTest::newRow("language not shipped") << QByteArray("[Player]\nlanguage=fr\n") << TUserSettings();
        QTest::newRow("language in capitals")
            << QByteArray("[Player]\nlanguage=DE\n")
            << make(std::nullopt, QString(), EUsageReporting::Unanswered, QStringLiteral("de"));
        // Without the [Player] header the keys belong to no group, so even valid values are
        // ignored.
        QTest::newRow("keys outside the group") << QByteArray("usageReporting=on\nlanguage=de\n") << TUserSettings();
    }

    void unusableValuesReadAsUnset()
    {
        QFETCH(QByteArray, content);
        QFETCH(TUserSettings, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("playersettings.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered bytes before the loader opens the same path; otherwise it
        // could see an empty file.
        file.close();
        const TUserSettings loaded = loadUserSettingsFile(path);
        // -1 stands for unset here, so a row for a negative limit needs another number: an
        // accepted -5 fails against -1, an accepted -1 would pass.
        QCOMPARE(loaded.downloadRateLimit.value_or(-1), expected.downloadRateLimit.value_or(-1));
        QCOMPARE(loaded.installLocation, expected.installLocation);
        QCOMPARE(loaded.usageReporting, expected.usageReporting);
        QCOMPARE(loaded.language, expected.language);
    }

    // The store is the player's, in the configuration folder, not the publisher's file.
    void storedInTheUsersConfigurationFolder()
    {
        const QString path = userSettingsFilePath();
        // The added slash makes this a match on the folder itself, not on a sibling whose name
        // merely begins the same way.
        QVERIFY(
            path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1Char('/')));
        QVERIFY(!path.endsWith(QLatin1String("launchersettings.ini")));
        // A failed check returns early and skips the removal at the end, so a file may remain from
        // an earlier run. The result is ignored because usually there is none.
        QFile::remove(path);
        // Called without a path, as is the load below, to prove that both default to the path
        // checked above.
        QVERIFY(saveUserSettingsFile(make(std::nullopt, QString(), EUsageReporting::On, QString())));
        QVERIFY(QFile::exists(path));
        QCOMPARE(loadUserSettingsFile().usageReporting, EUsageReporting::On);
        QVERIFY(QFile::remove(path));
    }

    void effectiveRateLimit_data()
    {
        QTest::addColumn<TUserSettings>("settings");
        QTest::addColumn<qint64>("publisherLimit");
        QTest::addColumn<qint64>("expected");
        const TUserSettings none;
        QTest::newRow("unset keeps the publisher's") << none << qint64(5000) << qint64(5000);
        QTest::newRow("unset, publisher none") << none << qint64(0) << qint64(0);
        QTest::newRow("player's lower") << make(qint64(2000), {}, EUsageReporting::Off, {}) << qint64(5000)
                                        << qint64(2000);
        // The player's limit replaces the publisher's and is not capped by it: 9000 wins over
        // 5000.
        QTest::newRow("player's higher") << make(qint64(9000), {}, EUsageReporting::Off, {}) << qint64(5000)
                                         << qint64(9000);
        QTest::newRow("player's none lifts the publisher's")
            << make(qint64(0), {}, EUsageReporting::Off, {}) << qint64(5000) << qint64(0);
        // Negative publisher values are normalised to 0, the value for no limit, and are not
        // passed through.
        QTest::newRow("negative publisher value is none") << none << qint64(-1) << qint64(0);
    }

    void effectiveRateLimit()
    {
        QFETCH(TUserSettings, settings);
        QFETCH(qint64, publisherLimit);
        QFETCH(qint64, expected);
        QCOMPARE(effectiveDownloadRateLimit(settings, publisherLimit), expected);
    }

    void usageReporting_data()
    {
        QTest::addColumn<EUsageReporting>("answer");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("asked");
        // Unanswered and Off both forbid reporting; only the asked column tells them apart.
        QTest::newRow("unanswered counts as off and is asked") << EUsageReporting::Unanswered << false << true;
        QTest::newRow("on") << EUsageReporting::On << true << false;
        QTest::newRow("off") << EUsageReporting::Off << false << false;
    }

    void usageReporting()
    {
        QFETCH(EUsageReporting, answer);
        QFETCH(bool, allowed);
        QFETCH(bool, asked);
        QCOMPARE(isUsageReportingAllowed(answer), allowed);
        QCOMPARE(shouldAskUsageReporting(make(std::nullopt, QString(), answer, QString())), asked);
    }

    void catalogueLanguage_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("system english") << QString() << "en_GB"
                                        << "en";
        QTest::newRow("system german") << QString() << "de_DE"
                                       << "de";
        // Only the language part of the locale counts, so de_AT gives "de" just as de_DE does.
        QTest::newRow("system austrian german") << QString() << "de_AT"
                                                << "de";
        QTest::newRow("system not shipped falls back to english") << QString() << "fr_FR"
                                                                  << "en";
        QTest::newRow("setting beats the system") << "de"
                                                  << "en_US"
                                                  << "de";
        QTest::newRow("english setting on a german system") << "en"
                                                            << "de_DE"
                                                            << "en";
        // An unknown setting is treated as absent and does not lead straight to English: "fr" is
        // dropped, then de_CH gives "de".
        QTest::newRow("unknown setting follows the system") << "fr"
                                                            << "de_CH"
                                                            << "de";
    }

    void catalogueLanguage()
    {
        QFETCH(QString, setting);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // The locale is built from the row's name, so the result does not depend on the machine
        // running the test.
        QCOMPARE(chooseCatalogueLanguage(setting, QLocale(locale)), expected);
    }
};

// Creates a QCoreApplication without the GUI parts, so the test runs without a display.
QTEST_GUILESS_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
