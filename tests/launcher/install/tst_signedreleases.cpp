// SPDX-License-Identifier: GPL-3.0-or-later
// Signed releases end to end against the scripted server on 127.0.0.1: a CDN tree made and signed
// by the package tool, a complete earlier installation as the sentinel, then a tampered release.
// What the launcher refuses must make no chunk request and leave the installation byte for byte
// as it was.
#include "commandline.h"

#include "launcher/config/launcherconfigurationhandler.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/config/package.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "shared/documentsignature.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "support/testhttpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstdio>
#include <map>
#include <memory>

using namespace vessa::launcher;
using testsupport::TTestHttpServer;

namespace {

// Rows of tamperedRelease_data() play two launcher starts against one CDN tree. The first call of
// launch() installs version 1, and snapshot() records the folder it leaves; the tree is then
// changed as the row asks and launch() runs again. The second TLaunch, the server's request log
// and a new look at the folder decide the row. Order matters in the tree: files are packed, then
// signed, then altered, because a signature covers the bytes as they stood. Both starts share the
// test-mode application data folder, which init() clears between rows.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing parent folders are created and old content is replaced. The result is true only if
// write() took every byte, so callers can wrap the call in QVERIFY.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The package tool, run in-process; returns its exit status.
int tool(const QStringList& arguments)
{
    // Both streams go to temporary files that vanish on fclose. Normal output is dropped; error
    // output is shown only when the status is not 0.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = didorurpkg::runCommandLine(arguments, out, err);
    if (status != 0) {
        // The tool leaves the position at the end of what it wrote, so without the rewind fgets
        // would find nothing. A message longer than 511 characters comes out as several warnings.
        std::rewind(err);
        char line[512];
        while (std::fgets(line, sizeof line, err) != nullptr)
            qWarning("didorur-pkg: %s", line);
    }
    std::fclose(out);
    std::fclose(err);
    return status;
}

// Every file below `folder` with its bytes: the installation as a player has it.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    // Keyed by relative path and sorted, so comparing two maps with == checks names and bytes
    // whatever order the iterator used. A file added, removed or changed makes them differ.
    std::map<QString, QByteArray> files;
    // Hidden files are included, so a dot file left behind by a refused release shows up too.
    // Empty folders leave no entry.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = readFile(path);
    }
    return files;
}

// Filled in step by step by launch(). A wait that times out returns early, and the fields not
// reached yet keep these defaults, such as installRuns 0 and runsFinished false.
struct TLaunch
{
    QString mainRefusal;
    QStringList refusals;
    bool loadedFromBackup = false;
    bool mainFailed = false;
    bool launcherBuildUsable = false;
    int installRuns = 0;
    bool runsFinished = false;
    bool hintsDecided = false;
};

} // namespace

class TstSignedReleases : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void tamperedRelease_data();
    void tamperedRelease();

private:
    // Packs the client (and its assets) at `version` into cdn/client; game bytes change with it.
    // (Asset version "1" would mean "always check again", so the assets count from 11.)
    void packClient(int version);
    void writeMainConfiguration(bool withLauncher);
    void sign(const QString& key, const QString& type, qint64 serial, const QString& relativePath,
              const QStringList& extra = {});
    TLaunch launch(const QStringList& keys, bool withHints);
    QString cdn(const QString& relativePath) const { return m_cdn->filePath(relativePath); }
    QString installation() const;
    int chunkRequests() const;

    // Keys and package sources stay here for the whole run, while m_cdn and m_server are replaced
    // for each row.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_cdn;
    std::unique_ptr<TTestHttpServer> m_server;
    // Paths of secret key files, as the tool's --key option takes them. The public halves below
    // are Base64 text, as the publisherKeys setting takes them.
    QString m_keyA;
    QString m_keyB;
    QString m_keyUnknown;
    QString m_publicA;
    QString m_publicB;
};

void TstSignedReleases::initTestCase()
{
    // Must come before the first init(), which deletes the application data folder: test mode
    // redirects that path away from the user's real data.
    QStandardPaths::setTestModeEnabled(true);
    shared::TLauncherUtils::setIpV4Mode(false);
    shared::TLauncherUtils::setIpV4ProbeTargets(QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.1:9"));
    // Build matching must not depend on the machine that runs the test. The override stays until
    // cleanupTestCase() passes nullopt.
    overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_keyA = m_work->filePath("a.pem");
    m_keyB = m_work->filePath("b.pem");
    m_keyUnknown = m_work->filePath("unknown.pem");
    for (const QString& key : {m_keyA, m_keyB, m_keyUnknown})
        QCOMPARE(tool({"keygen", key}), 0);
    // No public half is derived for m_keyUnknown, since no launch lists it; that is what makes it
    // unknown.
    m_publicA = QString::fromLatin1(shared::publicKeyOfSecretKey(readFile(m_keyA)).toBase64());
    m_publicB = QString::fromLatin1(shared::publicKeyOfSecretKey(readFile(m_keyB)).toBase64());
}

void TstSignedReleases::init()
{
    // An installation left by the row before could already be up to date, and the sentinel launch,
    // which must start exactly one run, would start none.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    m_cdn = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cdn->isValid());
    // A new server for each row also starts with an empty request log, which chunkRequests()
    // counts from.
    m_server = std::make_unique<TTestHttpServer>();
    QVERIFY(m_server->listen());
    m_server->serveDirectory(QStringLiteral("/cdn"), m_cdn->path());
}

void TstSignedReleases::cleanupTestCase()
{
    m_server.reset();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    overrideLocalBuildPlatform(std::nullopt);
}

QString TstSignedReleases::installation() const
{
    // Has to agree with packages= in the settings written by launch() and with --directory Game in
    // writeMainConfiguration().
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("packages/Game.app");
}

int TstSignedReleases::chunkRequests() const
{
    // Counts from the start of the row, the sentinel's downloads included, so a single figure says
    // little; the test compares the counts before and after the second launch.
    int count = 0;
    for (const auto& request : m_server->requests())
        count += request.path.contains(QLatin1String("/chunks/")) ? 1 : 0;
    return count;
}

void TstSignedReleases::packClient(int version)
{
    const QString source = m_work->filePath(QStringLiteral("game%1").arg(version));
    const QString assets = m_work->filePath(QStringLiteral("assets%1").arg(version));
    // The text before the padding is 12 bytes long for a one-digit version ("game build 1"), which
    // is the length the test reads back. A version of 10 or more would break that comparison.
    QVERIFY(writeFile(source + "/bin/game", "game build " + QByteArray::number(version) + QByteArray(3000, 'g')));
    QVERIFY(writeFile(source + "/data/level.dat", QByteArray(5000, char('a' + version))));
    QVERIFY(writeFile(assets + "/music.ogg", QByteArray(4000, char('m' + version))));
    // Both versions go to the same output folder, so packing version 2 replaces the package and
    // asset documents of version 1. They have to be signed again afterwards. Asset versions come
    // out as 11 and 12.
    QCOMPARE(tool({"pack", "--output", cdn("client"), "--version", QString::number(version), "--executable", "bin/game",
                   "--assets", assets, "--asset-version", QString::number(10 + version), "--codec", "raw", source}),
             0);
}

// Rewrites main.json and puts hints.json back to an empty list, so it has to run before either of
// them is signed. The build paths name folders and no version, which lets main.json stay as it is
// when version 2 is packed.
void TstSignedReleases::writeMainConfiguration(bool withLauncher)
{
    QStringList arguments{"config", "--output", cdn("main.json"), "--hints",
                          m_server->url("/cdn/hints.json").toString()};
    if (withLauncher)
        arguments << QStringList{"--launcher", "Launcher", "--build", "linux/x86_64=launcher/"};
    arguments << QStringList{
        "--package",         "Game", "--directory", "Game", "--build", "linux/x86_64=client/", "--assets-url",
        "client/assets.json"};
    QCOMPARE(tool(arguments), 0);
    QVERIFY(writeFile(cdn("hints.json"), "[]"));
}

// Signing a document again replaces its signature, which the rows with another key, serial or type
// rely on. Options in `extra` go in front of the path. A failed QCOMPARE marks the row as failed
// but returns from this helper only.
void TstSignedReleases::sign(const QString& key, const QString& type, qint64 serial, const QString& relativePath,
                             const QStringList& extra)
{
    QCOMPARE(tool(QStringList{"sign", "--key", key, "--type", type, "--serial", QString::number(serial)} + extra
                  + QStringList{cdn(relativePath)}),
             0);
}

// One launcher start with a new handler, pool and manager, so nothing in memory carries over from
// the start before; what the second start knows of the first it reads from disk. The waits run the
// event loop, so downloads and signals proceed during them.
TLaunch TstSignedReleases::launch(const QStringList& keys, bool withHints)
{
    TLaunch result;
    QTemporaryDir launcherFolder;
    {
        // The inner scope ends with the stream flushed and the file closed, so the settings are
        // complete on disk before the filesystem helper is created.
        QFile ini(launcherFolder.filePath("launchersettings.ini"));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Text))
            return result;
        QTextStream out(&ini);
        // An empty key list writes a bare publisherKeys= line, which is how the unsigned rows run
        // with no key configured.
        out << "[URLS]\nlauncherConfiguration=" << m_server->url("/cdn/main.json").toString() << "\n"
            << "[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n"
            << "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
            << "assetFile=assets.json\naccountGroupFile=accountgroup.json\n"
            << "[TIMING]\ndownloadErrorTimeout=15000\n"
            << "[OPTIONS]\nipV4Mode=false\nipV4ProbePrimary=127.0.0.1:9\nipV4ProbeSecondary=127.0.0.1:9\n"
            << "retries=0\nconfigurationTransportTimeOut=10000\nchunkTransportTimeOut=10000\n"
            << "[SECURITY]\npublisherKeys=" << keys.join(QLatin1Char(',')) << "\n";
    }
    const auto filesystem = std::make_shared<TLauncherFilesystemHelper>(launcherFolder.filePath("launcher"));
    const auto network = std::make_shared<QNetworkAccessManager>();
    const auto pool = std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(network), nullptr, true);
    TLauncherConfigurationHandler handler(pool, filesystem);
    // The spies exist before loading starts, so a signal sent during the call itself is counted
    // too.
    QSignalSpy loaded(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded);
    QSignalSpy failed(&handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed);
    QSignalSpy finished(&handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished);
    handler.loadMainConfiguration();
    if (!QTest::qWaitFor([&] { return loaded.count() + failed.count() > 0; }, 20000))
        return result;
    // Read before the return for a failed load, so the reason is kept in both cases. A refusal is
    // not yet a failure: with a backup at hand the configuration still loads, and mainFailed stays
    // false.
    result.mainRefusal = handler.mainConfigurationRefusal();
    result.mainFailed = failed.count() > 0;
    if (result.mainFailed)
        return result;
    result.loadedFromBackup = handler.isLoadedFromBackup();
    handler.loadPackageConfigurationsOfSameArchitectureAndOS();
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 20000))
        return result;
    const auto configuration = handler.getMainConfiguration();
    // Only writeMainConfiguration(true) lists a launcher package. Its build counts as usable when
    // it matches the platform and its package document was taken over.
    if (configuration->launcherPackage()) {
        const TPackageBuild* build = configuration->launcherPackage()->findBuildMatchingLocalArchitectureAndOS();
        result.launcherBuildUsable = build != nullptr && build->packageConfiguration() != nullptr;
    }
    if (withHints) {
        // Only the refusal ends this wait; the row that tampers the hints checks it came.
        handler.loadHintAreaData();
        // Accepted hints would let this run for the full 20 seconds, so only the hints row asks
        // for it. A refusal recorded earlier for another document would end it at once.
        result.hintsDecided = QTest::qWaitFor([&] { return !handler.documentRefusals().isEmpty(); }, 20000);
    }

    TInstallationManager manager(nullptr, network, filesystem);
    // Counts finished runs through the signal. The connection is made before the first install
    // starts, so no end of a run is missed.
    int runsFinished = 0;
    QObject::connect(&manager, &TInstallationManager::installationOrUpdateFinished, &manager,
                     [&runsFinished](const TPackageInstallation&) { ++runsFinished; });
    for (const auto& package : configuration->packages()) {
        // A package without a usable document starts no run, and so asks for no chunks.
        if (package->matchingPackageConfiguration() == nullptr)
            continue;
        // Reached in the hints row, for example, where the second launch finds version 1 still
        // current.
        if (manager.determineInstallationStatus(package) == EPackageStatus::UpToDate)
            continue;
        manager.installOrUpdatePackage(package);
        ++result.installRuns;
    }
    // With no run started, 0 >= 0 holds at once, so runsFinished is also true when nothing was
    // installed. installRuns tells the two cases apart.
    result.runsFinished = QTest::qWaitFor([&] { return runsFinished >= result.installRuns; }, 60000);
    result.refusals = handler.documentRefusals();
    return result;
}

void TstSignedReleases::tamperedRelease_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("signedTree");
    // The %1 stands for the server's base URL with its closing slash. It is filled in by the test,
    // because the server is created anew for each row.
    QTest::addColumn<QString>("message"); // empty: the release is accepted and installed

    QTest::newRow("changed byte in the main configuration")
        << "main-byte" << true << "The main configuration at %1cdn/main.json was refused: signature does not match.";
    QTest::newRow("changed byte in the package document")
        << "package-byte" << true
        << "The package document at %1cdn/client/package.json was refused: signature does not match.";
    QTest::newRow("changed byte in the asset document")
        << "assets-byte" << true
        << "The asset document at %1cdn/client/assets.json was refused: signature does not match.";
    QTest::newRow("changed byte in the hints document")
        << "hints-byte" << true << "The hints document at %1cdn/hints.json was refused: signature does not match.";
    QTest::newRow("missing signature file")
        << "package-nosig" << true << "The package document at %1cdn/client/package.json was refused: no signature.";
    QTest::newRow("signed by an unknown key")
        << "package-unknown-key" << true
        << "The package document at %1cdn/client/package.json was refused: signed by an unknown key.";
    QTest::newRow("truncated signature")
        << "package-truncated-sig" << true
        << "The package document at %1cdn/client/package.json was refused: unreadable signature.";
    // The copy is the signature of version 1: made with a listed key and for the right type, but
    // over other bytes.
    QTest::newRow("signature copied from another document")
        << "package-copied-sig" << true
        << "The package document at %1cdn/client/package.json was refused: signature does not match.";
    // Key and bytes are right here, so only the document type recorded in the signature can cause
    // the refusal.
    QTest::newRow("package document's signature on a main configuration")
        << "main-as-package" << true
        << "The main configuration at %1cdn/main.json was refused: signed as a package document.";
    // Version 2 is signed with serial 99 while the sentinel was installed with 100; the signature
    // itself matches.
    QTest::newRow("lower serial than the one installed")
        << "package-lower-serial" << true
        << "The package document at %1cdn/client/package.json was refused: older than the one already installed.";
    // The text stops before the date, which changes from run to run. This works because the test
    // compares only the start of a refusal.
    QTest::newRow("expired document") << "package-expired" << true
                                      << "The package document at %1cdn/client/package.json was refused: expired on ";
    QTest::newRow("unsigned launcher package carrying launchersettings.ini")
        << "launcher-settings" << false
        << "The launcher package document at %1cdn/launcher/package.json was refused: it is not signed and lists "
           "'launchersettings.ini'.";
    QTest::newRow("two listed keys, signed by the second") << "second-key" << true << QString();
    QTest::newRow("no key configured, unsigned tree") << "unsigned" << false << QString();
}

void TstSignedReleases::tamperedRelease()
{
    QFETCH(QString, tamper);
    QFETCH(bool, signedTree);
    QFETCH(QString, message);
    const bool rotating = tamper == QLatin1String("second-key");
    // Unsigned trees get no key and the second-key row gets A and B; all other rows trust A alone.
    const QStringList keys = !signedTree ? QStringList()
                             : rotating  ? QStringList{m_publicA, m_publicB}
                                         : QStringList{m_publicA};
    const bool withLauncher = tamper == QLatin1String("launcher-settings");

    // The sentinel: version 1, signed, installed completely.
    packClient(1);
    writeMainConfiguration(false);
    // Signed last, once all four documents have their final bytes. Serial 100 is the mark that
    // later serials are measured against: 200 is newer, 99 is older.
    if (signedTree) {
        sign(m_keyA, "main-configuration", 100, "main.json");
        sign(m_keyA, "package", 100, "client/package.json");
        sign(m_keyA, "assets", 100, "client/assets.json");
        sign(m_keyA, "hints", 100, "hints.json");
    }
    const TLaunch first = launch(keys, false);
    // The sentinel must be faultless before anything is changed; otherwise a later refusal could
    // come from the setup and not from the row's change.
    QVERIFY2(first.mainRefusal.isEmpty() && first.refusals.isEmpty(),
             qPrintable(first.mainRefusal + first.refusals.join('\n')));
    QCOMPARE(first.installRuns, 1);
    QVERIFY(first.runsFinished);
    QVERIFY(QFileInfo::exists(installation() + "/package.json"));
    QCOMPARE(readFile(installation() + "/bin/game").left(12), QByteArray("game build 1"));
    // The signature is kept beside the installed document. The row with the copied signature later
    // takes it from there.
    if (signedTree)
        QCOMPARE(readFile(installation() + "/package.json.sig"), readFile(cdn("client/package.json.sig")));
    const std::map<QString, QByteArray> before = snapshot(installation());

    // The next release: version 2 (the hints row publishes none, so that only the hints change).
    const bool newRelease = tamper != QLatin1String("hints-byte") && tamper != QLatin1String("launcher-settings");
    // main.json is not written again here, so its signature with serial 100 still fits.
    if (newRelease) {
        packClient(2);
        if (signedTree) {
            const QString key = rotating ? m_keyB : m_keyA;
            sign(key, "package", 200, "client/package.json");
            sign(key, "assets", 200, "client/assets.json");
        }
    }
    if (withLauncher) {
        QVERIFY(writeFile(m_work->filePath("launcher-src/didorur-launcher"), "#!/bin/sh\necho replaced\n"));
        QVERIFY(writeFile(m_work->filePath("launcher-src/launchersettings.ini"),
                          "[URLS]\nlauncherConfiguration=http://127.0.0.1:1/elsewhere.json\n"));
        QCOMPARE(tool({"pack", "--output", cdn("launcher"), "--version", "9.9.9", "--executable", "didorur-launcher",
                       "--codec", "raw", m_work->filePath("launcher-src")}),
                 0);
        // Replaces main.json after the sentinel launch. Only the unsigned launcher row gets here,
        // so no signature goes stale.
        writeMainConfiguration(true);
    }
    // Puts a space behind the first brace, turning {"a":1} into { "a":1}. The JSON keeps its
    // meaning, so a refusal must come from the signature and not from the parser.
    const auto changeByte = [this](const QString& relativePath) {
        QByteArray bytes = readFile(cdn(relativePath));
        const int at = bytes.indexOf('{') + 1;
        bytes.insert(at, ' ');
        QVERIFY(writeFile(cdn(relativePath), bytes));
    };
    // Runs after signing, or the signatures would cover the altered bytes. The rows second-key,
    // unsigned and launcher-settings match no branch and leave the tree as published.
    if (tamper == QLatin1String("main-byte"))
        changeByte("main.json");
    else if (tamper == QLatin1String("package-byte"))
        changeByte("client/package.json");
    else if (tamper == QLatin1String("assets-byte"))
        changeByte("client/assets.json");
    else if (tamper == QLatin1String("hints-byte"))
        QVERIFY(writeFile(cdn("hints.json"), "[ ]"));
    else if (tamper == QLatin1String("package-nosig"))
        QVERIFY(QFile::remove(cdn("client/package.json.sig")));
    else if (tamper == QLatin1String("package-unknown-key"))
        sign(m_keyUnknown, "package", 200, "client/package.json");
    else if (tamper == QLatin1String("package-truncated-sig"))
        QVERIFY(writeFile(cdn("client/package.json.sig"), readFile(cdn("client/package.json.sig")).left(80)));
    else if (tamper == QLatin1String("package-copied-sig"))
        QVERIFY(writeFile(cdn("client/package.json.sig"), readFile(installation() + "/package.json.sig")));
    else if (tamper == QLatin1String("main-as-package"))
        sign(m_keyA, "package", 200, "main.json");
    else if (tamper == QLatin1String("package-lower-serial"))
        sign(m_keyA, "package", 99, "client/package.json");
    else if (tamper == QLatin1String("package-expired"))
        sign(m_keyA, "package", 200, "client/package.json", {"--expires", "-1"});

    const int chunksBefore = chunkRequests();
    const TLaunch second = launch(keys, tamper == QLatin1String("hints-byte"));
    // Holds in the two main configuration rows as well, since the backup takes the place of the
    // refused document.
    QVERIFY(!second.mainFailed);

    if (message.isEmpty()) {
        QVERIFY2(second.mainRefusal.isEmpty() && second.refusals.isEmpty(),
                 qPrintable(second.mainRefusal + second.refusals.join('\n')));
        // One run for version 2, with new chunk requests and the published document in place,
        // shows that the release was really installed and not merely left unrefused.
        QCOMPARE(second.installRuns, 1);
        QVERIFY(second.runsFinished);
        QVERIFY(chunkRequests() > chunksBefore);
        QCOMPARE(readFile(installation() + "/bin/game").left(12), QByteArray("game build 2"));
        QCOMPARE(readFile(installation() + "/package.json"), readFile(cdn("client/package.json")));
        return;
    }
    if (tamper == QLatin1String("hints-byte"))
        QVERIFY(second.hintsDecided);
    const QString expected = message.arg(m_server->url(QStringLiteral("/")).toString());
    // The main refusal is empty in most rows. An empty text cannot start with the expected
    // message, so it does no harm in the list.
    const QStringList all = QStringList{second.mainRefusal} + second.refusals;
    QVERIFY2(std::any_of(all.cbegin(), all.cend(), [&](const QString& text) { return text.startsWith(expected); }),
             qPrintable(QStringLiteral("expected: %1\ngot: %2").arg(expected, all.join('\n'))));
    // A refused main configuration falls back to the verified backup of the sentinel run.
    QCOMPARE(second.loadedFromBackup, !second.mainRefusal.isEmpty());
    // Only the launcher-settings row puts this to the test; the other rows list no launcher
    // package.
    QVERIFY(!second.launcherBuildUsable);
    // In the two main configuration rows version 2 is published with valid signatures, and still
    // no run may start.
    QCOMPARE(second.installRuns, 0);
    QCOMPARE(chunkRequests(), chunksBefore);
    QVERIFY(snapshot(installation()) == before);
}

QTEST_GUILESS_MAIN(TstSignedReleases)
#include "tst_signedreleases.moc"
