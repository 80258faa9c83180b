// SPDX-License-Identifier: GPL-3.0-or-later
// The download plan built by submitFiles: one download per chunk URL in offset order, pending
// chunks by content with usage counts, and the URL lookups.

#include "installtestsupport.h"
#include "launcher/install/packagefiledownloader.h"

#include <QHash>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;
using namespace installtest;

// Builds files and chunks by hand, submits them or passes them to the planning functions, and
// compares the results with sums that can be checked on paper. The plan tests share one settings
// helper, created once in initTestCase, and each takes a new downloader, so no plan carries over
// to the next. Chunks come from makeBlob, and a position becomes part of the plan when addChunk
// marks it on its TFileToDownload before submitFiles runs. The later tests need no downloader:
// they call the disk space estimate, the URL lookup and the outstanding-chunk set directly, with
// rows from their _data functions.
class TestChunkDownloadPlan : public QObject
{
    Q_OBJECT

private:
    // Holds the settings folder "bin" and the target folder "install"; QTemporaryDir removes it
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;

    // A null first argument is enough here, because the tests stop at submitFiles and read the
    // plan. The download directory has to be set before submitting for the planned files to get a
    // full path.
    std::unique_ptr<TPackageFileDownloader> makeDownloader()
    {
        auto pDownloader = std::make_unique<TPackageFileDownloader>(nullptr, m_pHelper);
        pDownloader->setDownloadDirectory(QDir(m_dir.filePath(QStringLiteral("install"))));
        return pDownloader;
    }

    // The name becomes the last path segment, so fileName() gives it back when a test compares
    // names instead of whole URLs.
    static QUrl url(const QString& name) { return QUrl(QStringLiteral("http://127.0.0.1:1/c/") + name); }

    // Keeps the order of the given vector, so comparing the result checks the sorting as well as
    // the contents.
    static std::vector<QString> urlOrder(const TChunksToDownloadVector& chunks)
    {
        std::vector<QString> names;
        for (const auto& chunk : chunks)
            names.push_back(chunk.chunkData().fileUrl().fileName());
        return names;
    }

private slots:
    void initTestCase()
    {
        // Test mode comes first, so that standard paths looked up from here on lie apart from the
        // user's real data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_pHelper = makeFilesystemHelper(m_dir.filePath(QStringLiteral("bin")), TSettings());
        // The helper is null when the settings file could not be written. A failure in
        // initTestCase keeps the remaining test functions from running without it.
        QVERIFY(m_pHelper);
    }

    void chunkNeededByTwoFilesIsOneDownloadAtItsSmallerOffset()
    {
        const TBlob a = makeBlob(url("a"), content(1, 100));
        const TBlob b = makeBlob(url("b"), content(2, 50));
        const TBlob shared = makeBlob(url("s"), content(3, 10));
        // "s" lies at offset 100 in f1 and at offset 50 in f2: one download, ordered at 50, after "a" at 0.
        TFileToDownload f1(makeFile(QStringLiteral("f1"), {a.chunk, shared.chunk}));
        f1.addChunk(0);
        f1.addChunk(1);
        TFileToDownload f2(makeFile(QStringLiteral("f2"), {b.chunk, shared.chunk}));
        // Position 0 of f2 is not marked, so "b" stays out of the plan, yet its 50 bytes still put
        // "s" at offset 50.
        f2.addChunk(1);

        auto pDownloader = makeDownloader();
        pDownloader->submitFiles({f1, f2});
        const auto& plan = pDownloader->chunksToDownload();
        QCOMPARE(plan.size(), std::size_t(2));
        QCOMPARE(plan[0].chunkData().fileUrl(), url("a"));
        QCOMPARE(plan[1].chunkData().fileUrl(), url("s"));
        QCOMPARE(ChunkToDownloadOffset(plan[1]), quint64(50));
        QCOMPARE(plan[1].files().size(), std::size_t(2));
        // Files are listed in the order they were submitted, not by offset: f1 comes first
        // although "s" lies at 100 there and at 50 in f2.
        QCOMPARE(plan[1].files()[0]->fileData().relativeLocalPath(), QStringLiteral("f1"));
        QCOMPARE(plan[1].files()[1]->fileData().relativeLocalPath(), QStringLiteral("f2"));
        // Pending chunks are keyed by the hash of the unpacked bytes. The usage of 2 is one
        // position in each file.
        QCOMPARE(pDownloader->pendingChunks().value(shared.chunk.unpackedFileMetadata().fileHash())->usage(), 2);
        // The shared chunk counts once although two files need it: 100 + 10 = 110, not 120.
        QCOMPARE(pDownloader->totalSizeToWriteInBytes(), TFileSize(110));
        // Downloads are counted in packed bytes. rawContainer adds two header bytes and two
        // one-byte lengths at these sizes, so the sum is 104 + 14 = 118.
        QCOMPARE(pDownloader->totalSizeToDownloadInBytes(), TFileSize(a.packed.size() + shared.packed.size()));
        QCOMPARE(plan[0].files()[0]->fullPath(), QDir(m_dir.filePath(QStringLiteral("install"))).filePath("f1"));
    }

    void repeatedContentInOneFileAddsTheFileOnce()
    {
        std::vector<TChunkInPackage> chunks;
        for (int i = 0; i < 6; ++i)
            chunks.push_back(makeBlob(url(QString::number(i)), content(10 + i, 20)).chunk);
        chunks[5] = chunks[2]; // positions 2 and 5 hold the same content (and URL)
        TFileToDownload file(makeFile(QStringLiteral("f"), chunks));
        // Position 0 is left out, so the plan starts at offset 20 with chunk 1. Chunk 2 lies at 40
        // and again at 100, and the smaller offset places it.
        for (int position : {1, 2, 5})
            file.addChunk(position);

        auto pDownloader = makeDownloader();
        pDownloader->submitFiles({file});
        const auto& plan = pDownloader->chunksToDownload();
        QCOMPARE(urlOrder(plan), (std::vector<QString>{"1", "2"}));
        // The file is listed once for the repeated chunk, or it would be handled twice when that
        // chunk arrives.
        QCOMPARE(plan[1].files().size(), std::size_t(1));
        QCOMPARE(pDownloader->pendingChunks().size(), 2);
        // Usage counts positions, not files: positions 2 and 5 of the same file make 2.
        QCOMPARE(pDownloader->pendingChunks().value(chunks[2].unpackedFileMetadata().fileHash())->usage(), 2);
        // Both positions stay on the file's own list, since the one download has to fill each of
        // them.
        QCOMPARE(plan[1].files()[0]->remainingChunks(), (std::list<int>{1, 2, 5}));
    }

    void commonFirstChunkSortsFirst()
    {
        // The names run against the offsets: "z-head" sorts last by URL but lies at 0 in both
        // files, so a plan ordered by URL would fail here.
        const TBlob head = makeBlob(url("z-head"), content(20, 30));
        const TBlob x = makeBlob(url("a-x"), content(21, 30));
        const TBlob y = makeBlob(url("b-y"), content(22, 5));
        TFileToDownload f1(makeFile(QStringLiteral("f1"), {head.chunk, x.chunk}));
        f1.addChunk(0);
        f1.addChunk(1);
        TFileToDownload f2(makeFile(QStringLiteral("f2"), {head.chunk, y.chunk}));
        f2.addChunk(0);
        f2.addChunk(1);

        auto pDownloader = makeDownloader();
        pDownloader->submitFiles({f1, f2});
        const auto& plan = pDownloader->chunksToDownload();
        QCOMPARE(plan.size(), std::size_t(3));
        QCOMPARE(plan[0].chunkData().fileUrl(), url("z-head"));
        QCOMPARE(ChunkToDownloadOffset(plan[0]), quint64(0));
        // "a-x" and "b-y" both lie at offset 30. Their order is left open, and the checks hold
        // whichever of them is plan[1].
        QVERIFY(ChunkToDownloadComparisonByOffset(plan[0], plan[1]));
        QVERIFY(!ChunkToDownloadComparisonByOffset(plan[1], plan[0]));
    }

    void emptyInputGivesEmptyPlan()
    {
        auto pDownloader = makeDownloader();
        pDownloader->submitFiles({});
        QVERIFY(pDownloader->chunksToDownload().empty());
        QVERIFY(pDownloader->pendingChunks().isEmpty());
        QCOMPARE(pDownloader->totalSizeToDownloadInBytes(), TFileSize(0));
        // The speeds are asked for before any byte has moved and must come out as 0.
        QCOMPARE(pDownloader->downloadedBytesPerSecond(), TFileSize(0));
        QCOMPARE(pDownloader->writtenBytesPerSecond(), TFileSize(0));
    }

    void positionOutsideTheChunkListIsDropped()
    {
        const TBlob a = makeBlob(url("a"), content(30, 10));
        TFileToDownload file(makeFile(QStringLiteral("f"), {a.chunk}));
        file.addChunk(0);
        file.addChunk(7);
        file.addChunk(-1);
        auto pDownloader = makeDownloader();
        // One call covers one message, so the two bad positions, 7 and -1, need two. They are
        // registered after addChunk, which ties the messages to submitFiles, and a missing message
        // fails the test.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("outside the chunk list"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("outside the chunk list"));
        pDownloader->submitFiles({file});
        QCOMPARE(pDownloader->chunksToDownload().size(), std::size_t(1));
        // The bad positions must also leave the file's own list; a file still waiting for position
        // 7 could never become complete.
        QCOMPARE(pDownloader->chunksToDownload()[0].files()[0]->remainingChunks(), (std::list<int>{0}));
    }

    // Files of 150 bytes: "whole" has every position to download, "inplace" only its second.
    // A local size of -1 leaves the file out of the plan.
    void diskSpaceNeed_data()
    {
        // Values in a row follow this column order and must match the column types exactly, hence
        // the casts and the ull suffixes. The last three columns are the expected results.
        QTest::addColumn<qint64>("wholeLocal");
        QTest::addColumn<qint64>("inPlaceLocal");
        QTest::addColumn<qulonglong>("obsolete");
        QTest::addColumn<QList<int>>("temporaries");
        QTest::addColumn<qulonglong>("unit");
        QTest::addColumn<qulonglong>("documents");
        QTest::addColumn<qulonglong>("written");
        QTest::addColumn<qulonglong>("freed");
        QTest::addColumn<qulonglong>("required");

        QTest::newRow("fresh install needs every file whole")
            << qint64(0) << qint64(-1) << 0ull << QList<int>() << 1ull << 0ull << 150ull << 0ull << 150ull;
        // The file grows from 100 to 150 bytes. The 50 counted are that growth; here they equal
        // the size of the marked chunk.
        QTest::newRow("in-place update needs only what the file grows by")
            << qint64(-1) << qint64(100) << 0ull << QList<int>() << 1ull << 0ull << 50ull << 0ull << 50ull;
        // 150 bytes are written and 150 freed, which leaves nothing to ask for.
        QTest::newRow("file replaced whole frees its old bytes first")
            << qint64(150) << qint64(-1) << 0ull << QList<int>() << 1ull << 0ull << 150ull << 150ull << 0ull;
        // "whole" writes 150 while "inplace" shrinks from 400 to 150 and frees 250. The surplus of
        // 100 gives a need of 0, not a negative number that would wrap around in an unsigned type.
        QTest::newRow("shrinking file frees what is cut off")
            << qint64(0) << qint64(400) << 0ull << QList<int>() << 1ull << 0ull << 150ull << 250ull << 0ull;
        QTest::newRow("obsolete files are deleted before the download")
            << qint64(0) << qint64(-1) << 100ull << QList<int>() << 1ull << 0ull << 150ull << 100ull << 50ull;
        // The relocation runs before the deletions: its temporaries and growth need room of their own.
        QTest::newRow("relocation temporaries of the busiest workers")
            << qint64(-1) << qint64(100) << 1000ull << QList<int>{10, 30, 20} << 1ull << 0ull << 50ull << 1000ull
            << 100ull;
        // Each item is rounded by itself: 150 bytes of file and 10 of documents take one 4096-byte
        // block each, 8192 in all. Rounding their sum would give 4096.
        QTest::newRow("sizes rounded up to whole blocks")
            << qint64(0) << qint64(-1) << 0ull << QList<int>() << 4096ull << 10ull << 8192ull << 0ull << 8192ull;
        // With both local sizes at -1 the file list is empty, and the documents alone make up the
        // need.
        QTest::newRow("the documents written afterwards count")
            << qint64(-1) << qint64(-1) << 0ull << QList<int>() << 1ull << 500ull << 500ull << 0ull << 500ull;
    }

    void diskSpaceNeed()
    {
        QFETCH(qint64, wholeLocal);
        QFETCH(qint64, inPlaceLocal);
        QFETCH(qulonglong, obsolete);
        QFETCH(QList<int>, temporaries);
        QFETCH(qulonglong, unit);
        QFETCH(qulonglong, documents);

        const TBlob a = makeBlob(url("a"), content(1, 100));
        const TBlob b = makeBlob(url("b"), content(2, 50));
        TFileToDownloadVector files;
        QHash<QString, quint64> local;
        if (wholeLocal >= 0) {
            TFileToDownload whole(makeFile(QStringLiteral("whole"), {a.chunk, b.chunk}));
            whole.addChunk(0);
            whole.addChunk(1);
            files.push_back(whole);
            local.insert(QStringLiteral("whole"), static_cast<quint64>(wholeLocal));
        }
        if (inPlaceLocal >= 0) {
            TFileToDownload inPlace(makeFile(QStringLiteral("inplace"), {a.chunk, b.chunk}));
            inPlace.addChunk(1);
            files.push_back(inPlace);
            local.insert(QStringLiteral("inplace"), static_cast<quint64>(inPlaceLocal));
        }
        TDiskSpaceContext context;
        // The local sizes come from the table instead of the disk. The table is captured by
        // reference, so it has to outlive the estimate.
        context.localSize = [&local](const TFileToDownload& file) {
            return local.value(file.fileData().relativeLocalPath());
        };
        if (obsolete > 0)
            context.obsoleteFileSizes.push_back(obsolete);
        for (int size : temporaries)
            context.relocationTemporaries.push_back(static_cast<quint64>(size));
        // With two relocations at a time the largest two temporaries count: of 10, 30 and 20 that
        // is 50, and the growth of 50 makes the required 100. The 1000 obsolete bytes do not lower
        // it.
        context.concurrentRelocations = 2;
        context.allocationUnit = unit;
        context.documentBytes = documents;

        const TDiskSpaceNeed need = EstimateDiskSpaceNeed(files, context);
        QTEST(qulonglong(need.bytesWritten), "written");
        QTEST(qulonglong(need.bytesFreed), "freed");
        QTEST(qulonglong(need.required()), "required");
    }

    void findByUrl_data()
    {
        // The absent URLs fall between two entries, before the first and after the last, where a
        // lookup in a sorted list could return a neighbour. "abc" belongs between "ab" and "abcd".
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("found");
        QTest::newRow("present") << "http://h/c/ab" << true;
        QTest::newRow("first") << "http://h/c/a" << true;
        QTest::newRow("last") << "http://h/c/b" << true;
        QTest::newRow("prefix of a present URL") << "http://h/c/abc" << false;
        QTest::newRow("below all") << "http://h/" << false;
        QTest::newRow("above all") << "http://h/d" << false;
    }

    void findByUrl()
    {
        QFETCH(QString, wanted);
        QFETCH(bool, found);
        TChunksToDownloadVector chunks;
        for (const char* text : {"http://h/c/b", "http://h/c/abcd", "http://h/c/a", "http://h/c/ab"})
            chunks.emplace_back(makeBlob(QUrl(QString::fromLatin1(text)), content(1, 1)).chunk);
        // The lookup relies on this order, and the chunks were added unsorted on purpose. All four
        // have the same content, so the URL alone tells them apart.
        chunks.sortByUrl();
        QCOMPARE(chunks.front().chunkData().fileUrl(), QUrl("http://h/c/a"));
        auto it = chunks.findByUrlWhenSortedByUrl(QUrl(wanted));
        QCOMPARE(it != chunks.end(), found);
        if (found)
            QCOMPARE(it->chunkData().fileUrl(), QUrl(wanted));
    }

    // The run's outstanding chunks: an entry that left is not found again, and leaving counts once,
    // whatever order the chunks came in.
    void outstandingChunks_data()
    {
        QTest::addColumn<QStringList>("leaving");
        QTest::addColumn<QStringList>("stillThere");
        QTest::newRow("none left") << QStringList() << QStringList{"a", "ab", "abcd", "b"};
        QTest::newRow("one left") << QStringList{"ab"} << QStringList{"a", "abcd", "b"};
        QTest::newRow("regression: leaving twice ended the run while a chunk was outstanding")
            << QStringList{"ab", "ab", "a"} << QStringList{"abcd", "b"};
        QTest::newRow("all left") << QStringList{"b", "a", "abcd", "ab"} << QStringList();
    }

    void outstandingChunks()
    {
        QFETCH(QStringList, leaving);
        QFETCH(QStringList, stillThere);
        const auto chunkUrl = [](const QString& name) { return QUrl(QStringLiteral("http://h/c/") + name); };
        TChunksToDownloadVector chunks;
        for (const char* name : {"b", "abcd", "a", "ab"})
            chunks.emplace_back(makeBlob(chunkUrl(QString::fromLatin1(name)), content(1, 1)).chunk);
        TOutstandingChunks outstanding(chunks);
        // Entries as the downloader holds them between the events of a chunk.
        QHash<QString, const TChunkToDownload*> entries;
        // The entries are looked up before anything is removed, so a name listed twice passes the
        // same pointer twice, and entries must stay valid while others leave.
        for (const QString& name :
             {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abcd"), QStringLiteral("b")})
            entries.insert(name, outstanding.find(chunkUrl(name)));
        for (const QString& name : leaving)
            outstanding.remove(entries.value(name));
        // For "ab", "ab", "a" the size has to go from 4 to 2; counting the repeated removal would
        // give 1.
        QCOMPARE(outstanding.size(), std::size_t(stillThere.size()));
        QCOMPARE(outstanding.empty(), stillThere.isEmpty());
        QStringList visited;
        outstanding.forEach(
            [&visited](const TChunkToDownload& chunk) { visited << chunk.chunkData().fileUrl().fileName(); });
        // The visit goes in URL order although the chunks came in as b, abcd, a, ab, so stillThere
        // is written sorted.
        QCOMPARE(visited, stillThere);
        for (const QString& name :
             {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abcd"), QStringLiteral("b")})
            QCOMPARE(outstanding.contains(chunkUrl(name)), stillThere.contains(name));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestChunkDownloadPlan)
#include "tst_chunkdownloadplan.moc"
