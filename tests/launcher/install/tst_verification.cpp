// SPDX-License-Identifier: GPL-3.0-or-later
// Verification of an installation against its document: missing and changed files, empty lists,
// progress, the damaged files named (every one of them), and the words the player reads.

#include "launcher/install/packageinstallation.h"
#include "tst_scan_support.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;

// Each test writes generated files below a temporary folder, describes the same files in a
// document, and lets VerifyPackage compare the two. init() empties the folder before every data
// row, so damage done by one row cannot reach the next. The tests then read the outcome from three
// sides: the returned bool, the paths in damagedFiles(), and the verificationProgress signal. The
// wording for the player is checked apart from any disk content, from lists of names alone.
class TVerificationTest : public QObject
{
    Q_OBJECT

private:
    // Declared first, so it is destroyed last: the folder is still there while the helper and the
    // network manager are released.
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;

    QDir installDir() const { return QDir(m_dir.filePath(QStringLiteral("install"))); }

private slots:
    void initTestCase()
    {
        // Comes before the helper is made, so that standard locations asked for from here on are
        // the test ones and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_pHelper = makeHelper(m_dir.filePath(QStringLiteral("bin")));
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
    }

    void init()
    {
        // Runs before every data row. The "folder" row leaves a directory where a file belongs,
        // and writing that file again would fail without this.
        installDir().removeRecursively();
        QVERIFY(QDir().mkpath(installDir().path()));
    }

    void verify_data()
    {
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("expected");

        // The bare string literals are stored as QString by QTest, which is why the column is
        // declared as QString.
        QTest::newRow("intact installation") << 8 << "" << true;
        QTest::newRow("empty list") << 0 << "" << true;
        QTest::newRow("missing file") << 8 << "delete" << false;
        QTest::newRow("one changed byte") << 8 << "flip" << false;
        QTest::newRow("file longer than listed") << 8 << "append" << false;
        QTest::newRow("unlisted local file is ignored") << 8 << "extra" << true;
        QTest::newRow("folder where a file belongs") << 8 << "folder" << false;
    }

    void verify()
    {
        QFETCH(int, fileCount);
        QFETCH(QString, change);
        QFETCH(bool, expected);

        QList<TDocFile> files;
        for (int i = 0; i < fileCount; ++i) {
            // One file larger than a read block, so a file is hashed in several blocks.
            const int size = i == 0 ? int(TPackageInstallation::VERIFICATION_BLOCK_SIZE) + 12345 : 1000 * (i + 1);
            // The listed content and the file on disk come from the same bytes, so an unaltered
            // installation must match. The index modulo 3 spreads the files over dir0 to dir2.
            files << TDocFile{QStringLiteral("dir%1/file%2.bin").arg(i % 3).arg(i), {content(i, size)}};
            QVERIFY(writeFile(installDir().filePath(files.last().path), files.last().chunks.front()));
        }
        // With 8 files the victim is index 4, dir1/file4.bin with 5000 bytes: neither the first
        // nor the last, so files before and after it must still count as intact. With no files
        // there is no victim, and the row must not name a change that needs one.
        const QString victim = fileCount > 0 ? installDir().filePath(files.at(fileCount / 2).path) : QString();
        if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(victim));
        } else if (change == QLatin1String("flip")) {
            QByteArray bytes = readFile(victim);
            // Flips one bit of byte 2500 and keeps the length at 5000, so a comparison of sizes
            // alone would miss it.
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x80);
            QVERIFY(writeFile(victim, bytes));
        } else if (change == QLatin1String("append")) {
            QVERIFY(writeFile(victim, readFile(victim) + "tail"));
        } else if (change == QLatin1String("extra")) {
            QVERIFY(writeFile(installDir().filePath(QStringLiteral("unlisted.bin")), "whatever"));
        } else if (change == QLatin1String("folder")) {
            QVERIFY(QFile::remove(victim));
            // The path still exists, but as a directory; an existence check alone would accept it.
            QVERIFY(QDir().mkpath(victim));
        }

        TPackageInstallation run(nullptr, m_pNetwork, m_pHelper);
        const bool result =
            run.VerifyPackage(installDir(), m_pHelper, makeReader(makeDocument(files)).containedFiles());
        QCOMPARE(result, expected);
        // The path is expected as the document lists it, relative to the installation. An intact
        // run must leave the list empty.
        QCOMPARE(run.damagedFiles(), expected ? QStringList() : QStringList{files.at(fileCount / 2).path});
    }

    void everyDamagedFileIsNamed()
    {
        // A verification that stopped at the first damaged file would name one of five.
        QList<TDocFile> files;
        // Filled in document order, because the final comparison of the lists is sensitive to
        // order.
        QStringList damaged;
        for (int i = 0; i < 12; ++i) {
            files << TDocFile{QStringLiteral("data/file%1.bin").arg(i, 2, 10, QLatin1Char('0')), {content(i, 3000)}};
            QVERIFY(writeFile(installDir().filePath(files.last().path), files.last().chunks.front()));
            // Hits 1, 4, 7 and 10. Index 11 is deleted after the loop, which makes five, with
            // changed and missing files in one list.
            if (i % 3 == 1) {
                QVERIFY(writeFile(installDir().filePath(files.last().path), "damaged"));
                damaged << files.last().path;
            }
        }
        QVERIFY(QFile::remove(installDir().filePath(files.at(11).path)));
        damaged << files.at(11).path;
        TPackageInstallation run(nullptr, m_pNetwork, m_pHelper);
        QVERIFY(!run.VerifyPackage(installDir(), m_pHelper, makeReader(makeDocument(files)).containedFiles()));
        QCOMPARE(run.damagedFiles(), damaged);
    }

    void resultText_data()
    {
        QTest::addColumn<QStringList>("damaged");
        QTest::addColumn<QString>("text");
        const QString repair =
            QStringLiteral("\n\nRepair downloads only the damaged parts; everything else stays as it is.");
        QTest::newRow("sound") << QStringList()
                               << "Every file of Alpha is as it should be. Nothing needs to be repaired.";
        QTest::newRow("one file") << QStringList{"game.bin"}
                                  << "One file of Alpha is damaged or missing: game.bin." + repair;
        // Three is the most that is named in full: five names give the first three and "2 more".
        QTest::newRow("three named in full")
            << QStringList{"a.pak", "b.pak", "c.pak"}
            << "3 files of Alpha are damaged or missing: a.pak, b.pak, c.pak." + repair;
        QTest::newRow("a few, then how many more")
            << QStringList{"a.pak", "b.pak", "c.pak", "d.pak", "e.pak"}
            << "5 files of Alpha are damaged or missing: a.pak, b.pak, c.pak and 2 more." + repair;
    }

    void resultText()
    {
        QFETCH(QStringList, damaged);
        QFETCH(QString, text);
        QCOMPARE(verificationResultText(QStringLiteral("Alpha"), damaged), text);
        // Checks the expected text, which the line before has shown to equal the produced one.
        QVERIFY(!text.contains(QLatin1String("failed")));
    }

    void progressCountsEveryByteOnce()
    {
        QList<TDocFile> files;
        qulonglong total = 0;
        for (int i = 0; i < 10; ++i) {
            files << TDocFile{QStringLiteral("f%1").arg(i), {content(i, 100000 + i)}};
            // Adds up to 1000045 bytes: ten times 100000 plus 0 to 9. The uneven sizes make a
            // skipped or doubled file show in the total.
            total += 100000 + i;
            QVERIFY(writeFile(installDir().filePath(files.last().path), files.last().chunks.front()));
        }
        TPackageInstallation run(nullptr, m_pNetwork, m_pHelper);
        QSignalSpy spy(&run, &TPackageInstallation::verificationProgress);
        QVERIFY(run.VerifyPackage(installDir(), m_pHelper, makeReader(makeDocument(files)).containedFiles()));
        // Not a report per file: one per VERIFICATION_BLOCK_SIZE bytes at most, and the last figures.
        QCOMPARE(spy.count(), 1);
        TFileSize previous = 0;
        for (const QList<QVariant>& arguments : spy) {
            // Strictly greater, starting from 0: a report of zero bytes or a repeated figure
            // fails. The second argument has to be the full total in each report.
            QVERIFY(arguments.at(0).value<TFileSize>() > previous);
            previous = arguments.at(0).value<TFileSize>();
            QCOMPARE(arguments.at(1).value<TFileSize>(), TFileSize(total));
        }
        // The last report must reach the total, so a progress display ends at its full value.
        QCOMPARE(previous, TFileSize(total));
    }
};

QTEST_GUILESS_MAIN(TVerificationTest)
#include "tst_verification.moc"
