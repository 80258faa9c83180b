// SPDX-License-Identifier: GPL-3.0-or-later
// Stopping the chunk downloader for a pause, against the scripted server on 127.0.0.1: what ends
// the run, what reaches the disk, and that nothing is requested once it stopped. The chunks'
// answers are held by the server; the data the test wants "received" is handed to the downloader
// as the pool would, so what is in the pipeline at the stop does not depend on timing.

#include "installtestsupport.h"
#include "launcher/install/packagefiledownloader.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using namespace installtest;
using testsupport::TResponse;

class TestDownloaderStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void stop_data()
    {
        QTest::addColumn<QString>("received"); // chunks whose data arrived before the stop
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("onDisk"); // the file's chunks afterwards, in order
        QTest::newRow("nothing received: stopped, nothing written") << ""
                                                                    << "stopped"
                                                                    << "";
        QTest::newRow("first chunk received: written, then stopped") << "A"
                                                                     << "stopped"
                                                                     << "A";
        QTest::newRow("too late to leave anything out: completes") << "AB"
                                                                   << "completed"
                                                                   << "AB";
        // Held aside in memory for want of A: never written in A's place.
        QTest::newRow("second chunk ahead of the first is not written out of place") << "B"
                                                                                     << "stopped"
                                                                                     << "";
    }

    void stop()
    {
        QFETCH(QString, received);
        QFETCH(QString, end);
        QFETCH(QString, onDisk);

        QTemporaryDir dir;
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        TSettings settings;
        settings.chunkTransportTimeOutMs = 120000; // held answers are no stalled transfers
        const auto pHelper = makeFilesystemHelper(dir.filePath(QStringLiteral("bin")), settings);
        const auto pNetwork = std::make_shared<QNetworkAccessManager>();
        const auto pPool = std::make_shared<shared::TDownloadPool>(
            4, std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetwork), nullptr, false);
        TPackageFileDownloader downloader(pPool, pHelper);
        downloader.setDownloadDirectory(QDir(dir.filePath(QStringLiteral("install"))));
        QStringList events;
        connect(&downloader, &TPackageFileDownloader::downloadCompleted,
                [&] { events << QStringLiteral("completed"); });
        connect(&downloader, &TPackageFileDownloader::downloadStopped, [&] { events << QStringLiteral("stopped"); });
        connect(&downloader, &TPackageFileDownloader::downloadFailed, [&](EPackageDownloaderError reason) {
            events << QStringLiteral("failed %1").arg(static_cast<int>(reason));
        });

        std::map<QChar, TBlob> blobs;
        std::vector<TChunkInPackage> chunks;
        for (QChar letter : QStringLiteral("AB")) {
            const QString route = QStringLiteral("/c/") + letter;
            blobs[letter] = makeBlob(server.url(route), content(letter.unicode(), 3000 + letter.unicode()));
            server.setRoute(route, TResponse::ok(blobs[letter].packed).heldUntil(QStringLiteral("never")));
            chunks.push_back(blobs[letter].chunk);
        }
        TFileToDownload file(makeFile(QStringLiteral("f.bin"), chunks));
        file.addChunk(0);
        file.addChunk(1);
        // Qt's client sends the first request to a new host alone while it offers an HTTP/2
        // upgrade: one answered request first, so that both held requests go out.
        server.setRoute(QStringLiteral("/warm-up"), TResponse::ok("ready"));
        std::unique_ptr<QNetworkReply> pWarmUp(
            pNetwork->get(shared::TLauncherUtils::CreateRequest(server.url("/warm-up"))));
        QTRY_VERIFY_WITH_TIMEOUT(pWarmUp->isFinished(), 30000);

        downloader.submitFiles({file});
        downloader.startDownload();
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("never")), 2, 30000);

        for (QChar letter : received)
            downloader.onDownloadCompleted(blobs[letter].chunk.fileUrl(), blobs[letter].packed);
        downloader.stop();
        QVERIFY(downloader.stopping());
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 30000);
        // Chunks in the pipeline are done by now; a second end signal would be queued behind it.
        QCoreApplication::processEvents();

        QCOMPARE(events, QStringList{end});
        QByteArray expected;
        for (QChar letter : onDisk)
            expected += blobs[letter].unpacked;
        QCOMPARE(readFile(dir.filePath(QStringLiteral("install/f.bin"))), expected);
        QCOMPARE(pPool->GetActiveDownloads(), 0);
        QVERIFY(pPool->queuedUrls().isEmpty());
        QCOMPARE(server.requestCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDownloaderStop)
#include "tst_downloaderstop.moc"
