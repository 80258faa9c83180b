// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/settingschange.h"

#include <QtTest>

using namespace vessa::launcher;

// Checks how a change of the user settings is judged: whether the install location stays, is
// merely stored, needs a move of the packages or is refused, and which other settings changed. The
// location rows go through at(), which builds settings that differ in the folder alone, and are
// measured against one fixed default path. A second table checks how the limit shown in the dialog
// in KiB turns back into an optional limit in bytes.
Q_DECLARE_METATYPE(EInstallLocationChange)

namespace {

// An empty install location stands for this folder. It has no trailing slash, which the row that
// chooses the default by its path relies on.
const QString DEFAULT_LOCATION = QStringLiteral("/home/p/.local/share/Vaderiz GmbH/Didorur Online/packages");

TUserSettings at(const QString& location)
{
    TUserSettings settings;
    settings.installLocation = location;
    return settings;
}

} // namespace

class TestSettingsChange : public QObject
{
    Q_OBJECT

private slots:
    // The columns moveFrom and moveTo hold real paths, with the default written out, while stored
    // holds the setting itself, which may be empty. A refusal keeps the old setting and leaves
    // both paths empty.
    void installLocation_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<EInstallLocationChange>("expected");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("moveFrom");
        QTest::addColumn<QString>("moveTo");
        const QString d = DEFAULT_LOCATION;
        QTest::newRow("unchanged default") << ""
                                           << "" << true << EInstallLocationChange::None << ""
                                           << ""
                                           << "";
        // The trailing slash must not make this another folder, so nothing moves. The text is
        // still stored as entered, and since it differs from the empty setting, changed is
        // expected to be true.
        QTest::newRow("default chosen by its path") << "" << d + "/" << true << EInstallLocationChange::None << d + "/"
                                                    << ""
                                                    << "";
        QTest::newRow("before the first install only stored")
            << ""
            << "/srv/games" << false << EInstallLocationChange::Store << "/srv/games" << d << "/srv/games";
        QTest::newRow("installed packages move")
            << ""
            << "/srv/games" << true << EInstallLocationChange::Move << "/srv/games" << d << "/srv/games";
        // Going back to the default stores an empty string, yet the move needs a real target, so
        // moveTo is the full default path.
        QTest::newRow("back to the default moves") << "/srv/games"
                                                   << "" << true << EInstallLocationChange::Move << ""
                                                   << "/srv/games" << d;
        QTest::newRow("relative folder refused") << ""
                                                 << "games" << true << EInstallLocationChange::Refuse << ""
                                                 << ""
                                                 << "";
        QTest::newRow("into a subfolder of itself refused")
            << "/srv/games"
            << "/srv/games/new" << true << EInstallLocationChange::Refuse << "/srv/games"
            << ""
            << "";
        QTest::newRow("onto its parent refused")
            << "/srv/games/new"
            << "/srv/games" << true << EInstallLocationChange::Refuse << "/srv/games/new"
            << ""
            << "";
        // The text "/srv/games2" begins with "/srv/games" without lying inside it. A bare prefix
        // comparison would refuse this move; the check has to respect the path separator.
        QTest::newRow("sibling with a common prefix moves")
            << "/srv/games"
            << "/srv/games2" << true << EInstallLocationChange::Move << "/srv/games2"
            << "/srv/games"
            << "/srv/games2";
        QTest::newRow("subfolder fine while nothing is installed")
            << "/srv/games"
            << "/srv/games/new" << false << EInstallLocationChange::Store << "/srv/games/new"
            << "/srv/games"
            << "/srv/games/new";
    }

    void installLocation()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, installed);
        QFETCH(EInstallLocationChange, expected);
        QFETCH(QString, stored);
        QFETCH(QString, moveFrom);
        QFETCH(QString, moveTo);
        const TSettingsChange change = decideSettingsChange(at(before), at(after), DEFAULT_LOCATION, installed);
        QCOMPARE(change.location, expected);
        QCOMPARE(change.settings.installLocation, stored);
        QCOMPARE(change.moveFrom, moveFrom);
        QCOMPARE(change.moveTo, moveTo);
        // A reason must be present for a refusal and absent otherwise. The next check follows from
        // the stored text: a refusal keeps the old one, so it reports no change.
        QCOMPARE(change.refusalReason.isEmpty(), expected != EInstallLocationChange::Refuse);
        QCOMPARE(change.changed, stored != before);
    }

    // Equal settings report no change; then three settings change at once and each must raise its
    // own flag while the location stays at None.
    void otherMembers()
    {
        TUserSettings before;
        TUserSettings after = before;
        QVERIFY(!decideSettingsChange(before, after, DEFAULT_LOCATION, true).changed);
        after.language = QStringLiteral("de");
        after.usageReporting = EUsageReporting::Off;
        // Zero is a choice of its own, no limit, and must count as a change from the unset
        // default.
        after.downloadRateLimit = 0;
        const TSettingsChange change = decideSettingsChange(before, after, DEFAULT_LOCATION, true);
        QVERIFY(change.changed);
        QVERIFY(change.languageChanged);
        QVERIFY(change.usageReportingChanged);
        QVERIFY(change.rateLimitChanged);
        QCOMPARE(change.location, EInstallLocationChange::None);
        QVERIFY(change.settings == after);
    }

    // The dialog shows whole KiB, rounded up: 1000000 / 1024 is about 976.6 and shows as 977, and
    // 100 bytes show as 1. If the shown number comes back unchanged, the previous value stays,
    // unset included, instead of becoming 977 * 1024 = 1000448.
    void rateLimitFromTheDialog_data()
    {
        QTest::addColumn<qint64>("before"); // -1: unset
        QTest::addColumn<qint64>("publisher");
        QTest::addColumn<qint64>("shownKib");
        QTest::addColumn<qint64>("expected"); // -1: unset
        QTest::newRow("publisher's limit shown and kept stays the publisher's")
            << qint64(-1) << qint64(1000000) << qint64(977) << qint64(-1);
        QTest::newRow("no limit anywhere, kept") << qint64(-1) << qint64(0) << qint64(0) << qint64(-1);
        QTest::newRow("player lifts the publisher's limit") << qint64(-1) << qint64(1000000) << qint64(0) << qint64(0);
        QTest::newRow("player sets a limit") << qint64(-1) << qint64(0) << qint64(500) << qint64(500 * 1024);
        QTest::newRow("tiny publisher limit shows as 1 and is kept")
            << qint64(-1) << qint64(100) << qint64(1) << qint64(-1);
        // The player's 2048 bytes show as 2 and stay 2048; the publisher's limit plays no part
        // once the player has one. In the next row 4 differs from 2 and gives 4 * 1024 = 4096.
        QTest::newRow("player's own kept") << qint64(2048) << qint64(1000000) << qint64(2) << qint64(2048);
        QTest::newRow("player's own changed") << qint64(2048) << qint64(0) << qint64(4) << qint64(4096);
    }

    void rateLimitFromTheDialog()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, publisher);
        QFETCH(qint64, shownKib);
        QFETCH(qint64, expected);
        // The table uses -1 for an unset limit, as 0 already means no limit. It becomes nullopt
        // here, and value_or turns an unset result back into -1.
        const std::optional<qint64> previous = before < 0 ? std::nullopt : std::optional<qint64>(before);
        QCOMPARE(chosenDownloadRateLimit(previous, publisher, shownKib).value_or(-1), expected);
    }
};

QTEST_GUILESS_MAIN(TestSettingsChange)
#include "tst_settingschange.moc"
