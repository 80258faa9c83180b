// SPDX-License-Identifier: GPL-3.0-or-later
// One installation run against the scripted server on 127.0.0.1: its phases, what it deletes and
// downloads, its error reasons, skipped and forced verification, the backup strategy, failures of
// its background tasks and cancellation in the middle of a large file.

#include "launcher/install/packageinstallation.h"
#include "support/testhttpserver.h"
#include "tst_scan_support.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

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
        if (path.endsWith(QLatin1String("locked.txt")))
            throw std::runtime_error(("Failed to delete file " + path).toStdString());
        TLauncherFilesystemHelper::deleteFileWithPath(path);
    }
};

// Throws where a scan or verification task sets up, as an allocation or a file-system call can.
class TFailingSetUpProbe : public TScanProbe
{
public:
    void taskStarting() override { throw std::runtime_error("setting up failed: out of memory"); }
};

// Counts the blocks read and holds the reader at block `holdAt` until the test lets it go, so the
// test can cancel at a known point of the file.
class THoldingProbe : public TScanProbe
{
public:
    explicit THoldingProbe(int holdAt)
        : m_HoldAt(holdAt)
    {
    }

    void blockRead(const QString&) override
    {
        if (++m_Blocks != m_HoldAt)
            return;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Held = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_Held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

    int blocks() const { return m_Blocks.load(); }

private:
    const int m_HoldAt;
    std::atomic<int> m_Blocks{0};
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Held = false;
    bool m_Released = false;
};

} // namespace

class TPackageInstallationTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::unique_ptr<testsupport::TTestHttpServer> m_pServer;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;

    QDir installDir() const { return QDir(m_dir.filePath(QStringLiteral("install"))); }
    QString path(const QString& relative) const { return installDir().filePath(relative); }
    QUrl base() const { return m_pServer->url(QStringLiteral("/p/")); }

    QByteArray serve(const QList<TDocFile>& files, const QString& version = QStringLiteral("2"))
    {
        QMap<QString, QByteArray> blobs;
        const QByteArray document = makeDocument(files, version, &blobs);
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
            m_pServer->setRoute(QStringLiteral("/p") + it.key(), TResponse::ok(it.value()));
        return document;
    }

    std::unique_ptr<TPackageInstallation> makeRun(const std::shared_ptr<TLauncherFilesystemHelper>& pHelper = nullptr)
    {
        auto pRun = std::make_unique<TPackageInstallation>(nullptr, m_pNetwork, pHelper ? pHelper : m_pHelper);
        pRun->setInstallationBaseDirectory(installDir());
        return pRun;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        m_pHelper = makeHelper(m_dir.filePath(QStringLiteral("bin")));
    }

    void init()
    {
        installDir().removeRecursively();
        QVERIFY(QDir().mkpath(installDir().path()));
        m_pServer = std::make_unique<testsupport::TTestHttpServer>();
        QVERIFY(m_pServer->listen());
    }

    void nothingToDoEndsAtOnceWithoutNetwork()
    {
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), "alpha"));
        const QByteArray document = serve({{QStringLiteral("a.txt"), {"alpha"}}});
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);
        QCOMPARE(pRun->phase(), EInstallationPhase::Created);

        pRun->startScan(TPackageConfigurationReader(), makeReader(document, base()), false);
        QCOMPARE(pRun->phase(), EInstallationPhase::Scanning);
        QVERIFY(finished.wait(20000));

        QCOMPARE(pRun->phase(), EInstallationPhase::DownloadFinished);
        QVERIFY(pRun->isInstalledWithoutError());
        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::NoError);
        QCOMPARE(m_pServer->requestCount(), 0);
    }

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

        pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()), true);
        QVERIFY(finished.wait(20000));

        QVERIFY(pRun->isInstalledWithoutError());
        QVERIFY(!QFile::exists(path(QStringLiteral("old/obsolete.txt"))));
        QCOMPARE(readFile(path(QStringLiteral("user.cfg"))), QByteArray("mine"));
        QCOMPARE(readFile(path(QStringLiteral("keep.txt"))), QByteArray("keep"));
        QCOMPARE(readFile(path(QStringLiteral("new/added.bin"))), whole(serverFiles.at(1)));
        QCOMPARE(m_pServer->requestCount(), 2);
    }

    void failedDownloadGivesItsReason()
    {
        const QByteArray document = serve({{QStringLiteral("a.bin"), {content(3, 1000)}}});
        const QString route = QStringLiteral("/p/chunks/") + QString::fromLatin1(shared::sha256(content(3, 1000)).toHex());
        m_pServer->setRoute(route, TResponse::status(404));
        auto pRun = makeRun();
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);

        pRun->startScan(TPackageConfigurationReader(), makeReader(document, base()), false);
        QVERIFY(finished.wait(30000));

        QCOMPARE(finished.count(), 1);
        QVERIFY(!pRun->isInstalledWithoutError());
        QCOMPARE(pRun->installationErrorReason(), EPackageDownloaderError::DownloadFailed);
        QCOMPARE(pRun->phase(), EInstallationPhase::DownloadFinished);
    }

    void failedScanTouchesNothing()
    {
        QVERIFY(writeFile(path(QStringLiteral("obsolete.txt")), "old"));
        const QByteArray installed = makeDocument({{QStringLiteral("obsolete.txt"), {"old"}}}, QStringLiteral("1"));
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

    void skippedVerificationReportsAtOnce()
    {
        const QByteArray document = makeDocument({{QStringLiteral("a.txt"), {"alpha"}}});
        auto pRun = makeRun();
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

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

    void undeletableObsoleteFile()
    {
        QFETCH(EFileRemovalStrategy, strategy);
        const auto pHelper = makeHelper<TLockedFileHelper>(m_dir.filePath(QStringLiteral("bin-locked")));
        QVERIFY(writeFile(path(QStringLiteral("locked.txt")), "old"));
        const QByteArray installed = makeDocument({{QStringLiteral("locked.txt"), {"old"}}}, QStringLiteral("1"));
        const QByteArray document = serve({});
        auto pRun = makeRun(pHelper);
        pRun->setFileRemovalStrategy(strategy);
        QSignalSpy finished(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy diskFailed(pRun.get(), &TPackageInstallation::diskAccessFailed);

        pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                        false);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() + diskFailed.count() > 0, 20000);

        if (strategy == EFileRemovalStrategy::RemoveOrMoveToBackup)
        {
            QCOMPARE(finished.count(), 1);
            QVERIFY(pRun->isInstalledWithoutError());
            QVERIFY(!QFile::exists(path(QStringLiteral("locked.txt"))));
            QCOMPARE(readFile(path(QStringLiteral("locked.txt.old"))), QByteArray("old"));
        }
        else
        {
            QCOMPARE(diskFailed.count(), 1);
            QVERIFY(diskFailed.first().first().toString().contains(QLatin1String("locked.txt")));
            QCOMPARE(finished.count(), 0);
        }
    }

    void taskThrowsWhileSettingUp_data()
    {
        QTest::addColumn<bool>("verification");
        QTest::newRow("scan: the download phase fails once") << false;
        QTest::newRow("verification: fails once") << true;
    }

    void taskThrowsWhileSettingUp()
    {
        QFETCH(bool, verification);
        QVERIFY(writeFile(path(QStringLiteral("obsolete.txt")), "old"));
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), "alpha"));
        const QByteArray installed = makeDocument({{QStringLiteral("obsolete.txt"), {"old"}}}, QStringLiteral("1"));
        const QByteArray document = serve({{QStringLiteral("a.txt"), {"alpha"}}, {QStringLiteral("b.bin"), {content(4, 900)}}});
        auto pRun = makeRun();
        pRun->setScanProbe(std::make_shared<TFailingSetUpProbe>());
        QSignalSpy downloaded(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

        if (verification)
            pRun->verify(makeReader(document, base()), true);
        else
            pRun->startScan(makeReader(installed, QUrl::fromLocalFile(installDir().path())), makeReader(document, base()),
                            false);
        QSignalSpy& finished = verification ? verified : downloaded;
        QVERIFY(finished.wait(20000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        QCOMPARE(finished.count(), 1);
        QCOMPARE((verification ? downloaded : verified).count(), 0);
        QVERIFY(!pRun->isInstalledWithoutError());
        QCOMPARE(pRun->installationErrorReason(), verification ? EPackageDownloaderError::VerificationFailed
                                                               : EPackageDownloaderError::SavingFailed);
        QVERIFY2(pRun->installationErrorDetail().contains(QLatin1String("out of memory")),
                 qPrintable(pRun->installationErrorDetail()));
        QCOMPARE(pRun->phase(), verification ? EInstallationPhase::VerificationFinished
                                             : EInstallationPhase::DownloadFinished);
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
        if (work == QLatin1String("whole file"))
            files << TDocFile{QStringLiteral("big.bin"), {content(1, Size)}};
        else if (work == QLatin1String("pieces"))
            files << TDocFile{QStringLiteral("big.bin"), {content(1, Size / 2), content(2, Size / 2)}};
        else
            files << TDocFile{QStringLiteral("big.bin"), {local}};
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
        pRun->cancel();
        const int blocksAtCancel = pProbe->blocks();
        pProbe->release();
        if (keepRun)
        {
            QSignalSpy& finished = work == QLatin1String("verification") ? verified : downloaded;
            QVERIFY(finished.wait(20000));
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 1);
            QVERIFY(!pRun->isInstalledWithoutError());
        }
        else
        {
            // Returns once the worker noticed the cancellation.
            pRun.reset();
        }

        QCOMPARE(blocksAtCancel, 3);
        QCOMPARE(pProbe->blocks() - blocksAtCancel, 0);
        QCOMPARE(readFile(path(QStringLiteral("big.bin"))), local);
        QVERIFY(QFile::exists(path(QStringLiteral("obsolete.txt"))));
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    void errorTexts_data()
    {
        QTest::addColumn<EPackageDownloaderError>("reason");
        QTest::addColumn<int>("cause");   // EDiskFailure
        QTest::addColumn<QString>("text");
        const int unknown = int(EDiskFailure::Unknown);
        QTest::newRow("none") << EPackageDownloaderError::NoError << unknown << QString();
        QTest::newRow("download") << EPackageDownloaderError::DownloadFailed << unknown
                                  << "The installation of Game failed.\n\nNot all files necessary could be downloaded. "
                                     "Please try again later.";
        QTest::newRow("saving, out of space") << EPackageDownloaderError::SavingFailed << int(EDiskFailure::OutOfSpace)
                                << "The installation of Game failed.\n\nMake sure you have enough free disk space and the "
                                   "application isn't currently running, then try again.";
        QTest::newRow("saving, cause unknown: no disk space advice")
            << EPackageDownloaderError::SavingFailed << unknown
            << "The installation of Game failed.\n\nA file of the package could not be written. Make sure the "
               "application isn't currently running, then try again.";
        QTest::newRow("saving, name too long") << EPackageDownloaderError::SavingFailed << int(EDiskFailure::NameTooLong)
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
        QCOMPARE(installationErrorText(reason, QStringLiteral("Game"), static_cast<EDiskFailure>(cause)), text);
    }
};

QTEST_GUILESS_MAIN(TPackageInstallationTest)
#include "tst_packageinstallation.moc"
