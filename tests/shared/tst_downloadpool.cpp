// SPDX-License-Identifier: GPL-3.0-or-later
// The download pool against the scripted server on 127.0.0.1: outcomes, retries, time-outs,
// queue order, the concurrency limit and slot accounting.
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "shared/originchoice.h"
#include "shared/randomnumbergenerator.h"
#include "support/testhttpserver.h"
#include "support/zlibstreams.h"
#include "tst_downloadpool_rawserver.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using shared::TDownloadPool;
using shared::TMilliseconds;
using testsupport::gzip;
using testsupport::TResponse;
using testsupport::TTestHttpServer;
using testsupport::zlibStream;

Q_DECLARE_METATYPE(QList<testsupport::TResponse>)
Q_DECLARE_METATYPE(QList<TRawAnswer>)
Q_DECLARE_METATYPE(TRawAnswer)

namespace {

// The launcher's earlier rule: a flat 250 ms between tries, every error a try. Tests of what
// happens during a wait use it, so the wait has a known length.
shared::TRetryPolicy fixedRule()
{
    shared::TRetryPolicy policy;
    policy.rule = shared::TRetryPolicy::ERule::Fixed;
    return policy;
}

// Collects the pool's outcomes in arrival order.
struct TOutcomes
{
    explicit TOutcomes(TDownloadPool& pool)
        : successes(&pool, &TDownloadPool::success)
        , failures(&pool, &TDownloadPool::failed)
    {}

    int total() const { return successes.count() + failures.count(); }
    int countFor(const QUrl& url) const
    {
        int n = 0;
        for (const auto& args : successes)
            n += args.at(0).toUrl() == url ? 1 : 0;
        for (const auto& args : failures)
            n += args.at(0).toUrl() == url ? 1 : 0;
        return n;
    }
    bool waitForTotal(int n, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (total() < n && timer.elapsed() < timeoutMs)
            QTest::qWait(5);
        return total() >= n;
    }

    QSignalSpy successes;
    QSignalSpy failures;
};

// Records every request the pool makes.
class TCountingManagerWrapper : public shared::QNetworkAccessManagerWrapper
{
public:
    using QNetworkAccessManagerWrapper::QNetworkAccessManagerWrapper;
    shared::QNetworkReplyWrapper* get(const QNetworkRequest& request) override
    {
        requests.append(request.url());
        return QNetworkAccessManagerWrapper::get(request);
    }
    QList<QUrl> requests;
};

} // namespace

class TstDownloadPool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QNetworkReply::NetworkError>();
        shared::TLauncherUtils::setIpV4Mode(false);
    }

    void init()
    {
        m_server = std::make_unique<TTestHttpServer>();
        QVERIFY(m_server->listen());
        m_manager = std::make_shared<QNetworkAccessManager>();
        m_wrapper = std::make_shared<shared::QNetworkAccessManagerWrapper>(m_manager);
    }

    void cleanup()
    {
        m_wrapper.reset();
        m_manager.reset();
        m_server.reset();
    }

    void outcome_data()
    {
        QTest::addColumn<bool>("autoMarkAsFinished");
        QTest::addColumn<QList<TResponse>>("script");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("expectSuccess");
        QTest::addColumn<QNetworkReply::NetworkError>("expectError");
        QTest::addColumn<int>("expectRequests");

        const QByteArray body(4096, 'b');
        const TResponse ok = TResponse::ok(body);
        const auto none = QNetworkReply::NoError;

        for (const bool autoMark : {true, false}) {
            const auto row = [autoMark](const char* name) -> QTestData& {
                return QTest::addRow("%s%s", name, autoMark ? "" : " [client releases]") << autoMark;
            };
            row("ok") << QList<TResponse>{ok} << 2 << 5000 << true << none << 1;
            row("404 with budget 0 is final at once") << QList<TResponse>{TResponse::status(404)} << 0 << 5000 << false
                                                      << QNetworkReply::ContentNotFoundError << 1;
            row("503 exhausts budget 2 in 3 requests") << QList<TResponse>{TResponse::status(503)} << 2 << 5000 << false
                                                       << QNetworkReply::ServiceUnavailableError << 3;
            row("two failures then success within budget 2")
                << QList<TResponse>{TResponse::status(500), TResponse::status(500), ok} << 2 << 5000 << true << none
                << 3;
            row("two failures then success beyond budget 1")
                << QList<TResponse>{TResponse::status(500), TResponse::status(500), ok} << 1 << 5000 << false
                << QNetworkReply::InternalServerError << 2;
            row("dropped mid-body is retried")
                << QList<TResponse>{TResponse::ok(body).dropAfter(100), ok} << 1 << 5000 << true << none << 2;
            row("short body is retried") << QList<TResponse>{TResponse::ok(body).shortBody(100), ok} << 1 << 5000
                                         << true << none << 2;
            row("stalled transfer times out and is retried")
                << QList<TResponse>{TResponse::ok(body).stallAfter(100), ok} << 1 << 300 << true << none << 2;
            row("stalled transfer with budget 0 fails as cancelled")
                << QList<TResponse>{TResponse::ok(body).stallAfter(100)} << 0 << 300 << false
                << QNetworkReply::OperationCanceledError << 1;
            row("slow but moving transfer is no stall")
                << QList<TResponse>{TResponse::ok(body).withDelay(150).stallAfter(100, 150)} << 0 << 400 << true << none
                << 1;
            row("401 is retried like any error")
                << QList<TResponse>{TResponse::status(401).withHeader("WWW-Authenticate", "Basic realm=\"x\"")} << 1
                << 5000 << false << QNetworkReply::AuthenticationRequiredError << 2;
        }
    }

    void outcome()
    {
        QFETCH(bool, autoMarkAsFinished);
        QFETCH(QList<TResponse>, script);
        QFETCH(int, retries);
        QFETCH(int, timeoutMs);
        QFETCH(bool, expectSuccess);
        QFETCH(QNetworkReply::NetworkError, expectError);
        QFETCH(int, expectRequests);

        m_server->setRouteAttempts("/file", script);
        TDownloadPool pool(6, m_wrapper, nullptr, autoMarkAsFinished);
        pool.SetRetryPolicy(fixedRule());
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/file");
        pool.Submit(url, retries, TMilliseconds(timeoutMs));
        QCOMPARE(outcomes.total(), 0); // never from inside Submit for a valid URL

        QVERIFY(outcomes.waitForTotal(1));
        // Long enough for a wrongly scheduled retry to show up.
        QTest::qWait(350);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(m_server->requestCount("/file"), expectRequests);
        if (autoMarkAsFinished) {
            QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
        } else {
            // The slot stays taken until the client has dealt with the outcome.
            QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 1);
            QCOMPARE(pool.GetActiveDownloads(), 1);
            QVERIFY(pool.IsInActiveDownloads(url));
            pool.MarkDownloadAsFinished(url);
            QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
        }
        if (expectSuccess) {
            QCOMPARE(outcomes.successes.count(), 1);
            QCOMPARE(outcomes.successes.at(0).at(0).toUrl(), url);
            QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), script.last().body);
        } else {
            QCOMPARE(outcomes.failures.count(), 1);
            QCOMPARE(outcomes.failures.at(0).at(0).toUrl(), url);
            QCOMPARE(outcomes.failures.at(0).at(1).value<QNetworkReply::NetworkError>(), expectError);
            QVERIFY(!outcomes.failures.at(0).at(2).toString().isEmpty());
        }

        // Retries wait 250 ms after the failed attempt ended.
        const auto log = m_server->requests("/file");
        for (int i = 1; i < log.size(); ++i) {
            const qint64 previousEnd =
                log[i - 1].completedAtMs >= 0 ? log[i - 1].completedAtMs : log[i - 1].receivedAtMs;
            QVERIFY2(log[i].receivedAtMs - previousEnd >= 245,
                     qPrintable(QString("gap %1 ms").arg(log[i].receivedAtMs - previousEnd)));
        }
    }

    void connectionRefusedIsRetriedThenFails()
    {
        // A port that was just free: nothing listens there.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        TDownloadPool pool(6, m_wrapper, nullptr, true);
        pool.SetRetryPolicy(fixedRule());
        TOutcomes outcomes(pool);
        const QUrl url(QString("http://127.0.0.1:%1/x").arg(port));
        QElapsedTimer timer;
        timer.start();
        pool.Submit(url, 1, TMilliseconds(2000));
        QVERIFY(outcomes.waitForTotal(1));
        QVERIFY(timer.elapsed() >= 245); // one retry delay
        QCOMPARE(outcomes.failures.count(), 1);
        QCOMPARE(outcomes.failures.at(0).at(1).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::ConnectionRefusedError);
    }

    void redirectsAreFollowed()
    {
        m_server->setRoute("/old", TResponse::redirect("/new", 302));
        m_server->setRoute("/new", TResponse::ok("here"));
        TDownloadPool pool(6, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/old");
        pool.Submit(url, 0, TMilliseconds(2000));
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.successes.count(), 1);
        QCOMPARE(outcomes.successes.at(0).at(0).toUrl(), url); // the submitted URL, not the target
        QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), QByteArray("here"));
    }

    void invalidUrlFailsInsideSubmit_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("relative") << QUrl("chunks/a.lzma");
        QTest::newRow("broken port") << QUrl("http://127.0.0.1:99999999/x");
    }

    void invalidUrlFailsInsideSubmit()
    {
        QFETCH(QUrl, url);
        TDownloadPool pool(6, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        pool.Submit(url, 3, TMilliseconds(1000));
        QCOMPARE(outcomes.failures.count(), 1);
        QCOMPARE(outcomes.failures.at(0).at(1).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::ProtocolInvalidOperationError);
        QCOMPARE(outcomes.failures.at(0).at(2).toString(), QString("Invalid URL"));
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
        QTest::qWait(50);
        QCOMPARE(outcomes.total(), 1);
    }

    void localFilesAreNeverRetried()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("present.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("local bytes");
        file.close();

        auto counting = std::make_shared<TCountingManagerWrapper>(m_manager);
        TDownloadPool pool(6, counting, nullptr, true);
        TOutcomes outcomes(pool);
        const QUrl present = QUrl::fromLocalFile(dir.filePath("present.txt"));
        const QUrl missing = QUrl::fromLocalFile(dir.filePath("missing.txt"));
        pool.Submit(present, 3, TMilliseconds(1000));
        pool.Submit(missing, 3, TMilliseconds(1000));
        QVERIFY(outcomes.waitForTotal(2));
        QCOMPARE(counting->requests, (QList<QUrl>{present, missing}));
        QCOMPARE(outcomes.successes.count(), 1);
        QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), QByteArray("local bytes"));
        QCOMPARE(outcomes.failures.count(), 1);
        QCOMPARE(outcomes.failures.at(0).at(0).toUrl(), missing);
        QTest::qWait(300);
        QCOMPARE(outcomes.total(), 2);
        QCOMPARE(counting->requests.size(), 2); // no retry of either, later either
    }

    void progressCarriesSubmittedUrlAndRestartsOnRetry()
    {
        const QByteArray body(200000, 'p');
        m_server->setRouteAttempts(
            "/big", {TResponse::ok(body).dropAfter(150000), TResponse::ok(body).withDelay(150).stallAfter(1000, 150)});
        TDownloadPool pool(6, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        QSignalSpy progress(&pool, &TDownloadPool::progress);
        const QUrl url = m_server->url("/big?v=1");
        pool.Submit(url, 1, TMilliseconds(2000));
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.successes.count(), 1);
        QVERIFY(progress.count() >= 2);
        bool restarted = false;
        qint64 previous = 0;
        for (const auto& args : progress) {
            QCOMPARE(args.at(0).toUrl(), url);
            const qint64 received = args.at(1).toLongLong();
            restarted = restarted || received < previous;
            previous = received;
        }
        QVERIFY(restarted);
        QCOMPARE(previous, qint64(body.size()));
    }

    void queueOrderAndLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("three at a time") << 3;
    }

    void queueOrderAndLimit()
    {
        QFETCH(int, limit);
        // The first answer comes at once (Qt sends nothing else to a new host before it knows the
        // host's protocol); the rest wait at a gate until `limit` of them are held together, so the
        // server sees the limit reached however slowly a loaded machine sends them.
        m_server->setRoute("/first", TResponse::ok("f"));
        m_server->setRoute("/q", TResponse::ok("q").heldUntil("full"));
        TDownloadPool pool(limit, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        int highestActive = 0;
        connect(&pool, &TDownloadPool::success, this,
                [&] { highestActive = qMax(highestActive, pool.GetActiveDownloads()); });

        QList<QUrl> urls{m_server->url("/first")};
        pool.Submit(urls.last(), 0, TMilliseconds(5000));
        for (int i = 0; i < 8; ++i) {
            urls.append(m_server->url(QString("/q?n=%1").arg(i)));
            pool.Submit(urls.last(), 0, TMilliseconds(5000));
            QVERIFY(pool.GetActiveDownloads() <= limit);
        }
        QCOMPARE(pool.GetActiveDownloads(), limit);
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 9);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount("full"), limit, 10000);
        m_server->releaseGate("full");
        QVERIFY(outcomes.waitForTotal(9));
        QCOMPARE(outcomes.successes.count(), 9);
        QCOMPARE(m_server->maxInFlight(), limit);
        QVERIFY(highestActive <= limit);
        if (limit == 1) {
            // One at a time: the server sees the submission order.
            const auto log = m_server->requests("/q");
            QCOMPARE(log.size(), 8);
            for (int i = 0; i < 8; ++i)
                QCOMPARE(log[i].query.queryItemValue("n"), QString::number(i));
        }
        for (const QUrl& url : urls)
            QCOMPARE(outcomes.countFor(url), 1);
    }

    void resubmittingMovesWithinQueue()
    {
        m_server->setRoute("/r", TResponse::ok("r").withDelay(30));
        m_server->setRouteAttempts("/b", {TResponse::status(500), TResponse::ok("b")});
        TDownloadPool pool(1, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        const QUrl a = m_server->url("/r?a");
        const QUrl b = m_server->url("/b");
        const QUrl c = m_server->url("/r?c");
        const QUrl d = m_server->url("/r?d");
        pool.Submit(a, 0, TMilliseconds(5000));
        pool.Submit(b, 0, TMilliseconds(5000));
        pool.Submit(c, 0, TMilliseconds(5000));
        pool.Submit(d, 0, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), (QList<QUrl>{b, c, d}));

        // Submit again: back of the queue, with the new budget.
        pool.Submit(b, 1, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), (QList<QUrl>{c, d, b}));
        // Prioritised: front of the queue.
        pool.SubmitPrioritized(d, 0, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), (QList<QUrl>{d, c, b}));
        // An active URL is left alone.
        pool.Submit(a, 0, TMilliseconds(5000));
        pool.SubmitPrioritized(a, 0, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), (QList<QUrl>{d, c, b}));
        QVERIFY(pool.IsInActiveDownloads(a) && !pool.IsInQueue(a));
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 4);

        QVERIFY(outcomes.waitForTotal(4));
        QCOMPARE(outcomes.successes.count(), 4); // b succeeded thanks to the second call's budget
        const auto log = m_server->requests();
        QStringList order;
        for (const auto& r : log)
            order << (r.path == "/b" ? QString("b") : r.query.toString());
        QCOMPARE(order, (QStringList{"a", "d", "c", "b", "b"}));
        QCOMPARE(outcomes.countFor(a), 1);
    }

    void submittingDuringRetryDelayChangesNothing()
    {
        m_server->failTimesThenSucceed("/f", 1, TResponse::status(503), TResponse::ok("x"));
        TDownloadPool pool(2, m_wrapper, nullptr, true);
        pool.SetRetryPolicy(fixedRule());
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/f");
        pool.Submit(url, 1, TMilliseconds(5000));
        // Gated on the pool's own state: no event is handled between the check and the Submit.
        QTRY_VERIFY(pool.IsWaitingForRetry(url));
        QVERIFY(pool.IsInActiveDownloads(url));
        QCOMPARE(pool.GetActiveDownloads(), 1);
        pool.Submit(url, 5, TMilliseconds(5000));
        QVERIFY(!pool.IsInQueue(url));
        QVERIFY(outcomes.waitForTotal(1));
        QTest::qWait(300);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.successes.count(), 1);
        QCOMPARE(m_server->requestCount("/f"), 2);
    }

    void limitBelowOneKeepsQueued()
    {
        m_server->setRoute("/z", TResponse::ok("z"));
        TDownloadPool pool(0, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        for (int i = 0; i < 3; ++i)
            pool.Submit(m_server->url(QString("/z?%1").arg(i)), 0, TMilliseconds(5000));
        QTest::qWait(100);
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(pool.GetActiveDownloads(), 0);
        pool.SetMaxConcurrentDownloads(-1);
        QCOMPARE(pool.GetActiveDownloads(), 0);
        pool.SetMaxConcurrentDownloads(2);
        QCOMPARE(pool.GetActiveDownloads(), 2); // started at once
        QVERIFY(outcomes.waitForTotal(3));
        QCOMPARE(outcomes.successes.count(), 3);
    }

    void withoutAutoMarkTheSlotWaitsForRelease()
    {
        m_server->setRoute("/m", TResponse::ok("m"));
        TDownloadPool pool(1, m_wrapper, nullptr, false);
        TOutcomes outcomes(pool);
        const QUrl a = m_server->url("/m?a");
        const QUrl b = m_server->url("/m?b");
        pool.Submit(a, 0, TMilliseconds(5000));
        pool.Submit(b, 0, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        QTest::qWait(100);
        // a is done but still holds the only slot.
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(pool.GetActiveDownloads(), 1);
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 2);
        QVERIFY(pool.IsInActiveDownloads(a));

        // Releasing an unknown URL changes nothing and starts nothing.
        pool.MarkDownloadAsFinished(m_server->url("/m?unknown"));
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 2);
        QVERIFY(pool.IsInQueue(b));

        pool.MarkDownloadAsFinished(a);
        QVERIFY(pool.IsInActiveDownloads(b)); // started at once
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 1);
        QVERIFY(outcomes.waitForTotal(2));
        QCOMPARE(pool.GetActiveDownloads(), 1);
        pool.MarkDownloadAsFinished(b);
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
        QCOMPARE(outcomes.countFor(a), 1);
        QCOMPARE(outcomes.countFor(b), 1);
        QCOMPARE(m_server->maxInFlight(), 1);
    }

    void autoMarkFreesTheSlotItself()
    {
        m_server->setRoute("/m", TResponse::ok("m"));
        TDownloadPool pool(1, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        pool.Submit(m_server->url("/m?a"), 0, TMilliseconds(5000));
        pool.Submit(m_server->url("/m?b"), 0, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(2));
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
    }

    void releasedDuringRetryDelayIsNotRetried()
    {
        m_server->setRoute("/gone", TResponse::status(503));
        m_server->setRoute("/next", TResponse::ok("n"));
        TDownloadPool pool(1, m_wrapper, nullptr, false);
        pool.SetRetryPolicy(fixedRule());
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/gone");
        pool.Submit(url, 3, TMilliseconds(5000));
        pool.Submit(m_server->url("/next"), 0, TMilliseconds(5000));
        QTRY_VERIFY(pool.IsWaitingForRetry(url));
        QVERIFY(pool.IsInActiveDownloads(url)); // waiting for its retry, slot still held
        QCOMPARE(m_server->requestCount("/next"), 0);

        pool.MarkDownloadAsFinished(url);
        QVERIFY(!pool.IsSubmitted(url));
        QVERIFY(outcomes.waitForTotal(1)); // the freed slot went to /next
        QCOMPARE(outcomes.successes.count(), 1);
        QTest::qWait(400);
        QCOMPARE(m_server->requestCount("/gone"), 1);
        QCOMPARE(outcomes.countFor(url), 0);
    }

    void releasedWhileRunningReportsNothing()
    {
        m_server->setRoute("/slow", TResponse::ok("s").withDelay(200));
        TDownloadPool pool(1, m_wrapper, nullptr, false);
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/slow");
        pool.Submit(url, 0, TMilliseconds(5000));
        QVERIFY(m_server->waitForRequests("/slow", 1));
        pool.MarkDownloadAsFinished(url);
        // Submitted again at once: only the new request may report.
        pool.Submit(url, 0, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        QTest::qWait(300);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.successes.count(), 1);
    }

    void destroyingThePoolEmitsNothing()
    {
        m_server->setRoute("/slow", TResponse::ok("s").withDelay(2000));
        auto pool = std::make_unique<TDownloadPool>(2, m_wrapper, nullptr, true);
        TOutcomes outcomes(*pool);
        for (int i = 0; i < 4; ++i)
            pool->Submit(m_server->url(QString("/slow?%1").arg(i)), 2, TMilliseconds(5000));
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(pool->GetActiveDownloads(), 2);
        pool.reset();
        QTest::qWait(300);
        QCOMPARE(outcomes.total(), 0);
        QVERIFY(m_server->requestCount() <= 2);
        QTRY_COMPARE(m_server->inFlight(), 0); // the running requests were aborted
    }

    void redirectPolicyIsNoLessSafe()
    {
        auto manager = std::make_shared<QNetworkAccessManager>();
        TDownloadPool pool(1, std::make_shared<shared::QNetworkAccessManagerWrapper>(manager), nullptr, true);
        QCOMPARE(manager->redirectPolicy(), QNetworkRequest::NoLessSafeRedirectPolicy);
        TDownloadPool withoutManager(1, nullptr, nullptr, true); // no manager: nothing to set, no crash
        QCOMPARE(withoutManager.GetMaxConcurrentDownloads(), 1);
        TOutcomes outcomes(withoutManager);
        withoutManager.Submit(QUrl("http://127.0.0.1:9/x"), 3, TMilliseconds(100));
        QCOMPARE(outcomes.total(), 0);
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.failures.count(), 1);
        QCOMPARE(withoutManager.getNumberOfUnfinishedDownloads(), 0);
    }

    void cacheBustingAddsOneItem_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("no query") << QUrl("https://cdn.example/config.json");
        QTest::newRow("with query") << QUrl("https://cdn.example/config.json?a=1&b=x%20y");
    }

    void cacheBustingAddsOneItem()
    {
        QFETCH(QUrl, url);
        const QUrl busted = shared::PreventCachingWithRandomGetParameter(url);
        const QUrlQuery before(url);
        const QUrlQuery after(busted);
        QCOMPARE(after.queryItems().size(), before.queryItems().size() + 1);
        for (const auto& item : before.queryItems(QUrl::FullyDecoded))
            QCOMPARE(after.queryItemValue(item.first, QUrl::FullyDecoded), item.second);
        QCOMPARE(after.queryItems().last().first, QString("nocache"));
        const QString value = after.queryItemValue("nocache");
        QCOMPARE(value.size(), 32);
        for (const QChar ch : value)
            QVERIFY(ch.isDigit() || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'));
        QCOMPARE(busted.adjusted(QUrl::RemoveQuery), url.adjusted(QUrl::RemoveQuery));
        QVERIFY(shared::PreventCachingWithRandomGetParameter(url) != busted);

        QCOMPARE(shared::PreventCachingWithRandomGetParameter(QUrl()), QUrl());
    }

    void signalsCarryTheSubmittedUrlInIpv4Mode()
    {
        // Probe against loopback only, then let requests to "localhost" go to 127.0.0.1.
        QTcpServer probeTarget;
        QVERIFY(probeTarget.listen(QHostAddress::LocalHost, 0));
        shared::TLauncherUtils::resetIpV4ProbeForTesting();
        shared::TLauncherUtils::setLocalAddressesForTesting({QHostAddress("192.0.2.10")});
        shared::TLauncherUtils::setIpV4ProbeTargets(QString("127.0.0.1:%1").arg(probeTarget.serverPort()),
                                                    QString("127.0.0.1:%1").arg(probeTarget.serverPort()));
        shared::TLauncherUtils::setIpV4Mode(true);
        const auto restore = qScopeGuard([] {
            shared::TLauncherUtils::setIpV4Mode(false);
            shared::TLauncherUtils::resetIpV4ProbeForTesting();
        });

        m_server->setRouteAttempts("/doc", {TResponse::status(503), TResponse::ok("doc")});
        TDownloadPool pool(2, m_wrapper, nullptr, true);
        TOutcomes outcomes(pool);
        QSignalSpy progress(&pool, &TDownloadPool::progress);
        const QUrl url = m_server->localhostUrl("/doc");
        pool.Submit(url, 1, TMilliseconds(2000));
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.successes.count(), 1);
        QCOMPARE(outcomes.successes.at(0).at(0).toUrl(), url);
        for (const auto& args : progress)
            QCOMPARE(args.at(0).toUrl(), url);
        const auto log = m_server->requests("/doc");
        QCOMPARE(log.size(), 2);
        for (const auto& request : log)
            QCOMPARE(request.header("Host"), "localhost:" + QByteArray::number(url.port()));
    }

    void randomNumbersStayInTheClosedRange()
    {
        const auto generator = shared::TRandomNumberGenerator::getInstance();
        QCOMPARE(shared::TRandomNumberGenerator::getInstance(), generator);
        QSet<size_t> seen;
        for (int i = 0; i < 2000; ++i) {
            const size_t n = generator->getRandomNumberInRange(3, 6);
            QVERIFY(n >= 3 && n <= 6);
            seen.insert(n);
        }
        QCOMPARE(seen.size(), 4); // both ends are reachable
        QCOMPARE(generator->getRandomNumberInRange(5, 5), size_t(5));
        QCOMPARE(generator->getRandomAnimationPhaseNumber(9, 9), size_t(9));
        for (int i = 0; i < 200; ++i) {
            const TMilliseconds d = generator->getRandomAnimationPhaseDuration(TMilliseconds(10), TMilliseconds(20));
            QVERIFY(d >= TMilliseconds(10) && d <= TMilliseconds(20));
        }
    }

    // One URL against a raw server, under the two rules that end a body early. The rate floor: a
    // trickle keeps resetting the transport time-out, and the floor is what ends it; it sends 50
    // bytes/s, far under the floor, so a slower machine only makes it slower. The body limit: a
    // body past the submission's limit is aborted on its announced length or on the bytes that
    // arrived, never read in full, and counts as a failed request. Either way the slot is held
    // until the client releases it.
    void bodyCutOff_data()
    {
        QTest::addColumn<QList<TRawAnswer>>("answers");
        QTest::addColumn<qint64>("rate"); // the floor in bytes/s over 150 ms, 0: off; -1: the defaults
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QNetworkReply::NetworkError>("error"); // NoError: the last body arrives

        const auto cancelled = QNetworkReply::OperationCanceledError;
        const auto tooLarge = QNetworkReply::UnknownContentError;
        const auto success = QNetworkReply::NoError;
        const qint64 noLimit = shared::NO_BODY_LIMIT;
        const QByteArray body(64 * 1024, 'w');
        const QByteArray small("twenty bytes of body");
        QTest::newRow("rate floor: endless trickle fails as stalled")
            << QList<TRawAnswer>{TRawAnswer::trickle(body, 20)} << qint64(1024) << noLimit << 1 << cancelled;
        QTest::newRow("rate floor: trickle then a sound body is retried and succeeds")
            << QList<TRawAnswer>{TRawAnswer::trickle(body, 20), TRawAnswer::whole(body)} << qint64(1024) << noLimit << 1
            << success;
        QTest::newRow("rate floor: short trickle is cut off while the rule is on")
            << QList<TRawAnswer>{TRawAnswer::trickle(small, 20)} << qint64(1024) << noLimit << 0 << cancelled;
        QTest::newRow("rate floor: short trickle finishes with the rule off")
            << QList<TRawAnswer>{TRawAnswer::trickle(small, 20)} << qint64(0) << noLimit << 0 << success;
        // Several tries: a loaded machine may lose one window before the body is out.
        QTest::newRow("rate floor: fast body is no stall")
            << QList<TRawAnswer>{TRawAnswer::whole(body)} << qint64(1024) << noLimit << 3 << success;

        const QByteArray huge(50 * 1024 * 1024, 'h');
        const QByteArray chunk("ten bytes!");
        const qint64 chunkLimit = shared::MaximumBodySizeForDeclaredSize(10);
        QTest::newRow("body limit: 50 MB announced for a 10-byte chunk")
            << QList<TRawAnswer>{TRawAnswer::whole(huge)} << qint64(-1) << chunkLimit << 2 << tooLarge;
        QTest::newRow("body limit: 50 MB without length for a 10-byte chunk")
            << QList<TRawAnswer>{TRawAnswer::closeDelimited(huge)} << qint64(-1) << chunkLimit << 2 << tooLarge;
        QTest::newRow("body limit: one byte over the limit without length")
            << QList<TRawAnswer>{TRawAnswer::closeDelimited(QByteArray(101, 'x'))} << qint64(-1) << qint64(100) << 0
            << tooLarge;
        QTest::newRow("body limit: exactly the limit passes")
            << QList<TRawAnswer>{TRawAnswer::closeDelimited(QByteArray(100, 'x'))} << qint64(-1) << qint64(100) << 0
            << success;
        QTest::newRow("body limit: the chunk itself passes")
            << QList<TRawAnswer>{TRawAnswer::whole(chunk)} << qint64(-1) << chunkLimit << 0 << success;
        QTest::newRow("body limit: cut off then a sound body on the retry")
            << QList<TRawAnswer>{TRawAnswer::whole(huge), TRawAnswer::whole(chunk)} << qint64(-1) << chunkLimit << 1
            << success;
        QTest::newRow("body limit: no limit takes a large body")
            << QList<TRawAnswer>{TRawAnswer::whole(QByteArray(1024 * 1024, 'l'))} << qint64(-1) << noLimit << 0
            << success;
    }

    void bodyCutOff()
    {
        QFETCH(QList<TRawAnswer>, answers);
        QFETCH(qint64, rate);
        QFETCH(qint64, limit);
        QFETCH(int, retries);
        QFETCH(QNetworkReply::NetworkError, error);

        TRawServer server(answers);
        QVERIFY(server.listen());
        TDownloadPool pool(6, m_wrapper, nullptr, false);
        QCOMPARE(pool.minimumTransferRate(), TDownloadPool::DEFAULT_MINIMUM_TRANSFER_RATE);
        if (rate >= 0)
            pool.SetMinimumTransferRate(rate, TMilliseconds(150));
        TOutcomes outcomes(pool);
        qint64 mostReceived = 0;
        connect(&pool, &TDownloadPool::progress, this,
                [&mostReceived](const QUrl&, qint64 received) { mostReceived = std::max(mostReceived, received); });
        const QUrl url = server.url("/body");
        // The stall time-out stays far above the trickle's interval: only the floor can fire.
        pool.Submit(url, retries, TMilliseconds(5000), limit);
        QVERIFY(outcomes.waitForTotal(1, 20000));
        QTest::qWait(50);
        QCOMPARE(outcomes.total(), 1);
        if (error == QNetworkReply::NoError) {
            QCOMPARE(outcomes.successes.count(), 1);
            QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), answers.last().body);
        } else {
            QCOMPARE(outcomes.failures.count(), 1);
            QCOMPARE(outcomes.failures.at(0).at(1).value<QNetworkReply::NetworkError>(), error);
            const QString text = outcomes.failures.at(0).at(2).toString();
            if (error == QNetworkReply::OperationCanceledError) {
                QVERIFY2(text.contains("stalled"), qPrintable(text));
                QVERIFY(server.requestCount() >= 1);
            } else {
                QVERIFY2(text.contains(QString::number(limit)), qPrintable(text));
                // Cut off within the limit and one read buffer, however fast the server sends:
                // Qt's network thread reads no further while the pool has not taken the bytes.
                QVERIFY2(mostReceived <= limit + shared::REPLY_READ_BUFFER_SIZE,
                         qPrintable(QString::number(mostReceived)));
            }
        }
        QVERIFY(pool.IsInActiveDownloads(url));
        pool.MarkDownloadAsFinished(url);
        QCOMPARE(pool.getNumberOfUnfinishedDownloads(), 0);
    }

    // The backoff rule in the pool: busy answers are waited out without using up tries, but not
    // past the budget in time; other errors use up tries. Jitter is fixed at half the ceiling.
    void busyAnswers_data()
    {
        QTest::addColumn<QList<TResponse>>("script");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<bool>("expectSuccess");
        QTest::addColumn<int>("expectRequests");
        QTest::addColumn<int>("expectGapAtLeastMs");

        const TResponse busy = TResponse::status(503).withHeader("Retry-After", "0");
        const TResponse ok = TResponse::ok("body");
        QTest::newRow("503s beyond the budget in tries are waited out")
            << QList<TResponse>{busy, busy, busy, busy, ok} << 1 << 60000 << true << 5 << 0;
        QTest::newRow("429 is busy too") << QList<TResponse>{TResponse::status(429).withHeader("Retry-After", "0"),
                                                             busy, ok}
                                         << 1 << 60000 << true << 3 << 0;
        QTest::newRow("500s use up the budget in tries")
            << QList<TResponse>{TResponse::status(500)} << 1 << 60000 << false << 2 << 0;
        QTest::newRow("Retry-After is waited for, and the wait is no stall")
            << QList<TResponse>{TResponse::status(503).withHeader("Retry-After", "1"), ok} << 1 << 60000 << true << 2
            << 950;
        QTest::newRow("a wait past the budget in time is not started")
            << QList<TResponse>{TResponse::status(503).withHeader("Retry-After", "1")} << 5 << 500 << false << 1 << 0;
        QTest::newRow("budget 0 makes a 503 final too") << QList<TResponse>{busy, ok} << 0 << 60000 << false << 1 << 0;
    }

    void busyAnswers()
    {
        QFETCH(QList<TResponse>, script);
        QFETCH(int, retries);
        QFETCH(int, budgetMs);
        QFETCH(bool, expectSuccess);
        QFETCH(int, expectRequests);
        QFETCH(int, expectGapAtLeastMs);

        m_server->setRouteAttempts("/file", script);
        TDownloadPool pool(2, m_wrapper, nullptr, true);
        shared::TRetryPolicy policy;
        policy.delayStart = TMilliseconds(2);
        policy.delayCap = TMilliseconds(2000);
        policy.timeBudget = TMilliseconds(budgetMs);
        pool.SetRetryPolicy(policy);
        pool.SetRandomSource([] { return 0.5; });
        // A window far shorter than the Retry-After wait: only the requests themselves count.
        pool.SetMinimumTransferRate(1 << 20, TMilliseconds(300));
        TOutcomes outcomes(pool);
        pool.Submit(m_server->url("/file"), retries, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.successes.count(), expectSuccess ? 1 : 0);
        QCOMPARE(m_server->requestCount("/file"), expectRequests);
        if (!expectSuccess)
            QCOMPARE(outcomes.failures.count(), 1);
        const auto log = m_server->requests("/file");
        for (int i = 1; i < log.size(); ++i)
            QVERIFY2(log[i].receivedAtMs - log[i - 1].completedAtMs >= expectGapAtLeastMs,
                     qPrintable(QString("gap %1 ms").arg(log[i].receivedAtMs - log[i - 1].completedAtMs)));
    }

    // Mirrors: a request that fails on one origin moves to the next at once; the outcome keeps
    // the URL as submitted, and a final error names the origin that failed last.
    void mirrors_data()
    {
        QTest::addColumn<QList<TResponse>>("primary");
        QTest::addColumn<QList<TResponse>>("mirror");
        QTest::addColumn<bool>("expectSuccess");
        QTest::addColumn<int>("expectPrimaryRequests");
        QTest::addColumn<int>("expectMirrorRequests");

        const QByteArray body(4096, 'm');
        const TResponse ok = TResponse::ok(body);
        QTest::newRow("primary answers: the mirror is not asked")
            << QList<TResponse>{ok} << QList<TResponse>{ok} << true << 1 << 0;
        QTest::newRow("500 on the primary: the mirror serves")
            << QList<TResponse>{TResponse::status(500)} << QList<TResponse>{ok} << true << 1 << 1;
        QTest::newRow("connection dropped mid-body: the mirror serves")
            << QList<TResponse>{TResponse::ok(body).dropAfter(100)} << QList<TResponse>{ok} << true << 1 << 1;
        QTest::newRow("busy primary: the mirror serves, without waiting for Retry-After")
            << QList<TResponse>{TResponse::status(503).withHeader("Retry-After", "3600")} << QList<TResponse>{ok}
            << true << 1 << 1;
        QTest::newRow("both fail: each asked once per try, then the error")
            << QList<TResponse>{TResponse::status(500)} << QList<TResponse>{TResponse::status(502)} << false << 2 << 2;
    }

    void mirrors()
    {
        QFETCH(QList<TResponse>, primary);
        QFETCH(QList<TResponse>, mirror);
        QFETCH(bool, expectSuccess);
        QFETCH(int, expectPrimaryRequests);
        QFETCH(int, expectMirrorRequests);

        TTestHttpServer mirrorServer;
        QVERIFY(mirrorServer.listen());
        m_server->setRouteAttempts("/cdn/f.lzma", primary);
        mirrorServer.setRouteAttempts("/m/cdn/f.lzma", mirror);
        TDownloadPool pool(2, m_wrapper, nullptr, true);
        shared::TRetryPolicy policy;
        policy.delayStart = TMilliseconds(2);
        pool.SetRetryPolicy(policy);
        pool.SetRandomSource([] { return 0.5; });
        pool.SetOrigins(
            std::make_shared<shared::TOriginChoice>(QList<QUrl>{m_server->url("/"), mirrorServer.url("/m/")}));
        TOutcomes outcomes(pool);
        const QUrl url = m_server->url("/cdn/f.lzma");
        pool.Submit(url, 1, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        QCOMPARE(outcomes.successes.count(), expectSuccess ? 1 : 0);
        QCOMPARE(m_server->requestCount("/cdn/f.lzma"), expectPrimaryRequests);
        QCOMPARE(mirrorServer.requestCount("/m/cdn/f.lzma"), expectMirrorRequests);
        if (expectSuccess) {
            QCOMPARE(outcomes.successes.at(0).at(0).toUrl(), url);
            QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), QByteArray(4096, 'm'));
        } else {
            QCOMPARE(outcomes.failures.at(0).at(0).toUrl(), url);
            const QString text = outcomes.failures.at(0).at(2).toString();
            QVERIFY2(text.endsWith(QString("(origin %1)").arg(mirrorServer.url("/m/").toString())), qPrintable(text));
        }
    }

    // Four downloads get 503 together; their retries go out one or two at a time, not four.
    void busyAnswersNarrowThePool()
    {
        m_server->setRoute("/warm", TResponse::ok("w"));
        const TResponse busy = TResponse::status(503).withHeader("Retry-After", "1").heldUntil("burst");
        const TResponse slowOk = TResponse::ok("done").withDelay(300);
        for (int i = 0; i < 4; ++i)
            m_server->setRouteAttempts(QString("/n%1").arg(i), {busy, slowOk});
        TDownloadPool pool(4, m_wrapper, nullptr, true);
        pool.SetRandomSource([] { return 0.5; });
        TOutcomes outcomes(pool);
        // One request first: Qt sends only one request to a new host until it has an answer.
        pool.Submit(m_server->url("/warm"), 0, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        for (int i = 0; i < 4; ++i)
            pool.Submit(m_server->url(QString("/n%1").arg(i)), 2, TMilliseconds(5000));
        QTRY_COMPARE(m_server->heldCount("burst"), 4);
        m_server->releaseGate("burst");
        QVERIFY(outcomes.waitForTotal(5, 20000));
        QCOMPARE(outcomes.successes.count(), 5);
        int retries = 0;
        for (const auto& request : m_server->requests()) {
            if (request.attempt == 0)
                continue;
            ++retries;
            QVERIFY2(request.inFlightAtArrival <= 2,
                     qPrintable(QString("%1 in flight").arg(request.inFlightAtArrival)));
        }
        QCOMPARE(retries, 4);
    }

    // Slow start: a pool begins with as many requests as its policy allows and takes the rest from
    // its queue as answers come in; a start of 0 and the fixed rule use the full width.
    void slowStart_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("queued"); // of five submitted to a pool of four

        QTest::newRow("starts with two") << false << 2 << 3;
        QTest::newRow("starts with one") << false << 1 << 4;
        QTest::newRow("start of 0: full width") << false << 0 << 1;
        QTest::newRow("start wider than the pool: full width") << false << 6 << 1;
        QTest::newRow("fixed rule: full width") << true << 2 << 1;
    }

    void slowStart()
    {
        QFETCH(bool, fixed);
        QFETCH(int, initial);
        QFETCH(int, queued);
        for (int i = 0; i < 5; ++i)
            m_server->setRoute(QString("/s%1").arg(i), TResponse::ok("s"));
        TDownloadPool pool(4, m_wrapper, nullptr, true);
        shared::TRetryPolicy policy = fixed ? fixedRule() : shared::TRetryPolicy();
        policy.initialRequests = initial;
        pool.SetRetryPolicy(policy);
        TOutcomes outcomes(pool);
        for (int i = 0; i < 5; ++i)
            pool.Submit(m_server->url(QString("/s%1").arg(i)), 2, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls().size(), queued);
        // Each success widens the window until everything has run.
        QVERIFY(outcomes.waitForTotal(5));
        QCOMPARE(outcomes.successes.count(), 5);
        QVERIFY(pool.queuedUrls().isEmpty());
    }

    // A URL waiting out a busy answer keeps its place in the window: the pool does not answer a 503
    // by asking the same server for another file at once.
    void busyWaitKeepsItsPlaceInTheWindow()
    {
        m_server->setRoute("/warm", TResponse::ok("w"));
        m_server->setRouteAttempts("/a", {TResponse::status(503).withHeader("Retry-After", "1"), TResponse::ok("a")});
        m_server->setRoute("/b", TResponse::ok("b").heldUntil("b"));
        m_server->setRoute("/c", TResponse::ok("c"));
        TDownloadPool pool(4, m_wrapper, nullptr, true);
        shared::TRetryPolicy policy;
        policy.initialRequests = 4;
        pool.SetRetryPolicy(policy);
        pool.SetRandomSource([] { return 0.5; });
        TOutcomes outcomes(pool);
        pool.Submit(m_server->url("/warm"), 2, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1));
        pool.Submit(m_server->url("/b"), 2, TMilliseconds(5000));
        QTRY_COMPARE(m_server->heldCount("b"), 1);
        pool.Submit(m_server->url("/a"), 2, TMilliseconds(5000));
        QTRY_VERIFY(pool.IsWaitingForRetry(m_server->url("/a")));
        // The busy answer halved the window to two: /b runs and /a waits, so /c waits too.
        pool.Submit(m_server->url("/c"), 2, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), QList<QUrl>{m_server->url("/c")});
        m_server->releaseGate("b");
        QVERIFY(outcomes.waitForTotal(4, 20000));
        QCOMPARE(outcomes.successes.count(), 4);
        QCOMPARE(outcomes.countFor(m_server->url("/c")), 1);
    }

    // A busy answer with a Retry-After holds its whole origin: once the busy URL is let go, the
    // window has room again, yet a new URL for that origin waits for the hold to end, while a
    // mirror that is not held takes it at once. Without a Retry-After, or under the fixed rule,
    // nothing is held.
    void busyOriginIsHeld_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QByteArray>("retryAfter"); // empty: none
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<bool>("expectHeld");

        QTest::newRow("Retry-After: the origin is held") << false << QByteArray("30") << false << true;
        QTest::newRow("Retry-After as a date: the origin is held")
            << false
            << QLocale::c()
                   .toString(QDateTime::currentDateTimeUtc().addSecs(30),
                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                   .toLatin1()
            << false << true;
        QTest::newRow("no Retry-After: nothing held") << false << QByteArray() << false << false;
        QTest::newRow("fixed rule: nothing held") << true << QByteArray("30") << false << false;
        QTest::newRow("held origin: the mirror takes the new URL") << false << QByteArray("30") << true << false;
    }

    void busyOriginIsHeld()
    {
        QFETCH(bool, fixed);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, mirror);
        QFETCH(bool, expectHeld);

        TTestHttpServer mirrorServer;
        QVERIFY(mirrorServer.listen());
        TResponse busy = TResponse::status(503);
        if (!retryAfter.isEmpty())
            busy.withHeader("Retry-After", retryAfter);
        m_server->setRoute("/cdn/a", busy);
        m_server->setRoute("/cdn/b", TResponse::ok("b"));
        mirrorServer.setRoute("/m/cdn/a", TResponse::ok("a"));
        mirrorServer.setRoute("/m/cdn/b", TResponse::ok("b"));
        TDownloadPool pool(4, m_wrapper, nullptr, false);
        shared::TRetryPolicy policy = fixed ? fixedRule() : shared::TRetryPolicy();
        policy.initialRequests = 4;
        pool.SetRetryPolicy(policy);
        pool.SetRandomSource([] { return 0.5; });
        if (mirror)
            pool.SetOrigins(
                std::make_shared<shared::TOriginChoice>(QList<QUrl>{m_server->url("/"), mirrorServer.url("/m/")}));
        TOutcomes outcomes(pool);
        const QUrl a = m_server->url("/cdn/a");
        const QUrl b = m_server->url("/cdn/b");
        pool.Submit(a, 50, TMilliseconds(5000));
        if (mirror)
            QVERIFY(outcomes.waitForTotal(1));
        else
            QTRY_VERIFY(pool.IsWaitingForRetry(a));
        // The busy URL lets go of its place: the window has room for a new request.
        pool.MarkDownloadAsFinished(a);
        pool.Submit(b, 2, TMilliseconds(5000));
        if (expectHeld) {
            QTest::qWait(100);
            QCOMPARE(pool.queuedUrls(), QList<QUrl>{b});
            QCOMPARE(m_server->requestCount("/cdn/b"), 0);
            return;
        }
        QVERIFY(outcomes.waitForTotal(mirror ? 2 : 1));
        QCOMPARE(outcomes.countFor(b), 1);
        QCOMPARE(outcomes.successes.last().at(0).toUrl(), b);
        QCOMPARE(m_server->requestCount("/cdn/b"), mirror ? 0 : 1);
        QCOMPARE(mirrorServer.requestCount("/m/cdn/b"), mirror ? 1 : 0);
        if (mirror)
            QCOMPARE(m_server->requestCount("/cdn/a"), 1);
    }

    // After a hold the pool comes back with one request and stays at one while the origin has not
    // served as long again: the success of the busy URL's retry does not widen the window.
    void windowStaysAtOneAfterAHold()
    {
        m_server->setRouteAttempts("/cdn/a",
                                   {TResponse::status(503).withHeader("Retry-After", "2"), TResponse::ok("a")});
        for (const char* path : {"/cdn/b", "/cdn/c", "/cdn/d"})
            m_server->setRoute(path, TResponse::ok("x"));
        TDownloadPool pool(4, m_wrapper, nullptr, true);
        shared::TRetryPolicy policy;
        policy.initialRequests = 4;
        pool.SetRetryPolicy(policy);
        pool.SetRandomSource([] { return 0.0; });
        TOutcomes outcomes(pool);
        pool.Submit(m_server->url("/cdn/a"), 2, TMilliseconds(5000));
        QVERIFY(outcomes.waitForTotal(1, 20000));
        QCOMPARE(outcomes.successes.count(), 1);
        pool.Submit(m_server->url("/cdn/b"), 2, TMilliseconds(5000));
        pool.Submit(m_server->url("/cdn/c"), 2, TMilliseconds(5000));
        pool.Submit(m_server->url("/cdn/d"), 2, TMilliseconds(5000));
        QCOMPARE(pool.queuedUrls(), (QList<QUrl>{m_server->url("/cdn/c"), m_server->url("/cdn/d")}));
        QVERIFY(outcomes.waitForTotal(4, 20000));
        QCOMPARE(outcomes.successes.count(), 4);
    }

    // Chunks are asked for as they are and refused when they come encoded anyway; documents may
    // come packed and are unpacked by the pool within the body limit, never by Qt without one.
    void contentEncoding_data()
    {
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<TRawAnswer>("answer");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::addColumn<QString>("expectedError");

        const QByteArray text = QByteArray("{\"document\": true}").repeated(100);
        const QString refused = QStringLiteral("content encoding");
        QTest::newRow("gzip document unpacked")
            << true << TRawAnswer::encoded(gzip(text), "gzip") << qint64(4096) << text << QString();
        QTest::newRow("deflate as zlib stream unpacked")
            << true << TRawAnswer::encoded(zlibStream(text, 15), "deflate") << qint64(4096) << text << QString();
        QTest::newRow("deflate as raw stream unpacked")
            << true << TRawAnswer::encoded(zlibStream(text, -15), "deflate") << qint64(4096) << text << QString();
        QTest::newRow("unpacked exactly to the limit passes")
            << true << TRawAnswer::encoded(gzip(text), "GZIP") << qint64(text.size()) << text << QString();
        QTest::newRow("gzip bomb past the limit")
            << true << TRawAnswer::encoded(gzip(QByteArray(64 << 20, '\0')), "gzip") << qint64(1 << 20) << QByteArray()
            << QString::number(1 << 20);
        QTest::newRow("one unpacked byte over the limit")
            << true << TRawAnswer::encoded(gzip(text), "gzip") << qint64(text.size() - 1) << QByteArray()
            << QString::number(text.size() - 1);
        QTest::newRow("truncated gzip is damaged")
            << true << TRawAnswer::encoded(gzip(text).left(20), "gzip") << qint64(4096) << QByteArray()
            << QStringLiteral("could not be unpacked");
        QTest::newRow("unknown encoding refused")
            << true << TRawAnswer::encoded(text, "br") << qint64(4096) << QByteArray() << refused;
        QTest::newRow("encoded chunk refused")
            << false << TRawAnswer::encoded(gzip(text), "gzip") << qint64(4096) << QByteArray() << refused;
        QTest::newRow("identity chunk passes")
            << false << TRawAnswer::encoded(text, "identity") << qint64(4096) << text << QString();
    }

    void contentEncoding()
    {
        QFETCH(bool, decodes);
        QFETCH(TRawAnswer, answer);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, expectedBody);
        QFETCH(QString, expectedError);

        TRawServer server({answer});
        QVERIFY(server.listen());
        TDownloadPool pool(2, m_wrapper, nullptr, true);
        pool.SetDecodesContentEncoding(decodes);
        TOutcomes outcomes(pool);
        pool.Submit(server.url("/doc"), 0, TMilliseconds(5000), limit);
        QVERIFY(outcomes.waitForTotal(1, 20000));
        QTest::qWait(20);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(server.acceptEncodings(), QList<QByteArray>{decodes ? "gzip, deflate" : "identity"});
        if (expectedError.isEmpty()) {
            QCOMPARE(outcomes.successes.count(), 1);
            QCOMPARE(outcomes.successes.at(0).at(1).toByteArray(), expectedBody);
        } else {
            QCOMPARE(outcomes.failures.count(), 1);
            QCOMPARE(outcomes.failures.at(0).at(1).value<QNetworkReply::NetworkError>(),
                     QNetworkReply::UnknownContentError);
            const QString message = outcomes.failures.at(0).at(2).toString();
            QVERIFY2(message.contains(expectedError), qPrintable(message));
        }
    }

private:
    std::unique_ptr<TTestHttpServer> m_server;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<shared::QNetworkAccessManagerWrapper> m_wrapper;
};

QTEST_GUILESS_MAIN(TstDownloadPool)
#include "tst_downloadpool.moc"
