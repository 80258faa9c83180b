// SPDX-License-Identifier: GPL-3.0-or-later
// One installation run against the scripted server on 127.0.0.1: its phases, what it deletes and
// downloads, its error reasons, skipped and forced verification, and the backup strategy.

#include "launcher/install/packageinstallation.h"
#include "support/testhttpserver.h"
#include "tst_scan_support.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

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
