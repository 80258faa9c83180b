// SPDX-License-Identifier: GPL-3.0-or-later
// The progress a player sees across pause, resume, restart and the scan: sequences of reports,
// with restarts that go through the partial state on disk, and the bar never going back for one
// build.

#include "launcher/config/packageconfigurationreader.h"
#include "launcher/install/installprogress.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;

namespace {

// One step: "r IN SIZE VERSION" a run's report, "p" paused (the report before it, paused),
// "s" a scan that has not counted yet (no size), "R" a restart: the state written at close and
// read back by the next start.

} // namespace

// Drives the progress calculation with scripted reports and checks what the player would see after
// each one. Each data row pairs a list of steps with the percentages expected after them; the test
// folds every step into the shown progress through advanceProgress, and sends restarts through
// writePartialState and readPartialState in a temporary folder. A second test feeds
// readPartialState files it cannot use and a folder that does not exist.
class TestInstallProgress : public QObject
{
    Q_OBJECT

private slots:
    void neverGoesBackForOneBuild_data()
    {
        QTest::addColumn<QStringList>("steps");
        // One entry per step, rounded down: 18100 of 33000 is 54.8 % and shows as 54.
        QTest::addColumn<QList<int>>("percents"); // shown after each step
        QTest::addColumn<bool>("pausedAtEnd");

        QTest::newRow("resume went from 55 % to 5 %: the resumed run counts what was in place")
            << QStringList{"r 18100 33000 v1", "p", "s", "r 18100 33000 v1", "r 20000 33000 v1"}
            << QList<int>{54, 54, 54, 54, 60} << false;
        // 450 and 599 are both below the 600 already shown, so the bar stays at 60 until 700
        // passes it.
        QTest::newRow("a resumed run that lost the chunks in flight holds the bar until it catches up")
            << QStringList{"r 600 1000 v1", "p", "r 450 1000 v1", "r 599 1000 v1", "r 700 1000 v1"}
            << QList<int>{60, 60, 60, 60, 70} << false;
        QTest::newRow("paused at close is paused with its progress after the restart")
            << QStringList{"r 250 1000 v1", "p", "R", "s", "r 250 1000 v1"} << QList<int>{25, 25, 25, 25, 25} << false;
        QTest::newRow("paused across two restarts")
            << QStringList{"r 400 1000 v1", "p", "R", "R"} << QList<int>{40, 40, 40, 40} << true;
        // The report of 100 after the restart stays at 30 only if the 300 read back from disk
        // still counts as the floor; 310 then moves the bar to 31.
        QTest::newRow("closed mid-run restarts unpaused where it stood")
            << QStringList{"r 300 1000 v1", "R", "s", "r 100 1000 v1", "r 310 1000 v1"}
            << QList<int>{30, 30, 30, 30, 31} << false;
        QTest::newRow("never 100 % before the last byte")
            << QStringList{"r 999 1000 v1", "r 1000 1000 v1"} << QList<int>{99, 100} << false;
        QTest::newRow("a report beyond the size is the whole")
            << QStringList{"r 5000 1000 v1"} << QList<int>{100} << false;
        // A new version drops the old floor: 50 of 2000 is 2.5 %, shown as 2 although 90 was shown
        // before.
        QTest::newRow("another build starts afresh")
            << QStringList{"r 900 1000 v1", "r 50 2000 v2"} << QList<int>{90, 2} << false;
    }

    void neverGoesBackForOneBuild()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, percents);
        QFETCH(bool, pausedAtEnd);
        // The loop indexes percents by step, so a row with lists of unequal length has to stop
        // here.
        QCOMPARE(percents.size(), steps.size());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir installation(dir.path());
        TInstallProgress shown;
        // Keeps the run's latest report, because a "p" step carries no numbers and repeats that
        // report with only the paused flag changed.
        TInstallProgress last;
        for (int i = 0; i < steps.size(); ++i) {
            const QStringList words = steps.at(i).split(QLatin1Char(' '));
            const TInstallProgress before = shown;
            if (words.first() == QLatin1String("r")) {
                last.bytesInPlace = words.at(1).toULongLong();
                last.packageSize = words.at(2).toULongLong();
                last.targetVersion = words.at(3);
                last.paused = false;
                shown = advanceProgress(shown, last);
            } else if (words.first() == QLatin1String("p")) {
                last.paused = true;
                shown = advanceProgress(shown, last);
            } else if (words.first() == QLatin1String("s")) {
                // An empty version and a zero size must leave the bar where it was, as the rows
                // with "s" expect.
                shown = advanceProgress(shown, TInstallProgress{0, 0, QString(), false});
            } else {
                writePartialState(installation, shown);
                const std::optional<TInstallProgress> read = readPartialState(installation);
                QVERIFY(read);
                QCOMPARE(*read, shown);
                // Starts from an empty progress as a new process would, so whatever is shown next
                // comes from the file alone.
                shown = advanceProgress(TInstallProgress(), *read);
            }
            // Bytes may only drop when the version changes, as from 900 to 50 in the last row.
            // Bytes are compared as well as percentages because rounding would hide a small step
            // back.
            if (shown.targetVersion == before.targetVersion)
                QVERIFY2(shown.bytesInPlace >= before.bytesInPlace, qPrintable(QStringLiteral("step %1").arg(i)));
            QCOMPARE(shown.percent(), percents.at(i));
        }
        QCOMPARE(shown.paused, pausedAtEnd);
    }

    void unreadableStateIsNone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("paused");
        QTest::newRow("oversized") << QByteArray(8192, ' ');
    }

    void unreadableStateIsNone()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(stagingFolderName()));
        QFile file(QDir(dir.path()).filePath(stagingFolderName() + QStringLiteral("/state.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const std::optional<TInstallProgress> read = readPartialState(QDir(dir.path()));
        // Either no state or an empty, unpaused one is accepted; what must not come out is a size
        // or a pause the file never held.
        QVERIFY(!read || (read->packageSize == 0 && !read->paused));
        QVERIFY(!readPartialState(QDir(dir.filePath(QStringLiteral("missing")))));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestInstallProgress)
#include "tst_installprogress.moc"
