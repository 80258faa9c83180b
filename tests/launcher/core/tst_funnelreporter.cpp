// SPDX-License-Identifier: GPL-3.0-or-later
#include "apptestsupport.h"

#include "launcher/core/funnelreporter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using testsupport::TResponse;

namespace {

// Sends funnel events to a local server and checks the request bodies, the stored identifier and
// the retry behaviour. initTestCase redirects the user folders and installs a message handler
// once; init then wipes settings, identifier folder and recorded messages and starts a new server
// before each test and data row. Tests get their reporter from reporter(), which needs that server
// for its URL. Evidence comes from three places: requests recorded by the server, values in
// QSettings and the shared file, and log lines collected in messages.
QMutex messagesMutex;
// Guarded by messagesMutex, since Qt calls the message handler on whichever thread logs.
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock covers just the append, so other threads can log while the earlier handler is
        // still busy with this message.
        const QMutexLocker locker(&messagesMutex);
        messages.append(message);
    }
    // Passing the message on keeps it in the normal test output.
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList recordedMessages()
{
    const QMutexLocker locker(&messagesMutex);
    // Returns a copy, so callers can search it without holding the lock while new messages arrive.
    return messages;
}

QJsonObject bodyOf(const testsupport::TRecordedRequest& request)
{
    // A body that is not a JSON object gives an empty object, which then fails the comparisons in
    // the tests.
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class TestFunnelReporter : public QObject
{
    Q_OBJECT

private:
    // HOME and the XDG variables point into this folder for the whole run, so it belongs to the
    // test object and not to a single test.
    QTemporaryDir m_root;
    // Shared with the reporters and kept by the fixture, so the manager outlives a reporter that
    // is destroyed right after sending.
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::unique_ptr<testsupport::TTestHttpServer> m_pServer;

    std::unique_ptr<TFunnelReporter> reporter(const QString& path = QStringLiteral("/funnel"))
    {
        auto pReporter = std::make_unique<TFunnelReporter>(m_pNetwork);
        pReporter->setFunnelUrl(m_pServer->url(path));
        pReporter->setAccountGroupKey(QStringLiteral("group-7"));
        return pReporter;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Has to come before anything creates a QSettings, or the tests would clear the real
        // settings of the user running them.
        apptest::isolateUserFolders(m_root.path());
        // QSettings() without arguments finds its store through these two names, so the tests and
        // the code under test open the same one.
        QCoreApplication::setOrganizationName(QStringLiteral("Vaderiz GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Didorur Online"));
        previousHandler = qInstallMessageHandler(recordMessage);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
    }

    void init()
    {
        // Without this wipe, a FunnelUuid left by an earlier test would be found again and the
        // creation of a new one would go untested.
        QSettings().clear();
        // The whole folder goes, not just the file, because its existence decides whether the
        // shared file is written. Tests that want the file create the folder themselves.
        QDir(QFileInfo(sharedIdentifierFilePath()).absolutePath()).removeRecursively();
        // A new server starts with no recorded requests, so the counts in a test cover that test
        // alone.
        m_pServer = std::make_unique<testsupport::TTestHttpServer>();
        QVERIFY(m_pServer->listen());
        m_pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{\"ok\":true}", "application/json"));
        const QMutexLocker locker(&messagesMutex);
        messages.clear();
    }

    void body()
    {
        const QByteArray body =
            funnelRequestBody(QStringLiteral("launcher_started"), true,
                              QStringLiteral("0f6c0d9e-3f7a-4a57-9a39-6b7f1c9a1e11"), QStringLiteral("g"));
        // The members appear in alphabetical order because QJsonObject sorts its keys, whatever
        // the order of the arguments. The comparison is byte for byte, so the four-space indent
        // and the final newline are part of the expected format.
        QCOMPARE(body, QByteArray("{\n"
                                  "    \"accountgroup\": \"g\",\n"
                                  "    \"first\": true,\n"
                                  "    \"id\": \"0f6c0d9e-3f7a-4a57-9a39-6b7f1c9a1e11\",\n"
                                  "    \"step\": \"launcher_started\"\n"
                                  "}\n"));
    }

    // Each step has its own first-time flag; the identifier is made once and shared by all.
    void firstTimePerStep_data()
    {
        // Step and settings key share one string, split at the space: section 0 of
        // "launcher_started FunnelStartedFirst" is the step and section 1 the key. Neither part
        // may contain a space.
        QTest::addColumn<QStringList>("steps"); // "step key" pairs
        QTest::addColumn<QList<bool>>("first");
        const QString started = QStringLiteral("launcher_started FunnelStartedFirst");
        const QString downloaded = QStringLiteral("launcher_downloaded FunnelFinishedDownloadingFirst");
        const QString verified = QStringLiteral("launcher_verified FunnelFinished_VerifyingFirst");
        QTest::newRow("same step twice") << QStringList{started, started} << QList<bool>{true, false};
        QTest::newRow("other step after started") << QStringList{started, downloaded} << QList<bool>{true, true};
        // The flags belong to the steps and not to a package: the second package repeats both
        // steps, so the third and fourth events are no longer first.
        QTest::newRow("two packages installed")
            << QStringList{downloaded, verified, downloaded, verified} << QList<bool>{true, true, false, false};
    }

    void firstTimePerStep()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, first);
        QVERIFY(QDir().mkpath(QFileInfo(sharedIdentifierFilePath()).absolutePath()));
        const auto pReporter = reporter();
        for (const QString& step : steps)
            pReporter->sendFunnelEvent(step.section(QLatin1Char(' '), 0, 0), step.section(QLatin1Char(' '), 1, 1));
        QVERIFY(m_pServer->waitForRequests(QStringLiteral("/funnel"), steps.size(), 10000));
        const QList<testsupport::TRecordedRequest> requests = m_pServer->requests(QStringLiteral("/funnel"));
        QCOMPARE(requests.size(), steps.size());

        const QString identifier = QSettings().value(QStringLiteral("FunnelUuid")).toString();
        // 36 characters are the 32 hex digits and four dashes of a UUID. The form with braces,
        // QUuid's default, would have 38.
        QCOMPARE(identifier.size(), 36);
        QVERIFY(!identifier.startsWith(QLatin1Char('{')));
        QCOMPARE(identifier, identifier.toLower());
        // Requests may arrive in any order; each names its step.
        QStringList sent;
        for (const testsupport::TRecordedRequest& request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            const QJsonObject object = bodyOf(request);
            // keys() returns the names sorted, so the expected list has to be alphabetical. It
            // also fails if a member is added.
            QCOMPARE(object.keys(), (QStringList{QStringLiteral("accountgroup"), QStringLiteral("first"),
                                                 QStringLiteral("id"), QStringLiteral("step")}));
            QCOMPARE(object.value(QStringLiteral("id")).toString(), identifier);
            QCOMPARE(object.value(QStringLiteral("accountgroup")).toString(), QStringLiteral("group-7"));
            // Joins step and flag into one string, such as "launcher_started first", so that a
            // flag sent with the wrong step shows up as a mismatch.
            sent.append(object.value(QStringLiteral("step")).toString()
                        + (object.value(QStringLiteral("first")).toBool() ? " first" : " again"));
        }
        QStringList expected;
        for (int i = 0; i < steps.size(); ++i)
            expected.append(steps.at(i).section(QLatin1Char(' '), 0, 0) + (first.at(i) ? " first" : " again"));
        // Sorting removes the arrival order but keeps duplicates. For the same step twice, both
        // lists become "launcher_started again", "launcher_started first".
        sent.sort();
        expected.sort();
        QCOMPARE(sent, expected);

        const QJsonObject shared = QJsonDocument::fromJson(apptest::readFile(sharedIdentifierFilePath())).object();
        QCOMPARE(shared.keys(), QStringList{QStringLiteral("DeviceIdentifier")});
        QCOMPARE(shared.value(QStringLiteral("DeviceIdentifier")).toString(), identifier);
    }

    void identifierFileOnlyWhenItsFolderExists()
    {
        reporter()->sendFunnelEvent(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        // init removed the folder, so this shows that sending an event does not create it. The
        // identifier is still expected in QSettings as soon as the call returns.
        QVERIFY(!QFileInfo::exists(QFileInfo(sharedIdentifierFilePath()).absolutePath()));
        QVERIFY(QSettings().contains(QStringLiteral("FunnelUuid")));
    }

    void identifierCreatedOnce()
    {
        QVERIFY(QDir().mkpath(QFileInfo(sharedIdentifierFilePath()).absolutePath()));
        // The temporary reporter is destroyed at the end of this statement. Its request is still
        // among the two awaited below, so sending must not depend on the reporter staying alive.
        reporter()->sendFunnelEvent(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        const QString identifier = QSettings().value(QStringLiteral("FunnelUuid")).toString();
        // Only the file is removed and its folder stays, so a second reporter could write it
        // again. That it is still absent later shows that the file is written only when the
        // identifier is made.
        QVERIFY(QFile::remove(sharedIdentifierFilePath()));
        // A later run (a new reporter) keeps the identifier and leaves the shared file alone.
        reporter()->sendFunnelEvent(QStringLiteral("launcher_downloaded"),
                                    QStringLiteral("FunnelFinishedDownloadingFirst"));
        QVERIFY(m_pServer->waitForRequests(QStringLiteral("/funnel"), 2, 10000));
        QCOMPARE(QSettings().value(QStringLiteral("FunnelUuid")).toString(), identifier);
        QVERIFY(!QFile::exists(sharedIdentifierFilePath()));
        for (const testsupport::TRecordedRequest& request : m_pServer->requests(QStringLiteral("/funnel")))
            QCOMPARE(bodyOf(request).value(QStringLiteral("id")).toString(), identifier);
    }

    void retries_data()
    {
        QTest::addColumn<bool>("emptyUrl");
        QTest::newRow("server keeps failing") << false;
        QTest::newRow("no funnel URL") << true;
    }

    void retries()
    {
        QFETCH(bool, emptyUrl);
        // "Connection: close" keeps Qt from re-sending a request on a reused connection.
        m_pServer->setRoute(QStringLiteral("/funnel"), TResponse::status(500).closeConnection());
        const auto pReporter = reporter();
        if (emptyUrl)
            pReporter->setFunnelUrl(QUrl());
        pReporter->sendFunnelEvent(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        // Waits for the closing log line because the row without a URL produces no request to wait
        // for. The macro keeps the event loop running, which the retries need.
        QTRY_VERIFY_WITH_TIMEOUT(
            recordedMessages().contains(QStringLiteral("All retry attempts failed for Step: \"launcher_started\"")),
            20000);
        // Six errors are the first attempt plus five retries. The retry line appears five times
        // because the last failure has no attempt after it.
        QCOMPARE(recordedMessages().filter(QStringLiteral("Error funnel sending")).size(), 6);
        QCOMPARE(recordedMessages().filter(QStringLiteral("Retrying in 25 ms... Attempts left:")).size(), 5);
        if (emptyUrl) {
            // An empty URL runs through the same attempts and messages, but nothing reaches the
            // server.
            QCOMPARE(m_pServer->requestCount(), 0);
            return;
        }
        const QList<testsupport::TRecordedRequest> requests = m_pServer->requests(QStringLiteral("/funnel"));
        QCOMPARE(requests.size(), 6);
        // Starts at 1 because each request is compared with the one before it: six requests give
        // five gaps.
        for (int i = 1; i < requests.size(); ++i) {
            // The next attempt is sent at least 25 ms after the previous answer arrived.
            QVERIFY2(requests.at(i).receivedAtMs - requests.at(i - 1).receivedAtMs >= 25,
                     qPrintable(QStringLiteral("attempt %1 came too early").arg(i)));
            // Retries repeat the first body unchanged, including its "first" value, so a failed
            // attempt does not turn a first event into a repeated one.
            QCOMPARE(requests.at(i).body, requests.at(0).body);
        }
        // Nothing more is sent once the budget is used up.
        QTest::qWait(100);
        // The 100 ms waited are four retry delays, time enough for an unwanted seventh attempt to
        // show up in the count.
        QCOMPARE(m_pServer->requestCount(QStringLiteral("/funnel")), 6);
    }
};

// The core application created here provides the event loop that the network replies and the waits
// depend on.
QTEST_GUILESS_MAIN(TestFunnelReporter)
#include "tst_funnelreporter.moc"
