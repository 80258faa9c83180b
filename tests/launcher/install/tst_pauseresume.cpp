// SPDX-License-Identifier: GPL-3.0-or-later
// Pausing an installation and resuming it, against the scripted server on 127.0.0.1: a paused run
// requests nothing more, keeps the partial marker and what it wrote, and the run that resumes it
// fetches none of the chunks already written.

#include "installrunfixture.h"
#include "launcher/install/packagefiledownloader.h"

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using testsupport::TResponse;

namespace {

const QString HELD_GATE = QStringLiteral("held");

enum class EPauseAt
{
    Scan,
    Download,
};

} // namespace

Q_DECLARE_METATYPE(EPauseAt)

class TPauseResumeTest : public QObject, private installtest::TInstallRunFixture<>
{
    Q_OBJECT

private:
    QList<QByteArray> m_pieces;

    QString marker(const QString& name) const { return packageDir().filePath(name); }

private slots:
    void initTestCase()
    {
        // Held answers must not count as stalled transfers while the test waits for the others.
        TOptions options;
        options.chunkTransportTimeOutMs = 120000;
        QVERIFY(setUpRuns(installSettings(options)));
        // Pieces as the scan's chunker cuts them, so a resumed scan recognises what was written.
        m_pieces = contentDefinedPieces(m_dir.filePath(QStringLiteral("scratch")), content(7, 30 * 1024 * 1024));
        // All of them fit the four download slots at once: every held request arrives before the pause.
        QVERIFY2(m_pieces.size() >= 3 && m_pieces.size() <= 4, "the test data must cut into three or four pieces");
    }

    void cleanupTestCase() { tearDownRuns(); }

    void init() { QVERIFY(startAfresh()); }

    void pauseAndResume_data()
    {
        QTest::addColumn<EPauseAt>("pauseAt");
        QTest::newRow("paused while scanning") << EPauseAt::Scan;
        QTest::newRow("paused while chunks are held") << EPauseAt::Download;
    }

    void pauseAndResume()
    {
        QFETCH(EPauseAt, pauseAt);
        const TDocFile file{QStringLiteral("game.bin"), m_pieces};
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        const QByteArray document = serve(pPackage, {file}, QStringLiteral("3"));
        // The first piece is answered, the others wait for the gate.
        for (const QByteArray& piece : m_pieces.mid(1))
            m_pServer->setRoute(route(piece), TResponse::ok(installtest::rawContainer(piece)).heldUntil(HELD_GATE));
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy finished(&manager, &TInstallationManager::installationOrUpdateFinished);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        // What the paused run looks like the moment it ends.
        bool endedPaused = false;
        bool downloadsLeft = true;
        int requestsWhenEnded = -1;
        const auto watch = connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                                   [&](const TPackageInstallation& run) {
                                       endedPaused = run.isPaused();
                                       downloadsLeft = run.downloader()->downloadRunning();
                                       requestsWhenEnded = m_pServer->requestCount();
                                   });
        const QString gamePath = packageDir().filePath(QStringLiteral("game.bin"));

        manager.installOrUpdatePackage(pPackage);
        if (pauseAt == EPauseAt::Download) {
            QTRY_VERIFY_WITH_TIMEOUT(m_pServer->heldCount(HELD_GATE) == m_pieces.size() - 1
                                         && QFileInfo(gamePath).size() >= m_pieces.first().size(),
                                     60000);
        } else {
            QCOMPARE(manager.installationsInProgress().front()->phase(), EInstallationPhase::Scanning);
        }
        const int requestsAtPause = m_pServer->requestCount();
        manager.pauseInstallation(pPackage);
        QVERIFY(finished.wait(60000));
        disconnect(watch);

        QVERIFY(endedPaused);
        QVERIFY2(!downloadsLeft, "a paused run leaves nothing queued or running");
        QCOMPARE(requestsWhenEnded, requestsAtPause);
        QCOMPARE(allFinished.count(), 0);
        QVERIFY(pPackage->isInstallationPaused());
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        QCOMPARE(readFile(marker(QStringLiteral("partial-package.json"))), document);
        QVERIFY(!QFile::exists(marker(QStringLiteral("package.json"))));
        QTRY_VERIFY(manager.installationsInProgress().empty());
        if (pauseAt == EPauseAt::Download)
            QCOMPARE(readFile(gamePath).left(m_pieces.first().size()), m_pieces.first());

        // Answers released now go to connections the paused run closed.
        m_pServer->releaseGate(HELD_GATE);
        const int requestsBeforeResume = m_pServer->requestCount();
        QCOMPARE(requestsBeforeResume, requestsAtPause);
        manager.resumeInstallation(pPackage);
        QVERIFY(!pPackage->isInstallationPaused());
        QVERIFY(allFinished.wait(60000));
        QCOMPARE(finished.count(), 2);

        QCOMPARE(readFile(gamePath), whole(file));
        QCOMPARE(readFile(marker(QStringLiteral("package.json"))), document);
        QVERIFY(!QFile::exists(marker(QStringLiteral("partial-package.json"))));
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        // Per chunk, what the resumed run fetched: the written one nothing, every other one once.
        const QList<testsupport::TRecordedRequest> all = m_pServer->requests();
        for (int index = 0; index < m_pieces.size(); ++index) {
            const QString path = route(m_pieces.at(index));
            int requested = 0, completed = 0;
            for (int i = requestsBeforeResume; i < all.size(); ++i) {
                if (all.at(i).path != path)
                    continue;
                ++requested;
                completed += all.at(i).completedAtMs >= 0 ? 1 : 0;
            }
            if (pauseAt == EPauseAt::Download && index == 0)
                QVERIFY2(requested == 0, "the chunk written before the pause was fetched again");
            else
                QVERIFY2(completed == 1,
                         qPrintable(
                             QStringLiteral("chunk %1 answered %2 times after the resume").arg(index).arg(completed)));
        }
    }
};

QTEST_GUILESS_MAIN(TPauseResumeTest)
#include "tst_pauseresume.moc"
