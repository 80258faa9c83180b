// SPDX-License-Identifier: GPL-3.0-or-later
// The installation manager: statuses from markers and versions, the default package, the marker
// operations, and whole runs against the scripted server on 127.0.0.1.

#include "installrunfixture.h"
#include "shared/transferratelimiter.h"

// Drives the installation manager from one state of the disk to the next: markers, files and
// server documents are put in place first, a manager is then constructed over them, and an
// operation or a whole run follows. Constructing the manager already sets the packages' statuses,
// so whatever a status depends on has to exist before that line. Runs finish through the event
// loop, and tests wait for the manager's closing signal before they look at the final files, the
// status and the server's request count. A second manager over the same folders shows that a
// status comes from the disk and not from memory. The metatype declared here lets the data tables
// carry a status as a column.
Q_DECLARE_METATYPE(vessa::launcher::EPackageStatus)

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;
using testsupport::TResponse;

namespace {

// Takes the version first because most of the marker tests need nothing but a document that states
// one. Without files the package lists no content, so such documents serve for status comparisons,
// not for runs that should fetch something.
QByteArray packageDocument(const QString& version, const QList<TDocFile>& files = {})
{
    return makeDocument(files, version);
}

// The version is a JSON number here, while a package document states its version as a string. The
// compact form gives the same bytes for the same number, so a test can call this again and compare
// the result with the file on disk byte by byte.
QByteArray assetDocument(int version)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version}}).toJson(QJsonDocument::Compact);
}

} // namespace

// QObject has to stay the first base, as moc requires. The fixture is a private base that supplies
// the server, the network manager, the helper and the package folders, so its own functions do not
// show up as part of the test class.
class TInstallationManagerTest : public QObject, private installtest::TInstallRunFixture<>
{
    Q_OBJECT

private:
    // Filled by the sender installed in initTestCase, one "step key" string per event in the order
    // sent. It is shared by all tests of the class, which is why init empties it.
    QStringList m_funnelEvents;

    // Puts the package's markers (and files) into its directory before a manager looks at them.
    void install(const QString& name, const QByteArray& full, const QByteArray& partial, const QByteArray& assets,
                 bool isDefault = false)
    {
        // Later calls add to the folder or overwrite in it; nothing is removed. A test that
        // installs twice therefore keeps the files for which the second call passes a null array.
        const QDir dir = packageDir(name);
        QVERIFY(QDir().mkpath(dir.path()));
        // Null, not empty, means "no such file". A non-null array without bytes would be written
        // as an empty marker, which is a different case: the marker then exists but cannot be
        // parsed.
        if (!full.isNull())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("package.json")), full));
        if (!partial.isNull())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("partial-package.json")), partial));
        if (!assets.isNull())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("assets.json")), assets));
        // The marker has no content; its presence in the folder is what counts. It is written
        // whether or not the package has an installation marker, which lets a test leave a default
        // marker in a folder where nothing is installed.
        if (isDefault)
            QVERIFY(writeFile(dir.filePath(QStringLiteral("default")), QByteArray()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpRuns());
        // The sender is static, so it serves every manager the tests create, including those made
        // later. The lambda captures this test object and must be taken out again before the
        // object goes.
        TInstallationManager::setFunnelEventSender(
            [this](const QString& step, const QString& key) { m_funnelEvents << step + QLatin1Char(' ') + key; });
    }

    void cleanupTestCase()
    {
        // Taken out first, so that nothing done while the fixture is torn down can still call into
        // this object.
        TInstallationManager::setFunnelEventSender(nullptr);
        tearDownRuns();
    }

    // Qt Test calls this before every data row as well as before every test function, so no row
    // sees the folders or funnel events of the row before it.
    void init()
    {
        QVERIFY(startAfresh());
        m_funnelEvents.clear();
    }

    // The first three columns are the files on disk, with a null array for a missing one; the next
    // three are what the server offers. Each row changes as little as possible against "same
    // versions", where package 12 and assets 7 agree on both sides.
    void status_data()
    {
        QTest::addColumn<QByteArray>("full");
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<QByteArray>("installedAssets");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<int>("serverAssetVersion");
        QTest::addColumn<bool>("serverBuildLoaded");
        QTest::addColumn<EPackageStatus>("expected");

        const QByteArray v12 = packageDocument(QStringLiteral("12"));
        const QByteArray v11 = packageDocument(QStringLiteral("11"));
        QTest::newRow("no marker") << QByteArray() << QByteArray() << QByteArray() << "12" << 7 << true
                                   << EPackageStatus::NotInstalled;
        // Even a partial marker with the server's own version does not count as installed: version
        // 12 on both sides still gives PartiallyInstalled, because the kind of marker is decided
        // before versions matter.
        QTest::newRow("partial marker only")
            << QByteArray() << v12 << assetDocument(7) << "12" << 7 << true << EPackageStatus::PartiallyInstalled;
        // The partial marker holds version 11 so that the two can be told apart. Were it the one
        // used, the result would be PartiallyInstalled instead of UpToDate.
        QTest::newRow("both markers: the full one wins")
            << v12 << v11 << assetDocument(7) << "12" << 7 << true << EPackageStatus::UpToDate;
        QTest::newRow("same versions") << v12 << QByteArray() << assetDocument(7) << "12" << 7 << true
                                       << EPackageStatus::UpToDate;
        // The package version is 12 on both sides, so the asset version alone, 7 against 8, has to
        // bring about the update.
        QTest::newRow("newer asset version")
            << v12 << QByteArray() << assetDocument(7) << "12" << 8 << true << EPackageStatus::UpdateAvailable;
        QTest::newRow("newer package version")
            << v11 << QByteArray() << assetDocument(7) << "12" << 7 << true << EPackageStatus::UpdateAvailable;
        // Both sides say 1 and the package versions agree as well, yet an update is due: asset
        // version 1 is exempt from the comparison for equality.
        QTest::newRow("asset version 1 always updates")
            << v12 << QByteArray() << assetDocument(1) << "12" << 1 << true << EPackageStatus::UpdateAvailable;
        // The file's existence is enough for the package to count as installed. Its version cannot
        // be read, so it cannot match the server's, and the package is offered an update rather
        // than a fresh installation.
        QTest::newRow("unparsable full marker") << QByteArray("{broken") << QByteArray() << assetDocument(7) << "12"
                                                << 7 << true << EPackageStatus::UpdateAvailable;
        // The same files as in "same versions", but the server documents are not set. Without a
        // build to compare with, even a complete installation is reported as NotInstalled.
        QTest::newRow("no loaded build for this machine")
            << v12 << QByteArray() << assetDocument(7) << "12" << 7 << false << EPackageStatus::NotInstalled;
    }

    void status()
    {
        QFETCH(QByteArray, full);
        QFETCH(QByteArray, partial);
        QFETCH(QByteArray, installedAssets);
        QFETCH(QString, serverVersion);
        QFETCH(int, serverAssetVersion);
        QFETCH(bool, serverBuildLoaded);
        QFETCH(EPackageStatus, expected);

        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        // This has to come before the manager is constructed, since the constructor compares the
        // installed versions with these documents.
        if (serverBuildLoaded)
            setServerDocuments(pPackage, packageDocument(serverVersion), assetDocument(serverAssetVersion));
        install(QStringLiteral("Alpha"), full, partial, installedAssets);

        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);

        QCOMPARE(pPackage->localPackageStatus(), expected);
        // The constructor has stored a status in the package; asking for it again must come to the
        // same answer from the same files.
        QCOMPARE(manager.determineInstallationStatus(pPackage), expected);
        QCOMPARE(manager.getPackageDirectory(pPackage).absolutePath(),
                 packageDir(QStringLiteral("Alpha")).absolutePath());
    }

    // The "AtStart" columns are on disk for a first read, the "WhenRead" columns are laid over
    // them before a second one. The expected versions are those of the second read. The asset
    // document at the start is version 7 in every row.
    void documentsReadBefore_data()
    {
        QTest::addColumn<QByteArray>("fullAtStart");
        QTest::addColumn<QByteArray>("partialAtStart");
        QTest::addColumn<QByteArray>("fullWhenRead");
        QTest::addColumn<QByteArray>("assetsWhenRead");
        QTest::addColumn<QString>("expectedVersion");
        QTest::addColumn<QString>("expectedAssetVersion");

        const QByteArray v12 = packageDocument(QStringLiteral("12"));
        const QByteArray v11 = packageDocument(QStringLiteral("11"));
        QTest::newRow("unchanged: the documents read before") << v12 << QByteArray() << v12 << assetDocument(7) << "12"
                                                              << "7";
        // The second step passes a null full marker, which leaves the folder as it is. The partial
        // marker with version 11 is still the only package document, so the read has to fall back
        // on it.
        QTest::newRow("partial marker only") << QByteArray() << v11 << QByteArray() << assetDocument(7) << "11"
                                             << "7";
        QTest::newRow("stale read: package document rewritten after it")
            << v11 << QByteArray() << v12 << assetDocument(7) << "12"
            << "7";
        // Only the asset document changes, from 7 to 8, while package.json is rewritten with the
        // same bytes. Each of the two documents has to be checked for itself: an unchanged package
        // document says nothing about the assets.
        QTest::newRow("stale read: asset document rewritten after it")
            << v12 << QByteArray() << v12 << assetDocument(8) << "12"
            << "8";
        // The first read finds an asset document but no package document. That failed read must
        // not be remembered as the answer once package.json is there.
        QTest::newRow("nothing installed yet") << QByteArray() << QByteArray() << v12 << assetDocument(7) << "12"
                                               << "7";
    }

    // What was read before stands in only for the same bytes: the documents are whatever the files
    // hold when they are needed.
    void documentsReadBefore()
    {
        QFETCH(QByteArray, fullAtStart);
        QFETCH(QByteArray, partialAtStart);
        QFETCH(QByteArray, fullWhenRead);
        QFETCH(QByteArray, assetsWhenRead);
        QFETCH(QString, expectedVersion);
        QFETCH(QString, expectedAssetVersion);

        install(QStringLiteral("Alpha"), fullAtStart, partialAtStart, assetDocument(7));
        // No configuration is needed, as the read works on a folder and not on a package the
        // manager knows.
        TInstallationManager manager(nullptr, m_pNetwork, m_pHelper);
        // The result is dropped on purpose. The call is here so that the manager has read the old
        // bytes once and could wrongly hand them out again below.
        manager.readPackageConfigurationFromInstallationDirectory(packageDir());
        install(QStringLiteral("Alpha"), fullWhenRead, QByteArray(), assetsWhenRead);
        const TPackageConfigurationReader read =
            manager.readPackageConfigurationFromInstallationDirectory(packageDir());
        QVERIFY(read.initializedSuccessfully());
        QCOMPARE(read.packageVersion(), expectedVersion);
        QCOMPARE(read.assetVersion(), expectedAssetVersion);
    }

    // Each package has two independent switches: whether it is installed and whether its folder
    // holds the default marker. An empty expected name stands for no default package.
    void defaultPackageAtStart_data()
    {
        QTest::addColumn<bool>("alphaInstalled");
        QTest::addColumn<bool>("alphaMarker");
        QTest::addColumn<bool>("betaInstalled");
        QTest::addColumn<bool>("betaMarker");
        QTest::addColumn<QString>("expected");

        // Alpha wins because it comes first in the configuration; Beta's marker is equally valid
        // on disk.
        QTest::newRow("only the first of two markers counts") << true << true << true << true << "Alpha";
        // Alpha would win by order, but its folder holds the default marker without a package
        // marker. The search has to go on to Beta instead of stopping at the first marker file.
        QTest::newRow("a marker of a package not installed is ignored") << false << true << true << true << "Beta";
        QTest::newRow("no marker") << true << false << true << false << "";
    }

    void defaultPackageAtStart()
    {
        QFETCH(bool, alphaInstalled);
        QFETCH(bool, alphaMarker);
        QFETCH(bool, betaInstalled);
        QFETCH(bool, betaMarker);
        QFETCH(QString, expected);

        const auto pConfiguration = configuration({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        for (const auto& pPackage : pConfiguration->packages())
            setServerDocuments(pPackage, packageDocument(QStringLiteral("2")), QByteArray());
        // A partial marker is enough here: an unfinished installation can be the default package
        // too.
        const QByteArray partial = packageDocument(QStringLiteral("2"));
        install(QStringLiteral("Alpha"), QByteArray(), alphaInstalled ? partial : QByteArray(), QByteArray(),
                alphaMarker);
        install(QStringLiteral("Beta"), QByteArray(), betaInstalled ? partial : QByteArray(), QByteArray(), betaMarker);

        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);

        const auto pDefault = manager.getDefaultPackage();
        // A missing default is turned into an empty name, so the "no marker" row can use the same
        // comparison and no null pointer is followed.
        QCOMPARE(pDefault ? pDefault->packageName() : QString(), expected);
        // The flag lives in the packages, apart from what getDefaultPackage returns. Counting it
        // over all packages catches a second one left flagged, as could happen when both folders
        // hold a marker.
        int flagged = 0;
        for (const auto& pPackage : pConfiguration->packages())
            flagged += pPackage->isDefaultPackage() ? 1 : 0;
        QCOMPARE(flagged, expected.isEmpty() ? 0 : 1);
    }

    void setDefaultPackage()
    {
        const auto pConfiguration = configuration({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        // Both folders start with a default marker, so that choosing one package has a leftover
        // marker to clear in the other.
        install(QStringLiteral("Alpha"), QByteArray(), packageDocument(QStringLiteral("1")), QByteArray(), true);
        install(QStringLiteral("Beta"), QByteArray(), packageDocument(QStringLiteral("1")), QByteArray(), true);
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const auto pBeta = pConfiguration->packages().at(1);

        // Choosing Beta means two changes on disk: Alpha's marker goes and Beta's is there
        // afterwards. If Alpha's stayed, the next start would find two markers, and the first in
        // order would win.
        manager.setDefaultPackage(pBeta);
        QCOMPARE(manager.getDefaultPackage(), pBeta);
        QVERIFY(!QFile::exists(packageDir(QStringLiteral("Alpha")).filePath(QStringLiteral("default"))));
        QVERIFY(QFile::exists(packageDir(QStringLiteral("Beta")).filePath(QStringLiteral("default"))));

        // Null is a valid argument and means "no default": the marker file, the manager's answer
        // and the package's flag are all cleared.
        manager.setDefaultPackage(nullptr);
        QCOMPARE(manager.getDefaultPackage(), nullptr);
        QVERIFY(!QFile::exists(packageDir(QStringLiteral("Beta")).filePath(QStringLiteral("default"))));
        QVERIFY(!pBeta->isDefaultPackage());
    }

    // The names in the "After" columns say which document a marker holds. A full marker in place
    // beforehand is "old" (version 1), a partial one "older" (version 0), and the operation is
    // given "new" (version 2), so the content shows where a marker came from.
    void markerOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("fullBefore");
        QTest::addColumn<bool>("partialBefore");
        QTest::addColumn<QString>("fullAfter");    // "" missing, "old", "new"
        QTest::addColumn<QString>("partialAfter"); // "" missing, "old", "older", "new"
        QTest::addColumn<EPackageStatus>("status");

        // The partial marker holds "old", not "new": the document describing the files actually in
        // the folder is kept, although the server's was passed in.
        QTest::newRow("partial: full marker moved") << "partial" << true << false << ""
                                                    << "old" << EPackageStatus::PartiallyInstalled;
        QTest::newRow("partial: fresh directory gets the new document") << "partial" << false << false << ""
                                                                        << "new" << EPackageStatus::PartiallyInstalled;
        // The version 0 document outlasts the call with version 2. It describes what an earlier,
        // unfinished run began from, and is not to be replaced merely because another run starts.
        QTest::newRow("partial: an existing partial marker stays") << "partial" << false << true << ""
                                                                   << "older" << EPackageStatus::PartiallyInstalled;
        // The counterpart to "partial: full marker moved": the same files beforehand, but the
        // partial marker ends up with the document passed in.
        QTest::newRow("update: always the new document") << "update" << true << false << ""
                                                         << "new" << EPackageStatus::PartiallyInstalled;
        QTest::newRow("full: partial marker replaced") << "full" << false << true << "new"
                                                       << "" << EPackageStatus::UpToDate;
    }

    void markerOperations()
    {
        QFETCH(QString, operation);
        QFETCH(bool, fullBefore);
        QFETCH(bool, partialBefore);
        QFETCH(QString, fullAfter);
        QFETCH(QString, partialAfter);
        QFETCH(EPackageStatus, status);

        const QMap<QString, QByteArray> documents{{QStringLiteral("old"), packageDocument(QStringLiteral("1"))},
                                                  {QStringLiteral("older"), packageDocument(QStringLiteral("0"))},
                                                  {QStringLiteral("new"), packageDocument(QStringLiteral("2"))}};
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        // The partial marker gets the "older" document and never "old", so a marker that was moved
        // can be told from one that was there before.
        install(QStringLiteral("Alpha"), fullBefore ? documents.value(QStringLiteral("old")) : QByteArray(),
                partialBefore ? documents.value(QStringLiteral("older")) : QByteArray(), QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QByteArray assets = assetDocument(3);

        if (operation == QLatin1String("partial"))
            manager.markPackageAsPartiallyInstalled(pPackage, documents.value(QStringLiteral("new")), assets);
        else if (operation == QLatin1String("update"))
            manager.updatePartiallyInstalledPackage(pPackage, documents.value(QStringLiteral("new")), assets);
        else
            manager.markPackageAsFullyInstalled(pPackage, documents.value(QStringLiteral("new")), assets);

        const QDir dir = packageDir(QStringLiteral("Alpha"));
        // An empty name asks for the file's absence, other names for the exact bytes of that
        // document. Comparing bytes instead of versions also notices a document that was rewritten
        // in another form.
        const auto expectFile = [&](const QString& name, const QString& which) {
            if (which.isEmpty())
                return !QFile::exists(dir.filePath(name));
            return readFile(dir.filePath(name)) == documents.value(which);
        };
        QVERIFY(expectFile(QStringLiteral("package.json"), fullAfter));
        QVERIFY(expectFile(QStringLiteral("partial-package.json"), partialAfter));
        // The asset document is written in every row, including those where the package document
        // passed in was not used.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("assets.json"))), assets);
        // No server documents are set in this test, and a comparison without them gives
        // NotInstalled. The status expected here is therefore the one the operation itself gives
        // the package.
        QCOMPARE(pPackage->localPackageStatus(), status);
    }

    void freshInstallation()
    {
        // One file made of two chunks, 4000 and 6000 bytes, and one in a subfolder, so the run has
        // to join chunks in order and create a folder.
        const QList<TDocFile> files{{QStringLiteral("game.bin"), {content(1, 4000), content(2, 6000)}},
                                    {QStringLiteral("data/readme.txt"), {"hello"}}};
        const QByteArray document = serve(files, QStringLiteral("5"));
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document, assetDocument(2));
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy started(&manager, &TInstallationManager::installationOrUpdateStarted);
        QSignalSpy finished(&manager, &TInstallationManager::installationOrUpdateFinished);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);

        manager.installOrUpdatePackage(pPackage);
        // The second request comes while the first run is in progress and must be ignored: one
        // start signal and one run in the list. Two runs would write the same files at once.
        manager.installOrUpdatePackage(pPackage);
        QCOMPARE(started.count(), 1);
        QCOMPARE(manager.installationsInProgress().size(), std::size_t(1));
        // A weak pointer, so that the test does not itself keep the run alive; the check at the
        // end asks whether the manager has let go of it.
        const std::weak_ptr<TPackageInstallation> run = manager.installationsInProgress().front();
        // Checked before the event loop has run. The partial marker has to be in place ahead of
        // the first download, so that a run cut short leaves a package known to be incomplete.
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        QVERIFY(allFinished.wait(30000));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(allFinished.count(), 1);
        const QDir dir = packageDir(QStringLiteral("Alpha"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("package.json"))), document);
        QCOMPARE(readFile(dir.filePath(QStringLiteral("assets.json"))), assetDocument(2));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("partial-package.json"))));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("game.bin"))), whole(files.at(0)));
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QVERIFY(pPackage->isPatchedDuringThisLauncherExecution());
        // The whole list is compared, so the order counts, and so does the absence of further
        // events: the two steps are reported once each although the run was requested twice.
        QCOMPARE(m_funnelEvents, QStringList({QStringLiteral("launcher_downloaded FunnelFinishedDownloadingFirst"),
                                              QStringLiteral("launcher_verified FunnelFinished_VerifyingFirst")}));
        QTRY_VERIFY2(run.expired(), "a finished run is released once control is back in the event loop");
        QVERIFY(manager.installationsInProgress().empty());
    }

    void failedDownloadLeavesThePartialMarker()
    {
        const QList<TDocFile> files{{QStringLiteral("game.bin"), {content(3, 4000)}}};
        const QByteArray document = serve(files, QStringLiteral("5"));
        // Replaces the route that serve() set up for this chunk. The document still lists the
        // chunk, but its download is answered with 404.
        m_pServer->setRoute(route(content(3, 4000)), TResponse::status(404));
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document, QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy finished(&manager, &TInstallationManager::installationOrUpdateFinished);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        EPackageDownloaderError reason = EPackageDownloaderError::NoError;
        // The reason is copied out while the signal is being handled. The run is handed over by
        // reference and the manager releases it afterwards, so it must not be kept for later.
        connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                [&reason](const TPackageInstallation& run) { reason = run.installationErrorReason(); });

        manager.installOrUpdatePackage(pPackage);
        QVERIFY(allFinished.wait(30000));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(allFinished.count(), 1);
        QCOMPARE(reason, EPackageDownloaderError::DownloadFailed);
        const QDir dir = packageDir(QStringLiteral("Alpha"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("partial-package.json"))), document);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("package.json"))));
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        // The first funnel event belongs to a finished download, so a failed one reports nothing
        // at all, not even the first step.
        QVERIFY(m_funnelEvents.isEmpty());
        // Constructed for its effect: it works the status out afresh from the folder. The result
        // shows that the partial marker on disk, not just the status in memory, survived the
        // failure.
        TInstallationManager later(pConfiguration, m_pNetwork, m_pHelper);
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::PartiallyInstalled);
    }

    // A run refused for want of space changed nothing: not the files, not the markers, not the
    // asset document, so the package keeps the status it had.
    void refusedForSpaceKeepsTheMarkers_data()
    {
        QTest::addColumn<QString>("markers"); // "", "full" or "partial"
        QTest::addColumn<EPackageStatus>("status");
        QTest::newRow("fresh install") << QString() << EPackageStatus::NotInstalled;
        QTest::newRow("update of a complete installation") << QStringLiteral("full") << EPackageStatus::UpdateAvailable;
        QTest::newRow("update of a partial installation")
            << QStringLiteral("partial") << EPackageStatus::PartiallyInstalled;
    }

    void refusedForSpaceKeepsTheMarkers()
    {
        QFETCH(QString, markers);
        QFETCH(EPackageStatus, status);
        const TDocFile oldFile{QStringLiteral("game.bin"), {content(5, 3000)}};
        // Version 4 is installed and the server offers 5, which is why the complete installation
        // starts as UpdateAvailable.
        const QByteArray installed = packageDocument(QStringLiteral("4"), {oldFile});
        if (markers == QLatin1String("full"))
            install(QStringLiteral("Alpha"), installed, QByteArray(), assetDocument(1));
        else if (markers == QLatin1String("partial"))
            install(QStringLiteral("Alpha"), QByteArray(), installed, assetDocument(1));
        const QDir dir = packageDir(QStringLiteral("Alpha"));
        if (!markers.isEmpty())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("game.bin")), whole(oldFile)));
        // The same file name with other content, so a run that went ahead would have to fetch a
        // chunk and edit game.bin. Both would show in the checks below.
        const QByteArray document = serve({{QStringLiteral("game.bin"), {content(6, 3000)}}}, QStringLiteral("5"));
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document, assetDocument(2));
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        // Less than the new documents alone: the old file deleted first cannot make room for them.
        manager.setFreeSpaceSource([](const QString&) {
            return std::optional<TFreeSpace>(TFreeSpace{100, 1, QString()});
        });
        // Fixes the status before the run. The same value is compared again afterwards, so
        // "unchanged" is measured against a known start.
        QCOMPARE(pPackage->localPackageStatus(), status);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        QSignalSpy diskFailed(&manager, &TInstallationManager::diskAccessFailed);
        bool endedBeforeChanges = false;
        connect(
            &manager, &TInstallationManager::installationOrUpdateFinished,
            [&endedBeforeChanges](const TPackageInstallation& run) { endedBeforeChanges = run.endedBeforeChanges(); });

        manager.installOrUpdatePackage(pPackage);
        // wait() returns for a signal emitted after it was called. This works because even a
        // refusal is reported through the event loop, not from within installOrUpdatePackage.
        QVERIFY(allFinished.wait(30000));

        QVERIFY(endedBeforeChanges);
        // Too little space is a refusal, not a failed disk access, so the signal for disk errors
        // must stay silent.
        QCOMPARE(diskFailed.count(), 0);
        QCOMPARE(m_pServer->requestCount(), 0);
        QCOMPARE(pPackage->localPackageStatus(), status);
        if (markers.isEmpty()) {
            QVERIFY2(!dir.exists(), "the folder made for the marker goes again");
            return;
        }
        QCOMPARE(readFile(dir.filePath(QStringLiteral("game.bin"))), whole(oldFile));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("assets.json"))), assetDocument(1));
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("package.json"))), markers == QLatin1String("full"));
        const QString kept =
            markers == QLatin1String("full") ? QStringLiteral("package.json") : QStringLiteral("partial-package.json");
        // The marker has to be the same kind as before and hold the same bytes. A full marker
        // turned into a partial one would make a working installation look incomplete, although
        // none of its files were touched.
        QCOMPARE(readFile(dir.filePath(kept)), installed);
        if (markers == QLatin1String("full"))
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("partial-package.json"))));
        TInstallationManager later(pConfiguration, m_pNetwork, m_pHelper);
        QCOMPARE(pPackage->localPackageStatus(), status);
    }

    void verificationRun_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("intact") << false;
        QTest::newRow("flipped byte") << true;
    }

    void verificationRun()
    {
        QFETCH(bool, corrupt);
        const QList<TDocFile> files{{QStringLiteral("game.bin"), {content(4, 4000), content(5, 4000)}}};
        const QByteArray document = makeDocument(files, QStringLiteral("5"));
        QByteArray local = whole(files.front());
        // Byte 5000 lies in the second chunk, which covers bytes 4000 to 7999. Flipping one bit
        // keeps the size at 8000, so the damage can be found only by reading the content.
        if (corrupt)
            local[5000] = static_cast<char>(local[5000] ^ 0x01);
        install(QStringLiteral("Alpha"), document, QByteArray(), QByteArray());
        QVERIFY(writeFile(packageDir(QStringLiteral("Alpha")).filePath(QStringLiteral("game.bin")), local));
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document, QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        // Holds for the corrupt row as well: the status rests on markers and versions, and the
        // file's content is first looked at by the verification.
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        EPackageDownloaderError reason = EPackageDownloaderError::NoError;
        connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                [&reason](const TPackageInstallation& run) { reason = run.installationErrorReason(); });

        manager.verifyPackage(pPackage);
        const QDir dir = packageDir(QStringLiteral("Alpha"));
        // Looked at before the event loop runs. As long as the check is under way the files are
        // not vouched for, so stopping here would leave a partial installation.
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("package.json"))),
                 "a verification starts as a partial installation");
        QCOMPARE(readFile(dir.filePath(QStringLiteral("partial-package.json"))), document);
        QVERIFY(allFinished.wait(30000));

        QCOMPARE(reason, corrupt ? EPackageDownloaderError::VerificationFailed : EPackageDownloaderError::NoError);
        // The two markers exclude each other: intact files get the full one back, while a damaged
        // file leaves the partial one in place, so that a later run repairs the package.
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("package.json"))), !corrupt);
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("partial-package.json"))), corrupt);
        QCOMPARE(pPackage->localPackageStatus(),
                 corrupt ? EPackageStatus::PartiallyInstalled : EPackageStatus::UpToDate);
        // A verification reads and judges but does not repair: even the corrupt chunk is not
        // requested from the server.
        QCOMPARE(m_pServer->requestCount(), 0);
    }

    void automaticInstallation()
    {
        // The star marks a package for automatic installation and is not part of its folder's
        // name, as the check on Beta's folder below shows.
        const auto pConfiguration =
            configuration({QStringLiteral("Alpha"), QStringLiteral("Beta*"), QStringLiteral("Gamma*")});
        for (const auto& pPackage : pConfiguration->packages())
            setServerDocuments(
                pPackage, serve({{QStringLiteral("a.txt"), {pPackage->packageName().toUtf8()}}}, QStringLiteral("1")),
                QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy started(&manager, &TInstallationManager::installationOrUpdateStarted);
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);

        manager.installPackagesMarkedForAutoInstallation();

        // Both runs have started by the time the call returns, so the second does not wait for the
        // first to finish.
        QCOMPARE(started.count(), 2);
        // No default was set beforehand. The first package installed automatically, Beta, becomes
        // the default; Gamma does not take it over, and Alpha is passed over although it comes
        // first in the configuration.
        QCOMPARE(manager.getDefaultPackage(), pConfiguration->packages().at(1));
        QVERIFY(QFile::exists(packageDir(QStringLiteral("Beta")).filePath(QStringLiteral("default"))));
        QVERIFY(allFinished.wait(30000));
        QTRY_VERIFY(manager.installationsInProgress().empty());
        // Alpha has server documents just like the others, so the missing star is the one thing
        // that keeps it from being installed.
        QCOMPARE(pConfiguration->packages().at(0)->localPackageStatus(), EPackageStatus::NotInstalled);
        QCOMPARE(pConfiguration->packages().at(2)->localPackageStatus(), EPackageStatus::UpToDate);
    }

    void executables()
    {
        const auto pConfiguration = configuration({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        const auto pAlpha = pConfiguration->packages().at(0);
        const auto pBeta = pConfiguration->packages().at(1);
        // Built by hand because packageDocument has no place for an executable. Nothing is written
        // to the folder, so the lookups below work on the documents and on paths, not on existing
        // files.
        const QByteArray withExecutable =
            QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("1")},
                                      {QStringLiteral("executable"), QStringLiteral("bin/game")},
                                      {QStringLiteral("parameters"), QJsonArray{QStringLiteral("-x")}}})
                .toJson();
        setServerDocuments(pAlpha, withExecutable, QByteArray());
        setServerDocuments(pBeta, packageDocument(QStringLiteral("1")), QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QString expected = packageDir(QStringLiteral("Alpha")).absoluteFilePath(QStringLiteral("bin/game"));

        QCOMPARE(manager.getPackageExecutable(pAlpha), expected);
        QCOMPARE(manager.getPackageExecutableParameters(pAlpha), QStringList{QStringLiteral("-x")});
        QCOMPARE(manager.getPackageExecutable(pBeta), QString());
        // The path takes a detour through "bin/..", so the two sides agree only after the path has
        // been normalised; comparing the strings as they stand would miss it.
        QCOMPARE(manager.getPackageForExecutablePath(packageDir(QStringLiteral("Alpha")).absolutePath()
                                                     + QStringLiteral("/bin/../bin/game")),
                 pAlpha);
        // Beta has no executable and answers with an empty path itself. An empty search must not
        // be taken for a match with it.
        QCOMPARE(manager.getPackageForExecutablePath(QString()), nullptr);
        // One character more than Alpha's executable: the whole path has to match, and a common
        // beginning is not enough.
        QCOMPARE(manager.getPackageForExecutablePath(expected + QStringLiteral("x")), nullptr);
    }

    // A verification checks the installed build; it must not turn an older installation into the
    // server's version, nor pass a package that was never installed.
    void verificationKeepsTheVerifiedVersion_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<EPackageStatus>("statusAfter");
        QTest::addColumn<bool>("fullMarkerAfter");
        // Version 1 passes its check against its own document, gets its full marker back and is
        // still older than the server's version 2, hence UpdateAvailable and not UpToDate.
        QTest::newRow("older complete installation stays at its version")
            << true << EPackageStatus::UpdateAvailable << true;
        // With no document of an installed build there is nothing to pass, so the package ends as
        // partially installed and without a full marker.
        QTest::newRow("nothing installed fails") << false << EPackageStatus::PartiallyInstalled << false;
    }

    void verificationKeepsTheVerifiedVersion()
    {
        QFETCH(bool, installed);
        QFETCH(EPackageStatus, statusAfter);
        QFETCH(bool, fullMarkerAfter);
        const QList<TDocFile> oldFiles{{QStringLiteral("game.bin"), {content(20, 3000)}}};
        const QList<TDocFile> newFiles{{QStringLiteral("game.bin"), {content(21, 3000)}}};
        const QByteArray oldDocument = makeDocument(oldFiles, QStringLiteral("1"));
        const QByteArray newDocument = makeDocument(newFiles, QStringLiteral("2"));
        if (installed) {
            install(QStringLiteral("Alpha"), oldDocument, QByteArray(), QByteArray());
            QVERIFY(writeFile(packageDir(QStringLiteral("Alpha")).filePath(QStringLiteral("game.bin")),
                              whole(oldFiles.front())));
        }
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, newDocument, QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);

        // The last argument asks for a verification instead of an installation or update. Only the
        // end of the run is required here, as one of the rows is meant to fail.
        QVERIFY(runOnce(manager, pPackage, true).ended);

        const QDir dir = packageDir(QStringLiteral("Alpha"));
        QCOMPARE(pPackage->localPackageStatus(), statusAfter);
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("package.json"))), fullMarkerAfter);
        // Compared byte by byte, so that the server's document for version 2 cannot slip in as the
        // full marker over files of version 1.
        if (fullMarkerAfter)
            QCOMPARE(readFile(dir.filePath(QStringLiteral("package.json"))), oldDocument);
        TInstallationManager later(pConfiguration, m_pNetwork, m_pHelper);
        QCOMPARE(pPackage->localPackageStatus(), statusAfter);
    }

    // The fast path trusts the installed document, so it is only taken for an update from a
    // complete installation; an incomplete one is read from disk.
    // The setting reaches the manager, which hands its limiter to every run it starts.
    void rateLimitFromTheSettings_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("bytesPerSecond"); // 0: no limiter

        QTest::newRow("set") << QByteArray("2048") << qint64(2048);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("negative") << QByteArray("-5") << qint64(0);
    }

    void rateLimitFromTheSettings()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, bytesPerSecond);
        QTemporaryDir folder;
        // The value goes in as text, as it would stand in the settings file. This test needs a
        // helper of its own because the option must be in the settings before the manager is
        // constructed.
        const auto pHelper = makeHelper(folder.path(), testsupport::TSettingsFile().set("OPTIONS", "downloadRateLimit",
                                                                                        QString::fromLatin1(value)));
        QVERIFY(pHelper);
        TInstallationManager manager(nullptr, m_pNetwork, pHelper);
        // A missing limiter counts as 0, so "0" and "-5" share one expectation: no limiter, rather
        // than a limiter that lets nothing through.
        QCOMPARE(manager.transferRateLimiter() ? manager.transferRateLimiter()->bytesPerSecond() : qint64(0),
                 bytesPerSecond);
    }

    void fastScanOnlyFromACompleteInstallation_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("requestsForUnchangedChunk");
        QTest::newRow("update from a complete installation") << true << 0;
        QTest::newRow("partial installation is read from disk") << false << 1;
    }

    void fastScanOnlyFromACompleteInstallation()
    {
        QFETCH(bool, complete);
        QFETCH(int, requestsForUnchangedChunk);
        // This chunk is the first half of both the old and the new file. How often it is requested
        // tells which way the scan went; the second half differs and has to be fetched either way.
        const QByteArray a = content(10, 5000);
        const TDocFile oldFile{QStringLiteral("f.bin"), {a, content(11, 5000)}};
        const TDocFile newFile{QStringLiteral("f.bin"), {a, content(12, 5000)}};
        const QByteArray installed = makeDocument({oldFile}, QStringLiteral("1"));
        const QByteArray document = serve({newFile}, QStringLiteral("2"));
        // The same document is put down as the full or as the partial marker. The rows differ in
        // nothing else, so a different number of requests is due to the kind of marker.
        install(QStringLiteral("Alpha"), complete ? installed : QByteArray(), complete ? QByteArray() : installed,
                QByteArray());
        // Unchanged on disk as far as the installed document knows, changed in truth.
        QVERIFY(writeFile(packageDir(QStringLiteral("Alpha")).filePath(QStringLiteral("f.bin")), content(13, 10000)));
        const auto pConfiguration = configuration({QStringLiteral("Alpha")});
        const auto pPackage = pConfiguration->packages().front();
        setServerDocuments(pPackage, document, QByteArray());
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);

        // Only the end of the run is asserted, not its success. With a complete installation the
        // plan relies on a document that the prepared file contradicts, and the test is about what
        // was requested.
        QVERIFY(runOnce(manager, pPackage).ended);

        // From a complete installation the two documents agree on this chunk, so there are 0
        // requests. From a partial one the 10000 bytes on disk are read, the chunk is not found in
        // them, and it is requested once.
        QCOMPARE(m_pServer->requestCount(route(a)), requestsForUnchangedChunk);
        QCOMPARE(m_pServer->requestCount(route(content(12, 5000))), 1);
    }
};

// Provides the event loop that network replies and queued signals need, without a window system.
// The .moc include below is needed because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TInstallationManagerTest)
#include "tst_installationmanager.moc"
