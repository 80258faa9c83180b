// SPDX-License-Identifier: GPL-3.0-or-later
#include "apptestsupport.h"

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/package.h"
#include "launcher/config/packageconfigurationreader.h"
#include "launcher/config/launcherversion.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/launcherselfupdater.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using apptest::readFile;
using apptest::TServedFile;
using apptest::writeFile;
using testsupport::TResponse;

namespace {

// The update tests read the file back and compare it with these two contents to tell which
// launcher is in place, so the contents must differ.
const QByteArray OLD_EXECUTABLE = QByteArray("#!/bin/sh\necho old launcher\n");
const QByteArray NEW_EXECUTABLE = QByteArray("#!/bin/sh\necho new launcher, a little longer\n");

bool isExecutable(const QString& path)
{
    return QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner);
}

} // namespace

// Each row gets a fresh launcher folder and a fresh local HTTP server from init(). Tests publish a
// package on that server, wrap its document with launcherPackage(), start the updater, wait for
// its signals and then look at the files and at the server's request counts. A new updater object
// on the same folder plays the next start of the launcher.
class TestLauncherSelfUpdater : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
    std::unique_ptr<testsupport::TTestHttpServer> m_pServer;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    // Kept as a member because an update goes on in the event loop after launcherPackage() has
    // returned; the reader that supplied the package lives until the next call replaces it.
    std::shared_ptr<TLauncherConfigurationReader> m_pConfiguration;

    QString launcherFolder() const { return m_pDir->filePath(QStringLiteral("launcher")); }
    QString executable() const { return QDir(launcherFolder()).filePath(QStringLiteral("didorur-launcher")); }

    // A launcher folder with the old executable and a launcher package whose documents are loaded.
    std::shared_ptr<TPackage> launcherPackage(const QByteArray& document)
    {
        const QJsonObject root{{QStringLiteral("launcher"),
                                apptest::packageEntry(QStringLiteral("Launcher"),
                                                      m_pServer->url(QStringLiteral("/l/package.json")).toString())}};
        m_pConfiguration =
            std::make_shared<TLauncherConfigurationReader>(QJsonDocument(root).toJson(), m_pServer->url());
        const std::shared_ptr<TPackage> pPackage = m_pConfiguration->launcherPackage();
        // The slash at the end matters when relative names are resolved: x becomes /l/x with it,
        // but /x without it.
        const QUrl base = m_pServer->url(QStringLiteral("/l/"));
        // The document is handed to the build directly instead of being loaded first. The build
        // found is used unchecked, so the package entry must offer one for the platform that
        // initTestCase() sets.
        pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<TPackageConfigurationReader>(document, QByteArray(), base, base));
        return pPackage;
    }

private slots:
    void initTestCase()
    {
        // Sends QStandardPaths to test locations, so the run does not touch the data folder of a
        // launcher installed for the same user.
        QStandardPaths::setTestModeEnabled(true);
        // A fixed platform makes the build lookup in launcherPackage() independent of the machine
        // that runs the test.
        overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    }

    void init()
    {
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pDir->isValid());
        m_pServer = std::make_unique<testsupport::TTestHttpServer>();
        // The server has to listen before its address is written into the settings, and the
        // settings and executable are in place before the helper is created for that path.
        QVERIFY(m_pServer->listen());
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        QVERIFY(apptest::writeSettings(launcherFolder(), m_pServer->url(QStringLiteral("/config.json")).toString()));
        QVERIFY(writeFile(executable(), OLD_EXECUTABLE));
        // A newly written file normally has no execute bit. Without this step the failed update
        // would restore a file that never had one, and the check in update() would fail for the
        // wrong reason.
        QVERIFY(QFile::setPermissions(executable(), QFile::permissions(executable()) | QFileDevice::ExeOwner));
        m_pHelper = std::make_shared<TLauncherFilesystemHelper>(executable());
    }

    void upToDate_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("upToDate");
        // An undefined version leaves the field out altogether, which is how the "document without
        // version" row differs from one with an empty version.
        const auto document = [](const QJsonValue& version) {
            QJsonObject root{{QStringLiteral("files"), QJsonArray()}};
            if (!version.isUndefined())
                root.insert(QStringLiteral("version"), version);
            return QJsonDocument(root).toJson();
        };
        // Empty bytes are the mark for "no reader": upToDate() then passes a null pointer, which
        // counts as up to date, so no update is called for.
        QTest::newRow("no launcher documents (backup run)") << QByteArray() << true;
        QTest::newRow("same version") << document(LAUNCHER_VERSION) << true;
        // The versions are compared for equality, not order: an older one on the server is as much
        // "not up to date" as a newer one. This row and the next hold only while LAUNCHER_VERSION
        // is neither 0.0.14 nor 0.0.16.
        QTest::newRow("older version on the server") << document(QStringLiteral("0.0.14")) << false;
        QTest::newRow("newer version on the server") << document(QStringLiteral("0.0.16")) << false;
        QTest::newRow("document without version") << document(QJsonValue::Undefined) << false;
        QTest::newRow("version with a trailing blank") << document(LAUNCHER_VERSION + QLatin1Char(' ')) << false;
    }

    void upToDate()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, upToDate);
        TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
        if (document.isEmpty()) {
            QCOMPARE(updater.isLauncherToDate(nullptr), upToDate);
            return;
        }
        const TPackageConfigurationReader reader(document, QByteArray(), m_pServer->url(), m_pServer->url());
        // Shows that the document itself was read, so a "not up to date" result comes from the
        // version and not from a document that failed to load.
        QVERIFY(reader.initializedSuccessfully());
        QCOMPARE(updater.isLauncherToDate(&reader), upToDate);
    }

    // The run replaces the running executable; whatever happens, a startable launcher must remain.
    void update_data()
    {
        QTest::addColumn<bool>("chunkAvailable");
        QTest::addColumn<bool>("flaggedExecutable");
        QTest::addColumn<bool>("restartRequested");
        QTest::addColumn<QByteArray>("executableAfter");

        QTest::newRow("document flags the executable") << true << true << true << NEW_EXECUTABLE;
        // The document says nothing of an execute bit, yet update() demands one afterwards, so the
        // updater has to see to it for the launcher's own executable.
        QTest::newRow("execute bit lost when the document does not flag it") << true << false << true << NEW_EXECUTABLE;
        QTest::newRow("failed download restores the old executable") << false << true << false << OLD_EXECUTABLE;
    }

    void update()
    {
        QFETCH(bool, chunkAvailable);
        QFETCH(bool, flaggedExecutable);
        QFETCH(bool, restartRequested);
        QFETCH(QByteArray, executableAfter);

        // The returned document is used twice: launcherPackage() gives it to the build, and after
        // a successful update the kept package.json must equal it byte for byte.
        const QByteArray document =
            apptest::publishPackage(*m_pServer, QStringLiteral("/l"),
                                    {TServedFile{QStringLiteral("didorur-launcher"), NEW_EXECUTABLE, flaggedExecutable},
                                     TServedFile{QStringLiteral("Resources/launcher.qm"), QByteArray("catalogue")}},
                                    QStringLiteral("9.9.9"), QStringLiteral("didorur-launcher"));
        // This must follow publishPackage(), so that the 404 replaces the route just published.
        // Only the executable's chunk is missing; the catalogue can still be fetched, so the
        // update fails with part of its files available.
        if (!chunkAvailable)
            m_pServer->setRoute(apptest::chunkRoute(QStringLiteral("/l"), NEW_EXECUTABLE), TResponse::status(404));

        // A file of the player's that merely looks like a backup.
        const QString notes = QDir(launcherFolder()).filePath(QStringLiteral("my-notes.old"));
        QVERIFY(writeFile(notes, "mine"));
        TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
        // The spies must be connected before the update starts, or an outcome signalled at once
        // would be missed.
        QSignalSpy restart(&updater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
        QSignalSpy failed(&updater, &TLauncherSelfUpdater::updateFailed);
        QSignalSpy diskFailed(&updater, &TLauncherSelfUpdater::diskAccessFailed);
        updater.startSelfUpdate(launcherPackage(document));
        // Waiting for the sum ends on whichever outcome comes first, so a wrong one shows up in
        // the counts below at once instead of after 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(restart.count() + failed.count() + diskFailed.count(), 1, 30000);
        // A late second outcome would restart a launcher that already carried on.
        QCoreApplication::processEvents();
        QCOMPARE(restart.count(), restartRequested ? 1 : 0);
        QCOMPARE(failed.count(), restartRequested ? 0 : 1);
        QCOMPARE(diskFailed.count(), 0);

        QCOMPARE(readFile(executable()), executableAfter);
        // Checked for the failed update as well: restoring the old content is not enough if the
        // file can no longer be started.
        QVERIFY2(isExecutable(executable()), "the launcher executable lost its execute bit");
        // Whatever the outcome, the package's documents do not stay beside the executable.
        for (const QString& name :
             {QStringLiteral("package.json"), QStringLiteral("partial-package.json"), QStringLiteral("assets.json")})
            QVERIFY2(!QFile::exists(QDir(launcherFolder()).filePath(name)), qPrintable(name));
        // The folder is asked of a new updater, so it must be found without anything the finished
        // one remembers, as at the next start.
        const QDir kept(TLauncherSelfUpdater(m_pNetwork, m_pHelper).launcherDocumentsFolder());
        // A finished update keeps its document under the final name; a failed one leaves the
        // partial document, of which only the existence is checked.
        if (restartRequested)
            QCOMPARE(readFile(kept.filePath(QStringLiteral("package.json"))), document);
        else
            QVERIFY(QFile::exists(kept.filePath(QStringLiteral("partial-package.json"))));
        if (restartRequested) {
            // The old executable stays as backup until the next start cleans it up.
            QCOMPARE(readFile(executable() + QStringLiteral(".old")), OLD_EXECUTABLE);
            QCOMPARE(readFile(QDir(launcherFolder()).filePath(QStringLiteral("Resources/launcher.qm"))),
                     QByteArray("catalogue"));
            // The next start removes the backups the update made, and only those.
            TLauncherSelfUpdater(m_pNetwork, m_pHelper).cleanupOldLauncherVersion();
            QVERIFY(!QFile::exists(executable() + QStringLiteral(".old")));
            QCOMPARE(readFile(notes), QByteArray("mine"));
        } else {
            // Restoring uses up the backup: the old content is back under its own name and nothing
            // is left for the next start to clean.
            QVERIFY(!QFile::exists(executable() + QStringLiteral(".old")));
        }
    }

    // The next update starts from the documents kept in the data folder: the run knows what the
    // folder holds and fetches nothing that is in place. An update cut short before it put its
    // documents away leaves them to the next start's clean-up; a player's document stays.
    void documentsWaitInTheDataFolder()
    {
        const QByteArray document = apptest::publishPackage(
            *m_pServer, QStringLiteral("/l"), {TServedFile{QStringLiteral("didorur-launcher"), NEW_EXECUTABLE, true}},
            QStringLiteral("9.9.9"), QStringLiteral("didorur-launcher"));
        {
            // The block ends the first updater before the next one is created, as the end of the
            // launcher process would. What the second run knows must then come from the disk.
            TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
            QSignalSpy restart(&updater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
            updater.startSelfUpdate(launcherPackage(document));
            QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
        }
        TLauncherSelfUpdater(m_pNetwork, m_pHelper).cleanupOldLauncherVersion();
        const int fetched = m_pServer->requestCount(apptest::chunkRoute(QStringLiteral("/l"), NEW_EXECUTABLE));
        // Proves that the first run really fetched the chunk. With a count of 0 the comparison
        // after the second run would hold without showing anything.
        QCOMPARE(fetched, 1);
        {
            TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
            QSignalSpy restart(&updater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
            // The package is built anew from the same document, so it carries nothing over from
            // the first run. The update still has to report a restart, though the executable is
            // already in place.
            updater.startSelfUpdate(launcherPackage(document));
            QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
        }
        QCOMPARE(m_pServer->requestCount(apptest::chunkRoute(QStringLiteral("/l"), NEW_EXECUTABLE)), fetched);

        // Cut short: the documents are still in the launcher folder at the next start.
        const QDir kept(TLauncherSelfUpdater(m_pNetwork, m_pHelper).launcherDocumentsFolder());
        // Moving the file, not copying it, empties its place in the data folder, so finding it
        // there again below shows that the clean-up put it back. The rename also fails if the
        // target exists, which confirms that the update left no package.json beside the
        // executable.
        QVERIFY(QFile::rename(kept.filePath(QStringLiteral("package.json")),
                              QDir(launcherFolder()).filePath(QStringLiteral("package.json"))));
        QVERIFY(writeFile(QDir(launcherFolder()).filePath(QStringLiteral("notes.json")), "{}"));
        TLauncherSelfUpdater(m_pNetwork, m_pHelper).cleanupOldLauncherVersion();
        QVERIFY(!QFile::exists(QDir(launcherFolder()).filePath(QStringLiteral("package.json"))));
        QCOMPARE(readFile(kept.filePath(QStringLiteral("package.json"))), document);
        QCOMPARE(readFile(QDir(launcherFolder()).filePath(QStringLiteral("notes.json"))), QByteArray("{}"));
    }

    void nullPackageDoesNothing()
    {
        // A file of the player's that merely looks like a backup.
        const QString notes = QDir(launcherFolder()).filePath(QStringLiteral("my-notes.old"));
        QVERIFY(writeFile(notes, "mine"));
        TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
        QSignalSpy restart(&updater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
        QSignalSpy failed(&updater, &TLauncherSelfUpdater::updateFailed);
        updater.startSelfUpdate(nullptr);
        // Gives queued signals the chance to arrive before the counts are compared with 0.
        QCoreApplication::processEvents();
        QCOMPARE(restart.count() + failed.count(), 0);
        QCOMPARE(readFile(executable()), OLD_EXECUTABLE);
        // Counts requests of every kind; init() made the server for this test, so 0 means that the
        // updater asked it for nothing.
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    void cleanupRemovesTopLevelBackups_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("removed");
        const QStringList none;
        // The list holds the names without the suffix: "lib.so" in it stands for the backup
        // lib.so.old. With an empty list, cleanupRemovesTopLevelBackups() writes no list file at
        // all.
        const QStringList recorded{QStringLiteral("didorur-launcher"), QStringLiteral("launchersettings.ini"),
                                   QStringLiteral("lib.so")};
        // The executable's own backup goes even without a list, while other files need their name
        // recorded.
        QTest::newRow("backup of the executable") << QStringLiteral("didorur-launcher.old") << none << true;
        QTest::newRow("backup recorded by the update")
            << QStringLiteral("launchersettings.ini.old") << recorded << true;
        QTest::newRow("player's notes deleted on an ordinary start") << QStringLiteral("my-notes.old") << none << false;
        QTest::newRow("player's notes beside recorded backups") << QStringLiteral("my-notes.old") << recorded << false;
        // The same file as in the "recorded by the update" row; only the missing list makes the
        // difference between removed and kept.
        QTest::newRow("unrecorded backup of a settings file")
            << QStringLiteral("launchersettings.ini.old") << none << false;
        QTest::newRow("backup in a subfolder") << QStringLiteral("Resources/launcher.qm.old") << recorded << false;
        // lib.so is recorded, so nothing but the case of the suffix keeps this file.
        QTest::newRow("upper-case suffix") << QStringLiteral("lib.so.OLD") << recorded << false;
        QTest::newRow("old not as suffix") << QStringLiteral("old.txt") << none << false;
    }

    void cleanupRemovesTopLevelBackups()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, listed);
        QFETCH(bool, removed);
        const QString full = QDir(launcherFolder()).filePath(path);
        QVERIFY(writeFile(full, "x"));
        TLauncherSelfUpdater updater(m_pNetwork, m_pHelper);
        if (!listed.isEmpty())
            QVERIFY(writeFile(updater.backupListPath(), listed.join(QLatin1Char('\n')).toUtf8()));
        updater.cleanupOldLauncherVersion();
        QCOMPARE(QFile::exists(full), !removed);
        QCOMPARE(readFile(executable()), OLD_EXECUTABLE);
        // The list has to go with the backups. If it stayed, a later start could delete a file
        // that the player has since given one of those names.
        QVERIFY2(!QFile::exists(updater.backupListPath()), "the list outlived its backups");
    }
};

QTEST_GUILESS_MAIN(TestLauncherSelfUpdater)
#include "tst_launcherselfupdater.moc"
