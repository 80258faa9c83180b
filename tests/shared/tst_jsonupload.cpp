// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON upload channel against the scripted server on 127.0.0.1.
#include "shared/jsondocumenthttppostsender.h"
#include "shared/jsondocumentuploaderbase.h"
#include "support/testhttpserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using shared::TJsonDocumentHttpPostSender;
using shared::TJsonDocumentUploaderBase;
using testsupport::TResponse;

namespace {

// Posts a fixed document through TJsonDocumentUploaderBase and TJsonDocumentHttpPostSender and
// checks both what the caller learns and what the server received. A test scripts the server's
// answer first, then posts and waits for the finished signal. The outcome is read from two places:
// the signal carries the success flag and the answer document, while the uploader keeps the error
// code and message. The request expected is built by calling this function again, so it has to
// return the same content each time.
QJsonDocument sampleDocument()
{
    QJsonObject cpu{{"vendor", "GenuineIntel"}, {"cores", 8}};
    QJsonObject root{{"machineId", "abc"}, {"cpu", cpu}, {"gpus", QJsonArray{"one", "two"}}, {"text", "a b: c"}};
    return QJsonDocument(root);
}

} // namespace

class TstJsonUpload : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again for each data row, so the request log
    // starts empty and the count of one in outcome() holds for every row.
    void init()
    {
        m_server = std::make_unique<testsupport::TTestHttpServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() { m_server.reset(); }

    // Code 0 alone does not mean success. A failure in the transport also leaves the code at 0 and
    // shows only in the flag and the message, while a non-zero code comes from the service's
    // answer, or is -100 when that answer cannot be parsed.
    void outcome_data()
    {
        QTest::addColumn<TResponse>("answer");
        QTest::addColumn<bool>("expectSuccess");
        QTest::addColumn<int>("expectCode");
        QTest::addColumn<QString>("expectMessage"); // "*" for any non-empty text
        QTest::addColumn<bool>("expectDocument");

        QTest::newRow("errorCode 0") << TResponse::ok("{\"errorCode\":0}", "application/json") << true << 0 << QString()
                                     << true;
        QTest::newRow("empty object") << TResponse::ok("{}", "application/json") << true << 0 << QString() << true;
        // The string "7" is not converted, so the answer counts as a success. The message "x" is
        // then dropped as well: the row expects an empty one.
        QTest::newRow("errorCode not a number counts as 0")
            << TResponse::ok("{\"errorCode\":\"7\",\"errorMessage\":\"x\"}") << true << 0 << QString() << true;
        QTest::newRow("errorCode 7 with message")
            << TResponse::ok("{\"errorCode\":7,\"errorMessage\":\"quota exceeded\"}") << false << 7
            << QString("quota exceeded") << true;
        // Any sign counts as an error, and a message the service left out stays empty instead of
        // being replaced by a generic text.
        QTest::newRow("negative errorCode without message")
            << TResponse::ok("{\"errorCode\":-3}") << false << -3 << QString() << true;
        QTest::newRow("not JSON") << TResponse::ok("<html>oops</html>", "text/html") << false << -100 << QString("*")
                                  << false;
        QTest::newRow("empty answer") << TResponse::ok("") << false << -100 << QString("*") << false;
        // The body alone would mean success, but the status 500 decides first: the flag is false,
        // the code stays 0 and the document is not handed on.
        QTest::newRow("HTTP error with JSON body is a network error")
            << TResponse::status(500, "{\"errorCode\":0}") << false << 0 << QString("*") << false;
        QTest::newRow("dropped connection")
            << TResponse::ok("{\"errorCode\":0}").dropAfter(3) << false << 0 << QString("*") << false;
    }

    void outcome()
    {
        QFETCH(TResponse, answer);
        QFETCH(bool, expectSuccess);
        QFETCH(int, expectCode);
        QFETCH(QString, expectMessage);
        QFETCH(bool, expectDocument);

        m_server->setRoute("/survey", answer);
        auto sender = std::make_shared<TJsonDocumentHttpPostSender>();
        TJsonDocumentUploaderBase uploader(sender);
        // The spy has to be connected before post(), or an early signal would be lost and the wait
        // below would run into its timeout.
        QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);
        uploader.post(m_server->url("/survey"), sampleDocument());
        QVERIFY(finished.wait(5000));
        // wait() returns at the first signal. The extra 20 ms give a wrongly repeated one the
        // chance to arrive before the count is taken.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), expectSuccess);
        QCOMPARE(uploader.getErrorCode(), expectCode);
        if (expectMessage == "*")
            QVERIFY(!uploader.getErrorMessage().isEmpty());
        else
            QCOMPARE(uploader.getErrorMessage(), expectMessage);
        const auto document = finished.at(0).at(1).value<QJsonDocument>();
        // A null document stands for an answer that gave no JSON. The answer "{}" is different: a
        // document holding an empty object is not null, so that row expects one.
        QCOMPARE(!document.isNull(), expectDocument);
        if (expectDocument)
            QCOMPARE(document, QJsonDocument::fromJson(answer.body));

        // What the service received.
        const auto log = m_server->requests("/survey");
        QCOMPARE(log.size(), 1); // nothing is retried
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(log[0].header("Content-Disposition"), QByteArray("form-data; name=\"metadata\""));
        QCOMPARE(log[0].body, sampleDocument().toJson(QJsonDocument::Compact));
        QVERIFY(!log[0].body.contains('\n'));
        // The search includes the closing quote of a key because the sample value "a b: c"
        // contains a colon and a space itself and would match a plain ": ".
        QVERIFY(!log[0].body.contains("\": "));
        QCOMPARE(QJsonDocument::fromJson(log[0].body), sampleDocument());
    }

    void unreachableServiceIsANetworkError()
    {
        quint16 port = 0;
        {
            // Port 0 lets the system pick a free port. The probe closes at the end of the block,
            // so the address is valid but refuses connections.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        auto sender = std::make_shared<TJsonDocumentHttpPostSender>();
        // Listens to the sender itself, so that the last check can show the uploader passes on the
        // sender's message unchanged.
        QSignalSpy raw(sender.get(), &TJsonDocumentHttpPostSender::finished);
        TJsonDocumentUploaderBase uploader(sender);
        QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);
        uploader.post(QUrl(QString("http://127.0.0.1:%1/survey").arg(port)), sampleDocument());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(finished.at(0).at(1).value<QJsonDocument>().isNull());
        QCOMPARE(uploader.getErrorCode(), 0);
        QCOMPARE(raw.count(), 1);
        QCOMPARE(raw.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(uploader.getErrorMessage(), raw.at(0).at(1).toString());
    }

    void errorStateIsClearedByTheNextAnswer()
    {
        // The two answers are served in this order, one per request, so the same uploader sees a
        // failure and then a success.
        m_server->setRouteAttempts("/survey", {TResponse::ok("{\"errorCode\":9,\"errorMessage\":\"no\"}"),
                                               TResponse::ok("{\"errorCode\":0}")});
        auto sender = std::make_shared<TJsonDocumentHttpPostSender>();
        TJsonDocumentUploaderBase uploader(sender);
        QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);
        uploader.post(m_server->url("/survey"), sampleDocument());
        QVERIFY(finished.wait(5000));
        QCOMPARE(uploader.getErrorCode(), 9);
        uploader.post(m_server->url("/survey"), sampleDocument());
        // wait() needs a new signal after the call; the one recorded for the first post does not
        // satisfy it. The second answer is therefore found at index 1 below.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(uploader.getErrorCode(), 0);
        QVERIFY(uploader.getErrorMessage().isEmpty());
    }

    void uploaderWithoutSenderDoesNothing()
    {
        TJsonDocumentUploaderBase uploader(nullptr);
        QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);
        uploader.post(m_server->url("/survey"), sampleDocument());
        // The absence of a signal can only be shown by letting time pass. The server is up and the
        // URL valid, so the zero requests come from the missing sender and not from a failed
        // connection.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(m_server->requestCount(), 0);
    }

private:
    std::unique_ptr<testsupport::TTestHttpServer> m_server;
};

QTEST_GUILESS_MAIN(TstJsonUpload)
#include "tst_jsonupload.moc"
