// SPDX-License-Identifier: GPL-3.0-or-later
// `didorur-pkg install` as a process, against the scripted server on 127.0.0.1: what it leaves
// behind when stopped by a signal, and the last progress line it prints into a log.
#include "commandline.h"
#include "resumehint.h"

#include "filetestsupport.h"
#include "shared/documentsignature.h"
#include "support/testhttpserver.h"
#include "../shared/tst_downloadpool_rawserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <random>

using pkgtest::randomBytes;
using pkgtest::readFile;
using pkgtest::writeFile;
using testsupport::TResponse;
using testsupport::TTestHttpServer;

// Runs the built `didorur-pkg` as a child process against a local HTTP server and checks exit
// status, messages, requests received and files left behind. QtTest calls init() before a test
// function or data row, which packs a small package, reads its document and serves it under
// "/pub/". A test then replaces one answer to hold the tool at a known point, or writes a settings
// file or signatures, and starts the tool. The held answers matter: a signal or a progress line
// can only be tested if the download is known to be unfinished at that moment. shellCommandLine()
// alone works without a process, calling the function directly.
class TstDidorurPkgInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stopSignalRemovesTemporaryFolder_data();
    void stopSignalRemovesTemporaryFolder();
    void stopSignalPausesAndTheSameCommandResumes_data();
    void stopSignalPausesAndTheSameCommandResumes();
    void shellCommandLine_data();
    void shellCommandLine();
    void logEndsOnTheFinalState();
    void tricklingDocumentFailsWithinTheWindow();
    void settingsWithoutMarkerNamesAreRefused_data();
    void settingsWithoutMarkerNamesAreRefused();
    void publisherKeys_data();
    void publisherKeys();

private:
    // Starts the tool with a TMPDIR of its own; the process is stopped by the destructor.
    void startInstall(QProcess& process);
    // startInstall() and the expected resume command are both built from this list, so the test
    // compares the hint with what was really run.
    QStringList installArguments() const;
    QStringList temporaryLeftovers() const;

    // The paths below lie inside this folder. Assigning a new one in init() destroys the previous
    // QTemporaryDir and with it the previous row's tree.
    std::unique_ptr<QTemporaryDir> m_pWork;
    std::unique_ptr<TTestHttpServer> m_pServer;
    QString m_pub;
    QString m_tmp;
    QString m_target;
    // The package.json written by the pack step. Tests look chunk addresses up here, because the
    // names are chosen by the packer and not by the test.
    QJsonObject m_document;
};

// A failed check in init() makes QtTest skip the test function, so the tests can rely on the
// package, the server and a non-empty chunk list.
void TstDidorurPkgInstall::init()
{
    m_pWork = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pWork->isValid());
    const QString source = m_pWork->filePath("source");
    m_pub = m_pWork->filePath("pub");
    m_tmp = m_pWork->filePath("tmp");
    m_target = m_pWork->filePath("Game");
    QVERIFY(QDir().mkpath(m_tmp));
    // Two files of very different size: one can be completely written while the other is still on
    // its way, which the resume test needs.
    writeFile(source + "/data/big.bin", randomBytes(600 * 1024, 7));
    writeFile(source + "/readme.txt", "the small one\n");

    std::FILE* pSink = std::fopen("/dev/null", "w");
    QVERIFY(pSink != nullptr);
    // Packing runs inside the test process, unlike the installs. The status is compared only after
    // the sink is closed, because a failing QCOMPARE returns at once.
    const int status = didorurpkg::runCommandLine(
        {"pack", "--output", m_pub, "--version", "1", "--codec", "raw", source}, pSink, pSink);
    std::fclose(pSink);
    QCOMPARE(status, didorurpkg::EXIT_OK);
    m_document = QJsonDocument::fromJson(readFile(m_pub + "/package.json")).object();
    // Tests take first() of this array, which must not be called on an empty one.
    QVERIFY(!m_document.value("chunks").toArray().isEmpty());

    // A new server for each row: routes replaced by an earlier row are gone and the request counts
    // start at zero.
    m_pServer = std::make_unique<TTestHttpServer>();
    // Its own thread: the test blocks in QProcess while the tool downloads.
    QVERIFY(m_pServer->listenInOwnThread());
    // "/pub/" maps onto m_pub, which is why tests turn a server path into a file with mid(4):
    // "/pub/package.json" gives "/package.json", appended to m_pub.
    m_pServer->serveDirectory("/pub/", m_pub);
}

void TstDidorurPkgInstall::startInstall(QProcess& process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool's temporary files land in a folder nothing else uses, so whatever
    // temporaryLeftovers() finds there came from the tool.
    environment.insert("TMPDIR", m_tmp);
    process.setProcessEnvironment(environment);
    // No settings file: the tool then keeps the IPv4 probe off.
    process.start(DIDORUR_PKG_EXECUTABLE, installArguments());
    QVERIFY(process.waitForStarted());
}

QStringList TstDidorurPkgInstall::installArguments() const
{
    return {"install", m_pServer->url("/pub/package.json").toString(), m_target};
}

// Hidden entries count as leftovers too. Without NoDotAndDotDot the list would never be empty, and
// the comparisons with an empty list could not succeed.
QStringList TstDidorurPkgInstall::temporaryLeftovers() const
{
    return QDir(m_tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The rows combine the signal with the point of the download at which it arrives, since the
// temporary folder has to go in either case.
void TstDidorurPkgInstall::stopSignalRemovesTemporaryFolder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("stallChunk"); // else the package document stalls

    QTest::newRow("SIGTERM while the document loads") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM while a chunk downloads") << int(SIGTERM) << true;
    QTest::newRow("SIGINT while a chunk downloads") << int(SIGINT) << true;
    QTest::newRow("SIGHUP while the document loads") << int(SIGHUP) << false;
}

void TstDidorurPkgInstall::stopSignalRemovesTemporaryFolder()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, stallChunk);

    QString stalled = "/pub/package.json";
    if (stallChunk)
        stalled = "/pub/" + m_document.value("chunks").toArray().first().toObject().value("url").toString();
    // Held after the first bytes until the tool gives up: it waits there when the signal comes.
    m_pServer->setRoute(stalled, TResponse::ok(readFile(m_pub + stalled.mid(4))).stallAfter(1));

    QProcess process;
    startInstall(process);
    // The signal may only be sent once the stalled request has reached the server. Sent earlier,
    // it could hit the tool before it had made its folder, and the test would prove nothing.
    QVERIFY2(m_pServer->waitForRequests(stalled, 1, 60000), qPrintable(process.readAllStandardError()));
    // Also guards the kill() below: processId() is 0 for a process that has ended, and kill(0,
    // ...) would signal the test's own process group.
    QVERIFY(process.state() == QProcess::Running);
    QVERIFY(!temporaryLeftovers().isEmpty()); // the tool's folder exists while it runs

    // Plain kill() because QProcess::terminate() can send only SIGTERM.
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(30000));
    // It still dies of the signal, as a caller expects.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(temporaryLeftovers(), QStringList());
}

void TstDidorurPkgInstall::stopSignalPausesAndTheSameCommandResumes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Two runs of one command. The first is stopped with readme.txt written and big.bin still missing;
// the second must complete the folder without asking for the small file's chunk again.
void TstDidorurPkgInstall::stopSignalPausesAndTheSameCommandResumes()
{
    QFETCH(int, signalNumber);
    const QJsonArray chunks = m_document.value("chunks").toArray();
    const QJsonArray files = m_document.value("files").toArray();
    QString bigChunk, smallChunk;
    // A file's "chunks" holds indexes into the document's chunk array: a file with [1] gets the
    // url of chunks[1], prefixed with "/pub/". The conditional yields one of the two variables
    // itself, so the assignment goes into smallChunk for readme.txt and into bigChunk otherwise.
    // Only the first chunk of a file is looked up.
    for (const QJsonValue& file : files) {
        const QString url =
            "/pub/"
            + chunks.at(file.toObject().value("chunks").toArray().first().toInt()).toObject().value("url").toString();
        (file.toObject().value("localfile").toString() == "readme.txt" ? smallChunk : bigChunk) = url;
    }
    // A name left unset would make the held route and the request counts further down meaningless.
    QVERIFY(!bigChunk.isEmpty() && !smallChunk.isEmpty());
    // The small file arrives and is written; the big one's chunk waits for the test.
    m_pServer->setRoute(bigChunk, TResponse::ok(readFile(m_pub + bigChunk.mid(4))).heldUntil("big"));

    QProcess process;
    startInstall(process);
    // Both halves are needed: the held request shows that big.bin cannot be finished, and the full
    // content of readme.txt shows that there is something to keep. A mere existence check could
    // catch the file half written.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_pServer->heldCount("big") == 1 && readFile(m_target + "/readme.txt") == "the small one\n", 60000);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(60000));
    // Kept in a variable because readAllStandardError() empties the buffer and several checks need
    // the text.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QVERIFY2(errors.contains("Paused: Game is partly installed"), qPrintable(errors));
    const QString command = didorurpkg::shellCommandLine(QStringList{DIDORUR_PKG_EXECUTABLE} + installArguments());
    QVERIFY2(errors.contains("To resume, run the same command again:\n  " + command + "\n"), qPrintable(errors));
    // The marker files tell the states apart: partial-package.json alone means resumable,
    // package.json alone means installed. The checks after the second run expect the reverse of
    // these two.
    QVERIFY(QFile::exists(m_target + "/partial-package.json"));
    QVERIFY(!QFile::exists(m_target + "/package.json"));
    QCOMPARE(temporaryLeftovers(), QStringList());

    // The same command again: only what was not written is fetched.
    m_pServer->releaseGate("big");
    // With the held answer removed, the path is answered from the served folder again, so the
    // second run can finish.
    m_pServer->removeRoute(bigChunk);
    // Must happen between the two runs. The first run did fetch the small chunk, and that request
    // would otherwise break the zero count below.
    m_pServer->resetLog();
    QProcess again;
    startInstall(again);
    QVERIFY(again.waitForFinished(120000));
    const QString againErrors = QString::fromLocal8Bit(again.readAllStandardError());
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QVERIFY2(again.exitCode() == 0, qPrintable(againErrors));
    // No request for the small chunk proves that the file on disk was reused. The big chunk has
    // only a lower bound, so a repeated request does not fail the test.
    QCOMPARE(m_pServer->requestCount(smallChunk), 0);
    QVERIFY(m_pServer->requestCount(bigChunk) >= 1);
    QVERIFY(QFile::exists(m_target + "/package.json"));
    QVERIFY(!QFile::exists(m_target + "/partial-package.json"));
    QCOMPARE(readFile(m_target + "/data/big.bin"), readFile(m_pWork->filePath("source") + "/data/big.bin"));
}

void TstDidorurPkgInstall::shellCommandLine_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("line");
    // The address contains '?', a wildcard to the shell, and is expected in quotes; slashes and
    // hyphens alone do not call for them.
    QTest::newRow("plain words stay bare")
        << QStringList{"/usr/bin/didorur-pkg", "install", "http://127.0.0.1:8080/p/package.json?x=1%20", "Game"}
        << "/usr/bin/didorur-pkg install 'http://127.0.0.1:8080/p/package.json?x=1%20' Game";
    QTest::newRow("a space is quoted") << QStringList{"didorur-pkg", "/tmp/My Games"} << "didorur-pkg '/tmp/My Games'";
    // Without the C++ escapes the expected text is 'it'\''s': the quotes close, an escaped quote
    // follows, and the quotes open again, since nothing can be escaped inside single quotes.
    QTest::newRow("a quote inside quotes") << QStringList{"it's"} << "'it'\\''s'";
    // Left bare, the empty word would vanish and the shell would pass two words instead of three.
    QTest::newRow("an empty word stays a word") << QStringList{"a", "", "b"} << "a '' b";
    // Unquoted, $HOME would be expanded, the semicolon would start a second command, and the star
    // would become file names.
    QTest::newRow("shell characters are quoted") << QStringList{"$HOME;rm", "*"} << "'$HOME;rm' '*'";
}

void TstDidorurPkgInstall::shellCommandLine()
{
    QFETCH(QStringList, words);
    QFETCH(QString, line);
    QCOMPARE(didorurpkg::shellCommandLine(words), line);
}

void TstDidorurPkgInstall::logEndsOnTheFinalState()
{
    // The big file's first chunk pauses half-way, so that the display sees the download unfinished.
    const QString held = "/pub/" + m_document.value("chunks").toArray().first().toObject().value("url").toString();
    const QByteArray heldBody = readFile(m_pub + held.mid(4));
    // Unlike the one-argument stall in the signal test, this one ends by itself: the run has to
    // complete with exit code 0.
    m_pServer->setRoute(held, TResponse::ok(heldBody).stallAfter(heldBody.size() / 2, 700));

    QProcess process;
    startInstall(process);
    QVERIFY(process.waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(errors));
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardOutput()).contains("Game installed."));

    // MultilineOption lets ^ match at each line start instead of only at the start of the whole
    // log. The captures are the amount done and the total.
    const QRegularExpression line("^downloading: ([0-9.]+) of ([0-9.]+) MiB", QRegularExpression::MultilineOption);
    // The loop overwrites this with each match, so the last progress line remains. With no match
    // it stays default-constructed and hasMatch() is false.
    QRegularExpressionMatch last;
    for (auto it = line.globalMatch(errors); it.hasNext();)
        last = it.next();
    QVERIFY2(last.hasMatch(), qPrintable(errors));
    // Compared as printed text: "0.6 of 0.6" passes, while a log ending on "0.3 of 0.6" fails.
    QVERIFY2(last.captured(1) == last.captured(2), qPrintable(errors));
    // Rules out a trivial "0.0 of 0.0". The package holds a little over 600 KiB, about 0.59 MiB,
    // which does not round to zero at one decimal.
    QVERIFY(last.captured(2) != "0.0");
    // The settings skip verification: no phase that did not run shows up at the end.
    QVERIFY2(!errors.contains("verifying"), qPrintable(errors));
    QCOMPARE(temporaryLeftovers(), QStringList());
}

// The settings' stall rule reaches the tool's document downloads: a server that trickles the
// package document cannot hold the tool for longer than a few short windows.
void TstDidorurPkgInstall::tricklingDocumentFailsWithinTheWindow()
{
    TRawServer trickler({TRawAnswer::trickle(readFile(m_pub + "/package.json"), 50)});
    QVERIFY(trickler.listen());
    const QString settings = m_pWork->filePath("settings.ini");
    // The transport time-out is set far above the transfer rate window, so that the stall rule
    // ends the download; the "stalled" message confirms it. One retry accounts for the two
    // requests expected below.
    writeFile(settings, "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                        "[OPTIONS]\nipV4Mode=false\nretries=1\nchunkTransportTimeOut=60000\n"
                        "minimumTransferRate=1024\nminimumTransferRateWindow=300\n");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", m_tmp);
    process.setProcessEnvironment(environment);
    process.start(DIDORUR_PKG_EXECUTABLE,
                  {"install", "--settings", settings, trickler.url("/package.json").toString(), m_target});
    QVERIFY(process.waitForStarted());
    // The trickler answers on this thread: keep its event loop running while the tool works.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(errors.contains("stalled"), qPrintable(errors));
    QVERIFY(trickler.requestCount() >= 2); // retried like a time-out
    QVERIFY(!QFileInfo::exists(m_target + "/package.json"));
}

void TstDidorurPkgInstall::settingsWithoutMarkerNamesAreRefused_data()
{
    QTest::addColumn<QByteArray>("files");

    // A settings file missing a key leaves that name empty: the run downloaded the whole package
    // and then failed on writing its marker over the target folder.
    QTest::newRow("no FILES group downloaded everything, then wrote the marker over the folder") << QByteArray();
    QTest::newRow("no partial marker") << QByteArray("[FILES]\npackageFile=package.json\n");
    QTest::newRow("one name for both markers")
        << QByteArray("[FILES]\npackageFile=package.json\npartialPackageFile=package.json\n");
}

// The refusal has to come before any work: a usage status, not one request to the server, and no
// target folder.
void TstDidorurPkgInstall::settingsWithoutMarkerNamesAreRefused()
{
    QFETCH(QByteArray, files);
    const QString settings = m_pWork->filePath("settings.ini");
    // The row's text goes first, so an empty row gives a file with only the OPTIONS group.
    writeFile(settings, files + "[OPTIONS]\nipV4Mode=false\n");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", m_tmp);
    process.setProcessEnvironment(environment);
    process.start(DIDORUR_PKG_EXECUTABLE,
                  {"install", "--settings", settings, m_pServer->url("/pub/package.json").toString(), m_target});
    QVERIFY(process.waitForFinished(20000));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    // QCOMPARE wants both sides of the same type, hence the cast of the status constant.
    QCOMPARE(process.exitCode(), int(didorurpkg::EXIT_USAGE));
    QVERIFY2(errors.contains("FILES/packageFile"), qPrintable(errors));
    QCOMPARE(m_pServer->requestCount(), 0);
    QVERIFY(!QFileInfo::exists(m_target));
}

// After a signed installation at serial 100, a second command with the keys and serial of the row.
void TstDidorurPkgInstall::publisherKeys_data()
{
    QTest::addColumn<QStringList>("options"); // KEY: the signing key's public part, OTHER: another key
    QTest::addColumn<QString>("command");
    QTest::addColumn<qint64>("serial"); // the package document's serial for the second command
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("lower serial refused") << QStringList{"--publisher-key", "KEY"} << "install" << qint64(50)
                                          << int(didorurpkg::EXIT_FAILED) << "older than the one already installed";
    // Same serial as the row above, 50 against the installed 100, so only the option makes the
    // difference. The package itself is unchanged between the runs, which is why accepted rows end
    // in "is up to date".
    QTest::newRow("lower serial allowed") << QStringList{"--publisher-key", "KEY", "--allow-downgrade"} << "install"
                                          << qint64(50) << int(didorurpkg::EXIT_OK) << "is up to date";
    QTest::newRow("same serial") << QStringList{"--publisher-key", "KEY"} << "install" << qint64(100)
                                 << int(didorurpkg::EXIT_OK) << "is up to date";
    // Serial 200 is above the installed 100, so the key is the only possible reason for the
    // refusal.
    QTest::newRow("key from the settings file")
        << QStringList{"--settings", "SETTINGS(OTHER)"} << "install" << qint64(200) << int(didorurpkg::EXIT_FAILED)
        << "signed by an unknown key";
    // The matching key comes from the settings file and the other one from the command line: a
    // signature by either has to be accepted.
    QTest::newRow("second of two keys") << QStringList{"--publisher-key", "OTHER", "--settings", "SETTINGS(KEY)"}
                                        << "install" << qint64(200) << int(didorurpkg::EXIT_OK) << "is up to date";
    QTest::newRow("no key: says so, checks nothing")
        << QStringList{} << "install" << qint64(50) << int(didorurpkg::EXIT_OK) << "signatures are not checked";
    // verify is given only the target folder, whose signature copy dates from serial 100, so
    // re-signing the served document at 50 does not affect it. The empty message matches any
    // output.
    QTest::newRow("verify with the key") << QStringList{"--publisher-key", "KEY"} << "verify" << qint64(50)
                                         << int(didorurpkg::EXIT_OK) << QString();
    QTest::newRow("verify with another key") << QStringList{"--publisher-key", "OTHER"} << "verify" << qint64(50)
                                             << int(didorurpkg::EXIT_FAILED) << "signed by an unknown key";
    QTest::newRow("not a key") << QStringList{"--publisher-key", "c2hvcnQ="} << "install" << qint64(50)
                               << int(didorurpkg::EXIT_USAGE) << "--publisher-key expects";
}

// Signs the served document at serial 100 and installs it, signs it again at the row's serial,
// then runs the row's command and checks status, message and number of requests.
void TstDidorurPkgInstall::publisherKeys()
{
    QFETCH(QStringList, options);
    QFETCH(QString, command);
    QFETCH(qint64, serial);
    QFETCH(int, status);
    QFETCH(QString, message);
    std::FILE* pSink = std::fopen("/dev/null", "w");
    QVERIFY(pSink != nullptr);
    const auto tool = [pSink](const QStringList& arguments) {
        return didorurpkg::runCommandLine(arguments, pSink, pSink);
    };
    const QString key = m_pWork->filePath("key.pem");
    const QString other = m_pWork->filePath("other.pem");
    QCOMPARE(tool({"keygen", key}), 0);
    QCOMPARE(tool({"keygen", other}), 0);
    // Reads a secret key file and returns its public part as Base64 text, the form used both for
    // --publisher-key and in the settings file.
    const auto publicKey = [](const QString& file) {
        return QString::fromLatin1(shared::publicKeyOfSecretKey(readFile(file)).toBase64());
    };
    // Returns the exit code, or -1 on a time-out, which no normal exit can produce. QVERIFY is not
    // usable here because it expands to a bare return. Both output streams are joined, so a row
    // need not know which one carries its message.
    const auto run = [this](const QStringList& arguments, QString* pErrors) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", m_tmp);
        process.setProcessEnvironment(environment);
        process.start(DIDORUR_PKG_EXECUTABLE, arguments);
        if (!process.waitForFinished(60000))
            return -1;
        *pErrors = QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
        return process.exitCode();
    };
    QCOMPARE(tool({"sign", "--key", key, "--type", "package", "--serial", "100", m_pub + "/package.json"}), 0);
    QString errors;
    QCOMPARE(
        run({"install", "--publisher-key", publicKey(key), m_pServer->url("/pub/package.json").toString(), m_target},
            &errors),
        int(didorurpkg::EXIT_OK));
    QCOMPARE(readFile(m_target + "/package.json.sig"), readFile(m_pub + "/package.json.sig"));

    // Replaces the served signature, so it has to follow the comparison with the installed copy
    // above.
    QCOMPARE(
        tool({"sign", "--key", key, "--type", "package", "--serial", QString::number(serial), m_pub + "/package.json"}),
        0);
    // Replaces the placeholders in place. SETTINGS(OTHER) writes a settings file listing the
    // public key of other.pem and becomes that file's path; KEY and OTHER become the key text.
    // Anything else, such as "--allow-downgrade", passes through unchanged.
    for (QString& option : options) {
        const QRegularExpressionMatch settings = QRegularExpression("^SETTINGS\\((\\w+)\\)$").match(option);
        if (settings.hasMatch()) {
            option = m_pWork->filePath("settings.ini");
            writeFile(option, "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                              "assetFile=assets.json\n[OPTIONS]\nipV4Mode=false\n[SECURITY]\npublisherKeys="
                                  + publicKey(settings.captured(1) == "KEY" ? key : other).toLatin1() + "\n");
        } else if (option == "KEY" || option == "OTHER") {
            option = publicKey(option == "KEY" ? key : other);
        }
    }
    // Counts all requests so far, not only those for chunks.
    const int chunksBefore = m_pServer->requestCount();
    // install takes the address and the folder, verify only the folder.
    const QStringList target = command == "install"
                                   ? QStringList{m_pServer->url("/pub/package.json").toString(), m_target}
                                   : QStringList{m_target};
    QCOMPARE(run(QStringList{command} + options + target, &errors), status);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    if (status != int(didorurpkg::EXIT_OK))
        QVERIFY(m_pServer->requestCount() <= chunksBefore + 2); // the document and its signature at most
    std::fclose(pSink);
}

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstDidorurPkgInstall)
#include "tst_didorurpkg_install.moc"
