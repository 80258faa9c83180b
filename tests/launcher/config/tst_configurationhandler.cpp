// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration handler against the scripted server on 127.0.0.1: main configuration with its
// backup, the package and asset documents of every build, and the hints document.
#include "launcher/config/launcherconfigurationhandler.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "shared/documentsignature.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "support/testhttpserver.h"
#include "support/zlibstreams.h"
#include "support/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <memory>

using namespace vessa::launcher;
using testsupport::gzip;
using testsupport::TResponse;
using testsupport::TTestHttpServer;

namespace {

// The folder part matters as much as the name: relative URLs inside the served document resolve
// against /cfg/, so a build with the URL "a/package.json" is fetched from the route
// "/cfg/a/package.json".
const QString kConfigPath = QStringLiteral("/cfg/launcher.json");

// Tests fill this by position, as in {configUrl(), false, 100}, so the order of the fields is part
// of its use: new ones belong at the end, with a default.
struct TSettings
{
    QUrl configurationUrl;
    bool nocache = false;
    // Tests that want the timer to fire choose a value well below the server's delay, for example
    // 200 against 3000. The default leaves room for the server's own answer or error to come
    // first.
    int errorTimeoutMs = 5000; // below 0: the key is left out
    QByteArray options;        // further OPTIONS lines
    QString publisherKeys;     // empty: no signature is checked
};

// Compact output gives a fixed byte sequence, which lets tests compare the served document with
// rawJsonData() and with the backup file byte for byte.
QByteArray toJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds an entry that matches the platform pinned in initTestCase(). A null assetsUrl leaves the
// key out, while an empty but non-null one is written as an empty URL;
// buildsNamingOtherDocumentsStillFinish() depends on that difference.
QJsonObject localBuild(const QString& url, const QString& assetsUrl = QString())
{
    QJsonObject build{{"os", "macos"}, {"architecture", "x86_64"}, {"url", url}};
    if (!assetsUrl.isNull()) {
        build.insert("assetsurl", assetsUrl);
    }
    return build;
}

// The name doubles as the directory name, which is why a backup run finds the documents of package
// "A" under "A.app".
QJsonObject package(const QString& name, const QJsonArray& builds)
{
    return QJsonObject{{"name", name}, {"directoryname", name}, {"builds", builds}};
}

// The smallest document with real content: one chunk, and one file that refers to it by index 0.
// The chunk URL is relative, so for a document at /cfg/a/package.json it becomes /cfg/a/c/1.lzma.
// The version is a string and shows up after the "P" of the combined version.
QByteArray packageDocument(const QString& version)
{
    return toJson(
        QJsonObject{{"version", version},
                    {"executable", "bin/client"},
                    {"chunks", QJsonArray{QJsonObject{{"url", "c/1.lzma"}}}},
                    {"files", QJsonArray{QJsonObject{{"localfile", "bin/client"}, {"chunks", QJsonArray{0}}}}}});
}

// Here the version is a number, unlike in the package document. It supplies the "A" half of the
// combined version, so 4 beside a package version of "3" reads "P3 A4".
QByteArray assetDocument(int version)
{
    return toJson(QJsonObject{{"version", version}});
}

// Listening without a port number makes the system pick a free one. Closing the socket again
// leaves a port where nothing listens, so a connection to it is refused at once instead of timing
// out.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A file that cannot be opened gives the same empty array as an empty file. Callers compare with
// non-empty content, so a missing backup still fails their check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders first, because the backup's folder and the package folders need
// not exist yet. It returns nothing since QVERIFY and QCOMPARE leave the function with a plain
// return.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// Writes a settings file beside a pretend executable and returns the executable's path.
QString prepareLauncherFolder(const QTemporaryDir& folder, const TSettings& settings)
{
    // The address probes point at the local machine so that no test depends on an outside host.
    // With retries at 0, a failing document is asked for once, which the tests that count requests
    // rely on. The caller's option lines come last in the same section.
    testsupport::TSettingsFile ini;
    ini.set("URLS", "launcherConfiguration", settings.configurationUrl.toString())
        .set("URLS", "appendNocacheToPackageUrls", settings.nocache)
        .set("DIRECTORIES", "settingsTarget", "Settings")
        .setLines("OPTIONS", "ipV4ProbePrimary=127.0.0.1:9\nipV4ProbeSecondary=127.0.0.1:9\n"
                             "retries=0\nconfigurationTransportTimeOut=5000\n"
                                 + settings.options)
        .set("SECURITY", "publisherKeys", settings.publisherKeys);
    // A negative value has to leave the key out altogether, because a missing key and a key set to
    // 0 are different cases for the handler.
    if (settings.errorTimeoutMs >= 0)
        ini.set("TIMING", "downloadErrorTimeout", qint64(settings.errorTimeoutMs));
    ini.writeTo(folder.path());
    return folder.filePath(QStringLiteral("launcher"));
}

// One handler with its own settings, pool and signal spies.
class THarness
{
public:
    // The initialisers depend on each other from top to bottom: the settings file must be written
    // before the filesystem helper gets its path, and the handler must exist before the spies
    // attach to it. The comma expression switches on content decoding in the pool before the
    // handler is built on it; the gzip rows need that.
    explicit THarness(const TSettings& settings)
        : filesystem(std::make_shared<TLauncherFilesystemHelper>(prepareLauncherFolder(folder, settings)))
        , pool(std::make_shared<shared::TDownloadPool>(
              6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()),
              nullptr, true))
        , handler((pool->SetDecodesContentEncoding(true),
                   std::make_unique<TLauncherConfigurationHandler>(pool, filesystem)))
        , loaded(handler.get(), &TLauncherConfigurationHandler::mainConfigurationLoaded)
        , failed(handler.get(), &TLauncherConfigurationHandler::mainConfigurationDownloadFailed)
        , diskFailed(handler.get(), &TLauncherConfigurationHandler::diskAccessFailed)
        , finished(handler.get(), &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished)
        , hint(handler.get(), &TLauncherConfigurationHandler::hintAreaDataReceived)
        , hints(handler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived)
    {}

    // The path is known only once the harness exists, so tests build the harness first, then write
    // the backup, and load last.
    QString backupPath() const { return filesystem->getMainConfigurationPath(); }
    // Adds up the three signals that can end a load. More than one can come from a single load: an
    // unwritable backup gives diskFailed and also loaded.
    int outcomes() const { return loaded.count() + failed.count() + diskFailed.count(); }

    // Loads the main configuration and waits for its outcome.
    bool loadMain()
    {
        // True means only that some outcome arrived, good or bad, so each caller still checks
        // which spy counted. The counts are never reset, so a second call on the same harness
        // would return at once on the old outcome.
        handler->loadMainConfiguration();
        return QTest::qWaitFor([this] { return outcomes() > 0; }, 15000);
    }

    // Requests every build's documents and waits until they are done.
    bool loadPackages()
    {
        // Needs a loaded main configuration, since the builds to fetch come from it. The wait ends
        // on the finished signal, which must come even when documents fail; a build left waiting
        // shows up here as a false result after 15 seconds.
        handler->loadPackageConfigurationsOfSameArchitectureAndOS();
        return QTest::qWaitFor([this] { return finished.count() > 0; }, 15000);
    }

    // The order of these members is the order of construction, and destruction runs backwards: the
    // spies go first, then the handler, the pool and the filesystem helper, and the folder with
    // the settings file last. Moving a member above one it is built from would use that one before
    // it exists.
    QTemporaryDir folder;
    std::shared_ptr<TLauncherFilesystemHelper> filesystem;
    std::shared_ptr<shared::TDownloadPool> pool;
    std::unique_ptr<TLauncherConfigurationHandler> handler;
    QSignalSpy loaded;
    QSignalSpy failed;
    QSignalSpy diskFailed;
    QSignalSpy finished;
    QSignalSpy hint;
    QSignalSpy hints;
};

} // namespace

// Runs the handler through whole loads. A test scripts routes on m_server, builds a THarness whose
// settings name configUrl(), writes a backup where one is needed, and starts the load; the
// packages or hints follow once the main configuration is there. It then judges the result by the
// signal counts, the handler's getters, the backup file and the server's record of requests.
// Routes and backup must be in place before the load starts, and server and stored data are
// renewed for each data row.
class TestConfigurationHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void serverCopyIsSavedAsBackup();
    void backupUsedWhenServerUnreachable_data();
    void backupUsedWhenServerUnreachable();
    void unreachableServerWithoutBackupFails();
    void refusedOrMissingDocumentMeansMaintenance_data();
    void refusedOrMissingDocumentMeansMaintenance();
    void lateAnswerAfterTimerIsIgnored();
    void malformedServerDocumentNeverOverwritesBackup_data();
    void malformedServerDocumentNeverOverwritesBackup();
    void invalidConfigurationUrlGoesToBackupAtOnce();
    void missingErrorTimeoutDoesNotGiveUpAtOnce();
    void damagedBackupIsADiskAccessError();
    void unwritableBackupIsReportedAndLoadingGoesOn();

    void nocacheOnlyOnPackageAndAssetUrls_data();
    void nocacheOnlyOnPackageAndAssetUrls();
    void sharedAssetUrlCompletesBothBuilds();
    void failedSharedAssetUrlDropsBothBuilds();
    void unusableServerDocumentsLeaveBuildWithoutConfiguration_data();
    void unusableServerDocumentsLeaveBuildWithoutConfiguration();
    void backupRunReadsInstalledDocumentsAndSkipsLauncher();
    void nothingForThisSystemFinishesAtOnce();
    void buildsNamingOtherDocumentsStillFinish_data();
    void buildsNamingOtherDocumentsStillFinish();

    void oversizeDocumentsFailWithinTheirLimit_data();
    void oversizeDocumentsFailWithinTheirLimit();

    void hintsParsedSelectedAndHandedOver_data();
    void hintsParsedSelectedAndHandedOver();
    void noHintsUrlRequestsNothing();

    void documentsOnlyFromWebServers_data();
    void documentsOnlyFromWebServers();
    void signedBackupIsAcceptedOffline_data();
    void signedBackupIsAcceptedOffline();

private:
    // Valid only after init() has created the server, because the URL is taken from the running
    // instance.
    QUrl configUrl() const { return m_server->url(kConfigPath); }
    std::unique_ptr<TTestHttpServer> m_server;
};

void TestConfigurationHandler::initTestCase()
{
    // Must come before any path is asked for: it moves Qt's standard locations to test folders, so
    // the recursive removals in init() and cleanupTestCase() do not touch the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    // The hint signals carry these types, and QSignalSpy can record such arguments only when the
    // meta-type system knows them.
    qRegisterMetaType<shared::THint>();
    qRegisterMetaType<std::vector<shared::THint>>();
    shared::TLauncherUtils::setIpV4Mode(false);
    shared::TLauncherUtils::setIpV4ProbeTargets(QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.1:9"));
    // Pins the platform for the whole run. The entries made by localBuild() have to match it on
    // whatever machine the tests run; without this, the build filter would give different results
    // on each system.
    overrideLocalBuildPlatform(TBuildPlatform{2, 2});
}

void TestConfigurationHandler::init()
{
    // Qt calls init() before every data row, not just every test, so files stored by one row
    // cannot serve as the backup or installed package of the next.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    // A new server starts with no routes and an empty request record, which is what lets tests
    // compare requestCount() with an exact total.
    m_server = std::make_unique<TTestHttpServer>();
    QVERIFY(m_server->listen());
}

void TestConfigurationHandler::cleanupTestCase()
{
    m_server.reset();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    // The override is global state, so it is taken back once the last test has run.
    overrideLocalBuildPlatform(std::nullopt);
}

void TestConfigurationHandler::serverCopyIsSavedAsBackup()
{
    // The document is kept as bytes because three copies are compared: the one served, the one the
    // handler holds and the one on disk. Saving a reformatted copy would fail the test even if it
    // meant the same.
    const QByteArray document =
        toJson(QJsonObject{{"packages", QJsonArray{package("A", {localBuild("client/package.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document, "application/json"));
    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());

    QCOMPARE(harness.loaded.count(), 1);
    QCOMPARE(harness.failed.count(), 0);
    QCOMPARE(harness.diskFailed.count(), 0);
    QVERIFY(!harness.handler->isLoadedFromBackup());
    QCOMPARE(harness.handler->getMainConfiguration()->rawJsonData(), document);
    QCOMPARE(readFile(harness.backupPath()), document);
    // Relative build URLs resolve against the folder of the document on the server.
    QCOMPARE(harness.handler->getMainConfiguration()->packages().front()->builds().front()->packageUrl(),
             m_server->url("/cfg/client/package.json"));
    // The main configuration is requested without any query, so not even the unset nocache option
    // may leave a trace in its URL.
    QVERIFY(m_server->requests(kConfigPath).front().query.isEmpty());
}

// Each row is a way of getting no usable answer that must lead to the backup. The first three have
// a 5000 ms timer so that the failure itself decides; in the last the timer fires after 200 ms
// while the server holds its answer for 3000 ms.
void TestConfigurationHandler::backupUsedWhenServerUnreachable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errorTimeoutMs");
    QTest::newRow("connection refused") << "refused" << 5000;
    QTest::newRow("server error") << "500" << 5000;
    QTest::newRow("connection dropped") << "drop" << 5000;
    QTest::newRow("error timer fires") << "slow" << 200;
}

void TestConfigurationHandler::backupUsedWhenServerUnreachable()
{
    QFETCH(QString, kind);
    QFETCH(int, errorTimeoutMs);
    // The two documents name different hosts, so the comparison of the raw data below shows which
    // one was taken.
    const QByteArray serverDocument = toJson(QJsonObject{{"hints", "https://server.example/h.json"}});
    QUrl url = configUrl();
    if (kind == "refused") {
        url.setPort(closedPort());
    } else if (kind == "500") {
        m_server->setRoute(kConfigPath, TResponse::status(500, "oops"));
    } else if (kind == "drop") {
        m_server->setRoute(kConfigPath, TResponse::ok(serverDocument).dropAfter(4));
    } else {
        m_server->setRoute(kConfigPath, TResponse::ok(serverDocument).withDelay(3000));
    }
    THarness harness({url, false, errorTimeoutMs});
    const QByteArray backup = toJson(QJsonObject{{"hints", "https://backup.example/h.json"},
                                                 {"packages", QJsonArray{package("A", {localBuild("c/p.json")})}}});
    // Written after the harness exists, since its helper supplies the path, and before the load,
    // which may read it as soon as the server fails.
    writeFile(harness.backupPath(), backup);

    QVERIFY(harness.loadMain());
    QCOMPARE(harness.loaded.count(), 1);
    QCOMPARE(harness.failed.count(), 0);
    QCOMPARE(harness.diskFailed.count(), 0);
    QVERIFY(harness.handler->isLoadedFromBackup());
    QCOMPARE(harness.handler->getMainConfiguration()->rawJsonData(), backup);
    // Relative URLs of the backup resolve against the backup's own folder.
    const QString backupFolder = QFileInfo(harness.backupPath()).absolutePath();
    QCOMPARE(harness.handler->getMainConfiguration()->packages().front()->builds().front()->packageUrl(),
             QUrl::fromLocalFile(backupFolder + "/c/p.json"));
    // Loading from the backup must not rewrite it.
    QCOMPARE(readFile(harness.backupPath()), backup);
}

// The same kind of server error as in the backup rows, but with no file to fall back on. The
// outcome is then the failed signal and no configuration at all, whereas a backup that exists but
// cannot be parsed counts as a disk error.
void TestConfigurationHandler::unreachableServerWithoutBackupFails()
{
    m_server->setRoute(kConfigPath, TResponse::status(503));
    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    QCOMPARE(harness.failed.count(), 1);
    QCOMPARE(harness.loaded.count(), 0);
    QVERIFY(!harness.handler->getMainConfiguration());
}

// In these rows the server did answer, and the answer is that there is no document. That is
// treated differently from a 500 or a dropped connection, where the backup takes over.
void TestConfigurationHandler::refusedOrMissingDocumentMeansMaintenance_data()
{
    QTest::addColumn<TResponse>("response");
    QTest::newRow("404") << TResponse::status(404, "missing");
    QTest::newRow("403") << TResponse::status(403, "denied");
    QTest::newRow("empty body") << TResponse::ok(QByteArray());
}

void TestConfigurationHandler::refusedOrMissingDocumentMeansMaintenance()
{
    QFETCH(TResponse, response);
    m_server->setRoute(kConfigPath, response);
    THarness harness({configUrl()});
    const QByteArray backup = toJson(QJsonObject{{"hints", "https://backup.example/h.json"}});
    // A perfectly good backup is put in place on purpose: without it, the failed signal would not
    // prove that the handler declined to use it.
    writeFile(harness.backupPath(), backup);

    QVERIFY(harness.loadMain());
    // loadMain() returns at the first signal. The short wait gives a wrong second one, such as a
    // load from the backup, time to arrive before the counts are checked.
    QTest::qWait(50);
    QCOMPARE(harness.failed.count(), 1);
    QCOMPARE(harness.loaded.count(), 0);
    QVERIFY(!harness.handler->getMainConfiguration());
    QCOMPARE(readFile(harness.backupPath()), backup);
}

void TestConfigurationHandler::lateAnswerAfterTimerIsIgnored()
{
    const QByteArray serverDocument = toJson(QJsonObject{{"hints", "https://server.example/h.json"}});
    // The timer fires at 100 ms and the answer follows at about 700 ms, so the backup is already
    // in use when the server's document arrives.
    m_server->setRoute(kConfigPath, TResponse::ok(serverDocument).withDelay(700));
    THarness harness({configUrl(), false, 100});
    const QByteArray backup = toJson(QJsonObject{{"hints", "https://backup.example/h.json"}});
    writeFile(harness.backupPath(), backup);

    QVERIFY(harness.loadMain());
    QVERIFY(harness.handler->isLoadedFromBackup());
    // Let the server's answer arrive and be delivered.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests(kConfigPath).isEmpty()
                                 && m_server->requests(kConfigPath).front().completedAtMs >= 0,
                             10000);
    // The server having finished sending does not mean the client has processed the reply. This
    // wait lets it be delivered; if it were taken, loaded would count 2 and the backup file would
    // hold the server's document.
    QTest::qWait(300);
    QCOMPARE(harness.loaded.count(), 1);
    QCOMPARE(harness.failed.count(), 0);
    QCOMPARE(harness.diskFailed.count(), 0);
    QVERIFY(harness.handler->isLoadedFromBackup());
    QCOMPARE(harness.handler->getMainConfiguration()->rawJsonData(), backup);
    QCOMPARE(readFile(harness.backupPath()), backup);
}

// Both bodies come with a success status, so only parsing can tell that they are no configuration.
// The server's copy therefore has to be parsed before it replaces the file on disk.
void TestConfigurationHandler::malformedServerDocumentNeverOverwritesBackup_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("truncated") << QByteArray(R"({"packages":[)");
    QTest::newRow("html page") << QByteArray("<html><body>Gateway</body></html>");
}

void TestConfigurationHandler::malformedServerDocumentNeverOverwritesBackup()
{
    QFETCH(QByteArray, document);
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    THarness harness({configUrl()});
    const QByteArray backup = toJson(QJsonObject{{"hints", "https://backup.example/h.json"}});
    writeFile(harness.backupPath(), backup);

    QVERIFY(harness.loadMain());
    // An unreadable answer ends in failure and does not fall back to the backup, which stays as it
    // was for a later run without a server.
    QCOMPARE(harness.failed.count(), 1);
    QCOMPARE(harness.loaded.count(), 0);
    QVERIFY(!harness.handler->getMainConfiguration());
    QCOMPARE(readFile(harness.backupPath()), backup);
}

void TestConfigurationHandler::invalidConfigurationUrlGoesToBackupAtOnce()
{
    THarness harness({QUrl(), false, 100});
    const QByteArray backup = toJson(QJsonObject{{"hints", "https://backup.example/h.json"}});
    writeFile(harness.backupPath(), backup);

    // Called directly instead of through loadMain(), because the point is that the outcome is
    // there when the call returns, before any event loop has run.
    harness.handler->loadMainConfiguration();
    QCOMPARE(harness.loaded.count(), 1);
    QVERIFY(harness.handler->isLoadedFromBackup());
    // The error timer was never started, so its interval passing changes nothing.
    QTest::qWait(300);
    QCOMPARE(harness.loaded.count(), 1);
    QCOMPARE(harness.failed.count(), 0);
    QCOMPARE(harness.diskFailed.count(), 0);
}

// Regression: a settings file without "downloadErrorTimeout" gave a 0 ms timer that always won.
void TestConfigurationHandler::missingErrorTimeoutDoesNotGiveUpAtOnce()
{
    // The answer takes 300 ms and -1 leaves the timeout out of the settings file. A timer of 0 ms
    // would win that race and load the backup, so the checks below ask for the server's document.
    const QByteArray document = toJson(QJsonObject{{"hints", "https://server.example/h.json"}});
    m_server->setRoute(kConfigPath, TResponse::ok(document).withDelay(300));
    THarness harness({configUrl(), false, -1});
    writeFile(harness.backupPath(), toJson(QJsonObject{{"hints", "https://backup.example/h.json"}}));

    QVERIFY(harness.loadMain());
    QCOMPARE(harness.loaded.count(), 1);
    QVERIFY(!harness.handler->isLoadedFromBackup());
    QCOMPARE(harness.handler->getMainConfiguration()->rawJsonData(), document);
}

void TestConfigurationHandler::damagedBackupIsADiskAccessError()
{
    // The server error sends the handler to the backup, which breaks off after the first key and
    // so cannot be parsed.
    m_server->setRoute(kConfigPath, TResponse::status(500));
    THarness harness({configUrl()});
    writeFile(harness.backupPath(), "{\"packages\":");

    QVERIFY(harness.loadMain());
    QCOMPARE(harness.diskFailed.count(), 1);
    QJsonParseError expected;
    // The expected text is produced by parsing the same broken bytes here, so the test does not
    // depend on how Qt words the error.
    QJsonDocument::fromJson("{\"packages\":", &expected);
    QCOMPARE(harness.diskFailed.front().front().toString(), expected.errorString());
    QCOMPARE(harness.loaded.count(), 0);
    QCOMPARE(harness.failed.count(), 0);
}

void TestConfigurationHandler::unwritableBackupIsReportedAndLoadingGoesOn()
{
    const QByteArray document = toJson(QJsonObject{{"hints", "https://server.example/h.json"}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    THarness harness({configUrl()});
    // A folder where the backup file should go cannot be replaced by a file.
    QVERIFY(QDir().mkpath(harness.backupPath() + "/blocker"));

    QVERIFY(harness.loadMain());
    // Two signals are expected in this test, and loadMain() may return on the disk error alone, so
    // the loaded signal gets its own wait.
    QTRY_COMPARE(harness.loaded.count(), 1);
    QCOMPARE(harness.diskFailed.count(), 1);
    QVERIFY(!harness.diskFailed.front().front().toString().isEmpty());
    QCOMPARE(harness.handler->getMainConfiguration()->rawJsonData(), document);
}

void TestConfigurationHandler::nocacheOnlyOnPackageAndAssetUrls_data()
{
    QTest::addColumn<bool>("nocache");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

// Loads all kinds of document in one run and compares their queries. The option may add its item
// to the package and asset requests alone; the main configuration and the hints stay as they are
// whichever way it is set.
void TestConfigurationHandler::nocacheOnlyOnPackageAndAssetUrls()
{
    QFETCH(bool, nocache);
    const QJsonObject launcher = package("Launcher", {localBuild("l/package.json", "l/assets.json")});
    const QByteArray document =
        toJson(QJsonObject{{"launcher", launcher},
                           {"packages", QJsonArray{package("A", {localBuild("a/package.json", "a/assets.json")})}},
                           {"hints", m_server->url("/hints.json").toString()}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    // The launcher and the client package get the same pair of documents in separate folders, so
    // each of the four requests can be told apart by its path.
    for (const QString& folder : {QStringLiteral("l"), QStringLiteral("a")}) {
        m_server->setRoute("/cfg/" + folder + "/package.json", TResponse::ok(packageDocument("3")));
        m_server->setRoute("/cfg/" + folder + "/assets.json", TResponse::ok(assetDocument(4)));
    }
    m_server->setRoute("/hints.json", TResponse::ok("[]"));

    THarness harness({configUrl(), nocache});
    QVERIFY(harness.loadMain());
    QCOMPARE(harness.loaded.count(), 1);
    QVERIFY(harness.loadPackages());
    harness.handler->loadHintAreaData();
    // Loading the hints has no finished signal in the harness, so the request itself is awaited
    // before its query is read.
    QVERIFY(m_server->waitForRequests("/hints.json", 1));

    const QString nocacheKey = QStringLiteral("nocache");
    QVERIFY(!m_server->requests(kConfigPath).front().query.hasQueryItem(nocacheKey));
    QVERIFY(!m_server->requests("/hints.json").front().query.hasQueryItem(nocacheKey));
    for (const char* path :
         {"/cfg/l/package.json", "/cfg/l/assets.json", "/cfg/a/package.json", "/cfg/a/assets.json"}) {
        QCOMPARE(m_server->requestCount(path), 1);
        // Routes and requests are looked up by path alone, so the same lookup works with and
        // without the extra query item.
        QCOMPARE(m_server->requests(path).front().query.hasQueryItem(nocacheKey), nocache);
    }

    // The cache-busting query does not leak into URLs resolved from the documents.
    const TPackageConfigurationReader* client =
        harness.handler->getMainConfiguration()->packages().front()->matchingPackageConfiguration();
    QVERIFY(client != nullptr);
    QCOMPARE(client->combinedPackageAndAssetVersion(), QStringLiteral("P3 A4"));
    // The package document was fetched from /cfg/a/package.json, perhaps with a query. The chunk
    // URL "c/1.lzma" must still come out as /cfg/a/c/1.lzma with nothing behind it.
    QCOMPARE(client->containedChunks().front().fileUrl(), m_server->url("/cfg/a/c/1.lzma"));
    QVERIFY(harness.handler->getLauncherConfiguration() != nullptr);
    // The launcher has a usable configuration too but is not counted among the packages, so the
    // size is 1 and not 2.
    QCOMPARE(harness.handler->getMainConfiguration()->packagesFilteredByLocalArchitectureAndOS().size(),
             std::size_t(1));
}

void TestConfigurationHandler::sharedAssetUrlCompletesBothBuilds()
{
    const QByteArray document = toJson(
        QJsonObject{{"packages", QJsonArray{package("A", {localBuild("a/package.json", "shared/assets.json")}),
                                            package("B", {localBuild("b/package.json", "shared/assets.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    m_server->setRoute("/cfg/a/package.json", TResponse::ok(packageDocument("1")));
    m_server->setRoute("/cfg/b/package.json", TResponse::ok(packageDocument("2")));
    // The delay gives both package documents time to arrive first, so that both builds wait for
    // this one answer.
    m_server->setRoute("/cfg/shared/assets.json", TResponse::ok(assetDocument(9)).withDelay(100));

    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    QVERIFY(harness.loadPackages());
    // If each build reported the end on its own, a second finished signal would turn up during
    // this wait.
    QTest::qWait(50);
    QCOMPARE(harness.finished.count(), 1);
    // One request must serve both builds: A becomes "P1 A9" and B "P2 A9", with the 9 coming from
    // the same document.
    QCOMPARE(m_server->requestCount("/cfg/shared/assets.json"), 1);
    const auto& packages = harness.handler->getMainConfiguration()->packages();
    QVERIFY(packages[0]->matchingPackageConfiguration() != nullptr);
    QVERIFY(packages[1]->matchingPackageConfiguration() != nullptr);
    QCOMPARE(packages[0]->matchingPackageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P1 A9"));
    QCOMPARE(packages[1]->matchingPackageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P2 A9"));
}

// Regression: only the first waiting build was dropped, the second waited forever.
void TestConfigurationHandler::failedSharedAssetUrlDropsBothBuilds()
{
    // A and B share an asset document that is answered with 404, while C names none. Both sharers
    // must be dropped and C kept, and loadPackages() below fails if a build is left waiting.
    const QByteArray document =
        toJson(QJsonObject{{"packages", QJsonArray{package("A", {localBuild("a/package.json", "shared/assets.json")}),
                                                   package("B", {localBuild("b/package.json", "shared/assets.json")}),
                                                   package("C", {localBuild("c/package.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    m_server->setRoute("/cfg/a/package.json", TResponse::ok(packageDocument("1")));
    m_server->setRoute("/cfg/b/package.json", TResponse::ok(packageDocument("2")));
    m_server->setRoute("/cfg/c/package.json", TResponse::ok(packageDocument("3")));
    m_server->setRoute("/cfg/shared/assets.json", TResponse::status(404));

    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    QVERIFY(harness.loadPackages());
    const auto shown = harness.handler->getMainConfiguration()->packagesFilteredByLocalArchitectureAndOS();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown.front()->packageName(), QStringLiteral("C"));
}

// Six kinds of bad document, each tried once on the launcher and once on a client package, make
// twelve rows. Only one of the two documents is bad in each row, so the good one shows that a
// single failure is enough to lose the build.
void TestConfigurationHandler::unusableServerDocumentsLeaveBuildWithoutConfiguration_data()
{
    QTest::addColumn<bool>("launcherIsBroken");
    QTest::addColumn<TResponse>("packageResponse");
    QTest::addColumn<TResponse>("assetResponse");

    const TResponse goodPackage = TResponse::ok(packageDocument("5"));
    const TResponse goodAssets = TResponse::ok(assetDocument(6));
    // The chunk list has one entry, so index 0 is valid and index 1 lies just past the end.
    const TResponse outOfRange =
        TResponse::ok(R"({"version":"5","chunks":[{}],"files":[{"localfile":"a","chunks":[0,1]}]})");
    // The file name climbs out of the installation folder with "..", and the whole document has to
    // be rejected for it.
    const TResponse hostile = TResponse::ok(R"({"version":"5","files":[{"localfile":"../../Library/x"}]})");

    for (bool launcher : {false, true}) {
        const char* who = launcher ? "launcher: " : "client: ";
        QTest::addRow("%spackage does not parse", who) << launcher << TResponse::ok(R"({"version":"5",)") << goodAssets;
        QTest::addRow("%sasset does not parse", who) << launcher << goodPackage << TResponse::ok("{]");
        QTest::addRow("%schunk index out of range", who) << launcher << outOfRange << goodAssets;
        QTest::addRow("%spath outside the installation", who) << launcher << hostile << goodAssets;
        QTest::addRow("%sempty package body", who) << launcher << TResponse::ok(QByteArray()) << goodAssets;
        QTest::addRow("%sasset missing on server", who) << launcher << goodPackage << TResponse::status(404);
    }
}

void TestConfigurationHandler::unusableServerDocumentsLeaveBuildWithoutConfiguration()
{
    QFETCH(bool, launcherIsBroken);
    QFETCH(TResponse, packageResponse);
    QFETCH(TResponse, assetResponse);
    const QByteArray document = toJson(
        QJsonObject{{"launcher", package("Launcher", {localBuild("l/package.json", "l/assets.json")})},
                    {"packages", QJsonArray{package("Broken", {localBuild("b/package.json", "b/assets.json")}),
                                            package("Healthy", {localBuild("h/package.json", "h/assets.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    // One folder gets the responses of the row and the other two get good documents, so the test
    // also shows that the damage stays with the build it belongs to.
    const QString broken = launcherIsBroken ? QStringLiteral("l") : QStringLiteral("b");
    for (const QString& folder : {QStringLiteral("l"), QStringLiteral("b"), QStringLiteral("h")}) {
        const bool isBroken = folder == broken;
        m_server->setRoute("/cfg/" + folder + "/package.json",
                           isBroken ? packageResponse : TResponse::ok(packageDocument("5")));
        m_server->setRoute("/cfg/" + folder + "/assets.json",
                           isBroken ? assetResponse : TResponse::ok(assetDocument(6)));
    }

    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    QVERIFY(harness.loadPackages());
    const auto& configuration = *harness.handler->getMainConfiguration();
    const auto shown = configuration.packagesFilteredByLocalArchitectureAndOS();
    if (launcherIsBroken) {
        // No self-update from a broken document: the launcher counts as up to date.
        QVERIFY(harness.handler->getLauncherConfiguration() == nullptr);
        // A broken launcher document costs the player nothing in the list: Broken and Healthy are
        // both shown, since here the package called "Broken" received good documents.
        QCOMPARE(shown.size(), std::size_t(2));
    } else {
        QVERIFY(harness.handler->getLauncherConfiguration() != nullptr);
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.front()->packageName(), QStringLiteral("Healthy"));
        // The build is still found for this system and merely has no configuration; that is what
        // keeps the package out of the filtered list.
        QVERIFY(configuration.packages().front()->findBuildMatchingLocalArchitectureAndOS()->packageConfiguration()
                == nullptr);
    }
    // Bad content from the server must not be reported as trouble with the disk.
    QCOMPARE(harness.diskFailed.count(), 0);
}

void TestConfigurationHandler::backupRunReadsInstalledDocumentsAndSkipsLauncher()
{
    // The error sends the handler to the backup written below. The build URLs in it are absolute
    // and point at the server, so a handler that followed them would show up in the request count
    // at the end.
    m_server->setRoute(kConfigPath, TResponse::status(500));
    THarness harness({configUrl()});
    const QString serverFolder = m_server->url("/server/").toString();
    const QByteArray backup = toJson(QJsonObject{
        {"launcher",
         package("Launcher", {localBuild(serverFolder + "l/package.json", serverFolder + "l/assets.json")})},
        {"packages",
         QJsonArray{package("A", {localBuild(serverFolder + "a/package.json", serverFolder + "a/assets.json")}),
                    package("B", {localBuild(serverFolder + "b/package.json")}),
                    package("C", {localBuild(serverFolder + "c/package.json", serverFolder + "c/assets.json")})}}});
    writeFile(harness.backupPath(), backup);
    // The installed documents go where the handler looks in a backup run: a folder named after the
    // package with ".app" added, inside the packages directory.
    const QString packages = harness.filesystem->getOrCreatePackagesDirectory().absolutePath();
    writeFile(packages + "/A.app/package.json", packageDocument("11"));
    writeFile(packages + "/A.app/assets.json", assetDocument(22));
    // B is not installed; C is installed without an asset document.
    writeFile(packages + "/C.app/package.json", packageDocument("33"));

    QVERIFY(harness.loadMain());
    QVERIFY(harness.handler->isLoadedFromBackup());
    QVERIFY(harness.loadPackages());

    const auto& configuration = *harness.handler->getMainConfiguration();
    // The launcher gets no configuration in a backup run, although its entry is in the backup, so
    // no self-update can start from it.
    QVERIFY(harness.handler->getLauncherConfiguration() == nullptr);
    const auto shown = configuration.packagesFilteredByLocalArchitectureAndOS();
    QCOMPARE(shown.size(), std::size_t(2));
    QCOMPARE(shown[0]->packageName(), QStringLiteral("A"));
    QCOMPARE(shown[0]->matchingPackageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P11 A22"));
    QCOMPARE(shown[0]->matchingPackageConfiguration()->packageBaseUrl(), QUrl::fromLocalFile(packages + "/A.app/"));
    QCOMPARE(shown[1]->packageName(), QStringLiteral("C"));
    // C names an asset document that is not on the disk, and it is still offered, with "A?" for
    // the unknown version. Online, an asset document missing on the server drops the build.
    QCOMPARE(shown[1]->matchingPackageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P33 A?"));
    // Only the main configuration was asked of the server.
    QCOMPARE(m_server->requestCount(), 1);
}

void TestConfigurationHandler::nothingForThisSystemFinishesAtOnce()
{
    QJsonObject windowsBuild = localBuild("w/package.json");
    // Replaces the "os" value set by localBuild(), which leaves the document without a single
    // build for this system.
    windowsBuild.insert("os", "windows");
    const QByteArray document = toJson(QJsonObject{{"packages", QJsonArray{package("W", {windowsBuild})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    harness.handler->loadPackageConfigurationsOfSameArchitectureAndOS();
    // Checked without waiting: with nothing to fetch, the finished signal must come from within
    // the call, because no later reply could trigger it.
    QCOMPARE(harness.finished.count(), 1);
    QCOMPARE(m_server->requestCount(), 1);
}

// Regression: a build whose URL was already taken by another document waited forever.
void TestConfigurationHandler::buildsNamingOtherDocumentsStillFinish_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("assetsUrl");
    QTest::addColumn<QString>("combinedVersion");

    // The build has no "url" key and an empty "assetsurl", and both lead to the folder of the main
    // configuration, /cfg/. The one document served there has version "5" and is used in both
    // roles, which gives "P5 A5".
    QTest::newRow("one document for package and assets") << QString() << ""
                                                         << "P5 A5";
    // "launcher.json" resolves to the main configuration itself. It carries no version and the
    // build names no assets, so both halves stay unknown.
    QTest::newRow("package document is the main configuration") << "launcher.json" << QString() << "P? A?";
    // An array is no asset document: the build is not offered rather than losing its assets.
    QTest::newRow("asset document is the hints document") << "p.json"
                                                          << "HINTS"
                                                          << "";
}

void TestConfigurationHandler::buildsNamingOtherDocumentsStillFinish()
{
    QFETCH(QString, url);
    QFETCH(QString, assetsUrl);
    QFETCH(QString, combinedVersion);
    // The real address depends on the server's port, which is not known when the rows are written;
    // the word HINTS in a row is swapped for it below.
    const QString hintsUrl = m_server->url("/news/hints.json").toString();
    QJsonObject build{{"os", "macos"}, {"architecture", "x86_64"}};
    if (!url.isNull()) {
        build.insert("url", url);
    }
    if (!assetsUrl.isNull()) {
        build.insert("assetsurl", assetsUrl == "HINTS" ? hintsUrl : assetsUrl);
    }
    const QByteArray document =
        toJson(QJsonObject{{"hints", hintsUrl}, {"packages", QJsonArray{package("A", {build})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    m_server->setRoute("/cfg/", TResponse::ok(packageDocument("5")));
    m_server->setRoute("/cfg/p.json", TResponse::ok(packageDocument("5")));
    m_server->setRoute("/news/hints.json", TResponse::ok("[]"));

    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    // Requesting the hints first means their URL is already in use when the package load asks for
    // the same document as assets.
    if (assetsUrl == "HINTS") {
        harness.handler->loadHintAreaData();
    }
    QVERIFY(harness.loadPackages());
    const auto shown = harness.handler->getMainConfiguration()->packagesFilteredByLocalArchitectureAndOS();
    // Fetching the main configuration's URL again as a package document must not announce the main
    // configuration a second time.
    QCOMPARE(harness.loaded.count(), 1);
    if (combinedVersion.isEmpty()) {
        QVERIFY(shown.empty());
        return;
    }
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown.front()->matchingPackageConfiguration()->combinedPackageAndAssetVersion(), combinedVersion);
}

// Every kind of document has its own limit from the settings. A body past it, announced or not,
// plain or packed, fails naming the limit, and the launcher never takes in more than the limit and
// one read buffer of it, however much the server sends.
void TestConfigurationHandler::oversizeDocumentsFailWithinTheirLimit_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TResponse>("response");
    QTest::addColumn<qint64>("limit");

    // These limits must equal the numbers in the option lines of the test: 64 * 1024 is 65536, 128
    // * 1024 is 131072 and 16 * 1024 is 16384. Package and asset documents share one limit.
    const qint64 mainLimit = 64 * 1024;
    const qint64 packageLimit = 128 * 1024;
    const qint64 hintsLimit = 16 * 1024;
    // At 8 MiB the body is 64 times the largest limit, so a client that reads to the end first is
    // easily told from one that stops in time.
    const QByteArray huge(8 * 1024 * 1024, 'x');
    // One repeated character packs extremely well, so few bytes travel while 64 MiB would come
    // out. Counting only the packed bytes would not stop it.
    const QByteArray bomb = gzip(QByteArray(64 * 1024 * 1024, '['));
    const struct
    {
        const char* name;
        QString path;
        qint64 limit;
    } kinds[] = {{"main configuration", kConfigPath, mainLimit},
                 {"package document", QStringLiteral("/cfg/p/package.json"), packageLimit},
                 {"asset document", QStringLiteral("/cfg/p/assets.json"), packageLimit},
                 {"hints", QStringLiteral("/cfg/hints.json"), hintsLimit}};
    for (const auto& kind : kinds) {
        // With an announced length the client could refuse from the header alone. The next row
        // removes that header, so the limit has to be noticed while reading.
        QTest::addRow("%s: announced length", kind.name) << kind.path << TResponse::ok(huge) << kind.limit;
        QTest::addRow("%s: no length", kind.name) << kind.path << TResponse::ok(huge).withoutLength() << kind.limit;
        QTest::addRow("%s: gzip unpacking past the limit", kind.name)
            << kind.path << TResponse::ok(bomb).withHeader("Content-Encoding", "gzip") << kind.limit;
    }
}

void TestConfigurationHandler::oversizeDocumentsFailWithinTheirLimit()
{
    QFETCH(QString, path);
    QFETCH(TResponse, response);
    QFETCH(qint64, limit);

    const QByteArray document =
        toJson(QJsonObject{{"hints", m_server->url("/cfg/hints.json").toString()},
                           {"packages", QJsonArray{package("P", {localBuild("p/package.json", "p/assets.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    m_server->setRoute("/cfg/p/package.json", TResponse::ok(packageDocument("5")));
    m_server->setRoute("/cfg/p/assets.json", TResponse::ok(assetDocument(6)));
    m_server->setRoute("/cfg/hints.json", TResponse::ok("[]"));
    // Set after the good routes, so that it replaces the one under test and the rest of the load
    // works normally.
    m_server->setRoute(path, response);

    THarness harness({configUrl(), false, 5000,
                      "maxMainConfigurationSize=65536\nmaxPackageDocumentSize=131072\nmaxHintsSize=16384\n"});
    const QUrl url = m_server->url(path);
    qint64 mostReceived = 0;
    QObject::connect(harness.pool.get(), &shared::TDownloadPool::progress, [&](const QUrl& from, qint64 received) {
        // The pool reports progress for every download, so other documents are filtered out by URL
        // and only the highest value is kept.
        if (from == url) {
            mostReceived = std::max(mostReceived, received);
        }
    });
    QSignalSpy poolFailures(harness.pool.get(), &shared::TDownloadPool::failed);

    QVERIFY(harness.loadMain());
    // The point of failure depends on the document: an oversize main configuration ends the load
    // at once, while the others need it loaded before they are requested.
    if (path == kConfigPath) {
        QCOMPARE(harness.failed.count(), 1);
    } else {
        QCOMPARE(harness.loaded.count(), 1);
        if (path.startsWith("/cfg/p/")) {
            QVERIFY(harness.loadPackages());
            // The package P has a single build, so losing either of its documents leaves the list
            // empty.
            QVERIFY(harness.handler->getMainConfiguration()->packagesFilteredByLocalArchitectureAndOS().empty());
        } else {
            harness.handler->loadHintAreaData();
            // No handler signal reports failed hints here, so the pool's own failure signal is
            // awaited instead.
            QTRY_COMPARE(poolFailures.count(), 1);
            QCOMPARE(harness.hints.count(), 0);
        }
    }
    // The oversize document must be the only failure, and it must be reported once.
    QCOMPARE(poolFailures.count(), 1);
    QCOMPARE(poolFailures.front().at(0).toUrl(), url);
    const QString message = poolFailures.front().at(2).toString();
    // The message has to contain the limit as a plain number, for example 65536 for the main
    // configuration.
    QVERIFY2(message.contains(QString::number(limit)), qPrintable(message));
    // The excess is noticed only after a read, so up to one buffer beyond the limit may already
    // have been taken in.
    QVERIFY2(mostReceived <= limit + shared::REPLY_READ_BUFFER_SIZE, qPrintable(QString::number(mostReceived)));
    QCOMPARE(harness.diskFailed.count(), 0);
}

void TestConfigurationHandler::hintsParsedSelectedAndHandedOver_data()
{
    QTest::addColumn<TResponse>("response");
    QTest::addColumn<QString>("selected"); // empty: nothing handed over
    QTest::addColumn<int>("hintCount");

    const QString past = QStringLiteral("2000-01-01T00:00:00Z");
    const QString future = QStringLiteral("2999-01-01T00:00:00Z");
    // Empty times are left out of the object, so a hint without a window has neither key. The
    // years 2000 and 2999 keep the rows independent of the day the test runs.
    auto hint = [](const QString& title, const QString& after = {}, const QString& until = {}) {
        QJsonObject object{{"title", title}, {"richText", title}, {"category", "cat1"}};
        if (!after.isEmpty()) {
            object.insert("displayAfter", after);
        }
        if (!until.isEmpty()) {
            object.insert("displayUntil", until);
        }
        return object;
    };
    // Its display time starts in 2999, yet the first row expects it to be selected and counted
    // among the three hints: an emergency does not wait for its window.
    QJsonObject emergency = hint("urgent", future);
    emergency.insert("emergency", true);
    auto body = [](const QJsonArray& array) { return TResponse::ok(QJsonDocument(array).toJson()); };

    QTest::newRow("emergency first") << body({hint("plain"), hint("windowed", past, future), emergency}) << "urgent"
                                     << 3;
    // The plain hint comes first in the document, so choosing the windowed one shows that position
    // does not decide. Both remain in the list.
    QTest::newRow("windowed before plain") << body({hint("plain"), hint("windowed", past, future)}) << "windowed" << 2;
    QTest::newRow("only expired hints") << body({hint("old", {}, past)}) << "" << 0;
    QTest::newRow("malformed document") << TResponse::ok("[{") << "" << 0;
    QTest::newRow("empty body") << TResponse::ok(QByteArray()) << "" << 0;
    QTest::newRow("hints missing on server") << TResponse::status(404) << "" << 0;
}

void TestConfigurationHandler::hintsParsedSelectedAndHandedOver()
{
    QFETCH(TResponse, response);
    QFETCH(QString, selected);
    QFETCH(int, hintCount);
    const QByteArray document = toJson(QJsonObject{{"hints", m_server->url("/news/hints.json").toString()}});
    m_server->setRoute(kConfigPath, TResponse::ok(document));
    m_server->setRoute("/news/hints.json", response);

    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    // Both signals write into one list, because two separate spies could not show which of them
    // came first.
    QStringList order;
    QObject::connect(harness.handler.get(), &TLauncherConfigurationHandler::hintAreaDataReceived,
                     [&order](const shared::THint&) { order << "hint"; });
    QObject::connect(harness.handler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived,
                     [&order](const std::vector<shared::THint>&) { order << "hints"; });
    harness.handler->loadHintAreaData();
    QVERIFY(m_server->waitForRequests("/news/hints.json", 1));
    if (selected.isEmpty()) {
        // Nothing is expected to happen, so there is no signal to wait for. The fixed pause gives
        // a wrong one the chance to appear, and the getters must be empty as well.
        QTest::qWait(200);
        QVERIFY(order.isEmpty());
        QVERIFY(harness.handler->getHintsAreaData().empty());
        QVERIFY(harness.handler->getHintAreaData().title.isEmpty());
        return;
    }
    QTRY_COMPARE(order, QStringList({"hint", "hints"}));
    QCOMPARE(harness.hint.front().front().value<shared::THint>().title, selected);
    const auto all = harness.hints.front().front().value<std::vector<shared::THint>>();
    QCOMPARE(int(all.size()), hintCount);
    QCOMPARE(harness.handler->getHintAreaData().title, selected);
    QCOMPARE(int(harness.handler->getHintsAreaData().size()), hintCount);
    // The handler puts a style block in front of the text it was given, while the title is handed
    // on unchanged.
    QVERIFY(harness.handler->getHintAreaData().richText.startsWith("<style>"));
}

void TestConfigurationHandler::noHintsUrlRequestsNothing()
{
    // An empty object is a valid main configuration, so the load succeeds and merely has no hints
    // URL to follow.
    m_server->setRoute(kConfigPath, TResponse::ok("{}"));
    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    harness.handler->loadHintAreaData();
    QTest::qWait(100);
    // The one request is the main configuration itself.
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(harness.hint.count(), 0);
}

// A main configuration may not make the launcher install from local files or other schemes,
// signed or not; the other builds go on.
void TestConfigurationHandler::documentsOnlyFromWebServers_data()
{
    QTest::addColumn<QString>("packageUrl");
    QTest::addColumn<QString>("assetUrl");
    QTest::newRow("file package document") << "file:///tmp/evil/package.json" << QString();
    // The package document is acceptable here and only the assets are not, which must still cost
    // the build its configuration. Its URL is the one package Good uses, so Good also has to
    // survive sharing a document with a refused build.
    QTest::newRow("file asset document") << "good/package.json"
                                         << "file:///tmp/evil/assets.json";
    QTest::newRow("ftp package document") << "ftp://cdn.example/package.json" << QString();
    QTest::newRow("data package document") << "data:application/json,{}" << QString();
}

void TestConfigurationHandler::documentsOnlyFromWebServers()
{
    QFETCH(QString, packageUrl);
    QFETCH(QString, assetUrl);
    const QByteArray document =
        toJson(QJsonObject{{"launcher", package("Launcher", {localBuild(packageUrl, assetUrl)})},
                           {"packages", QJsonArray{package("Evil", {localBuild(packageUrl, assetUrl)}),
                                                   package("Good", {localBuild("good/package.json")})}}});
    m_server->setRoute(kConfigPath, TResponse::ok(document, "application/json"));
    m_server->setRoute("/cfg/good/package.json", TResponse::ok(packageDocument("1.0"), "application/json"));
    THarness harness({configUrl()});
    QVERIFY(harness.loadMain());
    QVERIFY(harness.loadPackages());

    const auto configuration = harness.handler->getMainConfiguration();
    QVERIFY(configuration->launcherPackage()->matchingPackageConfiguration() == nullptr);
    QVERIFY(configuration->packages().at(0)->matchingPackageConfiguration() == nullptr);
    QVERIFY(configuration->packages().at(1)->matchingPackageConfiguration() != nullptr);
    // One refusal each for the launcher and for Evil, although both name the same URL.
    QCOMPARE(harness.handler->documentRefusals().size(), 2);
    QVERIFY(harness.handler->documentRefusals().first().endsWith("was refused: only http and https are allowed."));
}

// The backup was checked when it was stored: offline it is accepted whatever its expiry, but only
// with the signature it was stored with.
void TestConfigurationHandler::signedBackupIsAcceptedOffline_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("expired since it was stored") << "expired" << true;
    QTest::newRow("no signature beside it") << "none" << false;
    QTest::newRow("signed by another key") << "other key" << false;
    QTest::newRow("changed after it was signed") << "changed" << false;
}

void TestConfigurationHandler::signedBackupIsAcceptedOffline()
{
    QFETCH(QString, signature);
    QFETCH(bool, accepted);
    // Fresh keys are made for each row, and only the public half of the first goes into the
    // settings. A signature made with the second is well formed but belongs to no accepted
    // publisher.
    const QByteArray key = shared::generateSecretKeyPem();
    const QByteArray otherKey = shared::generateSecretKeyPem();
    QUrl url = configUrl();
    // The closed port makes the server unreachable, so the backup is the only source in each row.
    url.setPort(closedPort());
    TSettings settings{url};
    settings.publisherKeys = QString::fromLatin1(shared::publicKeyOfSecretKey(key).toBase64());
    THarness harness(settings);
    const QByteArray backup = toJson(QJsonObject{{"packages", QJsonArray{package("A", {localBuild("c/p.json")})}}});
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    // The added space leaves the JSON valid with the same meaning, so parsing cannot object; the
    // signature below is made over the text without it and no longer fits.
    writeFile(harness.backupPath(), signature == "changed" ? backup + " " : backup);
    if (signature != "none") {
        // The signature lies beside the backup under the same name with ".sig" added. All signed
        // rows use yesterday as the expiry, so the accepted row shows that the date is not held
        // against a stored copy.
        writeFile(harness.backupPath() + ".sig",
                  shared::signDocument(signature == "other key" ? otherKey : key,
                                       shared::EDocumentType::MainConfiguration, 5, yesterday, backup));
    }

    QVERIFY(harness.loadMain());
    QCOMPARE(harness.loaded.count(), accepted ? 1 : 0);
    // A backup refused for its signature counts as no configuration, not as a disk error, unlike
    // one that cannot be parsed.
    QCOMPARE(harness.failed.count(), accepted ? 0 : 1);
    QCOMPARE(harness.diskFailed.count(), 0);
}

// Starts a core application without a GUI, which supplies the event loop that the network replies,
// timers and waits need.
QTEST_GUILESS_MAIN(TestConfigurationHandler)
#include "tst_configurationhandler.moc"
