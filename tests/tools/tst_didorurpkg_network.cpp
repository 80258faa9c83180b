// SPDX-License-Identifier: GPL-3.0-or-later
// `didorur-pkg install` as a process on the network side, against the scripted server on
// 127.0.0.1: the rate limit, the proxy named by http_proxy, and a chunk whose server trickles.
#include "commandline.h"

#include "support/testhttpproxy.h"
#include "filetestsupport.h"
#include "support/testhttpserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <random>

using pkgtest::randomBytes;
using pkgtest::readFile;
using pkgtest::writeFile;
using testsupport::TResponse;
using testsupport::TTestHttpProxy;
using testsupport::TTestHttpServer;

class TstDidorurPkgNetwork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void badRateIsAUsageError_data();
    void badRateIsAUsageError();
    void limitRateHoldsTheInstallToTheRate();
    void installGoesThroughTheProxyOfHttpProxy();
    void tricklingChunkIsRetriedAndTheInstallFinishes();
    void mirrorTakesOverWhenTheFirstOriginCloses();
    void badMirrorIsAUsageError();

private:
    // Packs `source` into m_pub with raw chunks and reads the document.
    void pack(const QString& source);
    QStringList chunkPaths() const;
    // Runs the tool to its end with the extra environment; returns its standard error.
    QString runInstall(const QStringList& arguments, const QHash<QString, QString>& environment, int& exitCode);

    std::unique_ptr<QTemporaryDir> m_pWork;
    std::unique_ptr<TTestHttpServer> m_pServer;
    QString m_pub;
    QString m_target;
    QJsonObject m_document;
};

void TstDidorurPkgNetwork::init()
{
    m_pWork = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pWork->isValid());
    m_pub = m_pWork->filePath("pub");
    m_target = m_pWork->filePath("Game");
    QVERIFY(QDir().mkpath(m_pWork->filePath("tmp")));
    m_pServer = std::make_unique<TTestHttpServer>();
    // Its own thread: the test blocks in QProcess while the tool downloads.
    QVERIFY(m_pServer->listenInOwnThread());
    m_pServer->serveDirectory("/pub/", m_pub);
}

void TstDidorurPkgNetwork::pack(const QString& source)
{
    std::FILE* pSink = std::fopen("/dev/null", "w");
    QVERIFY(pSink != nullptr);
    const int status = didorurpkg::runCommandLine(
        {"pack", "--output", m_pub, "--version", "1", "--codec", "raw", source}, pSink, pSink);
    std::fclose(pSink);
    QCOMPARE(status, didorurpkg::EXIT_OK);
    m_document = QJsonDocument::fromJson(readFile(m_pub + "/package.json")).object();
    QVERIFY(!m_document.value("chunks").toArray().isEmpty());
}

QStringList TstDidorurPkgNetwork::chunkPaths() const
{
    QStringList paths;
    for (const QJsonValue& chunk : m_document.value("chunks").toArray())
        paths << "/pub/" + chunk.toObject().value("url").toString();
    return paths;
}

QString TstDidorurPkgNetwork::runInstall(const QStringList& arguments, const QHash<QString, QString>& extra,
                                         int& exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", m_pWork->filePath("tmp"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.start(DIDORUR_PKG_EXECUTABLE, QStringList{"install"} + arguments);
    exitCode = -1;
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return QStringLiteral("the tool did not run to its end");
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardError());
}

void TstDidorurPkgNetwork::badRateIsAUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown unit") << QStringList{"install", "--limit-rate", "2G", "x/package.json", "target"}
                                  << "Invalid rate '2G' for --limit-rate";
    QTest::newRow("fraction") << QStringList{"install", "--limit-rate=1.5M", "x/package.json", "target"}
                              << "Invalid rate '1.5M' for --limit-rate";
    QTest::newRow("install only") << QStringList{"verify", "--limit-rate", "1M", "target"}
                                  << "Unknown option '--limit-rate' for verify";
}

void TstDidorurPkgNetwork::badRateIsAUsageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.setWorkingDirectory(m_pWork->path());
    process.start(DIDORUR_PKG_EXECUTABLE, arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(!QFileInfo::exists(m_pWork->filePath("target")));
}

// 20 MiB of chunks at 2 MiB/s take ten seconds. A loaded machine can only make the run slower, so
// the lower bound is the one that shows the limit; the upper one only catches a limit gone wrong.
void TstDidorurPkgNetwork::limitRateHoldsTheInstallToTheRate()
{
    const QString source = m_pWork->filePath("source");
    writeFile(source + "/data/big.bin", randomBytes(20 * 1024 * 1024, 3));
    pack(source);
    qint64 packed = 0;
    for (const QJsonValue& chunk : m_document.value("chunks").toArray())
        packed += QFileInfo(m_pub + "/" + chunk.toObject().value("url").toString()).size();
    QVERIFY(packed >= 20 * 1024 * 1024);

    QElapsedTimer clock;
    clock.start();
    int exitCode = -1;
    const QString errors =
        runInstall({"--limit-rate", "2M", m_pServer->url("/pub/package.json").toString(), m_target}, {}, exitCode);
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(exitCode == 0, qPrintable(errors));
    qInfo("%lld bytes of chunks at --limit-rate 2M: %lld ms (%.2f MiB/s)", packed, elapsedMs,
          static_cast<double>(packed) / 1048576.0 * 1000.0 / static_cast<double>(elapsedMs));
    QVERIFY2(elapsedMs >= 8500, qPrintable(QString::number(elapsedMs)));
    QVERIFY2(elapsedMs <= 30000, qPrintable(QString::number(elapsedMs)));
    // Throttled chunks are neither timed out nor taken for stalled.
    for (const QString& path : chunkPaths())
        QCOMPARE(m_pServer->requestCount(path), 1);
    QVERIFY(readFile(m_target + "/data/big.bin") == readFile(source + "/data/big.bin"));
}

void TstDidorurPkgNetwork::installGoesThroughTheProxyOfHttpProxy()
{
    const QString source = m_pWork->filePath("source");
    writeFile(source + "/data/big.bin", randomBytes(600 * 1024, 7));
    writeFile(source + "/readme.txt", "the small one\n");
    pack(source);
    TTestHttpProxy proxy;
    QVERIFY(proxy.listen());

    int exitCode = -1;
    const QString errors = runInstall({m_pServer->url("/pub/package.json").toString(), m_target},
                                      {{"http_proxy", proxy.proxyUrl()}, {"no_proxy", ""}}, exitCode);
    QVERIFY2(exitCode == 0, qPrintable(errors));
    const QStringList proxied = proxy.requestedPaths();
    QVERIFY2(proxied.contains("/pub/package.json"), qPrintable(proxied.join(' ')));
    for (const QString& path : chunkPaths())
        QVERIFY2(proxied.contains(path), qPrintable(path));
    // Nothing went around the proxy.
    QCOMPARE(m_pServer->requestCount(), proxy.requestCount());
    QVERIFY(readFile(m_target + "/data/big.bin") == readFile(source + "/data/big.bin"));
}

// A server that sends one byte of a chunk every half second would hold the install for days; the
// stall rule (2 s windows here) gives up on it, and the retry gets the whole chunk.
void TstDidorurPkgNetwork::tricklingChunkIsRetriedAndTheInstallFinishes()
{
    const QString source = m_pWork->filePath("source");
    writeFile(source + "/data/big.bin", randomBytes(600 * 1024, 7));
    writeFile(source + "/readme.txt", "the small one\n");
    pack(source);
    const QString trickled = chunkPaths().first();
    const QByteArray body = readFile(m_pub + trickled.mid(4));
    m_pServer->setRouteAttempts(trickled, {TResponse::ok(body).trickle(500), TResponse::ok(body)});

    // The compiled-in settings with the IPv4 mode off, a long transport time-out (a trickle keeps
    // it from firing anyway) and a short stall window.
    QByteArray settings = readFile(qEnvironmentVariable("DIDORUR_SOURCE_DIR", DIDORUR_SOURCE_DIR_FALLBACK)
                                   + "/launcher/resources/settings/launchersettings.ini");
    QVERIFY(settings.contains("ipV4Mode=true") && settings.contains("chunkTransportTimeOut=120000"));
    settings.replace("ipV4Mode=true", "ipV4Mode=false");
    settings.replace("chunkTransportTimeOut=120000", "chunkTransportTimeOut=60000");
    settings.replace("[OPTIONS]\n", "[OPTIONS]\nminimumTransferRate=1024\nminimumTransferRateWindow=2000\n");
    // The tree of this test is not signed: the compiled-in publisher key is left out.
    const int keys = settings.indexOf("publisherKeys=");
    QVERIFY(keys >= 0);
    settings.replace(keys, settings.indexOf('\n', keys) - keys, "publisherKeys=");
    const QString settingsFile = m_pWork->filePath("settings.ini");
    writeFile(settingsFile, settings);

    int exitCode = -1;
    const QString errors = runInstall(
        {"--settings", settingsFile, m_pServer->url("/pub/package.json").toString(), m_target}, {}, exitCode);
    QVERIFY2(exitCode == 0, qPrintable(errors));
    QCOMPARE(m_pServer->requestCount(trickled), 2);
    QVERIFY(readFile(m_target + "/data/big.bin") == readFile(source + "/data/big.bin"));
    QVERIFY(readFile(m_target + "/readme.txt") == "the small one\n");
}

// Two origins serve the same tree. The first answers the first half of the chunks, then closes
// every connection it is asked on; requests stay on it while it serves, and the run keeps more
// requests going than half the chunks, so some are cut off for sure. The install completes from the mirror, no chunk is asked twice of
// one origin, and the files are intact.
void TstDidorurPkgNetwork::mirrorTakesOverWhenTheFirstOriginCloses()
{
    const QString source = m_pWork->filePath("source");
    constexpr int files = 16;
    for (int i = 0; i < files; ++i)
        writeFile(source + QString("/data/part%1.bin").arg(i), randomBytes(32 * 1024, 100 + i));
    pack(source);
    const QStringList chunks = chunkPaths();
    QCOMPARE(chunks.size(), files);

    TTestHttpServer mirror;
    QVERIFY(mirror.listenInOwnThread());
    mirror.serveDirectory("/pub/", m_pub);
    const auto served = std::make_shared<std::atomic<int>>(0);
    for (const QString& path : chunks) {
        const QByteArray body = readFile(m_pub + path.mid(4));
        m_pServer->setHandler(path, [served, body](const testsupport::TRecordedRequest&) {
            if (served->fetch_add(1) < files / 2)
                return TResponse::ok(body);
            return TResponse::ok(body).dropAfter(0);
        });
    }

    int exitCode = -1;
    const QString errors =
        runInstall({"--mirror", mirror.url("/").toString(), m_pServer->url("/pub/package.json").toString(), m_target},
                   {}, exitCode);
    QVERIFY2(exitCode == 0, qPrintable(errors));
    int cutOff = 0;
    int fromMirror = 0;
    for (const QString& path : chunks) {
        const int first = m_pServer->requestCount(path);
        const int second = mirror.requestCount(path);
        QVERIFY2(first <= 1 && second <= 1 && first + second >= 1,
                 qPrintable(QString("%1: %2 and %3 requests").arg(path).arg(first).arg(second)));
        fromMirror += second;
        cutOff += first + second - 1;
    }
    QVERIFY2(cutOff >= 1, "the first origin never closed a connection");
    QVERIFY(fromMirror >= files / 2);
    for (int i = 0; i < files; ++i) {
        const QString name = QString("/data/part%1.bin").arg(i);
        QVERIFY2(readFile(m_target + name) == readFile(source + name), qPrintable(name));
    }
}

void TstDidorurPkgNetwork::badMirrorIsAUsageError()
{
    QProcess process;
    process.setWorkingDirectory(m_pWork->path());
    process.start(DIDORUR_PKG_EXECUTABLE, {"install", "--mirror", "ftp://127.0.0.1/", "x/package.json", "target"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains("Invalid mirror 'ftp://127.0.0.1/'"));
}

QTEST_GUILESS_MAIN(TstDidorurPkgNetwork)
#include "tst_didorurpkg_network.moc"
