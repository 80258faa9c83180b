// SPDX-License-Identifier: GPL-3.0-or-later
// One installation run against the scripted server on 127.0.0.1: its phases, what it deletes and
// downloads, its error reasons, skipped and forced verification, the backup strategy, failures of
// its background tasks and cancellation in the middle of a large file.

#include "installrunfixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// Runs whole installations and verifications through a Qt Test class. A typical slot writes local
// files, builds an installed and a server document, starts a run, waits with QSignalSpy for the
// finishing signal and then compares files on disk, error values and the server's request count.
// The server, network and temporary directory come from the fixture base and are shared between
// slots, so init() starts afresh and recreates the install folder before each one. Helper classes
// inject a failing deletion, a throwing set-up, or a pause inside a read; they, the free-space
// source and the removal strategy must be in place before the run starts. The metatype lets the
// removal strategy travel through a test data table.
Q_DECLARE_METATYPE(vessa::launcher::EFileRemovalStrategy)

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;
using testsupport::TResponse;

namespace {

// Deleting "locked.txt" fails, as for a file another program holds open.
class TLockedFileHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;

    void deleteFileWithPath(const QString& path) const override
    {
        // The test is on the end of the path, so the backup name locked.txt.old is not affected;
        // other files go to the real deletion below. The message carries the path because
        // undeletableObsoleteFile() looks for the file name in the reported text.
        if (path.endsWith(QLatin1String("locked.txt")))
            throw std::runtime_error(("Failed to delete file " + path).toStdString());
        TLauncherFilesystemHelper::deleteFileWithPath(path);
    }
};

// Throws where a scan or verification task sets up, as an allocation or a file-system call can.
class TFailingSetUpProbe : public TScanProbe
{
public:
    // The words "out of memory" are part of the contract with taskThrowsWhileSettingUp(), which
    // expects to find them again in the run's error detail.
    void taskStarting() override { throw std::runtime_error("setting up failed: out of memory"); }
};

// Counts the blocks read and holds the reader at block `holdAt` until the test lets it go, so the
// test can cancel at a known point of the file.
class THoldingProbe : public TScanProbe
{
public:
    // Blocks are counted from 1, since the counter is raised before it is compared: with holdAt 3,
    // two blocks pass and the reader stops in its third call.
    explicit THoldingProbe(int holdAt)
        : m_holdAt(holdAt)
    {}

    void blockRead(const QString&) override
    {
        // Only the call that lands exactly on m_holdAt goes on to wait. With 3, calls 1 and 2
        // return here, call 3 is held, and call 4 and later ones return again but still count,
        // which is how a test notices reading that went on after a cancellation.
        if (++m_blocks != m_holdAt)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, so waitUntilHeld() and release() can take it while the
        // reader is parked. There is no time limit here: a test that holds the reader has to call
        // release() before it waits for the run to end.
        m_changed.wait(lock, [this] { return m_released; });
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes this return at once if the reader was parked before the call, so an
        // early notification is not lost. A reader that does not get to the block within 60
        // seconds gives false, which fails the test instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag stays set, so a reader that reaches the hold point after this call passes
        // straight through.
        m_released = true;
        m_changed.notify_all();
    }

    // Reads the atomic without the mutex, so it can be called while the reader is parked as well
    // as after the run has ended.
    int blocks() const { return m_blocks.load(); }

private:
    const int m_holdAt;
    // Atomic because the reader raises it outside the mutex while the test thread may read it.
    std::atomic<int> m_blocks{0};
    std::mutex m_mutex;
    // One condition variable serves both directions, reader to test and test to reader. That is
    // why both sides use notify_all and wait with a predicate on their own flag.
    std::condition_variable m_changed;
    // Both flags are read and written only with m_mutex locked.
    bool m_held = false;
    bool m_released = false;
};

} // namespace

// QObject has to stay the first base for moc. The fixture is a private base, so its members serve
// as plain helpers of the slots.
class TPackageInstallationTest : public QObject, private installtest::TInstallRunFixture<>
{
    Q_OBJECT

private:
    QDir installDir() const { return QDir(m_dir.filePath(QStringLiteral("install"))); }
    QString path(const QString& relative) const { return installDir().filePath(relative); }
    // Base address for the readers of server documents. Readers of installed documents get a file
    // URL of the install folder instead.
    QUrl base() const { return m_pServer->url(QStringLiteral("/p/")); }

    // Without a helper the fixture's own is used. The run comes back configured but not started,
    // so a test can still set its probe, free-space source or removal strategy; destroying the
    // returned pointer ends the run.
    std::unique_ptr<TPackageInstallation> makeRun(const std::shared_ptr<TLauncherFilesystemHelper>& pHelper = nullptr)
    {
        auto pRun = std::make_unique<TPackageInstallation>(nullptr, m_pNetwork, pHelper ? pHelper : m_pHelper);
        pRun->setInstallationBaseDirectory(installDir());
        return pRun;
    }

private slots:
    // If this check fails, Qt Test runs none of the test functions, so they can rely on the
    // fixture being set up.
    void initTestCase() { QVERIFY(setUpRuns()); }

    void cleanupTestCase() { tearDownRuns(); }

    // Qt Test calls this before every test function and again for every data row. Rows therefore
    // cannot see each other's leftovers, such as the locked.txt.old that one row of
    // undeletableObsoleteFile() creates.
    void init()
    {
        QVERIFY(startAfresh());
        installDir().removeRecursively();
        QVERIFY(QDir().mkpath(installDir().path()));
    }

    // The file on disk already has the content the document asks for, and the empty first reader
    // means that no installed document vouches for it. Zero requests at the end show that the
    // bytes on disk were enough.
    void nothingToDoEndsAtOnceWithoutNetwork()
    {
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), "alpha"));
        const QByteArray document = serve({{QStringLiteral("a.txt"), {"alpha"}}});
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);
        QCOMPARE(pRun->phase(), EInstallationPhase::Created);

        pRun->startScan(TPackageConfigurationReader(), makeReader(document, base()), false);
        // Checked before the event loop runs again, so startScan() itself has to enter the phase.
        // The wait that follows needs a new emission, which means the finishing signal must not be
        // sent from inside startScan().
        QCOMPARE(pRun->phase(), EInstallationPhase::Scanning);
        QVERIFY(finished.wait(20000));

        QCOMPARE(pRun->phase(), EInstallationPhase::DownloadFinished);
        QVERIFY(pRun->isInstalledWithoutError());
        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::NoError);
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    // Covers the possible fates of a file: keep.txt is in both documents and stays,
    // old/obsolete.txt is only in the installed one and is deleted, new/added.bin is only in the
    // server's and is downloaded, and user.cfg is in neither and must not be touched.
    void updateDeletesDownloadsAndKeeps()
    {
        QVERIFY(writeFile(path(QStringLiteral("keep.txt")), "keep"));
        QVERIFY(writeFile(path(QStringLiteral("old/obsolete.txt")), "old"));
        QVERIFY(writeFile(path(QStringLiteral("user.cfg")), "mine"));
        const QByteArray installed =
            makeDocument({{QStringLiteral("keep.txt"), {"keep"}}, {QStringLiteral("old/obsolete.txt"), {"old"}}},
                         QStringLiteral("1"));
        const QList<TDocFile> serverFiles{{QStringLiteral("keep.txt"), {"keep"}},
                                          {QStringLiteral("new/added.bin"), {content(1, 3000), content(2, 5000)}}};
        const QByteArray document = serve(serverFiles);
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        true);
        QVERIFY(finished.wait(20000));

        QVERIFY(pRun->isInstalledWithoutError());
        QVERIFY(!QFile::exists(path(QStringLiteral("old/obsolete.txt"))));
        QCOMPARE(readFile(path(QStringLiteral("user.cfg"))), QByteArray("mine"));
        QCOMPARE(readFile(path(QStringLiteral("keep.txt"))), QByteArray("keep"));
        QCOMPARE(readFile(path(QStringLiteral("new/added.bin"))), whole(serverFiles.at(1)));
        // One request for each of the two chunks of new/added.bin, 3000 and 5000 bytes. A third
        // would mean that keep.txt was fetched although it was already right.
        QCOMPARE(m_pServer->requestCount(), 2);
    }

    void failedDownloadGivesItsReason()
    {
        const QByteArray document = serve({{QStringLiteral("a.bin"), {content(3, 1000)}}});
        // Replaces the answer for this chunk, so it has to come after serve(), which sets up the
        // content for the same bytes.
        m_pServer->setRoute(route(content(3, 1000)), TResponse::status(404));
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(TPackageConfigurationReader(), makeReader(document, base()), false);
        QVERIFY(finished.wait(30000));

        // A failed download still ends through downloadFinished, and exactly once; success has to
        // be read from isInstalledWithoutError(), not from the signal or the phase.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!pRun->isInstalledWithoutError());
        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::DownloadFailed);
        QCOMPARE(pRun->phase(), EInstallationPhase::DownloadFinished);
    }

    void failedScanTouchesNothing()
    {
        QVERIFY(writeFile(path(QStringLiteral("obsolete.txt")), "old"));
        const QByteArray installed = makeDocument({{QStringLiteral("obsolete.txt"), {"old"}}}, QStringLiteral("1"));
        // Two entries with the same path and different contents make the document contradictory.
        // The run has to refuse it as a whole and name the path, before it deletes obsolete.txt or
        // asks the server for anything.
        const QByteArray document =
            serve({{QStringLiteral("twice.txt"), {"one"}}, {QStringLiteral("twice.txt"), {"two"}}});
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        false);
        QVERIFY(finished.wait(20000));

        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::InvalidPackageDocument);
        QVERIFY(pRun->installationErrorDetail().contains(QLatin1String("twice.txt")));
        QVERIFY(QFile::exists(path(QStringLiteral("obsolete.txt"))));
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    // "big.bin" of the update is [A, B, C, D]; the installed one is [A, B, C] (or nothing for a
    // fresh install), so the update writes D in place. The fake disk has the needed bytes plus
    // `slack` free (the documents written afterwards count).
    void freeSpace_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("slack");
        QTest::addColumn<bool>("fits");
        QTest::newRow("fresh install that does not fit") << false << -1 << false;
        QTest::newRow("fresh install that exactly fits") << false << 0 << true;
        QTest::newRow("in-place update that fits although the package alone would not") << true << 0 << true;
        QTest::newRow("in-place update one byte short") << true << -1 << false;
    }

    // Places the free space exactly at the limit or one byte below it, then checks either the
    // finished update or that a refused run left folder and server alone.
    void freeSpace()
    {
        QFETCH(bool, installed);
        QFETCH(int, slack);
        QFETCH(bool, fits);
        const QList<QByteArray> chunks{content(11, 4000), content(12, 4000), content(13, 4000), content(14, 4000)};
        const TDocFile oldBig{QStringLiteral("big.bin"), chunks.mid(0, 3)};
        const TDocFile newBig{QStringLiteral("big.bin"), chunks};
        const QByteArray oldDocument =
            makeDocument({oldBig, {QStringLiteral("small.txt"), {"small"}}}, QStringLiteral("1"));
        TPackageConfigurationReader local;
        if (installed) {
            QVERIFY(writeFile(path(QStringLiteral("big.bin")), whole(oldBig)));
            QVERIFY(writeFile(path(QStringLiteral("small.txt")), "small"));
            local = makeReader(oldDocument, QUrl::fromLocalFile(installDir().path()));
        }
        const QByteArray document = serve({newBig, {QStringLiteral("small.txt"), {"small"}}});
        // An update writes just chunk D, 4000 bytes. A fresh install writes four chunks of 4000
        // and the 5 bytes of small.txt, 16005 in total.
        const quint64 written = installed ? 4000 : 16000 + 5;
        const quint64 needed = written + static_cast<quint64>(document.size());
        // A slack of -1 becomes the largest unsigned value, and the addition wraps round to needed
        // - 1, so the sum is right for both signs.
        const quint64 free = needed + slack;
        // Keeps the in-place rows meaningful: the free space must be below the 16005 bytes of the
        // full package, or they would pass even if the whole package were counted. With slack 0
        // this holds as long as the document is smaller than 12005 bytes.
        QVERIFY(free < 16000 + 5 || !installed);

        auto pRun = makeRun();
        QStringList asked;
        // Every folder gets the same figures and the same name, so they count as one disk. The
        // queried folders are recorded to prove that the install folder was really looked at.
        pRun->setFreeSpaceSource([free, &asked](const QString& folder) {
            asked << folder;
            return std::optional<TFreeSpace>(TFreeSpace{free, 1, QStringLiteral("fake")});
        });
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);
        pRun->startScan(local, makeReader(document, base()), true);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(asked.contains(installDir().absolutePath()));

        if (fits) {
            QVERIFY2(pRun->isInstalledWithoutError(), qPrintable(pRun->installationErrorDetail()));
            QCOMPARE(readFile(path(QStringLiteral("big.bin"))), whole(newBig));
            return;
        }
        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::SavingFailed);
        QCOMPARE(pRun->diskFailure(), EDiskFailure::OutOfSpace);
        QVERIFY(pRun->endedBeforeChanges());
        QVERIFY2(pRun->installationErrorDetail().contains(QLatin1String("MiB free")),
                 qPrintable(pRun->installationErrorDetail()));
        // The leading space matters: without it a shortage such as 4001 bytes could match the end
        // of its number. It pins the shortage to the single byte the row takes away.
        QVERIFY2(pRun->installationErrorDetail().contains(QLatin1String(" 1 byte is missing")),
                 qPrintable(pRun->installationErrorDetail()));
        QCOMPARE(m_pServer->requestCount(), 0);
        if (installed) {
            QCOMPARE(readFile(path(QStringLiteral("big.bin"))), whole(oldBig));
            QCOMPARE(readFile(path(QStringLiteral("small.txt"))), QByteArray("small"));
        } else {
            // Hidden entries are listed too, so a temporary or partial file left behind by the
            // refused run would show up.
            QCOMPARE(installDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        }
    }

    // A multi-chunk file whose chunks are all elsewhere is rewritten in place; refused, it keeps
    // its old order (the scan reads everything before it moves anything).
    void refusedRunMovesNoChunk()
    {
        const QList<QByteArray> chunks{content(21, 3000), content(22, 3000), content(23, 3000)};
        const TDocFile oldFile{QStringLiteral("moved.bin"), {chunks[2], chunks[1], chunks[0]}};
        const TDocFile newFile{QStringLiteral("moved.bin"), {chunks[0], chunks[1], chunks[2], content(24, 3000)}};
        QVERIFY(writeFile(path(QStringLiteral("moved.bin")), whole(oldFile)));
        const QByteArray oldDocument = makeDocument({oldFile}, QStringLiteral("1"));
        const QByteArray document = serve({newFile});
        auto pRun = makeRun();
        // 100 bytes cannot hold the new 3000-byte chunk, so the run must be refused although the
        // other three chunks are already in the file and would merely have to change places.
        pRun->setFreeSpaceSource([](const QString&) {
            return std::optional<TFreeSpace>(TFreeSpace{100, 1, QString()});
        });
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(makeReader(oldDocument, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        true);
        QVERIFY(finished.wait(20000));

        QVERIFY(pRun->endedBeforeChanges());
        QCOMPARE(readFile(path(QStringLiteral("moved.bin"))), whole(oldFile));
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    // [C, B, A] becomes [A, B, C, D]: moving A to the front overwrites C, which is saved in a
    // temporary file first (3000 bytes), and the file grows by D (3000 bytes) while the moves
    // run. With the temporary folder on the same disk that is 6000 bytes; elsewhere, only the
    // growth and the documents count.
    void relocationTemporaries_data()
    {
        QTest::addColumn<bool>("sameDisk");
        QTest::addColumn<int>("free");
        QTest::addColumn<bool>("fits");
        // 3000 bytes for the saved chunk plus 3000 for the growth make 6000, so 5999 fails and
        // 6000 passes. On another disk the saved chunk does not count here, and 5999 is enough.
        QTest::newRow("temporary on the same disk, one byte short") << true << 5999 << false;
        QTest::newRow("temporary on the same disk, exactly fits") << true << 6000 << true;
        QTest::newRow("temporary on another disk") << false << 5999 << true;
    }

    void relocationTemporaries()
    {
        QFETCH(bool, sameDisk);
        QFETCH(int, free);
        QFETCH(bool, fits);
        const QList<QByteArray> chunks{content(41, 3000), content(42, 3000), content(43, 3000), content(44, 3000)};
        const TDocFile oldFile{QStringLiteral("moved.bin"), {chunks[2], chunks[1], chunks[0]}};
        const TDocFile newFile{QStringLiteral("moved.bin"), chunks};
        QVERIFY(writeFile(path(QStringLiteral("moved.bin")), whole(oldFile)));
        const QByteArray oldDocument = makeDocument({oldFile}, QStringLiteral("1"));
        const QByteArray document = serve({newFile});
        // Keeps the document from deciding the result: on another disk the install folder needs
        // 3000 bytes of growth plus the document, which stays within 5999 only while the document
        // is below 3000.
        QVERIFY(document.size() < 3000);
        auto pRun = makeRun();
        // The last value tells disks apart: equal names mean a shared disk. In the same-disk rows
        // the temporary folder still reports 1000000 bytes free, yet the row with 5999 must fail,
        // so the smaller figure of the install folder has to decide.
        pRun->setFreeSpaceSource([sameDisk, free](const QString& folder) {
            const bool temporary = folder == QDir::tempPath();
            return std::optional<TFreeSpace>(
                TFreeSpace{quint64(temporary ? 1000000 : free), 1,
                           temporary && !sameDisk ? QStringLiteral("other") : QStringLiteral("install")});
        });
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(makeReader(oldDocument, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        true);
        QVERIFY(finished.wait(20000));

        QCOMPARE(pRun->isInstalledWithoutError(), fits);
        // A refused run must leave the chunks in their old order C, B, A, so the space check has
        // to come before the first move.
        QCOMPARE(readFile(path(QStringLiteral("moved.bin"))), fits ? whole(newFile) : whole(oldFile));
    }

    void unknownFreeSpaceIsNotChecked()
    {
        const QByteArray document = serve({{QStringLiteral("a.bin"), {content(31, 2000)}}});
        auto pRun = makeRun();
        // An empty optional means that the free space could not be determined. The run then goes
        // ahead instead of treating it as a full disk.
        pRun->setFreeSpaceSource([](const QString&) { return std::optional<TFreeSpace>(); });
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(TPackageConfigurationReader(), makeReader(document, base()), false);
        QVERIFY(finished.wait(20000));

        QVERIFY(pRun->isInstalledWithoutError());
        QCOMPARE(readFile(path(QStringLiteral("a.bin"))), content(31, 2000));
    }

    void skippedVerificationReportsAtOnce()
    {
        const QByteArray document = makeDocument({{QStringLiteral("a.txt"), {"alpha"}}});
        auto pRun = makeRun();
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

        // With false the result is signalled inside the call, so the count is compared without
        // waiting. Callers must connect to the signal before calling verify().
        pRun->verify(makeReader(document), false);

        QCOMPARE(verified.count(), 1);
        QVERIFY2(pRun->isInstalledWithoutError(), "the setting skips the check even though the file is missing");
        QCOMPARE(pRun->phase(), EInstallationPhase::VerificationFinished);
    }

    void forcedVerification_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<EPackageDownloaderError>("reason");
        QTest::newRow("intact") << QByteArray("alpha") << true << EPackageDownloaderError::NoError;
        // "alphA" is as long as "alpha", so a comparison of sizes would miss the change; the
        // content itself has to be checked.
        QTest::newRow("changed") << QByteArray("alphA") << false << EPackageDownloaderError::VerificationFailed;
    }

    void forcedVerification()
    {
        QFETCH(QByteArray, local);
        QFETCH(bool, expected);
        QFETCH(EPackageDownloaderError, reason);
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), local));
        const QByteArray document = makeDocument({{QStringLiteral("a.txt"), {"alpha"}}});
        auto pRun = makeRun();
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

        pRun->verify(makeReader(document), true);
        // A forced check runs in the background: the phase is already Verifying when verify()
        // returns, and the result arrives later through the event loop.
        QCOMPARE(pRun->phase(), EInstallationPhase::Verifying);
        QVERIFY(verified.wait(20000));

        QCOMPARE(pRun->isInstalledWithoutError(), expected);
        QCOMPARE(pRun->installationErrorReason(), reason);
    }

    void undeletableObsoleteFile_data()
    {
        QTest::addColumn<EFileRemovalStrategy>("strategy");
        QTest::newRow("moved to its backup") << EFileRemovalStrategy::RemoveOrMoveToBackup;
        QTest::newRow("disk access error") << EFileRemovalStrategy::Remove;
    }

    // Shows that the strategy alone decides between a successful run and a disk error when the
    // same deletion fails.
    void undeletableObsoleteFile()
    {
        QFETCH(EFileRemovalStrategy, strategy);
        const auto pHelper = makeHelper<TLockedFileHelper>(m_dir.filePath(QStringLiteral("bin-locked")));
        QVERIFY(writeFile(path(QStringLiteral("locked.txt")), "old"));
        const QByteArray installed = makeDocument({{QStringLiteral("locked.txt"), {"old"}}}, QStringLiteral("1"));
        // The server's package is empty, which makes locked.txt obsolete and its deletion the only
        // work of the run.
        const QByteArray document = serve({});
        auto pRun = makeRun(pHelper);
        pRun->setFileRemovalStrategy(strategy);
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy diskFailed(pRun.get(), &TPackageInstallation::diskAccessFailed);

        pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        false);
        // Which signal arrives depends on the strategy, so the loop waits for either one; waiting
        // on a single spy would time out in the other row.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() + diskFailed.count() > 0, 20000);

        if (strategy == EFileRemovalStrategy::RemoveOrMoveToBackup) {
            QCOMPARE(finished.count(), 1);
            QVERIFY(pRun->isInstalledWithoutError());
            QVERIFY(!QFile::exists(path(QStringLiteral("locked.txt"))));
            // The old content has to survive under the .old name: the file is moved, not copied
            // and emptied.
            QCOMPARE(readFile(path(QStringLiteral("locked.txt.old"))), QByteArray("old"));
        } else {
            QCOMPARE(diskFailed.count(), 1);
            QVERIFY(diskFailed.first().first().toString().contains(QLatin1String("locked.txt")));
            // With Remove the run reports the file through diskAccessFailed and has not finished
            // at this point; it is destroyed in that state when the slot returns.
            QCOMPARE(finished.count(), 0);
        }
    }

    void taskThrowsWhileSettingUp_data()
    {
        QTest::addColumn<bool>("verification");
        QTest::newRow("scan: the download phase fails once") << false;
        QTest::newRow("verification: fails once") << true;
    }

    // An exception in a background task must become an ordinary failed result with the exception's
    // text as detail, for scans and verifications alike. The missing b.bin would cause a download
    // and obsolete.txt a deletion if the scan counted as successful.
    void taskThrowsWhileSettingUp()
    {
        QFETCH(bool, verification);
        QVERIFY(writeFile(path(QStringLiteral("obsolete.txt")), "old"));
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), "alpha"));
        const QByteArray installed = makeDocument({{QStringLiteral("obsolete.txt"), {"old"}}}, QStringLiteral("1"));
        const QByteArray document =
            serve({{QStringLiteral("a.txt"), {"alpha"}}, {QStringLiteral("b.bin"), {content(4, 900)}}});
        auto pRun = makeRun();
        pRun->setScanProbe(std::make_shared<TFailingSetUpProbe>());
        QSignalSpy downloaded(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

        if (verification)
            pRun->verify(makeReader(document, base()), true);
        else
            pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())),
                            makeReader(document, base()), false);
        QSignalSpy& finished = verification ? verified : downloaded;
        QVERIFY(finished.wait(20000));
        // Gives a second, queued finishing signal the chance to arrive, so that the count of 1
        // below really proves a single report.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        QCOMPARE(finished.count(), 1);
        QCOMPARE((verification ? downloaded : verified).count(), 0);
        QVERIFY(!pRun->isInstalledWithoutError());
        // The same exception is reported differently: a scan belongs to the installation and gives
        // SavingFailed, a verification gives VerificationFailed.
        QCOMPARE(pRun->installationErrorReason(),
                 verification ? EPackageDownloaderError::VerificationFailed : EPackageDownloaderError::SavingFailed);
        QVERIFY2(pRun->installationErrorDetail().contains(QLatin1String("out of memory")),
                 qPrintable(pRun->installationErrorDetail()));
        QCOMPARE(pRun->phase(),
                 verification ? EInstallationPhase::VerificationFinished : EInstallationPhase::DownloadFinished);
        QVERIFY2(QFile::exists(path(QStringLiteral("obsolete.txt"))), "a failed scan deletes nothing");
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    void cancelStopsAfterTheBlockBeingRead_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("keepRun");
        // 8 MiB and more are read in dozens of blocks; the reader is held at the third.
        QTest::newRow("whole-file check, run destroyed") << "whole file" << false;
        QTest::newRow("content-defined pieces, run destroyed") << "pieces" << false;
        QTest::newRow("verification, run destroyed") << "verification" << false;
        QTest::newRow("content-defined pieces, run kept: fails once, deletes nothing") << "pieces" << true;
        QTest::newRow("verification, run kept: fails once") << "verification" << true;
    }

    // Cancels while the reader is parked at a known block, then checks that it reads no further
    // and changes nothing. The run is either destroyed, which waits for the worker, or kept, which
    // must report one failure.
    void cancelStopsAfterTheBlockBeingRead()
    {
        QFETCH(QString, work);
        QFETCH(bool, keepRun);
        constexpr int Size = 8 * 1024 * 1024;
        const QByteArray local = content(9, Size);
        QVERIFY(writeFile(path(QStringLiteral("big.bin")), local));
        QVERIFY(writeFile(path(QStringLiteral("obsolete.txt")), "old"));
        const QByteArray installed = makeDocument({{QStringLiteral("obsolete.txt"), {"old"}}}, QStringLiteral("1"));
        // Neither server entry matches the local bytes: a finished scan would delete the file.
        QList<TDocFile> files;
        // The single chunk has the same 8388608 bytes as the local file, so size alone cannot
        // reject it and the content has to be read. The two halves of 4194304 bytes below lead to
        // the search for pieces instead.
        if (work == QLatin1String("whole file"))
            files << TDocFile{QStringLiteral("big.bin"), {content(1, Size)}};
        else if (work == QLatin1String("pieces"))
            files << TDocFile{QStringLiteral("big.bin"), {content(1, Size / 2), content(2, Size / 2)}};
        else
            files << TDocFile{QStringLiteral("big.bin"), {local}};
        // For verification the document describes exactly the local bytes, so the failure expected
        // when the run is kept can come only from the cancellation.
        const QByteArray document = serve(files);

        auto pRun = makeRun();
        auto pProbe = std::make_shared<THoldingProbe>(3);
        pRun->setScanProbe(pProbe);
        QSignalSpy downloaded(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);
        if (work == QLatin1String("verification"))
            pRun->verify(makeReader(document, base()), true);
        else
            pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())),
                            makeReader(document, base()), false);

        QVERIFY(pProbe->waitUntilHeld());
        // The order here is fixed: cancel while the reader is parked, take the count while it
        // cannot change, then release. Releasing first would let further blocks through before the
        // cancellation, and destroying the run without releasing would wait for a parked worker.
        pRun->cancel();
        const int blocksAtCancel = pProbe->blocks();
        pProbe->release();
        if (keepRun) {
            QSignalSpy& finished = work == QLatin1String("verification") ? verified : downloaded;
            QVERIFY(finished.wait(20000));
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 1);
            QVERIFY(!pRun->isInstalledWithoutError());
        } else {
            // Returns once the worker noticed the cancellation.
            pRun.reset();
        }

        QCOMPARE(blocksAtCancel, 3);
        // Compared after the run has finished or been destroyed, so a late block would be
        // included. Zero means the cancellation was noticed between the third block and the next.
        QCOMPARE(pProbe->blocks() - blocksAtCancel, 0);
        QCOMPARE(readFile(path(QStringLiteral("big.bin"))), local);
        QVERIFY(QFile::exists(path(QStringLiteral("obsolete.txt"))));
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    void errorTexts_data()
    {
        QTest::addColumn<EPackageDownloaderError>("reason");
        // Carried as an int and cast back in errorTexts(), so the table needs no metatype for
        // EDiskFailure. The cause varies only in the SavingFailed rows; the others pass Unknown.
        QTest::addColumn<int>("cause"); // EDiskFailure
        QTest::addColumn<QString>("text");
        const int unknown = int(EDiskFailure::Unknown);
        QTest::newRow("none") << EPackageDownloaderError::NoError << unknown << QString();
        QTest::newRow("download") << EPackageDownloaderError::DownloadFailed << unknown
                                  << "The installation of Game failed.\n\nNot all files necessary could be downloaded. "
                                     "Please try again later.";
        QTest::newRow("saving, out of space")
            << EPackageDownloaderError::SavingFailed << int(EDiskFailure::OutOfSpace)
            << "The installation of Game failed.\n\nMake sure you have enough free disk space and the "
               "application isn't currently running, then try again.";
        QTest::newRow("saving, cause unknown: no disk space advice")
            << EPackageDownloaderError::SavingFailed << unknown
            << "The installation of Game failed.\n\nA file of the package could not be written. Make sure the "
               "application isn't currently running, then try again.";
        QTest::newRow("saving, name too long")
            << EPackageDownloaderError::SavingFailed << int(EDiskFailure::NameTooLong)
            << "The installation of Game failed.\n\nA file name of the package is too "
               "long for the file system of the installation folder.";
        QTest::newRow("verification") << EPackageDownloaderError::VerificationFailed << unknown
                                      << "The installation of Game failed.\n\nVerification of game data failed!";
        QTest::newRow("document") << EPackageDownloaderError::InvalidPackageDocument << unknown
                                  << "The installation of Game failed.\n\nThe package cannot be installed as its "
                                     "description stands; no file was changed.";
    }

    void errorTexts()
    {
        QFETCH(EPackageDownloaderError, reason);
        QFETCH(int, cause);
        QFETCH(QString, text);
        // Compares the full text, including the blank line after the first sentence, so a change
        // of wording has to be made here as well. For NoError the result must be empty.
        QCOMPARE(installationErrorText(reason, QStringLiteral("Game"), static_cast<EDiskFailure>(cause)), text);
    }
};

// Creates a QCoreApplication, which supplies the event loop the signal waits need without
// requiring a display. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TPackageInstallationTest)
#include "tst_packageinstallation.moc"
