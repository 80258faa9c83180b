// SPDX-License-Identifier: GPL-3.0-or-later
// Uninstalling a package and moving installations: only the package's own files, markers and
// staged chunks go or move; the player's files in the same folder and beside it stay, and a move
// that fails leaves the old installation complete and in use.
#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packagemove.h"
#include "launcher/install/packageremoval.h"
#include "tst_scan_support.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using namespace scantest;
using installtest::readFile;
using installtest::writeFile;

namespace {

// Checks removal and relocation of an installed package against real folders in a temporary
// directory. Each test lays down these four files plus markers, adds the player's files, and puts
// the tree into the state its data row names. It then makes the call under test and compares file
// lists and contents with what was there before. The footprint is computed first and removed
// second, while a move is one call that reports an error text, empty on success. The last test
// drives the same operations through the installation manager with two packages.
const QList<TDocFile> FILES{
    {QStringLiteral("bin/client"), {QByteArray("#!/bin/sh\nexit 0\n")}},
    {QStringLiteral("data/world.pak"), {QByteArray(3000, 'w'), QByteArray(2000, 'x')}},
    {QStringLiteral("data/maps/one.map"), {QByteArray("map one")}},
    {QStringLiteral("readme.txt"), {QByteArray("read me")}},
};

// Names the package may own besides the files in its document. Both the footprint and the move get
// the whole list, although a test folder holds only some of them, so a name with no file behind it
// has to be accepted.
const QStringList MARKERS{QStringLiteral("package.json"),
                          QStringLiteral("package.json.sig"),
                          QStringLiteral("partial-package.json"),
                          QStringLiteral("partial-package.json.sig"),
                          QStringLiteral("assets.json"),
                          QStringLiteral("assets.json.sig"),
                          QStringLiteral("default"),
                          QStringLiteral("FORCE_PATCH")};

// The player's own files: in the package folder, in one of the package's folders, and beside it.
const QStringList PLAYER_FILES_INSIDE{QStringLiteral("screenshots/shot1.png"), QStringLiteral("data/my-notes.txt"),
                                      QStringLiteral("client.ini")};
// Climbs out of the package folder, so users of this path run it through cleanPath: for
// packages/game.app it becomes packages/other-game/save.dat.
const QString PLAYER_FILE_BESIDE = QStringLiteral("../other-game/save.dat");

// Every file below `folder`, relative to it, sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden entries are included so that leftovers in .partial-install show up. Directories are
    // not listed, so an empty folder goes unnoticed here and needs its own existence check. Links
    // to folders are not descended into, and a folder that does not exist gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, and the tests compare whole lists, so expected lists must be
    // sorted as well.
    files.sort();
    return files;
}

// A complete installation of FILES in `folder` with its markers.
QByteArray installInto(const QString& folder, bool isDefault)
{
    // The returned bytes are the same ones written to package.json. Callers build their reader
    // from them and later compare the marker with them.
    const QByteArray document = makeDocument(FILES, QStringLiteral("7"));
    for (const TDocFile& file : FILES)
        writeFile(QDir(folder).filePath(file.path), whole(file));
    // A newly written file is not executable. The bit is set here so that the move test can check
    // that it survives at the new place.
    QFile::setPermissions(QDir(folder).filePath(QStringLiteral("bin/client")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(QDir(folder).filePath(QStringLiteral("package.json")), document);
    writeFile(QDir(folder).filePath(QStringLiteral("package.json.sig")), QByteArray("signature"));
    // The marker is empty: its presence alone makes the package the default.
    if (isDefault)
        writeFile(QDir(folder).filePath(QStringLiteral("default")), QByteArray());
    return document;
}

void addPlayerFiles(const QString& folder)
{
    // Each file's content includes its own path, so a file that was swapped or overwritten shows
    // up when it is read back.
    for (const QString& path : PLAYER_FILES_INSIDE)
        writeFile(QDir(folder).filePath(path), "the player's " + path.toUtf8());
    writeFile(QDir::cleanPath(QDir(folder).filePath(PLAYER_FILE_BESIDE)), QByteArray("another game's save"));
}

} // namespace

class TestPackageLocation : public QObject
{
    Q_OBJECT

private slots:
    // Keeps the standard paths of the test run apart from the real data of the user who runs it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void uninstall_data()
    {
        // The value selects the branches in uninstall(). "full" matches none of them and leaves
        // the installation as installInto made it.
        QTest::addColumn<QString>("state");
        QTest::newRow("complete installation") << QStringLiteral("full");
        QTest::newRow("interrupted installation with staged chunks") << QStringLiteral("partial");
        QTest::newRow("update under way: files of both documents") << QStringLiteral("update");
        QTest::newRow("a folder of the package is a link to the player's folder") << QStringLiteral("linked folder");
    }

    // Builds the state first, then computes the footprint, then removes it. Changes to the folder
    // must come before packageFootprint, because removal works from that result.
    void uninstall()
    {
        QFETCH(QString, state);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("packages/game.app"));
        QByteArray document = installInto(folder, true);
        addPlayerFiles(folder);
        QStringList kept = PLAYER_FILES_INSIDE;
        std::vector<TPackageConfigurationReader> readers{makeReader(document)};

        if (state == QLatin1String("partial") || state == QLatin1String("update")) {
            // From here on there is no package.json, only the partial document, while
            // package.json.sig stays behind and must still be removed as a marker.
            QVERIFY(QFile::rename(QDir(folder).filePath(QStringLiteral("package.json")),
                                  QDir(folder).filePath(QStringLiteral("partial-package.json"))));
            // Neither staged file is named in the document, so the uninstall has to find them by
            // their folder.
            QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral(".partial-install/0a1b2c")), QByteArray(700, 's')));
            QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral(".partial-install/state.json")), QByteArray("{}")));
        }
        if (state == QLatin1String("update")) {
            // The new version adds a file; the old full document is gone, the partial one is new.
            QList<TDocFile> next = FILES;
            // The new list is the four old files plus this one, so the version 8 document alone
            // names all five package files on disk.
            next.append({QStringLiteral("data/new.pak"), {QByteArray("new in 8")}});
            document = makeDocument(next, QStringLiteral("8"));
            QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("partial-package.json")), document));
            QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("data/new.pak")), QByteArray("new in 8")));
            readers = {makeReader(document)};
        }
        const QString elsewhere = root.filePath(QStringLiteral("player-maps"));
        if (state == QLatin1String("linked folder")) {
            // The player replaced data/maps by a link to a folder of theirs holding a file of that name.
            QVERIFY(QDir(QDir(folder).filePath(QStringLiteral("data/maps"))).removeRecursively());
            // The document's data/maps/one.map now resolves to this file through the link. An
            // uninstall that followed the link would delete the player's map, and the different
            // content shows whether it was touched.
            QVERIFY(writeFile(QDir(elsewhere).filePath(QStringLiteral("one.map")), QByteArray("the player's map")));
            QVERIFY(QFile::link(elsewhere, QDir(folder).filePath(QStringLiteral("data/maps"))));
        }

        // Holds pointers into readers, so it is filled only after the last change to that vector.
        // The assignment in the update branch would leave earlier pointers dangling.
        std::vector<const TPackageConfigurationReader*> documents;
        for (const TPackageConfigurationReader& reader : readers)
            documents.push_back(&reader);
        const TPackageFootprint footprint = packageFootprint(QDir(folder), documents, MARKERS);
        QVERIFY(!footprint.isEmpty());
        QCOMPARE(footprint.directory, QDir::cleanPath(folder));
        for (const QString& path : PLAYER_FILES_INSIDE)
            QVERIFY2(!footprint.files.contains(QDir(folder).filePath(path)), qPrintable(path));

        QCOMPARE(removePackageFootprint(footprint), QStringList());
        if (state == QLatin1String("linked folder"))
            kept.append(QStringLiteral("data/maps"));
        kept.sort();
        QStringList left = filesBelow(folder);
        if (state == QLatin1String("linked folder")) {
            // The link stays (the player's), and what it points to is untouched.
            QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("data/maps"))).isSymLink());
            QCOMPARE(readFile(QDir(elsewhere).filePath(QStringLiteral("one.map"))), QByteArray("the player's map"));
            // The link is added by hand and duplicates are dropped, so the comparison holds
            // whether or not filesBelow lists the link itself.
            left.append(QStringLiteral("data/maps"));
            left.removeDuplicates();
            left.sort();
        }
        QCOMPARE(left, kept);
        for (const QString& path : PLAYER_FILES_INSIDE)
            QCOMPARE(readFile(QDir(folder).filePath(path)), "the player's " + path.toUtf8());
        QCOMPARE(readFile(QDir::cleanPath(QDir(folder).filePath(PLAYER_FILE_BESIDE))),
                 QByteArray("another game's save"));
        // Folders the package alone used are gone; those with the player's files stay.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("bin"))));
        // data/my-notes.txt keeps this folder alive even though world.pak is gone from it.
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("data"))));
        // Needs its own check, because filesBelow would not report an emptied staging folder.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".partial-install"))));
    }

    void uninstallWithoutPlayerFilesRemovesTheFolder()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("packages/game.app"));
        const TPackageConfigurationReader reader = makeReader(installInto(folder, false));
        const TPackageFootprint footprint = packageFootprint(QDir(folder), {&reader}, MARKERS);
        // With no player files, everything on disk belongs to the package, so the footprint's byte
        // count must equal the sum of all sizes: 17 + 5000 + 7 + 7 for FILES, 9 for the signature,
        // plus the document. The sum is taken before removal.
        unsigned long long expected = 0;
        for (const QString& path : filesBelow(folder))
            expected += static_cast<unsigned long long>(QFileInfo(QDir(folder).filePath(path)).size());
        QCOMPARE(footprint.bytes, expected);
        QCOMPARE(removePackageFootprint(footprint), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
        // Removing the emptied package folder must stop there and not go on to its parent.
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("packages"))).isDir());
    }

    void move_data()
    {
        // An empty fault matches no branch in move(), so that row runs on an untouched
        // installation with a target that does not exist yet.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("moves");

        QTest::newRow("good installation into a new folder") << QString() << true;
        QTest::newRow("good installation into an empty folder") << QStringLiteral("empty target") << true;
        QTest::newRow("a damaged file is not carried over") << QStringLiteral("damaged") << false;
        QTest::newRow("a missing file") << QStringLiteral("missing") << false;
        QTest::newRow("target holds the player's files") << QStringLiteral("occupied target") << false;
        QTest::newRow("target inside the installation") << QStringLiteral("target inside") << false;
        QTest::newRow("target is a file") << QStringLiteral("target file") << false;
    }

    void move()
    {
        QFETCH(QString, fault);
        QFETCH(bool, moves);
        QTemporaryDir root;
        const QString from = root.filePath(QStringLiteral("old/game.app"));
        QString to = root.filePath(QStringLiteral("new place/game.app"));
        const QByteArray document = installInto(from, true);
        addPlayerFiles(from);
        const TPackageConfigurationReader installed = makeReader(document);

        // "map 1!!" has the same 7 bytes in length as "map one", so comparing sizes would not
        // reveal the damage; the content has to be checked.
        if (fault == QLatin1String("damaged"))
            QVERIFY(writeFile(QDir(from).filePath(QStringLiteral("data/maps/one.map")), QByteArray("map 1!!")));
        if (fault == QLatin1String("missing"))
            QVERIFY(QFile::remove(QDir(from).filePath(QStringLiteral("readme.txt"))));
        if (fault == QLatin1String("empty target"))
            QVERIFY(QDir().mkpath(to));
        if (fault == QLatin1String("occupied target"))
            QVERIFY(writeFile(QDir(to).filePath(QStringLiteral("photo.jpg")), QByteArray("photo")));
        if (fault == QLatin1String("target inside"))
            to = QDir(from).filePath(QStringLiteral("data/inner"));
        if (fault == QLatin1String("target file"))
            QVERIFY(writeFile(to, QByteArray("a file")));
        // The snapshots are taken after the fault is in place and before the call, so "unchanged"
        // means the faulty state, not the complete installation.
        const QStringList before = filesBelow(from);
        const QStringList targetBefore = QFileInfo(to).isDir() ? filesBelow(to) : QStringList();
        const bool targetExisted = QFileInfo::exists(to);

        QStringList leftBehind;
        const QString error = moveInstalledPackage(QDir(from), QDir(to), installed, MARKERS, &leftBehind);
        QCOMPARE(error.isEmpty(), moves);
        if (moves) {
            QVERIFY(leftBehind.isEmpty());
            // Expects FILES and the three markers installInto wrote, nothing else. A player's file
            // carried along to the new place would fail the comparison.
            QStringList expected;
            for (const TDocFile& file : FILES) {
                expected.append(file.path);
                QCOMPARE(readFile(QDir(to).filePath(file.path)), whole(file));
            }
            expected << QStringLiteral("default") << QStringLiteral("package.json")
                     << QStringLiteral("package.json.sig");
            expected.sort();
            QCOMPARE(filesBelow(to), expected);
            QVERIFY(QFileInfo(QDir(to).filePath(QStringLiteral("bin/client"))).isExecutable());
            QCOMPARE(readFile(QDir(to).filePath(QStringLiteral("package.json"))), document);
            // Only the player's files stay at the old place.
            QStringList kept = PLAYER_FILES_INSIDE;
            kept.sort();
            QCOMPARE(filesBelow(from), kept);
        } else {
            QVERIFY(!error.isEmpty());
            // The old installation is exactly as it was, the target as it was before.
            QCOMPARE(filesBelow(from), before);
            // The list of names alone would not show a rewritten marker, so its content is
            // compared too.
            QCOMPARE(readFile(QDir(from).filePath(QStringLiteral("package.json"))), document);
            // For the target inside the installation this also shows that data/inner was not left
            // behind.
            QCOMPARE(QFileInfo::exists(to), targetExisted);
            if (QFileInfo(to).isDir() && fault != QLatin1String("target inside"))
                QCOMPARE(filesBelow(to), targetBefore);
        }
        QCOMPARE(readFile(QDir::cleanPath(QDir(from).filePath(PLAYER_FILE_BESIDE))), QByteArray("another game's save"));
    }

    // The manager moves every installation, or none: a failure on the second package leaves both
    // where they were, the packages folder unchanged and the statuses as before.
    void moveAllOrNothing_data()
    {
        QTest::addColumn<bool>("damageSecond");
        QTest::newRow("both good: both move, the new folder is used") << false;
        QTest::newRow("second damaged: nothing moves, the old folder stays in use") << true;
    }

    void moveAllOrNothing()
    {
        QFETCH(bool, damageSecond);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
        const auto pHelper = makeHelper(root.filePath(QStringLiteral("launcher")));
        QVERIFY(pHelper);
        const QString oldRoot = pHelper->getOrCreatePackagesDirectory().absolutePath();

        QJsonArray packages;
        for (const QString& name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
            const QJsonObject build{
                {QStringLiteral("os"), QStringLiteral("linux")},
                {QStringLiteral("architecture"), QStringLiteral("x86_64")},
                {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/%1/package.json").arg(name)}};
            // The lower-case directory name leads to the folders alpha.app and beta.app used
            // below.
            packages.append(QJsonObject{{QStringLiteral("name"), name},
                                        {QStringLiteral("directoryname"), name.toLower()},
                                        {QStringLiteral("builds"), QJsonArray{build}}});
        }
        const auto pConfiguration = std::make_shared<TLauncherConfigurationReader>(
            QJsonDocument(QJsonObject{{QStringLiteral("packages"), packages}}).toJson(),
            QUrl(QStringLiteral("http://127.0.0.1:1/")));
        const QByteArray document = makeDocument(FILES, QStringLiteral("7"));
        // The documents are set directly, so nothing has to be fetched for the manager to judge
        // the installations.
        for (const std::shared_ptr<TPackage>& pPackage : pConfiguration->packages()) {
            pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
                std::make_unique<TPackageConfigurationReader>(makeReader(document)));
        }
        const QString alphaFolder = QDir(oldRoot).filePath(QStringLiteral("alpha.app"));
        const QString betaFolder = QDir(oldRoot).filePath(QStringLiteral("beta.app"));
        installInto(alphaFolder, true);
        installInto(betaFolder, false);
        // Only Beta gets player files: after a good move Alpha's old folder must vanish, while
        // Beta's must remain with just these.
        addPlayerFiles(betaFolder);
        // Again the same length as the original "read me", and in the second package, so Alpha is
        // sound when the move fails.
        if (damageSecond)
            QVERIFY(writeFile(QDir(betaFolder).filePath(QStringLiteral("readme.txt")), QByteArray("READ ME")));
        const QStringList alphaBefore = filesBelow(alphaFolder);
        const QStringList betaBefore = filesBelow(betaFolder);

        TInstallationManager manager(pConfiguration, std::make_shared<QNetworkAccessManager>(), pHelper);
        const auto pAlpha = pConfiguration->packages().at(0);
        QCOMPARE(pAlpha->localPackageStatus(), EPackageStatus::UpToDate);
        QVERIFY(pAlpha->isDefaultPackage());

        const QString newRoot = root.filePath(QStringLiteral("games"));
        const QString error = manager.moveInstallationsTo(newRoot);
        QCOMPARE(error.isEmpty(), !damageSecond);
        if (damageSecond) {
            QCOMPARE(pHelper->getOrCreatePackagesDirectory().absolutePath(), oldRoot);
            QCOMPARE(manager.getPackageDirectory(pAlpha).absolutePath(), alphaFolder);
            QCOMPARE(filesBelow(alphaFolder), alphaBefore);
            QCOMPARE(filesBelow(betaFolder), betaBefore);
            // Also holds when the new folder was never created.
            QVERIFY(filesBelow(newRoot).isEmpty());
        } else {
            QCOMPARE(manager.getPackageDirectory(pAlpha).absolutePath(),
                     QDir(newRoot).filePath(QStringLiteral("alpha.app")));
            QVERIFY(!QFileInfo::exists(alphaFolder));
            QStringList kept = PLAYER_FILES_INSIDE;
            kept.sort();
            QCOMPARE(filesBelow(betaFolder), kept);
        }
        // Whichever copy is in use is complete and the default stays the default.
        QCOMPARE(pAlpha->localPackageStatus(), EPackageStatus::UpToDate);
        QCOMPARE(manager.getDefaultPackage(), pAlpha);
        // Expected in the damaged row too: Beta's altered readme.txt stops the move but does not
        // change its reported status.
        QCOMPARE(pConfiguration->packages().at(1)->localPackageStatus(), EPackageStatus::UpToDate);

        // Uninstalling through the manager: Alpha is gone and no longer the default.
        QCOMPARE(manager.uninstallPackage(pAlpha), QString());
        QCOMPARE(pAlpha->localPackageStatus(), EPackageStatus::NotInstalled);
        QVERIFY(manager.getDefaultPackage() == nullptr);
        QVERIFY(!QFileInfo::exists(manager.getPackageDirectory(pAlpha).absolutePath()));
    }
};

// Runs the slots without a GUI. The class is declared in a .cpp file, so the generated moc code
// has to be included after it.
QTEST_GUILESS_MAIN(TestPackageLocation)
#include "tst_packagelocation.moc"
