// SPDX-License-Identifier: GPL-3.0-or-later
// The shared download rate limit on real transfers from the scripted server on 127.0.0.1: the rate
// it holds, and that the pool's stall and time-out rules still tell a held-back transfer from a
// stalled one.
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "shared/transferratelimiter.h"
#include "support/testhttpserver.h"
#include "tst_downloadpool_rawserver.h"
#include "support/testdata.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using shared::TDownloadPool;
using shared::TMilliseconds;
using shared::TTransferRateLimiter;
using testsupport::TResponse;
using testsupport::TTestHttpServer;

namespace {

using testsupport::randomBytes;

} // namespace

class TstTransferRateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QNetworkReply::NetworkError>();
        shared::TLauncherUtils::setIpV4Mode(false);
    }

    void parseRate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytesPerSecond");

        QTest::newRow("plain bytes") << "1500" << qint64(1500);
        QTest::newRow("zero is no limit") << "0" << qint64(0);
        QTest::newRow("K is KiB") << "512K" << qint64(512 * 1024);
        QTest::newRow("lower-case m is MiB") << "2m" << qint64(2 * 1024 * 1024);
        QTest::newRow("blanks around") << " 2M " << qint64(2 * 1024 * 1024);
        QTest::newRow("fraction refused") << "1.5M" << qint64(-1);
        QTest::newRow("negative refused") << "-1" << qint64(-1);
        QTest::newRow("unknown unit refused") << "2G" << qint64(-1);
        QTest::newRow("unit alone refused") << "M" << qint64(-1);
        QTest::newRow("empty refused") << "" << qint64(-1);
        QTest::newRow("overflow refused") << "999999999999999M" << qint64(-1);
    }

    void parseRate()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytesPerSecond);
        QCOMPARE(shared::ParseTransferRate(text), bytesPerSecond);
    }

    // One bucket for all: whether one download or several in two pools share it, together they move
    // the limit's worth of bytes per second. The pools' stall floor lies at twice the limit, far
    // above what any throttled download can reach, the time-out is shorter than the wait of the
    // requests queued behind the others, and no retry is allowed: a held-back transfer mistaken for
    // a stalled or silent one fails the download.
    void rateHoldsAcrossPools_data()
    {
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("pools");

        QTest::newRow("one download") << 1 << 1;
        QTest::newRow("four downloads in two pools") << 4 << 2;
        // Qt opens six connections per host: two requests wait seconds for one, without a byte.
        QTest::newRow("eight downloads, two waiting for a connection") << 8 << 2;
    }

    void rateHoldsAcrossPools()
    {
        QFETCH(int, downloads);
        QFETCH(int, pools);
        constexpr qint64 limit = 1024 * 1024;
        constexpr int total = 4 * 1024 * 1024; // four seconds at the limit

        TTestHttpServer server;
        QVERIFY(server.listenInOwnThread());
        std::vector<QByteArray> bodies;
        for (int i = 0; i < downloads; ++i) {
            bodies.push_back(randomBytes(total / downloads, 11 + i));
            server.setRoute(QStringLiteral("/d%1").arg(i), TResponse::ok(bodies.back()));
        }

        auto pManager = std::make_shared<QNetworkAccessManager>();
        auto pLimiter = std::make_shared<TTransferRateLimiter>(limit);
        std::vector<std::unique_ptr<TDownloadPool>> poolList;
        std::vector<std::unique_ptr<QSignalSpy>> successes;
        std::vector<std::unique_ptr<QSignalSpy>> failures;
        for (int p = 0; p < pools; ++p) {
            poolList.push_back(std::make_unique<TDownloadPool>(
                downloads, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager), nullptr, true));
            poolList.back()->SetMinimumTransferRate(2 * limit, TMilliseconds(1000));
            poolList.back()->SetRateLimiter(pLimiter);
            successes.push_back(std::make_unique<QSignalSpy>(poolList.back().get(), &TDownloadPool::success));
            failures.push_back(std::make_unique<QSignalSpy>(poolList.back().get(), &TDownloadPool::failed));
        }

        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < downloads; ++i)
            poolList.at(i % pools)->Submit(server.url(QStringLiteral("/d%1").arg(i)), 0, TMilliseconds(2000));
        const auto finished = [&] {
            int n = 0;
            for (int p = 0; p < pools; ++p)
                n += successes.at(p)->count() + failures.at(p)->count();
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(finished() == downloads, 30000);
        const qint64 elapsedMs = clock.elapsed();

        for (int p = 0; p < pools; ++p) {
            QVERIFY2(failures.at(p)->isEmpty(), qPrintable(failures.at(p)->value(0).value(2).toString()));
            for (const QList<QVariant>& arguments : *successes.at(p)) {
                const int index = arguments.at(0).toUrl().path().mid(2).toInt();
                QVERIFY(arguments.at(1).toByteArray() == bodies.at(index));
            }
        }
        for (int i = 0; i < downloads; ++i)
            QCOMPARE(server.requestCount(QStringLiteral("/d%1").arg(i)), 1);

        const double rate = static_cast<double>(total) * 1000.0 / static_cast<double>(elapsedMs);
        qInfo("%d download(s): %d bytes in %lld ms, %.0f bytes/s against a limit of %lld (%.1f %%)", downloads, total,
              elapsedMs, rate, limit, 100.0 * rate / static_cast<double>(limit));
        // The limit is an upper bound the limiter guarantees; how close a run comes to it is up to
        // the scheduler (a loaded machine is slower), so the lower side is the benchmark's to show.
        QVERIFY2(rate <= 1.1 * limit, qPrintable(QStringLiteral("measured %1 bytes/s").arg(rate, 0, 'f', 0)));
        QCOMPARE(pLimiter->attachedCount(), 0);
    }

    // The limit gives the stall and time-out rules no cover: a transfer that is not held back is
    // judged as without a limit.
    void stallRulesStillHoldUnderALimit_data()
    {
        QTest::addColumn<bool>("trickle"); // else the server goes silent after 100 bytes
        QTest::addColumn<QString>("reason");

        QTest::newRow("trickle below the floor is stalled") << true << "stalled";
        QTest::newRow("silent server times out") << false << "timed out";
    }

    void stallRulesStillHoldUnderALimit()
    {
        QFETCH(bool, trickle);
        QFETCH(QString, reason);
        const QByteArray body = randomBytes(64 * 1024, 5);

        TRawServer rawServer({TRawAnswer::trickle(body, 20)});
        QVERIFY(rawServer.listen());
        TTestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/silent", TResponse::ok(body).stallAfter(100));
        const QUrl url = trickle ? rawServer.url("/trickle") : server.url("/silent");

        auto pManager = std::make_shared<QNetworkAccessManager>();
        TDownloadPool pool(1, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager), nullptr, true);
        pool.SetRateLimiter(std::make_shared<TTransferRateLimiter>(1024 * 1024));
        // Each row leaves only its own rule to end the transfer.
        if (trickle)
            pool.SetMinimumTransferRate(1024, TMilliseconds(300));
        else
            pool.SetMinimumTransferRate(0, TMilliseconds(0));
        QSignalSpy failures(&pool, &TDownloadPool::failed);
        QSignalSpy successes(&pool, &TDownloadPool::success);

        pool.Submit(url, 0, trickle ? TMilliseconds(60000) : TMilliseconds(300));
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() + successes.count() == 1, 20000);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        QVERIFY2(failures.at(0).at(2).toString().contains(reason), qPrintable(failures.at(0).at(2).toString()));
    }
};

QTEST_GUILESS_MAIN(TstTransferRateLimiter)
#include "tst_transferratelimiter.moc"
