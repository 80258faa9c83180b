// SPDX-License-Identifier: GPL-3.0-or-later
// The write stage on hand-built plans, called directly: front-to-back filling, chunks put aside
// in memory and in temporary files, removal strategies, execute bits and the debug check.

#include "installtestsupport.h"
#include "launcher/install/packagefiledownloader.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>

#include <sys/resource.h>

using namespace vessa::launcher;
using namespace installtest;

namespace {

// Refuses to delete one chosen file, as an old file in use can refuse.
class TUndeletableFileHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;

    // Compares absolute paths, so it does not matter how the caller spells the path. All other
    // files go to the real helper and are deleted as usual.
    void deleteFileWithPath(const QString& path) const override
    {
        if (QFileInfo(path).absoluteFilePath() == undeletable)
            throw std::runtime_error(("Failed to delete file " + path).toStdString());
        TLauncherFilesystemHelper::deleteFileWithPath(path);
    }

    // Has to be an absolute path, since the override compares it with one. Tests set it after the
    // fixture has created the helper.
    QString undeletable;
};

// A downloader on a plan of files written as strings of chunk letters ("ABC", "YXX"); each capital
// is one chunk content with its own URL, a small letter the content of its capital under another URL.
template <typename THelper = TLauncherFilesystemHelper>
struct TWriterFixture
{
    // Declared first so that it is destroyed last: the downloader and the helper are gone before
    // the folder and its files are removed.
    QTemporaryDir dir;
    std::shared_ptr<THelper> pHelper;
    std::unique_ptr<TPackageFileDownloader> pDownloader;
    // Filled on demand by blob(). References into a std::map stay valid when entries are added,
    // which blob() needs because it returns references and may call itself.
    std::map<QChar, TBlob> blobs;

    explicit TWriterFixture(const TSettings& settings = TSettings())
    {
        pHelper = makeFilesystemHelper<THelper>(dir.filePath(QStringLiteral("bin")), settings);
        pDownloader = std::make_unique<TPackageFileDownloader>(nullptr, pHelper);
        pDownloader->setDownloadDirectory(QDir(installDir()));
    }

    QString installDir() const { return dir.filePath(QStringLiteral("install")); }
    QString path(const QString& relative) const { return QDir(installDir()).filePath(relative); }

    // Returns the chunk for a letter and creates it on first use. The size follows from the
    // character code: A has 64 + 17 * (65 % 11) = 234 bytes, B 64, C 81, D 98 and E 115. The same
    // letter gives the same bytes in every fixture.
    const TBlob& blob(QChar letter)
    {
        auto it = blobs.find(letter);
        if (it == blobs.end()) {
            if (letter.isLower()) {
                // Asks for the capital first, which creates it if needed, and then reuses its
                // bytes. Equal content gives an equal hash, while the URL ends in "-copy".
                const QByteArray copied = blob(letter.toUpper()).unpacked;
                const QUrl url(QStringLiteral("http://127.0.0.1:1/c/") + letter + QStringLiteral("-copy"));
                return blobs.emplace(letter, makeBlob(url, copied)).first->second;
            }
            const int seed = letter.unicode();
            const QUrl url(QStringLiteral("http://127.0.0.1:1/c/") + letter);
            it = blobs.emplace(letter, makeBlob(url, content(seed, 64 + 17 * (seed % 11)))).first;
        }
        return it->second;
    }

    // What the finished file should hold: the unpacked chunks joined in layout order.
    QByteArray expected(const QString& layout)
    {
        QByteArray bytes;
        for (QChar letter : layout)
            bytes += blob(letter).unpacked;
        return bytes;
    }

    // Builds a plan entry for a layout. `positions` names the chunks still to be written; the ones
    // left out count as already present in the file on disk.
    TFileToDownload file(const QString& relative, const QString& layout, const std::vector<int>& positions = {},
                         bool executable = false)
    {
        std::vector<TChunkInPackage> chunks;
        for (QChar letter : layout)
            chunks.push_back(blob(letter).chunk);
        TFileToDownload entry(makeFile(relative, chunks, executable));
        // An empty list means every position. The second loop then has nothing to add, so no
        // position is entered twice.
        if (positions.empty())
            for (int i = 0; i < layout.size(); ++i)
                entry.addChunk(i);
        for (int position : positions)
            entry.addChunk(position);
        return entry;
    }

    // Looks the chunk up in the plan by URL rather than by content, so X and x stay separate
    // downloads. A letter that was never submitted is a mistake in the test and throws.
    TChunkToDownload chunk(QChar letter)
    {
        for (const auto& entry : pDownloader->chunksToDownload())
            if (entry.chunkData().fileUrl() == blob(letter).chunk.fileUrl())
                return entry;
        throw std::logic_error("letter not in the plan");
    }

    // Hands the unpacked bytes to the write stage on the calling thread, as if the chunk had just
    // been downloaded and decoded. submitFiles() must have run before.
    TPackageFileDownloader::TStageResult<bool> save(QChar letter)
    {
        return pDownloader->saveDownloadedData(chunk(letter), blob(letter).unpacked);
    }

    // Looks up by the hash of the unpacked content, so X and x lead to the same entry. The result
    // is null once the last use has been written and the entry is gone.
    std::shared_ptr<TPendingChunk> pending(QChar letter)
    {
        return pDownloader->pendingChunks().value(blob(letter).chunk.unpackedFileMetadata().fileHash());
    }

    TFileSize sizeOf(const QString& letters)
    {
        TFileSize sum = 0;
        for (QChar letter : letters)
            sum += static_cast<TFileSize>(blob(letter).unpacked.size());
        return sum;
    }
};

} // namespace

class TestChunkWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Chunks arrive in the order C, A, B. A file grows only from its front, so C waits in memory
    // and the target does not even exist until A comes.
    void lastChunkFirstWaitsInMemory()
    {
        TWriterFixture<> f;
        f.pDownloader->submitFiles({f.file("dir/f.bin", "ABC")});
        const QString target = f.path("dir/f.bin");

        // The message names A, not the delivered C: the file looks for its first outstanding chunk
        // and does not have it yet.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("saveDownloadedData chunk .*/c/A.* not found for .*f\\.bin"));
        QVERIFY(f.save('C').value);
        QCOMPARE(f.pending('C')->loadType(), TPendingChunk::InMemory);
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 1);
        QVERIFY(!QFileInfo::exists(target));

        QVERIFY(f.save('A').value);
        QCOMPARE(readFile(target), f.expected("A"));

        // The arrival of B closes the gap, and the same call goes on to write C from memory behind
        // it.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("saveDownloadedData chunk .*/c/C.* from cache to .*offset:"));
        QVERIFY(f.save('B').value);
        QCOMPARE(readFile(target), f.expected("ABC"));
        QVERIFY(!f.pending('C'));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 0);
        QCOMPARE(f.pDownloader->bytesHeldInMemory(), TFileSize(0));
        // Written straight from their own downloads: nothing needs them any more.
        QVERIFY(f.pDownloader->pendingChunks().isEmpty());
    }

    // X arrives before Y and is needed at positions 1 and 2. One copy is kept for both, and it
    // goes away after the second write.
    void repeatedChunkIsPutAsideOnceAndWrittenTwice()
    {
        TWriterFixture<> f;
        f.pDownloader->submitFiles({f.file("f.bin", "YXX")});
        QVERIFY(f.save('X').value);
        QCOMPARE(f.pending('X')->loadType(), TPendingChunk::InMemory);
        QCOMPARE(f.pending('X')->usage(), 2);

        // Created after X was put aside, so it counts only what the arrival of Y sets off: Y, X
        // and X again, three writes.
        QSignalSpy written(f.pDownloader.get(), &TPackageFileDownloader::writeProgress);
        QVERIFY(f.save('Y').value);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("YXX"));
        QCOMPARE(written.count(), 3);
        QVERIFY(!f.pending('X'));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 0);
    }

    void chunksBeyondTheMemoryLimitGoToTemporaryFiles()
    {
        TSettings settings;
        // The limit is checked with "more than". C finds 0 chunks held and still goes to memory; D
        // finds 1 held, which exceeds 0, and goes to a temporary file.
        settings.maxCachedChunks = 0;
        TWriterFixture<> f(settings);
        f.pDownloader->submitFiles({f.file("f.bin", "ABCD")});

        QVERIFY(f.save('C').value);
        QCOMPARE(f.pending('C')->loadType(), TPendingChunk::InMemory); // 0 held is not more than 0
        QVERIFY(f.save('D').value);
        QCOMPARE(f.pending('D')->loadType(), TPendingChunk::InTemporaryFile);
        // Remembered now because the pending entry disappears once D is written, and the test
        // still has to see that the file was deleted.
        const QString spillFile = f.pending('D')->temporaryFilePath();
        QVERIFY(QFileInfo::exists(spillFile));
        // A spilled chunk must not keep its bytes in memory as well, or the limit would save
        // nothing.
        QVERIFY(f.pending('D')->data().isEmpty());
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 1);

        QVERIFY(f.save('A').value);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("saveDownloadedData chunk .*/c/C.* from cache to "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("saveDownloadedData chunk .*/c/D.* from temp file to "));
        // One arrival finishes the file from three sources: B from its own download, C from memory
        // and D from its temporary file.
        QVERIFY(f.save('B').value);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("ABCD"));
        QVERIFY(!f.pending('D'));
        QVERIFY(!QFileInfo::exists(spillFile));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 0);
    }

    // Entry i of `held` lists the letters in memory after arrival i, and an empty entry means
    // none. The rows make sure a copy is released as soon as its last position is written,
    // whichever way that write happened.
    void memoryHeldAfterEachArrival_data()
    {
        QTest::addColumn<QStringList>("files"); // "path:letters"
        QTest::addColumn<QString>("arrival");
        QTest::addColumn<QStringList>("held"); // the letters kept in memory after each arrival

        // X is written at once at position 0 and kept for position 2. Y then fills the middle, the
        // kept copy is used up and nothing remains.
        QTest::newRow("XYX, X first: kept copy stayed after a direct write of X")
            << QStringList{"f.bin:XYX"} << "XY" << QStringList{"X", ""};
        // Y waits for the front of the file. When X arrives, it is written, then Y from its copy,
        // then X again from its own download, so X is never left behind.
        QTest::newRow("XYX, Y first") << QStringList{"f.bin:XYX"} << "YX" << QStringList{"Y", ""};
        QTest::newRow("YXX, X first") << QStringList{"f.bin:YXX"} << "XY" << QStringList{"X", ""};
        QTest::newRow("XYXYX, X first") << QStringList{"f.bin:XYXYX"} << "XY" << QStringList{"X", ""};
        QTest::newRow("ABC, C first") << QStringList{"f.bin:ABC"} << "CAB" << QStringList{"C", "C", ""};
        QTest::newRow("X first in one file, last in another")
            << QStringList{"a.bin:XY", "b.bin:YX"} << "XY" << QStringList{"X", ""};
        // X is kept for one.bin and written when Y comes, but stays in memory because two.bin
        // still needs the same content. The arrival of x supplies that last use directly, and the
        // kept copy has to go as well.
        QTest::newRow("last use of a kept chunk written from its copy under another URL")
            << QStringList{"one.bin:YX", "two.bin:xZ"} << "XYxZ" << QStringList{"X", "X", "", ""};
        QTest::newRow("two kept at once") << QStringList{"f.bin:ABCD"} << "DCAB" << QStringList{"D", "CD", "CD", ""};
    }

    void memoryHeldAfterEachArrival()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, arrival);
        QFETCH(QStringList, held);

        TWriterFixture<> f;
        TFileToDownloadVector plan;
        for (const QString& entry : files)
            plan.push_back(f.file(entry.section(':', 0, 0), entry.section(':', 1)));
        f.pDownloader->submitFiles(plan);

        for (int i = 0; i < arrival.size(); ++i) {
            QVERIFY(f.save(arrival.at(i)).value);
            const QString& kept = held.at(i);
            // Both counters are checked after every arrival. With C and D held, for example, they
            // must read 2 chunks and 81 + 98 = 179 bytes.
            QCOMPARE(f.pDownloader->chunksHeldInMemory(), kept.size());
            QCOMPARE(f.pDownloader->bytesHeldInMemory(), f.sizeOf(kept));
            for (QChar letter : kept)
                QCOMPARE(f.pending(letter)->loadType(), TPendingChunk::InMemory);
        }
        for (const QString& entry : files)
            QCOMPARE(readFile(f.path(entry.section(':', 0, 0))), f.expected(entry.section(':', 1).toUpper()));
        QVERIFY(f.pDownloader->pendingChunks().isEmpty());
    }

    // With C, D and E at 81, 98 and 115 bytes, a cap of 178 admits C but not D, as 179 would
    // exceed it; a cap of exactly 179 admits both. The number of chunks stays far below its own
    // limit, so only bytes decide.
    void bytesBeyondTheCapGoToTemporaryFiles_data()
    {
        QTest::addColumn<QString>("order");      // chunks put aside, in this order (sizes C < D < E)
        QTest::addColumn<QString>("capLetters"); // the cap: the sizes of these letters ...
        QTest::addColumn<int>("capDelta");       // ... plus this many bytes
        QTest::addColumn<QString>("inMemory");

        QTest::newRow("no room") << "CD"
                                 << "" << 0 << "";
        QTest::newRow("one byte short of the first") << "CD"
                                                     << "C" << -1 << "";
        QTest::newRow("room for the first only") << "CD"
                                                 << "CD" << -1 << "C";
        QTest::newRow("room for both") << "CD"
                                       << "CD" << 0 << "CD";
        // The cap is 98 bytes. E with 115 goes to a file, and that must not stop D, which fits
        // exactly, from staying in memory.
        QTest::newRow("a chunk larger than the room spills, a smaller one after it fits") << "ED"
                                                                                          << "D" << 0 << "D";
    }

    void bytesBeyondTheCapGoToTemporaryFiles()
    {
        QFETCH(QString, order);
        QFETCH(QString, capLetters);
        QFETCH(int, capDelta);
        QFETCH(QString, inMemory);

        TSettings settings;
        {
            // A throwaway fixture that only supplies chunk sizes. The cap has to be known before
            // the real fixture is built, since its constructor writes the settings file.
            TWriterFixture<> sizes;
            settings.maxCachedChunkBytes = static_cast<qint64>(sizes.sizeOf(capLetters)) + capDelta;
        }
        TWriterFixture<> f(settings);
        f.pDownloader->submitFiles({f.file("f.bin", "ABCDE")});
        // Guards the assumption behind the rows: if the size formula changed, they would no longer
        // test what their names say.
        QVERIFY(f.sizeOf("C") < f.sizeOf("D") && f.sizeOf("D") < f.sizeOf("E"));
        QStringList spillFiles;
        for (QChar letter : order) {
            QVERIFY(f.save(letter).value);
            const bool memory = inMemory.contains(letter);
            QCOMPARE(f.pending(letter)->loadType(), memory ? TPendingChunk::InMemory : TPendingChunk::InTemporaryFile);
            if (!memory) {
                // The paths are collected while the entries still exist, for the check after the
                // file is complete.
                spillFiles << f.pending(letter)->temporaryFilePath();
                QVERIFY(QFileInfo::exists(spillFiles.last()));
            }
        }
        QCOMPARE(f.pDownloader->bytesHeldInMemory(), f.sizeOf(inMemory));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), inMemory.size());
        // The byte cap is a hard upper bound, unlike the limit on the number of chunks, which lets
        // one more in.
        QVERIFY(f.pDownloader->bytesHeldInMemory() <= static_cast<TFileSize>(settings.maxCachedChunkBytes));

        // Delivers the remaining letters in alphabetical order. A and B open the front of the
        // file, after which the chunks put aside can follow.
        for (QChar letter : QStringLiteral("ABCDE"))
            if (!order.contains(letter))
                QVERIFY(f.save(letter).value);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("ABCDE"));
        QCOMPARE(f.pDownloader->bytesHeldInMemory(), TFileSize(0));
        QVERIFY(f.pDownloader->pendingChunks().isEmpty());
        // Once a spilled chunk has been written to its target, its temporary file must be gone
        // too.
        for (const QString& spilled : spillFiles)
            QVERIFY(!QFileInfo::exists(spilled));
    }

    void oneChunkFeedsSeveralFilesAndPositions()
    {
        TWriterFixture<> f;
        f.pDownloader->submitFiles({f.file("one.bin", "STS"), f.file("sub/two.bin", "US"), f.file("three.bin", "S")});
        // Two positions in one.bin and one in each of the other files make four uses.
        QCOMPARE(f.pending('S')->usage(), 4);
        QSignalSpy written(f.pDownloader.get(), &TPackageFileDownloader::writeProgress);

        // S goes straight to the front of one.bin and three.bin. Its other two positions wait
        // behind T and U, so one copy stays in memory.
        QVERIFY(f.save('S').value);
        QCOMPARE(readFile(f.path("three.bin")), f.expected("S"));
        QCOMPARE(readFile(f.path("one.bin")), f.expected("S"));
        QCOMPARE(f.pending('S')->loadType(), TPendingChunk::InMemory);
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 1); // put aside once for both files

        QVERIFY(f.save('U').value);
        QCOMPARE(readFile(f.path("sub/two.bin")), f.expected("US"));
        QVERIFY(f.save('T').value);
        QCOMPARE(readFile(f.path("one.bin")), f.expected("STS"));

        // One signal per position written: three in one.bin, two in sub/two.bin and one in
        // three.bin.
        QCOMPARE(written.count(), 6);
        // Two positions came from the cache, two from S's own download: every one counts.
        QVERIFY(!f.pending('S'));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 0);
        QCOMPARE(f.pDownloader->bytesHeldInMemory(), TFileSize(0));
    }

    void sameContentUnderTwoUrlsIsKeptOnce()
    {
        TWriterFixture<> f;
        // X and x are the same bytes published under two URLs, one per file.
        f.blobs.emplace('x', makeBlob(QUrl("http://127.0.0.1:1/c/x-copy"), f.blob('X').unpacked));
        f.pDownloader->submitFiles({f.file("one.bin", "YX"), f.file("two.bin", "Zx")});
        // Four URLs give four downloads, although there are only three different contents.
        QCOMPARE(f.pDownloader->chunksToDownload().size(), std::size_t(4));
        // Usage is counted by content, so the positions behind the two URLs add up.
        QCOMPARE(f.pending('X')->usage(), 2);

        QVERIFY(f.save('X').value);
        // The second arrival finds its content already put aside. It must neither store it again
        // nor count it twice.
        QVERIFY(f.save('x').value);
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 1);
        QVERIFY(f.save('Y').value);
        QVERIFY(f.save('Z').value);
        QCOMPARE(readFile(f.path("one.bin")), f.expected("YX"));
        QCOMPARE(readFile(f.path("two.bin")), f.expected("ZX"));
        QVERIFY(!f.pending('X'));
        QCOMPARE(f.pDownloader->chunksHeldInMemory(), 0);
    }

    // A program gets its execute bits only with its last chunk, so a half-written file cannot be
    // started. A file without the flag never gets them.
    void executableBitsComeWithTheLastWrite()
    {
        TWriterFixture<> f;
        f.pDownloader->submitFiles({f.file("bin/tool", "AB", {}, true), f.file("data.txt", "C")});
        // Masks the permissions in the checks below, so that read and write bits, which depend on
        // the environment, do not matter.
        const auto exe = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

        QVERIFY(f.save('A').value);
        QCOMPARE(readFile(f.path("bin/tool")), f.expected("A"));
        QCOMPARE(QFile::permissions(f.path("bin/tool")) & exe, QFileDevice::Permissions());
        QVERIFY(f.save('B').value);
        QCOMPARE(QFile::permissions(f.path("bin/tool")) & exe, QFileDevice::Permissions(exe));

        QVERIFY(f.save('C').value);
        QCOMPARE(QFile::permissions(f.path("data.txt")) & exe, QFileDevice::Permissions());
    }

    void undeletableOldFile_data()
    {
        QTest::addColumn<int>("strategy");
        QTest::addColumn<bool>("written");
        QTest::newRow("Remove fails the write") << int(EFileRemovalStrategy::Remove) << false;
        QTest::newRow("RemoveOrMoveToBackup keeps a backup") << int(EFileRemovalStrategy::RemoveOrMoveToBackup) << true;
    }

    // None of the old file is reused, so it has to make way before the first write. The helper
    // refuses to delete it, and the strategy decides between failing and moving it aside.
    void undeletableOldFile()
    {
        QFETCH(int, strategy);
        QFETCH(bool, written);
        TWriterFixture<TUndeletableFileHelper> f;
        const QString target = f.path("app/launcher");
        QVERIFY(writeFile(target, "old launcher binary, longer than the new one"));
        f.pHelper->undeletable = QFileInfo(target).absoluteFilePath();
        f.pDownloader->setFileRemovalStrategy(static_cast<EFileRemovalStrategy>(strategy));
        f.pDownloader->submitFiles({f.file("app/launcher", "A")});

        const auto result = f.save('A');
        QCOMPARE(result.value, written);
        if (written) {
            QVERIFY(result.errorText.isEmpty());
            QCOMPARE(readFile(target), f.expected("A"));
            // The backup keeps the old content in full under the same name with ".old" added.
            QCOMPARE(readFile(target + ".old"), QByteArray("old launcher binary, longer than the new one"));
        } else {
            QVERIFY2(result.errorText.startsWith("Failed to delete file "), qPrintable(result.errorText));
            // The failed write leaves the old file exactly as it was, and no backup appears.
            QCOMPARE(readFile(target), QByteArray("old launcher binary, longer than the new one"));
            QVERIFY(!QFileInfo::exists(target + ".old"));
        }
    }

    // The old file has 5000 bytes and the new one 234 + 64 = 298. Writing over it in place would
    // leave old bytes behind the new content.
    void oldFileIsReplacedWhenNothingIsReused()
    {
        TWriterFixture<> f;
        const QString target = f.path("f.bin");
        QVERIFY(writeFile(target, QByteArray(5000, 'o')));
        f.pDownloader->submitFiles({f.file("f.bin", "AB")});
        QVERIFY(f.save('A').value);
        QVERIFY(f.save('B').value);
        QCOMPARE(readFile(target), f.expected("AB")); // no tail of the old, longer file
    }

    // "blocker" is a regular file, so no folder can be created below it. The attempts are fixed at
    // six and do not follow the `retries` setting, which is 2 here.
    void folderThatCannotBeCreatedFailsAfterSixAttempts()
    {
        TWriterFixture<> f;
        QVERIFY(writeFile(f.path("blocker"), "a file where a folder should be"));
        f.pDownloader->submitFiles({f.file("blocker/sub/f.bin", "A")});
        // Attempts 1 to 5 each log a warning; the sixth logs the critical message instead.
        for (int attempt = 1; attempt <= 5; ++attempt)
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(
                    QStringLiteral("^Attempt %1 failed. Retrying in 10 ms. Error: Failed to create folder")
                        .arg(attempt)));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^All 6 attempts failed. Rethrowing error: Failed to create folder"));
        // The last error does not escape as an exception: it comes back in the result, with the
        // folder written in native separators.
        const auto result = f.save('A');
        QVERIFY(!result.value);
        QCOMPARE(result.errorText,
                 QStringLiteral("Failed to create folder: '%1'.").arg(QDir::toNativeSeparators(f.path("blocker/sub"))));
    }

    void fullDiskFailsTheWrite()
    {
        TWriterFixture<> f;
        f.pDownloader->submitFiles({f.file("f.bin", "AB")});
        QVERIFY(f.save('A').value);

        // A file size limit just past A makes the next write come up short, as a full disk does.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default the system ends a process that exceeds its file size limit with this signal.
        // Ignoring it turns the event into an ordinary write error.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // The limit is 234 + 10 = 244 bytes, so only 10 of B's 64 bytes fit behind A.
        limited.rlim_cur = static_cast<rlim_t>(f.blob('A').unpacked.size() + 10);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const auto result = f.save('B');
        // Restored before any check, because a failing check returns at once and the limit applies
        // to the whole process. The limit goes back first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!result.value);
        QVERIFY2(result.errorText.contains("couldn't write chunk file"), qPrintable(result.errorText));
        QVERIFY2(result.errorText.startsWith("I/O error on file '"), qPrintable(result.errorText));
    }

    void debugCheckOfReusedChunks_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("intact") << false;
        QTest::newRow("damaged after the scan") << true;
    }

    // With chunkVerification on, the chunks in front of a write are read back and compared with
    // their hashes, and each step is noted in a ".log" file beside the target.
    void debugCheckOfReusedChunks()
    {
        QFETCH(bool, damaged);
        TSettings settings;
        settings.chunkVerification = true;
        TWriterFixture<> f(settings);
        const QString target = f.path("f.bin");
        // A and C were found correct by the scan; B is to be written between them.
        QByteArray old = f.expected("ABC");
        // Byte 3 lies inside A, which covers bytes 0 to 233. XOR with a non-zero value is certain
        // to change it.
        if (damaged)
            old[3] = static_cast<char>(old[3] ^ 0x55);
        QVERIFY(writeFile(target, old));
        // A log left by an earlier run must be replaced, not extended; the expected lines below
        // leave no room for this one.
        QVERIFY(writeFile(target + ".log", "stale log of an earlier run\n"));
        f.pDownloader->submitFiles({f.file("f.bin", "ABC", {1})});

        const auto result = f.save('B');
        // Each log line ends with a line break, so the split yields an empty last element, which
        // the expected lists include.
        const QList<QByteArray> lines = readFile(target + ".log").split('\n');
        const QByteArray sizeOfA = QByteArray::number(f.blob('A').unpacked.size());
        if (damaged) {
            QVERIFY(!result.value);
            QCOMPARE(result.errorText, QStringLiteral("invalid hash"));
            // The check at offset 0 fails and the write of B is never attempted, so no second
            // entry follows.
            QCOMPARE(lines, (QList<QByteArray>{"0: check failed", ""}));
        } else {
            QVERIFY2(result.value, qPrintable(result.errorText));
            // B is written at offset 234. C lies behind it and gets no entry of its own.
            QCOMPARE(lines, (QList<QByteArray>{"0: check succeeded", sizeOfA + ": write succeeded", ""}));
            QCOMPARE(readFile(target), f.expected("ABC"));
        }
    }

    // A chunk limit of 0 sends C to memory and D to a temporary file, so one file covers all three
    // sources, and the log words each of them differently.
    void debugLogRecordsWritesFromEverySource()
    {
        TSettings settings;
        settings.chunkVerification = true;
        settings.maxCachedChunks = 0;
        TWriterFixture<> f(settings);
        f.pDownloader->submitFiles({f.file("f.bin", "ABCD")});
        QVERIFY(f.save('C').value);
        QVERIFY(f.save('D').value);
        QVERIFY(f.save('A').value);
        QVERIFY(f.save('B').value);
        const qint64 a = f.blob('A').unpacked.size();
        const qint64 b = f.blob('B').unpacked.size();
        const qint64 c = f.blob('C').unpacked.size();
        // Every entry begins with the offset of its chunk: 0, 234, 298 and 379 with the sizes 234,
        // 64 and 81 of A, B and C. The order shows that the file was filled from front to back
        // although C and D arrived first.
        const QList<QByteArray> expected{"0: write succeeded", QByteArray::number(a) + ": write succeeded",
                                         QByteArray::number(a + b) + ": write cache correct",
                                         QByteArray::number(a + b + c) + ": write tmp file correct", ""};
        QCOMPARE(readFile(f.path("f.bin.log")).split('\n'), expected);
    }
};

QTEST_GUILESS_MAIN(TestChunkWriter)
#include "tst_chunkwriter.moc"
