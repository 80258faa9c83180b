// SPDX-License-Identifier: GPL-3.0-or-later
// The local scan: which files stay, which chunks are moved into place, what is truncated,
// deleted and downloaded; failures of workers and documents; no dead-lock on a busy pool.

#include "launcher/install/packageinstallation.h"
#include "tst_scan_support.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

// Puts files into an install folder, builds a server document and often an installed one from
// chunk contents, runs the scan and compares both the returned difference and the bytes left on
// disk. Most tests go through scan(), which makes a new run for each call; those that need a
// special helper, signals or the asynchronous calls use makeRun() directly. The helper, network
// manager and big test data are built once and shared, while the install folder is emptied before
// each row. Tests with rows take them from the _data method of the same name.
Q_DECLARE_METATYPE(std::vector<int>)

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;

namespace {

// Throws from the worker's look-up of one file (the pre-pass looks it up once before).
class TThrowingHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;

    // The first look-up of boom.bin passes and the second throws. Other paths leave the counter
    // alone because the name is tested first, so their number and order do not change when the
    // failure comes.
    QString getCleanedFullPathRelativeTo(const QDir& base, const QString& relative) const override
    {
        if (relative == QLatin1String("boom.bin") && m_calls.fetch_add(1) >= 1)
            throw std::runtime_error("simulated failure");
        return TLauncherFilesystemHelper::getCleanedFullPathRelativeTo(base, relative);
    }

private:
    // Mutable because the override is const, and atomic because look-ups can come from worker
    // threads.
    mutable std::atomic<int> m_calls{0};
};

// Returns an empty vector both for a file that is not listed and for a listed file without chunks
// to fetch. A test that must tell these apart has to look at the list itself.
std::vector<int> positionsOf(const TFileToDownloadVector& files, const QString& path)
{
    for (const TFileToDownload& file : files) {
        if (file.fileData().relativeLocalPath() == path)
            return file.chunksToDownload();
    }
    return {};
}

// The upper end is excluded: range(1, 3) gives {1, 2}, and equal bounds give an empty vector.
std::vector<int> range(int from, int to)
{
    std::vector<int> positions;
    for (int i = from; i < to; ++i)
        positions.push_back(i);
    return positions;
}

} // namespace

class TScanTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    QByteArray m_big; // several content-defined pieces
    // Cut from m_big once in initTestCase, in file order. The rows of multiChunkFile build their
    // server and local files from the first three.
    QList<QByteArray> m_pieces;

    QDir installDir() const { return QDir(m_dir.filePath(QStringLiteral("install"))); }
    QString path(const QString& relative) const { return installDir().filePath(relative); }
    // Without an argument the run gets the shared helper. A test passing its own must also hand it
    // to the scan call, which takes a helper separately.
    std::unique_ptr<TPackageInstallation> makeRun(const std::shared_ptr<TLauncherFilesystemHelper>& pHelper = nullptr)
    {
        return std::make_unique<TPackageInstallation>(nullptr, m_pNetwork, pHelper ? pHelper : m_pHelper);
    }
    // Empty bytes for the installed document become a default reader, which stands for no known
    // earlier installation. The result is returned by value, so it outlives the run that ends
    // here.
    TPackageDifference scan(const QByteArray& server, const QByteArray& installed, bool fast)
    {
        auto pRun = makeRun();
        return pRun->FindDifferencesBetweenLocalPackageAndServerPackage(installDir(), m_pHelper, makeReader(server),
                                                                        makeReader(installed), fast);
    }

private slots:
    void initTestCase()
    {
        // Redirects the standard locations to test folders, so that nothing reached through
        // QStandardPaths touches the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_pHelper = makeHelper(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(m_pHelper);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        m_big = content(7, 30 * 1024 * 1024);
        m_pieces = contentDefinedPieces(m_dir.filePath(QStringLiteral("scratch")), m_big);
        // multiChunkFile reads pieces[0] to pieces[2] without a bounds check, so fewer pieces must
        // stop the tests here.
        QVERIFY2(m_pieces.size() >= 3, "the test data must cut into at least three pieces");
    }

    void init()
    {
        // QTest calls init before each data row as well as before each plain test, so a file left
        // by one row cannot satisfy the next.
        QDir(installDir()).removeRecursively();
        QVERIFY(QDir().mkpath(installDir().path()));
    }

    void singleChunkFile_data()
    {
        QTest::addColumn<QByteArray>("serverBytes");
        QTest::addColumn<QByteArray>("localBytes");
        QTest::addColumn<bool>("localExists");
        QTest::addColumn<bool>("downloaded");

        const QByteArray bytes = content(1, 5000);
        QByteArray sameSizeOtherBytes = bytes;
        // Flips one bit in the middle and keeps the length at 5000, so a comparison of sizes
        // cannot find the difference.
        sameSizeOtherBytes[2500] = static_cast<char>(sameSizeOtherBytes[2500] ^ 0x01);
        QTest::newRow("matching file stays untouched") << bytes << bytes << true << false;
        QTest::newRow("size differs") << bytes << bytes + "x" << true << true;
        QTest::newRow("same size, one byte differs") << bytes << sameSizeOtherBytes << true << true;
        QTest::newRow("missing") << bytes << QByteArray() << false << true;
        // The document lists the file with no chunks. There is nothing to download, so the scan
        // itself has to create it.
        QTest::newRow("empty file in the document is created") << QByteArray() << QByteArray() << false << false;
    }

    void singleChunkFile()
    {
        QFETCH(QByteArray, serverBytes);
        QFETCH(QByteArray, localBytes);
        QFETCH(bool, localExists);
        QFETCH(bool, downloaded);

        const QString file = path(QStringLiteral("data/a.bin"));
        if (localExists)
            QVERIFY(writeFile(file, localBytes));
        // Taken before the scan, because an unchanged time is the sign that a matching file was
        // not written again. It means nothing for a missing file and is then not compared.
        const QDateTime before = QFileInfo(file).lastModified();
        QList<QByteArray> chunks;
        // An empty file is described by an empty chunk list, not by one chunk of zero bytes.
        if (!serverBytes.isEmpty())
            chunks << serverBytes;
        const TPackageDifference difference =
            scan(makeDocument({{QStringLiteral("data/a.bin"), chunks}}), QByteArray(), false);

        QCOMPARE(difference.failure, EPackageDownloaderError::NoError);
        QVERIFY(difference.filesToRemove.empty());
        if (downloaded) {
            QCOMPARE(difference.filesToDownload.size(), std::size_t(1));
            QCOMPARE(positionsOf(difference.filesToDownload, QStringLiteral("data/a.bin")), std::vector<int>{0});
            QVERIFY2(!QFile::exists(file), "a file that does not match is deleted before its download");
        } else {
            QVERIFY(difference.filesToDownload.empty());
            QCOMPARE(readFile(file), serverBytes);
            // Comparing contents alone could not prove that the empty file was created, so its
            // existence is checked too.
            QVERIFY(QFile::exists(file));
            if (localExists)
                QCOMPARE(QFileInfo(file).lastModified(), before);
        }
    }

    // Chunk hashes of the old file come from the installed document; the file is not cut.
    void fastScanRelocation_data()
    {
        QTest::addColumn<QString>("installedOrder");
        QTest::addColumn<QString>("serverOrder");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::addColumn<std::vector<int>>("expectedPositions");

        // B goes from offset 8192 to 4096 and C from 4096 to 8192. Each target is the other's
        // source, so one piece must be set aside before it is overwritten.
        QTest::newRow("A C B becomes A B C through the temporary file") << "ACB"
                                                                        << "ABC"
                                                                        << "ABC" << std::vector<int>{};
        // A stays at 0 and is copied to 4096, where B lies. B must therefore be saved for offset
        // 8192 first, and the file grows from 8192 to 12288 bytes.
        QTest::newRow("one piece satisfies two equal entries") << "AB"
                                                               << "AAB"
                                                               << "AAB" << std::vector<int>{};
        // B moves from the third place to the second. D is not in the old file, so position 2 is
        // left for the download.
        QTest::newRow("moved chunk and a new chunk") << "ACB"
                                                     << "ABD"
                                                     << "AB" << std::vector<int>{2};
        QTest::newRow("nothing in place, everything moved") << "CBA"
                                                            << "ABC"
                                                            << "ABC" << std::vector<int>{};
        // Both wanted chunks are in place already; the work left is cutting 16384 bytes down to
        // 8192.
        QTest::newRow("longer old file is truncated") << "ABCD"
                                                      << "AB"
                                                      << "AB" << std::vector<int>{};
    }

    void fastScanRelocation()
    {
        QFETCH(QString, installedOrder);
        QFETCH(QString, serverOrder);
        QFETCH(QString, expectedPrefix);
        QFETCH(std::vector<int>, expectedPositions);

        // The letter selects the content, so the same letter gives equal bytes, and thus equal
        // hashes, in both documents and on disk. With 4096 bytes per chunk, a letter's index times
        // 4096 is its offset.
        const auto chunkOf = [](QChar letter) { return content(letter.unicode(), 4096); };
        const auto chunksOf = [&](const QString& letters) {
            QList<QByteArray> chunks;
            for (QChar letter : letters)
                chunks << chunkOf(letter);
            return chunks;
        };
        const TDocFile installedFile{QStringLiteral("f.bin"), chunksOf(installedOrder)};
        const TDocFile serverFile{QStringLiteral("f.bin"), chunksOf(serverOrder)};
        QVERIFY(writeFile(path(QStringLiteral("f.bin")), whole(installedFile)));

        const TPackageDifference difference = scan(makeDocument({serverFile}, QStringLiteral("2")),
                                                   makeDocument({installedFile}, QStringLiteral("1")), true);

        QCOMPARE(difference.failure, EPackageDownloaderError::NoError);
        QCOMPARE(positionsOf(difference.filesToDownload, QStringLiteral("f.bin")), expectedPositions);
        const QByteArray local = readFile(path(QStringLiteral("f.bin")));
        // Bytes at positions still to be downloaded are not settled yet, so just the prefix is
        // compared. For ABD that is AB, the first 8192 bytes.
        QCOMPARE(local.left(4096 * expectedPrefix.size()), whole({QString(), chunksOf(expectedPrefix)}));
        QVERIFY(local.size() <= whole(serverFile).size());
        // With nothing left to download no later step will repair the file, so the scan alone must
        // have produced the full contents.
        if (expectedPositions.empty())
            QCOMPARE(local, whole(serverFile));
    }

    // The fast path trusts the installed document only for files still there at the listed size.
    void fastScanLooksAtTheFile_data()
    {
        QTest::addColumn<QString>("installedOrder");
        QTest::addColumn<QString>("serverOrder");
        QTest::addColumn<QString>("local"); // letters on disk, "-" for a missing file
        QTest::addColumn<std::vector<int>>("expectedPositions");

        // The installed document still promises A and B, but the file is gone, so positions 0, 1
        // and 2 are all needed.
        QTest::newRow("multi-chunk file deleted since the installation") << "AB"
                                                                         << "ABC"
                                                                         << "-" << range(0, 3);
        // The disk holds 4096 bytes where the installed document lists 8192. The mismatch sends
        // the file to be read, which finds A and leaves positions 1 and 2.
        QTest::newRow("multi-chunk file cut short is read") << "AB"
                                                            << "ABC"
                                                            << "A" << range(1, 3);
        QTest::newRow("unchanged single-chunk file deleted") << "A"
                                                             << "A"
                                                             << "-" << std::vector<int>{0};
        // Z is as long as A, so a fast scan accepts it and asks for nothing. This is the price of
        // the fast path: changed contents of equal size go unnoticed.
        QTest::newRow("unchanged single-chunk file of the listed size is not read") << "A"
                                                                                    << "A"
                                                                                    << "Z" << std::vector<int>{};
    }

    void fastScanLooksAtTheFile()
    {
        QFETCH(QString, installedOrder);
        QFETCH(QString, serverOrder);
        QFETCH(QString, local);
        QFETCH(std::vector<int>, expectedPositions);

        const auto chunksOf = [](const QString& letters) {
            QList<QByteArray> chunks;
            for (QChar letter : letters)
                chunks << content(letter.unicode(), 4096);
            return chunks;
        };
        // For "-" nothing is written, and init has already emptied the folder, so the file is
        // missing.
        if (local != QLatin1String("-"))
            QVERIFY(writeFile(path(QStringLiteral("f.bin")), whole({QString(), chunksOf(local)})));

        const TPackageDifference difference =
            scan(makeDocument({{QStringLiteral("f.bin"), chunksOf(serverOrder)}}, QStringLiteral("2")),
                 makeDocument({{QStringLiteral("f.bin"), chunksOf(installedOrder)}}, QStringLiteral("1")), true);

        QCOMPARE(positionsOf(difference.filesToDownload, QStringLiteral("f.bin")), expectedPositions);
    }

    // The old file is cut with the content-defined chunker and its pieces are matched.
    void multiChunkFile_data()
    {
        // Selects the local file built in the test: 0 is the wanted file, 1 has its first two
        // pieces swapped, 2 is the first piece followed by other bytes, 3 is unrelated content and
        // 4 is no file.
        QTest::addColumn<int>("localKind");
        QTest::addColumn<bool>("fullUrl");
        QTest::addColumn<bool>("wholeFileBlob");
        QTest::addColumn<std::vector<int>>("expectedPositions");
        QTest::addColumn<bool>("expectFile");

        const int n = 3; // pieces used by the rows; the data has at least that many
        QTest::newRow("every chunk in place") << 0 << false << false << std::vector<int>{} << true;
        QTest::newRow("first two pieces swapped are moved back") << 1 << false << false << std::vector<int>{} << true;
        // Piece 0 is kept, so range(1, 3) leaves positions 1 and 2, and the file must stay on disk
        // to hold the kept piece.
        QTest::newRow("garbage after a matching first chunk") << 2 << false << false << range(1, n) << true;
        QTest::newRow("no reusable piece, chunk by chunk") << 3 << false << false << range(0, n) << false;
        // With nothing to reuse and a url for the whole file, the three chunks are replaced by one
        // blob, hence the single position 0. The useless local file is deleted, as in the row
        // before.
        QTest::newRow("no reusable piece, one blob with url") << 3 << true << true << std::vector<int>{0} << false;
        QTest::newRow("missing file") << 4 << false << false << range(0, n) << false;
    }

    void multiChunkFile()
    {
        QFETCH(int, localKind);
        QFETCH(bool, fullUrl);
        QFETCH(bool, wholeFileBlob);
        QFETCH(std::vector<int>, expectedPositions);
        QFETCH(bool, expectFile);

        const QList<QByteArray> pieces = m_pieces.mid(0, 3);
        const TDocFile serverFile{QStringLiteral("big.bin"), pieces, fullUrl};
        const QByteArray wanted = whole(serverFile);
        QByteArray local;
        switch (localKind) {
        case 0:
            local = wanted;
            break;
        case 1:
            local = pieces[1] + pieces[0] + pieces[2];
            break;
        case 2:
            // The other bytes are as long as the whole wanted file, so the local file is too long
            // by one piece and the cut to the new size is tested too. The first piece must be
            // found although different bytes follow it.
            local = pieces[0] + content(99, wanted.size());
            break;
        case 3:
            local = content(98, 20 * 1024 * 1024);
            break;
        default:
            break;
        }
        if (localKind != 4)
            QVERIFY(writeFile(path(QStringLiteral("big.bin")), local));

        // The installed document does not know the file, so even a fast scan reads it.
        const TPackageDifference difference = scan(makeDocument({serverFile}), makeDocument({}), true);

        QCOMPARE(difference.failure, EPackageDownloaderError::NoError);
        QCOMPARE(positionsOf(difference.filesToDownload, QStringLiteral("big.bin")), expectedPositions);
        // The rows without downloads have an empty list, on which front() must not be called.
        if (!expectedPositions.empty()) {
            const TFileToDownload& file = difference.filesToDownload.front();
            QCOMPARE(file.fileData().chunks().size(), wholeFileBlob ? std::size_t(1) : pieces.size() + std::size_t(0));
            // makeDocument puts whole files under files/ and chunks under chunks/, so the path
            // shows which kind of source was chosen.
            QCOMPARE(file.fileData().chunks().front().fileUrl().path().contains(QLatin1String("/files/")),
                     wholeFileBlob);
        }
        QCOMPARE(QFile::exists(path(QStringLiteral("big.bin"))), expectFile);
        if (expectFile) {
            const QByteArray after = readFile(path(QStringLiteral("big.bin")));
            QVERIFY2(after.size() == wanted.size(), "a longer file is cut to the new size");
            // While downloads are pending, the reused first piece is the one part whose bytes are
            // settled.
            if (expectedPositions.empty())
                QVERIFY(after == wanted);
            else
                QVERIFY(after.startsWith(pieces[0]));
        }
    }

    // Covers the three kinds of local file: keep.txt is in both documents, old.txt in the
    // installed one alone, and the save file in neither. Being absent from the server document is
    // not enough for removal; the installed document must have listed the file.
    void obsoleteAndUnknownFiles()
    {
        QVERIFY(writeFile(path(QStringLiteral("keep.txt")), "keep"));
        QVERIFY(writeFile(path(QStringLiteral("old.txt")), "old"));
        QVERIFY(writeFile(path(QStringLiteral("saves/user.sav")), "mine"));
        const QByteArray installed =
            makeDocument({{QStringLiteral("keep.txt"), {"keep"}}, {QStringLiteral("old.txt"), {"old"}}});
        const QByteArray server = makeDocument({{QStringLiteral("keep.txt"), {"keep"}}}, QStringLiteral("2"));

        const TPackageDifference difference = scan(server, installed, true);

        QCOMPARE(difference.filesToRemove.size(), std::size_t(1));
        QCOMPARE(difference.filesToRemove.front().relativeLocalPath(), QStringLiteral("old.txt"));
        QVERIFY(difference.filesToDownload.empty());
        QCOMPARE(readFile(path(QStringLiteral("saves/user.sav"))), QByteArray("mine"));
        QVERIFY2(QFile::exists(path(QStringLiteral("old.txt"))),
                 "the scan only lists obsolete files; the run deletes them");
    }

    void pathListedTwice_data()
    {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("fails");
        QTest::newRow("identical entries are scanned once") << QByteArray("same") << false;
        QTest::newRow("different contents fail the scan") << QByteArray("other") << true;
    }

    void pathListedTwice()
    {
        QFETCH(QByteArray, second);
        QFETCH(bool, fails);
        // The scan deletes a file that does not match, so this one shows whether the scan got as
        // far as touching the disk. Both texts have five letters, so the contents have to be
        // compared.
        QVERIFY(writeFile(path(QStringLiteral("other.txt")), "stale"));
        const QByteArray server = makeDocument({{QStringLiteral("d.txt"), {"same"}},
                                                {QStringLiteral("d.txt"), {second}},
                                                {QStringLiteral("other.txt"), {"fresh"}}});

        const TPackageDifference difference = scan(server, QByteArray(), false);

        if (fails) {
            QCOMPARE(difference.failure, EPackageDownloaderError::InvalidPackageDocument);
            QVERIFY(difference.errorText.contains(QLatin1String("d.txt")));
            QVERIFY(difference.filesToDownload.empty());
            // The stale file is still there, so the conflict was found before any local file was
            // changed.
            QCOMPARE(readFile(path(QStringLiteral("other.txt"))), QByteArray("stale"));
        } else {
            QCOMPARE(difference.failure, EPackageDownloaderError::NoError);
            // The two are d.txt, counted once although listed twice, and the stale other.txt.
            QCOMPARE(difference.filesToDownload.size(), std::size_t(2));
        }
    }

    void exceptionInWorkerFailsTheScan()
    {
        const auto pHelper = makeHelper<TThrowingHelper>(m_dir.filePath(QStringLiteral("bin-throwing")));
        auto pRun = makeRun(pHelper);
        // fine.bin is missing on disk and would normally be listed for download. The empty list
        // checked below therefore shows that the results of other files are dropped as well.
        const QByteArray server =
            makeDocument({{QStringLiteral("boom.bin"), {"x"}}, {QStringLiteral("fine.bin"), {"y"}}});

        const TPackageDifference difference = pRun->FindDifferencesBetweenLocalPackageAndServerPackage(
            installDir(), pHelper, makeReader(server), makeReader(QByteArray()), false);

        // The exception must not escape from the worker: it comes back as an error code, with its
        // message kept in the error text.
        QCOMPARE(difference.failure, EPackageDownloaderError::SavingFailed);
        QVERIFY(difference.errorText.contains(QLatin1String("simulated failure")));
        QVERIFY2(difference.filesToDownload.empty(), "a failed scan is never acted on");
    }

    void progressReachesTheScannedBytes()
    {
        QVERIFY(writeFile(path(QStringLiteral("a")), content(1, 3000)));
        QVERIFY(writeFile(path(QStringLiteral("b")), content(2, 7000)));
        auto pRun = makeRun();
        QSignalSpy spy(pRun.get(), &TPackageInstallation::scanProgress);
        // The 10000 bytes expected below are 3000 for a and 7000 for b, which is read although its
        // contents differ. The 100 bytes of c do not count, as there is no local file to read.
        const QByteArray server = makeDocument({{QStringLiteral("a"), {content(1, 3000)}},
                                                {QStringLiteral("b"), {content(3, 7000)}},
                                                {QStringLiteral("c"), {content(4, 100)}}});
        pRun->FindDifferencesBetweenLocalPackageAndServerPackage(installDir(), m_pHelper, makeReader(server),
                                                                 makeReader(QByteArray()), false);
        // Small files are reported together, not one by one.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).value<TFileSize>(), TFileSize(10000));
        QCOMPARE(spy.last().at(1).value<TFileSize>(), TFileSize(10000));
    }

    // A scan run as a pool task while the pool has a single thread must still finish.
    void noDeadLockOnABusyPool()
    {
        for (int i = 0; i < 20; ++i)
            QVERIFY(writeFile(path(QStringLiteral("f%1").arg(i)), content(i, 2000)));
        QList<TDocFile> files;
        for (int i = 0; i < 20; ++i)
            files << TDocFile{QStringLiteral("f%1").arg(i), {content(i, 2000)}};
        const QByteArray server = makeDocument(files);
        auto pRun = makeRun();
        // startScan and verify take no folder argument, so it has to be set before they are
        // called.
        pRun->setInstallationBaseDirectory(installDir());
        // The spies must exist before the work starts, or a signal sent early would be missed.
        QSignalSpy downloaded(pRun.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy verified(pRun.get(), &TPackageInstallation::verificationFinished);

        QThreadPool* pPool = QThreadPool::globalInstance();
        const int previous = pPool->maxThreadCount();
        // With one thread, a scan task that waited for subtasks queued in the same pool would hold
        // the thread they need, and neither would finish.
        pPool->setMaxThreadCount(1);
        pRun->startScan(TPackageConfigurationReader(), makeReader(server), false);
        // Runs the event loop until the signal arrives, and gives false after 60 seconds, so a
        // dead-lock fails the test instead of hanging it. The files match, so the run goes from
        // scan to finished download without fetching anything.
        const bool scanned = downloaded.wait(60000);
        pRun->verify(makeReader(server), true);
        const bool checked = verified.wait(60000);
        // The pool is shared by the whole process. Its limit is restored before the checks,
        // because a failing QVERIFY returns at once and would leave later tests with one thread.
        pPool->setMaxThreadCount(previous);

        QVERIFY(scanned);
        QVERIFY(checked);
        QVERIFY(pRun->filesToDownload().empty());
        QVERIFY(pRun->isInstalledWithoutError());
    }
};

// Creates an application object without a GUI, which the event loop behind the signal waits needs.
QTEST_GUILESS_MAIN(TScanTest)
#include "tst_scan.moc"
