// SPDX-License-Identifier: GPL-3.0-or-later
// Server documents as an attacker or a broken publishing step would write them, installed over a
// sentinel installation: the run must fail with a message that names the document and the entry,
// and leave every file, the player's folders and the previous installation as they were. Also
// updates that only spell a path differently, which must keep the file.

#include "installrunfixture.h"
#include "launcher/install/pathidentity.h"

#include <QDirIterator>

#include <climits>

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;
using testsupport::TResponse;

namespace {

// Every file under a folder with its content, by relative path; folders end in "/".
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // The map is sorted by path, so two snapshots compare with one QCOMPARE whatever order the
    // file system lists entries in. An added, missing, altered or retyped entry makes them differ.
    QMap<QString, QByteArray> files;
    // Without Hidden, names that begin with a dot would be left out, and a leftover staging folder
    // such as .partial-install would go unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // The slash keeps an empty file apart from a folder of the same name, as both are stored
        // with empty content. It also makes an empty folder, such as screenshots, part of the
        // comparison.
        if (it.fileInfo().isDir())
            files.insert(relative + QLatin1Char('/'), QByteArray());
        else
            files.insert(relative, readFile(path));
    }
    return files;
}

} // namespace

// The fixture supplies the server, the network object, the helper and the temporary folder. A test
// first calls installSentinels(), takes a snapshot where it needs one, then offer() with the
// server's documents and run(). Since init() starts afresh before each data row, no row sees the
// files of the one before.
class TestHostileDocuments : public QObject, private installtest::TInstallRunFixture<>
{
    Q_OBJECT

private:
    QList<TDocFile> m_previousFiles;
    QByteArray m_previousDocument;
    // Holds the configuration beyond the return of offer(), for as long as the test works with the
    // package taken from it.
    std::shared_ptr<TLauncherConfigurationReader> m_pConfiguration;

    // The package of a fresh configuration, offered with these documents from the server's /p/.
    std::shared_ptr<TPackage> offer(const QByteArray& package, const QByteArray& assets)
    {
        m_pConfiguration = configuration();
        const auto pPackage = m_pConfiguration->packages().front();
        setServerDocuments(pPackage, package, assets);
        return pPackage;
    }

    QString outsideDir() const { return m_dir.filePath(QStringLiteral("outside")); }

    // A complete installation of version 1 with the player's own folders next to it, and a file
    // outside the installation.
    void installSentinels(const QList<TDocFile>& files)
    {
        m_previousFiles = files;
        // Version 1 on disk stands against version 2 in the documents offered later, so an
        // installation that was left alone still shows as one with an update waiting.
        m_previousDocument = makeDocument(files, QStringLiteral("1"));
        const QDir dir = packageDir();
        QVERIFY(QDir().mkpath(dir.path()));
        for (const TDocFile& file : files)
            QVERIFY(writeFile(dir.filePath(file.path), whole(file)));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("installed.json")), m_previousDocument));
        // An empty file is enough here: the marker counts by being there.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("default")), QByteArray()));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("saves/slot1.sav")), "the player's progress"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("saves/deep/slot2.sav")), "more progress"));
        // Nothing is put inside, so this folder shows up in a snapshot through its own entry
        // alone.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("screenshots"))));
        QVERIFY(writeFile(QDir(outsideDir()).filePath(QStringLiteral("keep.txt")), "not the launcher's"));
    }

    installtest::TRunEnd run(const std::shared_ptr<TPackage>& pPackage, bool verificationRun = false)
    {
        // A new manager for each run carries nothing over from an earlier one. It gets no
        // configuration, because the package is handed to the run directly.
        TInstallationManager manager(nullptr, m_pNetwork, m_pHelper);
        manager.setForceVerificationAfterDownload(true);
        return runOnce(manager, pPackage, verificationRun);
    }

private slots:
    void initTestCase()
    {
        // Marker and document names of their own, next to the engine's defaults.
        TOptions options;
        // Some tests here start verification runs, which must really check the files.
        options.skipVerification = false;
        // With names that differ from the defaults, the rows can tell whether a check covers the
        // configured names, the default ones such as package.json, or both.
        QVERIFY(setUpRuns(installSettings(options)
                              .set("FILES", "packageFile", "installed.json")
                              .set("FILES", "partialPackageFile", "installing.json")
                              .set("FILES", "assetFile", "installed-assets.json")));
    }

    void cleanupTestCase()
    {
        setPathCaseOverride(std::nullopt);
        tearDownRuns();
    }

    void init()
    {
        QVERIFY(startAfresh());
        QDir(outsideDir()).removeRecursively();
        // A failing check returns from the test function at once, so a reset at the end of the
        // test that sets the override could be skipped. Here it happens before each row.
        setPathCaseOverride(std::nullopt);
    }

    // The last column is a piece of text that the error detail must contain. It names the
    // document, the entry or the bad value, so a row cannot pass on a refusal for another reason.
    void hostileDocumentChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("assets");
        QTest::addColumn<QString>("mentions");

        // A chunk that really exists on the server, so that only the named fault is wrong.
        const QByteArray chunk = R"({"unpackedsize":5,"unpackedhash":"00","url":"chunks/x"})";
        // Index 0 refers to the one chunk of 5 bytes, so an entry with size 5 and chunks [0] adds
        // up and leaves the name as its fault.
        const auto withFiles = [&chunk](const QByteArray& files) {
            return QByteArray(R"({"version":"2","chunks":[)") + chunk + "],\"files\":[" + files + "]}";
        };
        // A null array stands for no asset document.
        const QByteArray none;

        QTest::newRow("\".\" removed the installation folder and put a file in its place")
            << withFiles(R"({"localfile":".","unpackedsize":5,"chunks":[0]})") << none
            << R"(package document, file entry 0 ("."))";
        QTest::newRow("\"./\" is the installation folder")
            << withFiles(R"({"localfile":"./","unpackedsize":5,"chunks":[0]})") << none << R"(file entry 0 ("./"))";
        // The folder sub need not exist: the path comes down to the installation folder by its
        // spelling alone.
        QTest::newRow("\"sub/..\" is the installation folder")
            << withFiles(R"({"localfile":"sub/..","unpackedsize":5,"chunks":[0]})") << none
            << R"(file entry 0 ("sub/.."))";
        // The inner path is listed before the file that would have to be its folder, so the check
        // cannot rely on the order of the entries.
        QTest::newRow("a file is the folder of another")
            << withFiles(R"({"localfile":"game.bin/x","unpackedsize":5,"chunks":[0]},)"
                         R"({"localfile":"game.bin","unpackedsize":5,"chunks":[0]})")
            << none << "is a folder of";
        // The settings name installed.json as the full marker, yet the default name package.json
        // is refused as well.
        QTest::newRow("game file overwritten by the default full marker")
            << withFiles(R"({"localfile":"package.json","unpackedsize":5,"chunks":[0]})") << none
            << R"(file entry 0 ("package.json"))";
        QTest::newRow("game file overwritten by the configured full marker")
            << withFiles(R"({"localfile":"installed.json","unpackedsize":5,"chunks":[0]})") << none
            << "'installed.json'";
        // The leading ./ has to be cleaned away before the name is compared with the marker, and
        // the message quotes the cleaned name.
        QTest::newRow("game file overwritten by the configured partial marker")
            << withFiles(R"({"localfile":"./installing.json","unpackedsize":5,"chunks":[0]})") << none
            << "'installing.json'";
        // The package document is sound here; the fault lies in the asset document alone.
        QTest::newRow("asset file overwritten by the configured asset document")
            << withFiles(R"({"localfile":"a","unpackedsize":5,"chunks":[0]})")
            << QByteArray(R"({"files":[{"localfile":"installed-assets.json","unpackedsize":5,"chunks":[0]}]})")
            << "'installed-assets.json'";
        QTest::newRow("default marker as a file")
            << withFiles(R"({"localfile":"default"})") << none << R"(file entry 0 ("default"))";
        QTest::newRow("game file among the staged chunks")
            << withFiles(R"({"localfile":".partial-install/abc","unpackedsize":5,"chunks":[0]})") << none
            << R"(file entry 0 (".partial-install/abc"))";
        // The number is one more than a signed 32-bit integer can hold. The message must quote it
        // in full and not the value it would turn into.
        QTest::newRow("chunk index 2^31 became 0, another file's bytes")
            << withFiles(R"({"localfile":"a","unpackedsize":5,"chunks":[2147483648]})") << none
            << R"(file entry 0 ("a"): the chunk index 2147483648)";
        QTest::newRow("chunk index 1.7 became 0")
            << withFiles(R"({"localfile":"a","unpackedsize":5,"chunks":[1.7]})") << none << "chunk index 1.7";
        QTest::newRow("chunk index as text became 0")
            << withFiles(R"({"localfile":"a","unpackedsize":5,"chunks":["1"]})") << none << R"(chunk index "1")";
        // One chunk of 5 bytes is set against a stated size of 9.
        QTest::newRow("chunks do not add up to the file's size")
            << withFiles(R"({"localfile":"a","unpackedsize":9,"chunks":[0]})") << none << "add up to 5 bytes";
        QTest::newRow("size without chunks or URL")
            << withFiles(R"({"localfile":"a","unpackedsize":9})") << none << "neither chunks nor a URL";
        // A URL is given so that the entry has a source and the sign of the size is what gets it
        // refused.
        QTest::newRow("negative size") << withFiles(R"({"localfile":"a","unpackedsize":-9,"url":"f/a"})") << none
                                       << R"("unpackedsize" -9)";
        QTest::newRow("fractional size") << withFiles(R"({"localfile":"a","unpackedsize":4.5,"url":"f/a"})") << none
                                         << R"("unpackedsize" 4.5)";
        // The limit is 67108864 bytes, and the chunk claims 100000000. No file uses it, so the
        // chunk list has to be checked on its own.
        QTest::newRow("unpacked chunk above 64 MiB")
            << QByteArray(R"({"chunks":[{"unpackedsize":100000000,"url":"chunks/x"}],"files":[]})") << none
            << "package document, chunk 0";
        // This is valid JSON, so a parser reports no error. Taken as a document without files, it
        // would make the whole previous installation look obsolete.
        QTest::newRow("array document deleted every file and reported success")
            << QByteArray("[]") << none << "not a JSON object";
        QTest::newRow("files not an array")
            << QByteArray(R"({"version":"2","files":{}})") << none << R"("files" is an object, not an array)";
        QTest::newRow("chunks not an array")
            << QByteArray(R"({"version":"2","chunks":7})") << none << R"("chunks" is 7, not an array)";
        QTest::newRow("file URL names a local file")
            << QByteArray(R"({"chunks":[{"unpackedsize":5,"url":"file:///etc/hostname"}],)"
                          R"("files":[{"localfile":"a","unpackedsize":5,"chunks":[0]}]})")
            << none << "file:///etc/hostname";
        // Nothing in the document itself is wrong. The conflict shows only against the disk, where
        // saves is a folder that the previous document does not list.
        QTest::newRow("file over the player's saves folder removed it")
            << withFiles(R"({"localfile":"saves","unpackedsize":5,"chunks":[0]})") << none << "'saves'";
        // The message has to name a file found inside the folder, so that the player can see what
        // stands in the way.
        QTest::newRow("file over a folder deep in the player's saves")
            << withFiles(R"({"localfile":"saves/deep","unpackedsize":5,"chunks":[0]})") << none << "slot2.sav";
    }

    void hostileDocumentChangesNothing()
    {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, assets);
        QFETCH(QString, mentions);
        refusedBeforeAnyChange(package, assets, mentions);
    }

    // Names a file system cannot hold as written, or holds as one: refused like any other
    // mistake of a document, before anything changes, and quoted in printable form.
    void unfitNamesChangeNothing_data()
    {
        // Says whether the file system is to be treated as one that normalises names, whatever the
        // real one does.
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("normalises");
        QTest::addColumn<QString>("mentions");

        // The doubled backslashes in these rows leave an escape in the JSON text, so the JSON
        // parser makes the odd character, as it would with a real document.
        const QByteArray chunk = "{\"unpackedsize\":5,\"unpackedhash\":\"00\",\"url\":\"chunks/x\"}";
        const auto withFiles = [&chunk](const QByteArray& files) {
            return QByteArray("{\"version\":\"2\",\"chunks\":[") + chunk + "],\"files\":[" + files + "]}";
        };
        // Common file systems take at most 255 bytes for one name.
        const QByteArray longName(300, 'n');
        QByteArray longPath;
        // 520 times two bytes plus the final f makes 1041 bytes. Each name is a single letter, so
        // the length of the whole path is the fault.
        for (int i = 0; i < 520; ++i)
            longPath += "d/";
        longPath += "f";

        // Half a surrogate pair has no UTF-8 form. Both names would end up with the same
        // replacement character and so meet in one file.
        QTest::newRow("lone surrogates x\\ud800.txt and x\\udbff.txt became one file")
            << withFiles("{\"localfile\":\"x\\ud800.txt\",\"unpackedsize\":5,\"chunks\":[0]},"
                         "{\"localfile\":\"x\\udbff.txt\",\"unpackedsize\":5,\"chunks\":[0]}")
            << false << "file entry 0 (\"x\\u{d800}.txt\"): the name holds a character that cannot be written";
        // The sound entry for game.bin comes first on purpose: the whole document must be checked
        // before the first file is touched.
        QTest::newRow("300-byte name replaced another file first, then failed")
            << withFiles("{\"localfile\":\"game.bin\",\"unpackedsize\":5,\"chunks\":[0]},{\"localfile\":\"" + longName
                         + "\",\"unpackedsize\":5,\"chunks\":[0]}")
            << false << "a name in the path is 300 bytes long";
        QTest::newRow("path longer than the platform takes")
            << withFiles("{\"localfile\":\"" + longPath + "\",\"unpackedsize\":5,\"chunks\":[0]}") << false
            << "the path is 1041 bytes long";
        // The line break is quoted as \x0a, and the b after it is the next letter of the name.
        QTest::newRow("newline in a name") << withFiles("{\"localfile\":\"a\\nb\",\"unpackedsize\":5,\"chunks\":[0]}")
                                           << false << "(\"a\\x0ab\"): the name holds a control character";
        QTest::newRow("terminal escape wrote raw to the terminal")
            << withFiles("{\"localfile\":\"x\\u001b]0;owned\\u0007\\u001b[2J\",\"unpackedsize\":5,\"chunks\":[0]}")
            << false << "(\"x\\x1b]0;owned\\x07\\x1b[2J\"): the name holds a control character";
        QTest::newRow("bell in a folder name")
            << withFiles("{\"localfile\":\"sub\\u0007/a\",\"unpackedsize\":5,\"chunks\":[0]}") << false
            << "control character";
        // The first name holds one composed character, the second an e followed by a combining
        // accent. The entries also differ in source and hash, so treating them as one file would
        // lose one of the contents.
        QTest::newRow("two normalisations of one name where the file system normalises")
            << withFiles(
                   "{\"localfile\":\"caf\\u00e9.txt\",\"unpackedsize\":5,\"chunks\":[0]},"
                   "{\"localfile\":\"cafe\\u0301.txt\",\"unpackedsize\":5,\"unpackedhash\":\"11\",\"url\":\"f/a\"}")
            << true << QStringLiteral("lists the files 'cafe\u0301.txt' and 'caf\u00e9.txt', which are one file");
    }

    void unfitNamesChangeNothing()
    {
        QFETCH(QByteArray, package);
        QFETCH(bool, normalises);
        QFETCH(QString, mentions);
        setPathNormalisationOverride(normalises);
        refusedBeforeAnyChange(package, QByteArray(), mentions);
        // This is reached even when a check fails, as a failing check inside
        // refusedBeforeAnyChange() returns from that helper alone.
        setPathNormalisationOverride(std::nullopt);
    }

    // The full path is known only where the package is installed: a deep installation folder
    // turns a name the document may carry into a path the system cannot open.
    void fullPathLongerThanTheSystemOpens_data()
    {
        QTest::addColumn<int>("folderDepth");
        QTest::addColumn<bool>("refused");
        QTest::newRow("ordinary folder") << 2 << false;
        // Each /d takes two bytes, so this depth gives PATH_MAX bytes before /games and the file's
        // own path are added. With a PATH_MAX of 4096 the full path has 4096 + 6 + 15 = 4117
        // bytes.
        QTest::newRow("folder deep enough to pass PATH_MAX") << PATH_MAX / 2 << true;
    }

    void fullPathLongerThanTheSystemOpens()
    {
        QFETCH(int, folderDepth);
        QFETCH(bool, refused);
        // The test does not create this folder; the check is called with the path alone.
        const QDir folder(QStringLiteral("/games") + QStringLiteral("/d").repeated(folderDepth));
        const TFileInPackageVector files{
            TFileInPackage(QJsonObject{{QStringLiteral("localfile"), QStringLiteral("data/level.pak")}}, QUrl())};
        // An empty result means that the names fit; otherwise it is the text of the problem.
        const QString problem = findNamesUnfitForDisk(folder, files, EPathCase::Sensitive);
        QCOMPARE(problem.isEmpty(), !refused);
        if (refused)
            QVERIFY2(problem.contains(QLatin1String("'data/level.pak'")), qPrintable(problem));
    }

private:
    // Offers the documents to an installation of version 1 with the player's own files beside
    // it: the run ends with the package document error naming `mentions`, and nothing changed.
    void refusedBeforeAnyChange(const QByteArray& package, const QByteArray& assets, const QString& mentions)
    {
        installSentinels({{QStringLiteral("game.bin"), {content(1, 3000), content(2, 2000)}},
                          {QStringLiteral("data/level.pak"), {content(3, 1000)}},
                          {QStringLiteral("readme.txt"), {"read me"}}});
        // Both snapshots are taken after the sentinels are written and before the run, so any
        // later difference is the work of the run.
        const QMap<QString, QByteArray> before = snapshot(packageDir().path());
        const QMap<QString, QByteArray> outsideBefore = snapshot(outsideDir());
        // The chunk can be fetched and has the 5 bytes its entry states. A run that got as far as
        // downloading would show in the request count below.
        m_pServer->setRoute(QStringLiteral("/p/chunks/x"), TResponse::ok(installtest::rawContainer("xxxxx")));

        const auto pPackage = offer(package, assets);

        const installtest::TRunEnd outcome = run(pPackage);
        QCOMPARE(outcome.finished, 1);
        QVERIFY(!outcome.withoutError);
        QCOMPARE(outcome.reason, EPackageDownloaderError::InvalidPackageDocument);
        QVERIFY2(outcome.detail.contains(mentions), qPrintable(outcome.detail));
        // The detail may quote names from the document, so control characters must not get through
        // raw. On failure it is printed percent-encoded for the same reason.
        for (const QChar c : outcome.detail)
            QVERIFY2(c.isPrint(), qPrintable(outcome.detail.toUtf8().toPercentEncoding(" ()\"',:;.")));
        // The text for the player must not blame the connection or the disk when the document is
        // at fault.
        const QString shown = installationErrorText(outcome.reason, QStringLiteral("Alpha"));
        QVERIFY(!shown.contains(QLatin1String("could be downloaded")));
        QVERIFY(!shown.contains(QLatin1String("disk space")));

        QCOMPARE(snapshot(packageDir().path()), before);
        QCOMPARE(snapshot(outsideDir()), outsideBefore);
        QCOMPARE(m_pServer->requestCount(), 0);
        // Still the complete installation of version 1.
        TInstallationManager later(nullptr, m_pNetwork, m_pHelper);
        // A new manager works the status out from the markers on disk. Had the full marker been
        // moved or lost, the result would be another status.
        QCOMPARE(later.determineInstallationStatus(pPackage), EPackageStatus::UpdateAvailable);
        QCOMPARE(later.readPackageConfigurationFromInstallationDirectory(packageDir()).packageVersion(),
                 QStringLiteral("1"));
    }

private slots:
    void hostileDocumentDoesNotReachAVerification()
    {
        // A verification run writes the server's documents into the installation as it starts.
        installSentinels({{QStringLiteral("game.bin"), {content(1, 3000)}}});
        const QMap<QString, QByteArray> before = snapshot(packageDir().path());
        // The package document is harmless and lists no files, so the refusal has to come from
        // reading the asset document too.
        const auto pPackage = offer(QByteArray(R"({"version":"2"})"), QByteArray(R"({"files":[{"localfile":"."}]})"));
        const installtest::TRunEnd outcome = run(pPackage, true);
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.reason, EPackageDownloaderError::InvalidPackageDocument);
        QVERIFY2(outcome.detail.contains(QLatin1String("asset document, file entry 0")), qPrintable(outcome.detail));
        // Equal snapshots also show that the full marker was not yet exchanged for the partial
        // one.
        QCOMPARE(snapshot(packageDir().path()), before);
    }

    void spellingOfAPathKeepsTheFile_data()
    {
        QTest::addColumn<QString>("previousPath");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<int>("pathCase"); // -1: as the file system says
        QTest::addColumn<bool>("previousKept");

        // Kept as integers so that the column can also hold -1 for no override.
        const int insensitive = static_cast<int>(EPathCase::Insensitive);
        const int sensitive = static_cast<int>(EPathCase::Sensitive);
        QTest::newRow("a/b to a//b deleted the file it had just kept") << "sub/file.bin"
                                                                       << "sub//file.bin" << -1 << true;
        QTest::newRow("a/b to a/./b") << "sub/file.bin"
                                      << "sub/./file.bin" << -1 << true;
        // Under the override both spellings mean one file, so the old one must not be removed as
        // obsolete once the new one is in place.
        QTest::newRow("case-only rename where case does not count") << "Data/Foo.pak"
                                                                    << "data/foo.pak" << insensitive << true;
        QTest::newRow("case-only rename where case counts: two files") << "Data/Foo.pak"
                                                                       << "data/foo.pak" << sensitive << false;
    }

    void spellingOfAPathKeepsTheFile()
    {
        QFETCH(QString, previousPath);
        QFETCH(QString, newPath);
        QFETCH(int, pathCase);
        QFETCH(bool, previousKept);
        if (pathCase >= 0)
            setPathCaseOverride(static_cast<EPathCase>(pathCase));

        // Old and new versions hold the same bytes, so the spelling of the path is all that
        // differs.
        const QByteArray bytes = content(7, 5000);
        installSentinels({{previousPath, {bytes}}, {QStringLiteral("other.bin"), {content(8, 100)}}});
        const QByteArray document =
            serve({{newPath, {bytes}}, {QStringLiteral("other.bin"), {content(8, 100)}}}, QStringLiteral("2"));

        const auto pPackage = offer(document, QByteArray());

        const installtest::TRunEnd outcome = run(pPackage);
        QCOMPARE(outcome.finished, 1);
        QVERIFY2(outcome.withoutError, qPrintable(outcome.detail));
        QCOMPARE(QFile::exists(packageDir().filePath(previousPath)), previousKept);
        if (previousKept)
            QCOMPARE(readFile(packageDir().filePath(previousPath)), bytes);
        QCOMPARE(readFile(packageDir().filePath(newPath)), bytes);
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("installed.json"))), document);
        // For sub//file.bin and sub/./file.bin the cleaned paths are equal and nothing may be
        // fetched. The rows that differ in case are left out of this count.
        if (QDir::cleanPath(previousPath) == QDir::cleanPath(newPath))
            QCOMPARE(m_pServer->requestCount(), 0);

        // A verification run of the result passes.
        const installtest::TRunEnd verified = run(pPackage, true);
        QCOMPARE(verified.finished, 1);
        QVERIFY(verified.withoutError);
    }

    void nonEmptyFolderIsNeverReplacedByTheWriter()
    {
        // The downloader's own guard, for a folder that appears after the scan.
        installSentinels({{QStringLiteral("readme.txt"), {"read me"}}});
        // The new file is later/x.bin, which the installation lacks, so the scan before the
        // download finds nothing in its place.
        const QByteArray document = serve({{QStringLiteral("later/x.bin"), {content(9, 300)}}}, QStringLiteral("2"));
        const auto pPackage = offer(document, QByteArray());
        // Hold the chunk until the folder is in place where the file belongs.
        const QString route =
            QStringLiteral("/p/chunks/") + QString::fromLatin1(shared::sha256(content(9, 300)).toHex());
        // The server holds its answer at the gate, which keeps the run waiting between its scan
        // and the writing of the file.
        m_pServer->setRoute(route, TResponse::ok(installtest::rawContainer(content(9, 300))).heldUntil("chunk"));
        // The folder has to exist before the gate opens; in the other order the file could be
        // written first and the guard would not be met.
        connect(m_pServer.get(), &testsupport::TTestHttpServer::requestReceived, this, [this] {
            writeFile(packageDir().filePath(QStringLiteral("later/x.bin/mine.txt")), "the player's");
            m_pServer->releaseGate("chunk");
        });
        const installtest::TRunEnd outcome = run(pPackage);
        QCOMPARE(outcome.finished, 1);
        QVERIFY(!outcome.withoutError);
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("later/x.bin/mine.txt"))), QByteArray("the player's"));
    }

    void settingsWithoutMarkerNamesChangeNothing()
    {
        // A settings file that lacks the FILES group names no markers: the run would write them
        // over the installation folder itself once the whole package had been fetched.
        const auto pWithoutMarkers =
            makeHelper(m_dir.filePath(QStringLiteral("bin-without-files")), testsupport::TSettingsFile()
                                                                                .remove("FILES", "packageFile")
                                                                                .remove("FILES", "partialPackageFile")
                                                                                .remove("FILES", "assetFile")
                                                                                .remove("FILES", "accountGroupFile")
                                                                                .set("OPTIONS", "retries", qint64(1)));
        QVERIFY(pWithoutMarkers);
        const auto pUsual = m_pHelper;
        // run() builds its manager from this member, so exchanging it is how the settings without
        // marker names reach the run.
        m_pHelper = pWithoutMarkers;
        const QByteArray document = serve({{QStringLiteral("game.bin"), {content(4, 500)}}}, QStringLiteral("1"));
        const auto pPackage = offer(document, QByteArray());
        const installtest::TRunEnd outcome = run(pPackage);
        // Put back before the first check, because a failing check returns and would leave the
        // later tests with the wrong settings.
        m_pHelper = pUsual;
        QCOMPARE(outcome.finished, 1);
        QVERIFY(!outcome.withoutError);
        QVERIFY2(outcome.detail.contains(QLatin1String("FILES/packageFile")), qPrintable(outcome.detail));
        QCOMPARE(m_pServer->requestCount(), 0);
        // A snapshot is empty for a missing folder as well as for an empty one, and either is
        // accepted here.
        QVERIFY(snapshot(packageDir().path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHostileDocuments)
#include "tst_hostiledocuments.moc"
