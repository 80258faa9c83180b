// SPDX-License-Identifier: GPL-3.0-or-later
// Chunks that arrive before the first chunk of their file, against the scripted server on
// 127.0.0.1: they are staged in the installation folder, and whatever ends the run (a pause, the
// launcher closing, the process killed) the next run fetches none of them again.

#include "installrunfixture.h"
#include "launcher/install/packagefiledownloader.h"

#include <QProcess>

#include <csignal>

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using testsupport::TResponse;

namespace {

const QString FIRST_GATE = QStringLiteral("first");

enum class EEnd
{
    Pause,
    Close,
    Kill, // a child process, killed with SIGKILL
};

} // namespace

Q_DECLARE_METATYPE(EEnd)

class TStagingTest : public QObject, private installtest::TInstallRunFixture<>
{
    Q_OBJECT

private:
    // One file of four chunks (within the four download slots) and a file of two.
    const TDocFile m_game{
        QStringLiteral("game.bin"),
        {content(11, 300 * 1024), content(12, 200 * 1024), content(13, 250 * 1024), content(14, 100 * 1024)}};
    const TDocFile m_level{QStringLiteral("data/level.pak"), {content(12, 200 * 1024), content(15, 50 * 1024)}};
    // Requested first (its chunk sorts before the game's first): the network layer opens its
    // further connections only once a first answer came.
    const TDocFile m_readme{QStringLiteral("readme.txt"),
                            {firstInOrder(shared::sha256(m_game.chunks.first()).toHex())}};

    static QByteArray firstInOrder(const QByteArray& hexHash)
    {
        for (int seed = 100;; ++seed) {
            const QByteArray candidate = content(seed, 1000);
            if (shared::sha256(candidate).toHex() < hexHash)
                return candidate;
        }
    }

    // Staged copies (whole ones: a copy being written has a name of its own).
    static QStringList staged(const QString& installation)
    {
        return QDir(QDir(installation).filePath(stagingFolderName()))
            .entryList({QStringLiteral("*")}, QDir::Files)
            .filter(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")));
    }

    QByteArray serveGame()
    {
        const QByteArray document = serve({m_game, m_level, m_readme}, QStringLiteral("3"));
        // The first chunk of the game waits; everything after it arrives out of order.
        const QByteArray first = m_game.chunks.first();
        m_pServer->setRoute(route(first), TResponse::ok(installtest::rawContainer(first)).heldUntil(FIRST_GATE));
        m_pServer->setRoute(QStringLiteral("/p/package.json"), TResponse::ok(document));
        return document;
    }

    // Every chunk of the game but the first is staged, level.pak is complete.
    QStringList expectedStaged() const
    {
        QStringList names;
        for (int i = 1; i < m_game.chunks.size(); ++i)
            names << QString::fromLatin1(shared::sha256(m_game.chunks.at(i)).toHex());
        names.sort();
        return names;
    }

    void verifyInstalled(const QString& installation, const QByteArray& document)
    {
        QCOMPARE(readFile(QDir(installation).filePath(m_game.path)), whole(m_game));
        QCOMPARE(readFile(QDir(installation).filePath(m_level.path)), whole(m_level));
        QCOMPARE(readFile(QDir(installation).filePath(m_readme.path)), whole(m_readme));
        QCOMPARE(readFile(QDir(installation).filePath(QStringLiteral("package.json"))), document);
        QVERIFY(!QFileInfo::exists(QDir(installation).filePath(stagingFolderName())));
    }

private slots:
    void initTestCase()
    {
        TOptions options;
        options.chunkTransportTimeOutMs = 120000; // the held answer is no stalled transfer
        options.skipVerification = false;
        QVERIFY(setUpRuns(installSettings(options)));
    }

    void cleanupTestCase() { tearDownRuns(); }

    void init() { QVERIFY(startAfresh()); }

    void receivedChunksAreNotFetchedAgain_data()
    {
        QTest::addColumn<EEnd>("end");
        QTest::newRow("paused") << EEnd::Pause;
        QTest::newRow("launcher closed") << EEnd::Close;
        QTest::newRow("process killed") << EEnd::Kill;
    }

    void receivedChunksAreNotFetchedAgain()
    {
        QFETCH(EEnd, end);
        const QByteArray document = serveGame();

        if (end == EEnd::Kill) {
            const QString target = m_dir.filePath(QStringLiteral("killed"));
            QDir(target).removeRecursively();
            const QStringList arguments{QStringLiteral("install"),
                                        m_pServer->url(QStringLiteral("/p/package.json")).toString(), target};
            QProcess child;
            child.start(QStringLiteral(DIDORUR_PKG_EXECUTABLE), arguments);
            QVERIFY(child.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(m_pServer->heldCount(FIRST_GATE) == 1 && staged(target) == expectedStaged(),
                                     60000);
            QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 30000);
            QCOMPARE(staged(target), expectedStaged());

            m_pServer->releaseGate(FIRST_GATE);
            m_pServer->resetLog();
            QProcess again;
            again.start(QStringLiteral(DIDORUR_PKG_EXECUTABLE), arguments);
            // The server answers from this thread's event loop.
            QTRY_VERIFY_WITH_TIMEOUT(again.state() == QProcess::NotRunning, 120000);
            QVERIFY2(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0,
                     again.readAllStandardError().constData());
            for (int i = 1; i < m_game.chunks.size(); ++i)
                QCOMPARE(m_pServer->requestCount(route(m_game.chunks.at(i))), 0);
            QCOMPARE(m_pServer->requestCount(route(m_game.chunks.first())), 1);
            verifyInstalled(target, document);
            return;
        }

        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document);
        auto pManager = std::make_unique<TInstallationManager>(pConfiguration, m_pNetwork, m_pHelper);
        const QString installation = pManager->getPackageDirectory(pPackage).absolutePath();
        QSignalSpy finished(pManager.get(), &TInstallationManager::installationOrUpdateFinished);
        pManager->installOrUpdatePackage(pPackage);
        QTRY_VERIFY_WITH_TIMEOUT(m_pServer->heldCount(FIRST_GATE) == 1 && staged(installation) == expectedStaged(),
                                 60000);
        // Staged in full: every position of the game but the first counts as in place.
        const TPackageInstallation& run = *pManager->installationsInProgress().front();
        QTRY_COMPARE(run.bytesInPlace(), run.packageSizeInBytes() - TFileSize(m_game.chunks.first().size()));

        if (end == EEnd::Pause) {
            pManager->pauseInstallation(pPackage);
            QVERIFY(finished.wait(60000));
            QVERIFY(pPackage->isInstallationPaused());
        } else {
            pManager.reset();
        }
        QCOMPARE(staged(installation), expectedStaged());

        m_pServer->releaseGate(FIRST_GATE);
        m_pServer->resetLog();
        if (!pManager)
            pManager = std::make_unique<TInstallationManager>(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy allFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(pPackage);
        QVERIFY(allFinished.wait(60000));
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        for (int i = 1; i < m_game.chunks.size(); ++i)
            QVERIFY2(m_pServer->requestCount(route(m_game.chunks.at(i))) == 0,
                     qPrintable(QStringLiteral("chunk %1 was fetched again").arg(i)));
        QCOMPARE(m_pServer->requestCount(route(m_game.chunks.first())), 1);
        verifyInstalled(installation, document);
    }

    void damagedStagedCopyIsFetchedAgain()
    {
        // A staged copy that no longer matches its name (a disk fault, a stray write) is no chunk.
        const QByteArray document = serveGame();
        m_pServer->releaseGate(FIRST_GATE);
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document);
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QDir installation = manager.getPackageDirectory(pPackage);
        QVERIFY(installation.mkpath(stagingFolderName()));
        const QByteArray damaged = m_game.chunks.at(2);
        QFile copy(installation.filePath(stagingFolderName() + QLatin1Char('/')
                                         + QString::fromLatin1(shared::sha256(damaged).toHex())));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QByteArray bytes = damaged;
        bytes[100] = static_cast<char>(bytes[100] ^ 0x40);
        copy.write(bytes);
        copy.close();

        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        manager.installOrUpdatePackage(pPackage);
        QVERIFY(allFinished.wait(60000));
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QCOMPARE(m_pServer->requestCount(route(damaged)), 1);
        verifyInstalled(installation.absolutePath(), document);
    }
};

QTEST_GUILESS_MAIN(TStagingTest)
#include "tst_staging.moc"
