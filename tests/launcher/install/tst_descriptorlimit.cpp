// SPDX-License-Identifier: GPL-3.0-or-later
// A package of hundreds of multi-chunk files under a small limit of open files. The plan goes by
// offset across files, so the first chunks of every file come before the second chunk of any;
// a writer that kept every started file open, or a descriptor per chunk kept on disk, runs out.
//
// This program lowers its own limit to 64 open files in main(), before Qt starts.

#include "installtestsupport.h"
#include "launcher/install/packagefiledownloader.h"
#include "shared/downloadpool.h"
#include "support/testhttpserver.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vessa::launcher;
using namespace installtest;
using testsupport::TResponse;

namespace {

constexpr rlim_t OPEN_FILE_LIMIT = 64;
constexpr int FILE_COUNT = 400;
constexpr int CHUNKS_PER_FILE = 3;

// Files f000.bin ... f399.bin in a few folders, each of three chunks of its own.
struct TPackage
{
    std::vector<std::vector<TBlob>> chunks; // per file, in order
    TFileToDownloadVector files;

    template <typename TUrlFor>
    explicit TPackage(TUrlFor urlFor)
    {
        for (int file = 0; file < FILE_COUNT; ++file) {
            std::vector<TBlob> blobs;
            std::vector<TChunkInPackage> records;
            for (int position = 0; position < CHUNKS_PER_FILE; ++position) {
                const int seed = file * CHUNKS_PER_FILE + position;
                blobs.push_back(makeBlob(urlFor(seed), content(seed, 40 + seed % 50)));
                records.push_back(blobs.back().chunk);
            }
            TFileToDownload entry(makeFile(relativePath(file), records));
            for (int position = 0; position < CHUNKS_PER_FILE; ++position)
                entry.addChunk(position);
            files.push_back(entry);
            chunks.push_back(std::move(blobs));
        }
    }

    static QString relativePath(int file)
    {
        return QStringLiteral("d%1/f%2.bin").arg(file % 7).arg(file, 3, 10, QLatin1Char('0'));
    }

    QByteArray expected(int file) const
    {
        QByteArray bytes;
        for (const TBlob& blob : chunks[static_cast<std::size_t>(file)])
            bytes += blob.unpacked;
        return bytes;
    }
};

// Descriptors this process can still open: proves the limit holds for the code under test.
int freeDescriptors()
{
    std::vector<int> opened;
    for (;;) {
        const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            break;
        opened.push_back(descriptor);
    }
    for (int descriptor : opened)
        ::close(descriptor);
    return static_cast<int>(opened.size());
}

} // namespace

class TestDescriptorLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, OPEN_FILE_LIMIT);
        QVERIFY(freeDescriptors() < static_cast<int>(OPEN_FILE_LIMIT));
    }

    // The whole pipeline: downloads, writes and the closing sync of 400 files of three chunks.
    void packageOfManyFilesInstalls()
    {
        QTemporaryDir dir;
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        const TPackage package([&](int seed) { return server.url(QStringLiteral("/c/%1").arg(seed)); });
        for (const auto& blobs : package.chunks)
            for (const TBlob& blob : blobs)
                server.setRoute(blob.chunk.fileUrl().path(), TResponse::ok(blob.packed));

        const auto pHelper = makeFilesystemHelper(dir.filePath(QStringLiteral("bin")), TSettings());
        const auto pNetwork = std::make_shared<QNetworkAccessManager>();
        const auto pPool = std::make_shared<shared::TDownloadPool>(
            4, std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetwork), nullptr, false);
        TPackageFileDownloader downloader(pPool, pHelper);
        const QDir target(dir.filePath(QStringLiteral("install")));
        downloader.setDownloadDirectory(target);
        downloader.submitFiles(package.files);
        QSignalSpy completed(&downloader, &TPackageFileDownloader::downloadCompleted);
        QSignalSpy failed(&downloader, &TPackageFileDownloader::downloadFailed);

        downloader.startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() + failed.count() > 0, 120000);

        QVERIFY2(failed.isEmpty(), qPrintable(downloader.savingFailureText()));
        QCOMPARE(completed.count(), 1);
        for (int file = 0; file < FILE_COUNT; ++file)
            QCOMPARE(readFile(target.filePath(TPackage::relativePath(file))), package.expected(file));
    }

    // Every first chunk waits for its file's front, each kept in a temporary file of its own.
    void chunksKeptOnDiskHoldNoDescriptor()
    {
        QTemporaryDir dir;
        TSettings settings;
        settings.maxCachedChunks = 0; // all but the first go to temporary files
        const auto pHelper = makeFilesystemHelper(dir.filePath(QStringLiteral("bin")), settings);
        const TPackage package([](int seed) { return QUrl(QStringLiteral("http://127.0.0.1:1/c/%1").arg(seed)); });
        TPackageFileDownloader downloader(nullptr, pHelper);
        const QDir target(dir.filePath(QStringLiteral("install")));
        downloader.setDownloadDirectory(target);
        downloader.submitFiles(package.files);

        const auto chunkOf = [&](const TBlob& blob) {
            for (const auto& entry : downloader.chunksToDownload())
                if (entry.chunkData().fileUrl() == blob.chunk.fileUrl())
                    return entry;
            throw std::logic_error("chunk not in the plan");
        };
        const auto save = [&](int file, int position) {
            const TBlob& blob = package.chunks[static_cast<std::size_t>(file)][static_cast<std::size_t>(position)];
            return downloader.saveDownloadedData(chunkOf(blob), blob.unpacked);
        };

        for (int position = CHUNKS_PER_FILE - 1; position > 0; --position)
            for (int file = 0; file < FILE_COUNT; ++file) {
                const auto result = save(file, position);
                QVERIFY2(result.value, qPrintable(result.errorText));
            }
        QCOMPARE(downloader.chunksHeldInMemory(), 1);
        for (int file = 0; file < FILE_COUNT; ++file) {
            const auto result = save(file, 0);
            QVERIFY2(result.value, qPrintable(result.errorText));
        }
        for (int file = 0; file < FILE_COUNT; ++file)
            QCOMPARE(readFile(target.filePath(TPackage::relativePath(file))), package.expected(file));
        QCOMPARE(downloader.chunksHeldInMemory(), 0);
    }
};

int main(int argc, char** argv)
{
    // Only this process: ctest and the other tests keep their own limits.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    limit.rlim_cur = OPEN_FILE_LIMIT;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("setrlimit");
        return 2;
    }
    QCoreApplication app(argc, argv);
    TestDescriptorLimit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_descriptorlimit.moc"
