// SPDX-License-Identifier: GPL-3.0-or-later
// The CDN trace: its parser and summary, and the fetch through a pool against 127.0.0.1.
#include "launcher/network/cloudflarecdntrace.h"
#include "shared/launcherutils.h"
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using vessa::launcher::TCloudflareCdnTrace;
using TOutput = vessa::launcher::TCloudflareCdnTrace::TDiagnosticTraceOutput;
using testsupport::TResponse;

// Covers the trace in two halves: text handed straight to TDiagnosticTraceOutput, and the same
// kind of text fetched from a local server through a TDownloadPool. The pool may be shared, so a
// trace has to pick its own URL out of the pool's signals and report once per started fetch. The
// bool of diagnosticsTraceReceived is true for a failure, and isInProgress(), isFinished() and
// isFailed() must agree with it. init() and cleanup() give each test its own server and pool, so
// request counts start at zero.
class TstCloudflareCdnTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { shared::TLauncherUtils::setIpV4Mode(false); }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fl");
        QTest::addColumn<QString>("ts");
        QTest::addColumn<QString>("colo");
        QTest::addColumn<QString>("ip");

        QTest::newRow("typical document")
            << QByteArray("fl=29f123\nh=cdn.example\nip=127.0.0.9\nts=1700000000.123\nvisit_scheme=https\n"
                          "uag=Mozilla/5.0\ncolo=FRA\nsliver=none\nhttp=http/2\nloc=DE\ntls=TLSv1.3\n")
            << "29f123"
            << "1700000000.123"
            << "FRA"
            << "127.0.0.9";
        // Values differ from one another, so a value stored under the wrong key would show.
        QTest::newRow("order of lines does not matter, other keys change nothing")
            << QByteArray("fl=1\nwarp=off\nts=2\nip=4\ncolo=3\n") << "1"
            << "2"
            << "3"
            << "4";
        QTest::newRow("keys in any letter case") << QByteArray("FL=a\nTs=b\ncOLo=c\nIP=d") << "a"
                                                 << "b"
                                                 << "c"
                                                 << "d";
        // Keys are compared with their white space: "fl " and " ts" are not "fl" and "ts". Only
        // values are trimmed, as the next row shows.
        QTest::newRow("space before the equals sign: no match") << QByteArray("fl =x\n ts=y\ncolo=z") << ""
                                                                << ""
                                                                << "z"
                                                                << "";
        QTest::newRow("white space and carriage return around the value are removed")
            << QByteArray("fl=  a \r\nts=\tb\r\ncolo=c\r\nip= d\r\n") << "a"
            << "b"
            << "c"
            << "d";
        // The whole line is dropped, not cut at the second sign: ip stays empty instead of
        // becoming "1" or "1=2".
        QTest::newRow("two equals signs are ignored") << QByteArray("ip=1=2\nfl=ok") << "ok"
                                                      << ""
                                                      << ""
                                                      << "";
        // An empty value leaves its field as it was, here empty for ts, and does not keep a later
        // "ip=5" from being taken.
        QTest::newRow("nothing after the equals sign is ignored") << QByteArray("ip=\nip=5\nts=") << ""
                                                                  << ""
                                                                  << ""
                                                                  << "5";
        QTest::newRow("later line wins") << QByteArray("colo=AMS\ncolo=FRA") << ""
                                         << ""
                                         << "FRA"
                                         << "";
        QTest::newRow("empty lines are skipped") << QByteArray("\n\n\nfl=x\n\n") << "x"
                                                 << ""
                                                 << ""
                                                 << "";
        QTest::newRow("empty document") << QByteArray() << ""
                                        << ""
                                        << ""
                                        << "";
        // A space does not separate entries. The single line holds two equals signs and is dropped
        // by the same rule as "ip=1=2".
        QTest::newRow("no line feeds: one line with two equals signs") << QByteArray("fl=x ts=y") << ""
                                                                       << ""
                                                                       << ""
                                                                       << "";
        // The two escaped bytes are one UTF-8 character. The escape ends at "l", which is not a
        // hexadecimal digit.
        QTest::newRow("UTF-8 value") << QByteArray("colo=K\xc3\xb6ln") << ""
                                     << "" << QString::fromUtf8("K\xc3\xb6ln") << "";
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fl);
        QFETCH(QString, ts);
        QFETCH(QString, colo);
        QFETCH(QString, ip);
        // The class takes text, not bytes, so the decoding from UTF-8 happens here.
        const TOutput output(QString::fromUtf8(text));
        QCOMPARE(output.fl(), fl);
        QCOMPARE(output.ts(), ts);
        QCOMPARE(output.colo(), colo);
        QCOMPARE(output.ip(), ip);
    }

    void summary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The input lists the keys in reverse, which shows that the summary follows its own order.
        QTest::newRow("values in the order of the format") << "ip=4\ncolo=3\nts=2\nfl=1"
                                                           << "FL: 1, TS: 2, COLO: 3, IP: 4";
        QTest::newRow("no values: only the labels") << "h=x"
                                                    << "FL: , TS: , COLO: , IP: ";
        // Values must go in all at once. With chained arg() calls the "%2" received as fl would
        // itself be replaced by the value of ts in the next call.
        QTest::newRow("placeholders inside values stay as received") << "fl=%2\nts=%3%4\ncolo=c\nip=i"
                                                                     << "FL: %2, TS: %3%4, COLO: c, IP: i";
    }

    void summary()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TOutput(text).diagnosticSummary(), expected);
        // An object built without any text must give the same summary as one whose text held no
        // known key.
        QCOMPARE(TOutput().diagnosticSummary(), QString("FL: , TS: , COLO: , IP: "));
    }

    // QTest calls this before every test function and data row, the parser rows included.
    void init()
    {
        m_server = std::make_unique<testsupport::TTestHttpServer>();
        QVERIFY(m_server->listen());
        auto manager = std::make_shared<QNetworkAccessManager>();
        m_pool = std::make_shared<shared::TDownloadPool>(
            6, std::make_shared<shared::QNetworkAccessManagerWrapper>(manager), nullptr, true);
        m_manager = manager;
    }

    // The pool goes before the manager it works with, and the server last, so nothing that may
    // still hold a connection outlives its other end.
    void cleanup()
    {
        m_pool.reset();
        m_manager.reset();
        m_server.reset();
    }

    // The array gets its length explicitly because a plain C string would end at the zero byte.
    // Since a later line wins, reading on past that byte would turn ip into "junk".
    void fetchSucceeds()
    {
        // A zero byte ends the text.
        m_server->setRoute("/cdn-cgi/trace",
                           TResponse::ok(QByteArray("fl=7\nts=8\ncolo=FRA\nip=1.2.3.4\n\0ip=junk\n", 38), "text/plain")
                               .withDelay(100));
        TCloudflareCdnTrace trace(m_server->url("/cdn-cgi/trace"), m_pool, 0, std::chrono::milliseconds(2000));
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        // Before the first start none of the three states holds, so "not in progress" does not
        // mean "done".
        QVERIFY(!trace.isInProgress() && !trace.isFinished() && !trace.isFailed());

        trace.startReceivingTraceOutput();
        QVERIFY(trace.isInProgress());
        // The response is held back for 100 ms, so the first request is still running here. The
        // single signal and the request count of 1 below prove that this call added nothing.
        trace.startReceivingTraceOutput(); // running: submits nothing
        QVERIFY(received.wait(5000));
        QCOMPARE(received.count(), 1);
        // False means that the fetch did not fail.
        QCOMPARE(received.at(0).at(0).toBool(), false);
        QVERIFY(trace.isFinished() && !trace.isFailed() && !trace.isInProgress());
        QCOMPARE(trace.traceOutput().diagnosticSummary(), QString("FL: 7, TS: 8, COLO: FRA, IP: 1.2.3.4"));

        // A finished trace is not fetched again.
        trace.startReceivingTraceOutput();
        // Gives a wrongly started second fetch time to reach the server before the counts are
        // compared.
        QTest::qWait(100);
        QCOMPARE(received.count(), 1);
        QCOMPARE(m_server->requestCount("/cdn-cgi/trace"), 1);
    }

    void fetchFailsAndMayStartAgain()
    {
        // The first request gets the 404 and the second the text. With 0 retries the 404 ends the
        // first run, so the second answer is left for the restart.
        m_server->setRouteAttempts("/trace", {TResponse::status(404), TResponse::ok("fl=x")});
        TCloudflareCdnTrace trace(m_server->url("/trace"), m_pool, 0, std::chrono::milliseconds(2000));
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        trace.startReceivingTraceOutput();
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(0).at(0).toBool(), true);
        QVERIFY(trace.isFailed() && !trace.isFinished() && !trace.isInProgress());
        // After a failure the output has to be empty, as if nothing had been parsed.
        QCOMPARE(trace.traceOutput().diagnosticSummary(), QString("FL: , TS: , COLO: , IP: "));

        trace.startReceivingTraceOutput();
        // Starting again clears the failure at once, before any answer arrives. Unlike a finished
        // trace, a failed one may be repeated.
        QVERIFY(!trace.isFailed() && trace.isInProgress());
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(1).at(0).toBool(), false);
        QCOMPARE(trace.traceOutput().fl(), QString("x"));
    }

    void retriesComeFromTheCaller()
    {
        // One 503 and one retry make two requests. The first signal already reports success, so
        // the failed attempt in between stays unseen by the listener.
        m_server->failTimesThenSucceed("/trace", 1, TResponse::status(503), TResponse::ok("colo=AMS"));
        TCloudflareCdnTrace trace(m_server->url("/trace"), m_pool, 1, std::chrono::milliseconds(2000));
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        trace.startReceivingTraceOutput();
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(0).at(0).toBool(), false);
        QCOMPARE(trace.traceOutput().colo(), QString("AMS"));
        QCOMPARE(m_server->requestCount("/trace"), 2);
    }

    // A trace larger than its limit fails like a missing one; the pool takes in no more than the
    // limit and one read buffer of it.
    void oversizeTraceFails_data()
    {
        QTest::addColumn<TResponse>("response");
        // 5 bytes repeated 1048576 times give 5 MiB, far above the limit of 1024 bytes used in the
        // test.
        const QByteArray huge = QByteArray("fl=7\n").repeated(1 << 20);
        QTest::newRow("announced length") << TResponse::ok(huge);
        // Without an announced length the excess can only be noticed while the body arrives.
        QTest::newRow("no length") << TResponse::ok(huge).withoutLength();
        // The edge of the limit: 1025 bytes against 1024 must already fail.
        QTest::newRow("one byte over") << TResponse::ok(QByteArray(1025, 'x'));
    }

    void oversizeTraceFails()
    {
        QFETCH(TResponse, response);
        m_server->setRoute("/trace", response);
        TCloudflareCdnTrace trace(m_server->url("/trace"), m_pool, 0, std::chrono::milliseconds(2000), nullptr, 1024);
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        QSignalSpy failures(m_pool.get(), &shared::TDownloadPool::failed);
        // Keeps the highest byte count the pool reports, to show at the end that the transfer was
        // cut short and not judged after a full download.
        qint64 mostReceived = 0;
        connect(m_pool.get(), &shared::TDownloadPool::progress, this,
                [&mostReceived](const QUrl&, qint64 bytes) { mostReceived = std::max(mostReceived, bytes); });
        trace.startReceivingTraceOutput();
        QVERIFY(received.wait(5000));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toBool(), true);
        QVERIFY(trace.isFailed());
        QCOMPARE(failures.count(), 1);
        // The third argument of the pool's failure is its message, which has to name the limit.
        QVERIFY2(failures.at(0).at(2).toString().contains("1024"), qPrintable(failures.at(0).at(2).toString()));
        QVERIFY(mostReceived <= 1024 + shared::REPLY_READ_BUFFER_SIZE);
    }

    void invalidUrlFailsAtOnce_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("empty setting") << QUrl();
        // The port is not a number, so QUrl gives an invalid URL, though not from an empty string.
        QTest::newRow("garbage") << QUrl("http://exa mple.com:port/");
    }

    void invalidUrlFailsAtOnce()
    {
        QFETCH(QUrl, url);
        // Three retries are allowed, yet none may be used: a URL that cannot be requested does not
        // improve by repeating it.
        TCloudflareCdnTrace trace(url, m_pool, 3, std::chrono::milliseconds(2000));
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        trace.startReceivingTraceOutput();
        // No event loop has run since the start, so the signal must have been emitted directly.
        // Callers have to be ready for it before they call.
        QCOMPARE(received.count(), 1); // from inside the call
        QCOMPARE(received.at(0).at(0).toBool(), true);
        QVERIFY(trace.isFailed() && !trace.isInProgress());
        // Nothing was left behind in the pool.
        QCOMPARE(m_pool->getNumberOfUnfinishedDownloads(), 0);
    }

    void otherUrlsOfTheSharedPoolAreIgnored()
    {
        // The delay of 300 ms lets both foreign downloads end first, which is the situation under
        // test.
        m_server->setRoute("/trace", TResponse::ok("fl=mine").withDelay(300));
        m_server->setRoute("/other", TResponse::ok("fl=other"));
        m_server->setRoute("/broken", TResponse::status(500));
        TCloudflareCdnTrace trace(m_server->url("/trace"), m_pool, 0, std::chrono::milliseconds(2000));
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        QSignalSpy poolSuccess(m_pool.get(), &shared::TDownloadPool::success);
        QSignalSpy poolFailure(m_pool.get(), &shared::TDownloadPool::failed);
        // One foreign URL is submitted before the trace starts and one after, so neither order may
        // confuse it.
        m_pool->Submit(m_server->url("/other"), 0, std::chrono::milliseconds(2000));
        trace.startReceivingTraceOutput();
        m_pool->Submit(m_server->url("/broken"), 0, std::chrono::milliseconds(2000));
        // One success and one failure, both foreign. If the trace had reacted to either, its spy
        // would no longer be empty in the next line.
        QTRY_COMPARE(poolSuccess.count() + poolFailure.count(), 2);
        QCOMPARE(received.count(), 0);
        QVERIFY(trace.isInProgress());
        QVERIFY(received.wait(5000));
        QCOMPARE(trace.traceOutput().fl(), QString("mine"));
    }

private:
    std::unique_ptr<testsupport::TTestHttpServer> m_server;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    // Handed to every trace and also used directly, to submit foreign URLs and to watch the pool's
    // own signals.
    std::shared_ptr<shared::TDownloadPool> m_pool;
};

QTEST_GUILESS_MAIN(TstCloudflareCdnTrace)
#include "tst_cloudflarecdntrace.moc"
