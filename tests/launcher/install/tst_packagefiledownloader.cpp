// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of the chunk downloader against the scripted HTTP server on 127.0.0.1: arrival
// order, retries after bad hashes and dropped connections, the one final signal and its reason,
// and the progress figures.

#include "installtestsupport.h"
#include "containerwriter.h"
#include "launcher/install/packagefiledownloader.h"
#include "launcher/install/packageinstallation.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "shared/packedcontainer.h"
#include "support/testhttpserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <unistd.h>

using namespace vessa::launcher;
using namespace installtest;
using testsupport::TResponse;

namespace {

struct TProgress
{
    TFileSize downloaded = 0;
    TFileSize totalToDownload = 0;
    TFileSize written = 0;
    TFileSize totalToWrite = 0;
};

// One run: a server with one route per chunk letter, a private pool and a downloader writing into
// a temporary folder. Files are strings of chunk letters ("ABC").
// The records a test collects with its own message handler.
std::mutex g_recordsMutex;
QStringList g_records; // guarded by g_recordsMutex

struct TRunFixture
{
    QTemporaryDir dir;
    testsupport::TTestHttpServer server;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    std::shared_ptr<QNetworkAccessManager> pManager;
    std::shared_ptr<shared::TDownloadPool> pPool;
    std::unique_ptr<TPackageFileDownloader> pDownloader;
    std::map<QChar, TBlob> blobs;
    TFileToDownloadVector files;
    QStringList events; // "progress", "completed", "failed <reason>" in order of emission
    QString arrivals;   // chunk letters in the order the pool handed their data over
    std::vector<TProgress> progress;
    int maxConcurrent = 4;
    bool warmedUp = false;

    explicit TRunFixture(const TSettings& settings = TSettings(), int poolLimit = 4)
        : maxConcurrent(poolLimit)
    {
        server.listen();
        pHelper = makeFilesystemHelper(dir.filePath(QStringLiteral("bin")), settings);
        pManager = std::make_shared<QNetworkAccessManager>();
        pPool = std::make_shared<shared::TDownloadPool>(
            poolLimit, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager), nullptr, false);
        pDownloader = std::make_unique<TPackageFileDownloader>(pPool, pHelper);
        pDownloader->setDownloadDirectory(QDir(installDir()));
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::progress,
                         [this](TFileSize d, TFileSize td, TFileSize w, TFileSize tw) {
                             events << QStringLiteral("progress");
                             progress.push_back({d, td, w, tw});
                         });
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::downloadCompleted,
                         [this] { events << QStringLiteral("completed"); });
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::downloadFailed,
                         [this](EPackageDownloaderError reason) {
                             events << QStringLiteral("failed %1").arg(static_cast<int>(reason));
                         });
        // Connected after the downloader, so the downloader has taken the data when this runs.
        QObject::connect(pPool.get(), &shared::TDownloadPool::success,
                         [this](const QUrl& url, const QByteArray&) { arrivals += letterOf(url); });
    }

    QChar letterOf(const QUrl& url) const
    {
        const QString path = url.path();
        return path.startsWith(QStringLiteral("/c/")) && path.size() == 4 ? path.at(3) : QChar('?');
    }

    QString installDir() const { return dir.filePath(QStringLiteral("install")); }
    QString path(const QString& relative) const { return QDir(installDir()).filePath(relative); }
    QString route(QChar letter) const { return QStringLiteral("/c/") + letter; }

    const TBlob& blob(QChar letter, int size = 0)
    {
        auto it = blobs.find(letter);
        if (it == blobs.end()) {
            const int seed = letter.unicode();
            const int bytes = size > 0 ? size : 100 + 29 * (seed % 13);
            it = blobs.emplace(letter, makeBlob(server.url(route(letter)), content(seed, bytes))).first;
            server.setRoute(route(letter), TResponse::ok(it->second.packed));
        }
        return it->second;
    }

    void addFile(const QString& relative, const QString& layout, bool executable = false)
    {
        std::vector<TChunkInPackage> chunks;
        for (QChar letter : layout)
            chunks.push_back(blob(letter).chunk);
        TFileToDownload entry(makeFile(relative, chunks, executable));
        for (int i = 0; i < layout.size(); ++i)
            entry.addChunk(i);
        files.push_back(entry);
    }

    QByteArray expected(const QString& layout)
    {
        QByteArray bytes;
        for (QChar letter : layout)
            bytes += blob(letter).unpacked;
        return bytes;
    }

    void start()
    {
        pDownloader->submitFiles(files);
        pDownloader->startDownload();
    }

    // Each letter's answer waits at the gate named by the letter.
    void holdAtGates(const QString& letters)
    {
        warmUp();
        for (QChar letter : letters)
            server.setRoute(route(letter), TResponse::ok(blob(letter).packed).heldUntil(letter));
    }

    // With HTTP/2 allowed, Qt's client sends the first request to a new host alone (it offers an
    // upgrade) and holds the others until that answer is in. One answered request, made like the
    // downloader's, settles the connection, so held answers cannot hold back the others.
    void warmUp()
    {
        if (warmedUp)
            return;
        warmedUp = true;
        server.setRoute(QStringLiteral("/warm-up"), TResponse::ok("ready"));
        std::unique_ptr<QNetworkReply> reply(
            pManager->get(shared::TLauncherUtils::CreateRequest(server.url("/warm-up"))));
        if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 10000))
            qWarning() << "the warm-up request was not answered";
    }

    // Releases the gates one after the other; the next one opens only once the downloader has
    // taken the previous chunk through all its stages (its pool slot is free again).
    bool arriveInOrder(const QString& letters, int timeoutMs = 20000)
    {
        for (QChar letter : letters) {
            server.releaseGate(letter);
            const QUrl url = blob(letter).chunk.fileUrl();
            if (!QTest::qWaitFor([&] { return arrivals.contains(letter) && !pPool->IsInActiveDownloads(url); },
                                 timeoutMs))
                return false;
        }
        return true;
    }

    bool finished() const { return events.contains("completed") || !events.filter("failed").isEmpty(); }

    // Runs the event loop until the run ends, then a little longer to catch a second end signal.
    bool waitForEnd(int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!finished() && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        QTest::qWait(150);
        return finished();
    }

    int endSignals() const { return events.filter("completed").size() + events.filter("failed").size(); }

    TFileSize distinctPackedSize()
    {
        TFileSize sum = 0;
        for (const auto& entry : blobs)
            sum += static_cast<TFileSize>(entry.second.packed.size());
        return sum;
    }

    TFileSize distinctUnpackedSize()
    {
        TFileSize sum = 0;
        for (const auto& entry : blobs)
            sum += static_cast<TFileSize>(entry.second.unpacked.size());
        return sum;
    }
};

// Holds every decode at its start until the test opens it, and counts the decodes inside.
class TDecodeGate
{
public:
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        ++m_entered;
        m_peak = std::max(m_peak, m_inside);
        m_changed.wait(lock, [this] { return m_open; });
        --m_inside;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int inside() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inside;
    }
    int peak() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }
    int entered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_inside = 0;
    int m_peak = 0;
    int m_entered = 0;
};

// Lets the global pool run many more tasks than the machine has cores, so that a decode the
// downloader starts too many is not hidden in the pool's queue. Restores the limit afterwards.
class TWideThreadPool
{
public:
    TWideThreadPool()
        : m_previous(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(32);
    }
    ~TWideThreadPool() { QThreadPool::globalInstance()->setMaxThreadCount(m_previous); }
    TWideThreadPool(const TWideThreadPool&) = delete;
    TWideThreadPool& operator=(const TWideThreadPool&) = delete;

private:
    int m_previous;
};

// Lets decodes through one at a time as the test allows, or all once opened.
class TCountingDecodeGate
{
public:
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        m_changed.wait(lock, [this] { return m_open || m_allowed > 0; });
        if (!m_open)
            --m_allowed;
        --m_inside;
    }
    void allow(int count)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_allowed += count;
        }
        m_changed.notify_all();
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int inside() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inside;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_allowed = 0;
    int m_inside = 0;
};

const QString Completed = QStringLiteral("completed");
const QString DownloadFailed = QStringLiteral("failed 1");
const QString SavingFailed = QStringLiteral("failed 2");

// Ten one-chunk files A.bin to J.bin of `chunkSize` bytes each; returns their letters.
QString addTenChunkFiles(TRunFixture& f, int chunkSize)
{
    const QString letters = QStringLiteral("ABCDEFGHIJ");
    for (QChar letter : letters) {
        f.blob(letter, chunkSize);
        f.addFile(QStringLiteral("%1.bin").arg(letter), QString(letter));
    }
    return letters;
}

// One text chunk of 64 KiB per letter, stored as LZMA (the first entry, at /c/<letter>) and as
// deflate (at /v/<letter>); returns the deflate blobs.
std::map<QChar, QByteArray> addTwoEncodingChunks(TRunFixture& f, const QString& letters)
{
    std::map<QChar, QByteArray> deflated;
    for (QChar letter : letters) {
        QByteArray text;
        for (int i = 0; text.size() < 65536; ++i)
            text += QByteArray("tile ") + QByteArray::number((i * letter.unicode()) % 997) + (i % 9 == 0 ? "\n" : " ");
        text.resize(65536);
        const QByteArray lzma = didorurpkg::encodeContainer(text.constData(), text.size(), didorurpkg::ECodec::Lzma, 6);
        deflated[letter] = didorurpkg::encodeContainer(text.constData(), text.size(), didorurpkg::ECodec::Deflate, 6);
        const QString variantRoute = QStringLiteral("/v/") + letter;
        QJsonObject variant{{"codec", "deflate"},
                            {"url", f.server.url(variantRoute).toString()},
                            {"packedsize", deflated[letter].size()}};
        QJsonObject chunk{{"url", f.server.url(f.route(letter)).toString()},
                          {"codec", "lzma"},
                          {"packedsize", lzma.size()},
                          {"packedhash", QString::fromLatin1(shared::sha256(lzma).toHex())},
                          {"unpackedsize", text.size()},
                          {"unpackedhash", QString::fromLatin1(shared::sha256(text).toHex())},
                          {"variants", QJsonArray{variant}}};
        f.blobs.emplace(letter, TBlob{text, lzma, TChunkInPackage(chunk, QUrl())});
        f.server.setRoute(f.route(letter), TResponse::ok(lzma));
        f.server.setRoute(variantRoute, TResponse::ok(deflated[letter]));
    }
    return deflated;
}

} // namespace

class TestPackageFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        shared::TLauncherUtils::setIpV4Mode(false);
    }

    void filesFillWhateverTheArrivalOrder_data()
    {
        QTest::addColumn<QStringList>("fileLayouts"); // "path:letters"
        QTest::addColumn<QString>("arrival");         // letters held and handed over in this order
        QTest::addColumn<int>("maxCachedChunks");

        QTest::newRow("ABC, arrival: C, A, B") << QStringList{"f.bin:ABC"} << "CAB" << 100;
        QTest::newRow("ABC, arrival: C, B, A") << QStringList{"f.bin:ABC"} << "CBA" << 100;
        QTest::newRow("ABC, arrival: B, C, A") << QStringList{"f.bin:ABC"} << "BCA" << 100;
        QTest::newRow("YXX, arrival: X, Y") << QStringList{"f.bin:YXX"} << "XY" << 100;
        QTest::newRow("one chunk, several files and positions, arrival: S, T, U")
            << QStringList{"one.bin:STS", "sub/two.bin:US", "three.bin:S"} << "STU" << 100;
        QTest::newRow("spill to temporary files, maxCachedChunks 0, arrival: E, D, C, B, A")
            << QStringList{"f.bin:ABCDE", "g/h.bin:EDCBA"} << "EDCBA" << 0;
        QTest::newRow("many chunks, any arrival")
            << QStringList{"a.bin:ABCDEFGHIJKLMNOP", "b.bin:PONMLKJIHGFEDCBA", "c.bin:AAAABBBB"} << "" << 2;
    }

    void filesFillWhateverTheArrivalOrder()
    {
        QFETCH(QStringList, fileLayouts);
        QFETCH(QString, arrival);
        QFETCH(int, maxCachedChunks);

        TSettings settings;
        settings.maxCachedChunks = maxCachedChunks;
        TRunFixture f(settings, 6);
        QVERIFY(f.pHelper);
        for (const QString& entry : fileLayouts)
            f.addFile(entry.section(':', 0, 0), entry.section(':', 1));
        f.holdAtGates(arrival);

        f.start();
        QVERIFY(f.arriveInOrder(arrival));
        QVERIFY(f.waitForEnd());
        if (!arrival.isEmpty())
            QCOMPARE(f.arrivals, arrival);
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(f.endSignals(), 1);
        for (const QString& entry : fileLayouts)
            QCOMPARE(readFile(f.path(entry.section(':', 0, 0))), f.expected(entry.section(':', 1)));
        for (const auto& blob : f.blobs)
            QCOMPARE(f.server.requestCount(f.route(blob.first)), 1);
        QVERIFY(f.server.maxInFlight() <= 6);

        // The last figures before the end signal are the plan's totals, all written.
        QCOMPARE(f.events.at(f.events.size() - 2), QStringLiteral("progress"));
        const TProgress last = f.progress.back();
        QCOMPARE(last.totalToDownload, f.distinctPackedSize());
        QCOMPARE(last.totalToWrite, f.distinctUnpackedSize());
        QCOMPARE(last.written, last.totalToWrite);
        QCOMPARE(last.downloaded, last.totalToDownload);
        QCOMPARE(f.pDownloader->writtenSizeInBytes(), last.totalToWrite);
        QVERIFY(f.pDownloader->chunksHeldInMemory() <= maxCachedChunks + 1);
        QCOMPARE(f.pDownloader->downloadedBytesPerSecond(), TFileSize(0));
        QVERIFY(!f.pDownloader->downloadRunning());
    }

    // The records of each chunk's steps are kept only when asked for; the end of the run always.
    void recordsOfEachChunkOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("told");
        QTest::newRow("regression: a dozen records a chunk filled the launcher's log") << QString() << false;
        QTest::newRow("asked for") << QStringLiteral("didorur.transfers=true") << true;
    }

    void recordsOfEachChunkOnlyWhenAskedFor()
    {
        QFETCH(QString, rules);
        QFETCH(bool, told);
        QLoggingCategory::setFilterRules(rules);
        const auto resetRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        {
            std::lock_guard<std::mutex> lock(g_recordsMutex);
            g_records.clear();
        }
        // Records come from the workers too.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
                std::lock_guard<std::mutex> lock(g_recordsMutex);
                g_records << message;
            });
        const auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        TRunFixture f(TSettings(), 6);
        QVERIFY(f.pHelper);
        f.addFile(QStringLiteral("f.bin"), QStringLiteral("ABC"));
        f.holdAtGates(QString());
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);

        std::lock_guard<std::mutex> lock(g_recordsMutex);
        const auto count = [](const char* text) {
            return std::count_if(g_records.cbegin(), g_records.cend(),
                                 [text](const QString& record) { return record.contains(QLatin1String(text)); });
        };
        QCOMPARE(count("processFinishedData found: "), told ? 3 : 0);
        QCOMPARE(count("decompressDownloadedData "), told ? 6 : 0);
        QVERIFY(count("emitFinishedSignalWhenNoMoreFilesAreOutstanding") >= 1);
    }

    void chunkNotFlaggedForUnpackingIsCheckedAsDownloaded()
    {
        TRunFixture f;
        // Plain bytes that happen to look like a container must not be unpacked.
        const QByteArray plain = rawContainer("looks packed, but is the file itself");
        f.blobs.emplace('P', makeBlob(f.server.url(f.route('P')), plain, false));
        f.server.setRoute(f.route('P'), TResponse::ok(plain));
        f.addFile("plain.bin", "PA");
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(readFile(f.path("plain.bin")), plain + f.blob('A').unpacked);
    }

    void damagedChunkIsDownloadedAgain_data()
    {
        QTest::addColumn<int>("codec"); // didorurpkg::ECodec
        // Per download: c = a byte changed on the way, d = does not decode, h = decodes to other
        // bytes, o = declares one byte more than the chunk (decodes to the right bytes all the
        // same), g = good. Four downloads in all, then the run fails.
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("outcome");

        const int raw = static_cast<int>(didorurpkg::ECodec::Raw);
        const int lzma = static_cast<int>(didorurpkg::ECodec::Lzma);
        const int deflate = static_cast<int>(didorurpkg::ECodec::Deflate);
        QTest::newRow("corrupted chunk recovered by the second download") << raw << "cg" << Completed;
        QTest::newRow("corrupted chunk recovered by the fourth download") << raw << "cccg" << Completed;
        QTest::newRow("corrupted chunk fails after four downloads") << raw << "cccc" << DownloadFailed;
        QTest::newRow("LZMA damaged once: unpack failure was final") << lzma << "dg" << Completed;
        QTest::newRow("LZMA damaged on three downloads") << lzma << "dddg" << Completed;
        QTest::newRow("LZMA damaged on every download fails after four") << lzma << "dddd" << DownloadFailed;
        QTest::newRow("deflate damaged once") << deflate << "dg" << Completed;
        QTest::newRow("deflate damaged on three downloads") << deflate << "dddg" << Completed;
        QTest::newRow("deflate damaged on every download fails after four") << deflate << "dddd" << DownloadFailed;
        QTest::newRow("damage and wrong hashes share one budget") << lzma << "dhdg" << Completed;
        QTest::newRow("damage and wrong hashes, four in all, fail") << lzma << "hdhd" << DownloadFailed;
        QTest::newRow("LZMA container declaring more than its chunk was decoded") << lzma << "og" << Completed;
        QTest::newRow("deflate container declaring more than its chunk, every download")
            << deflate << "oooo" << DownloadFailed;
    }

    void damagedChunkIsDownloadedAgain()
    {
        QFETCH(int, codec);
        QFETCH(QString, downloads);
        QFETCH(QString, outcome);
        const auto packedWith = static_cast<didorurpkg::ECodec>(codec);

        TRunFixture f;
        // Compressible, so the packer really stores the codec's stream.
        QByteArray text;
        for (int i = 0; text.size() < 40000; ++i)
            text += "line " + QByteArray::number(i % 97) + " of a compressible chunk; ";
        const QByteArray packed =
            didorurpkg::encodeContainer(text.constData(), static_cast<std::size_t>(text.size()), packedWith, 6);
        const auto header =
            shared::readPackedContainerHeader(packed.constData(), static_cast<std::size_t>(packed.size()));
        QVERIFY(header);
        const std::map<didorurpkg::ECodec, shared::EPackedAlgorithm> algorithms{
            {didorurpkg::ECodec::Raw, shared::EPackedAlgorithm::Raw},
            {didorurpkg::ECodec::Lzma, shared::EPackedAlgorithm::Lzma20},
            {didorurpkg::ECodec::Deflate, shared::EPackedAlgorithm::Miniz}};
        QCOMPARE(header->algorithm, int(algorithms.at(packedWith)));
        const auto first = static_cast<int>(header->payloadOffset);
        // Invalid LZMA properties, or a deflate block of the reserved type: the stream cannot decode.
        QByteArray damaged = packed;
        if (packedWith != didorurpkg::ECodec::Raw) {
            damaged[first] = packedWith == didorurpkg::ECodec::Lzma ? char(0xFF) : char(damaged[first] | 0x06);
            QVERIFY(!shared::decodePackedContainer(damaged));
        }
        // Decodes well, to other bytes; packed alike, so it stays within the chunk's declared size.
        QByteArray other = text;
        other[100] = 'X';
        const QByteArray wrongHash =
            didorurpkg::encodeContainer(other.constData(), static_cast<std::size_t>(other.size()), packedWith, 6);

        // The header claims one byte more than the chunk holds; the stream itself is sound.
        QByteArray overstated;
        overstated.append('\x70');
        overstated.append(static_cast<char>(header->algorithm));
        overstated.append(varint(static_cast<quint64>(text.size()) + 1));
        overstated.append(varint(header->packedLength));
        overstated.append(packed.mid(first));
        QVERIFY(overstated.size() <= packed.size() + 1);

        TBlob blob;
        blob.unpacked = text;
        blob.packed = packed;
        blob.chunk =
            TChunkInPackage(f.server.url(f.route('Z')),
                            TFileMetadata(static_cast<unsigned long long>(packed.size()), shared::sha256(packed)),
                            TFileMetadata(static_cast<unsigned long long>(text.size()), shared::sha256(text)), true);
        f.blobs.emplace('Z', blob);
        f.addFile("f.bin", "AZ");
        QList<TResponse> attempts;
        for (QChar kind : downloads) {
            if (kind == 'c')
                attempts << TResponse::ok(packed).corrupt(first + 20);
            else
                attempts << TResponse::ok(kind == 'd'   ? damaged
                                          : kind == 'h' ? wrongHash
                                          : kind == 'o' ? overstated
                                                        : packed);
        }
        f.server.setRouteAttempts(f.route('Z'), attempts);

        if (outcome != Completed)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^(Decompression|Verify) of .*/c/Z.*failed\\.$"));
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), outcome);
        QCOMPARE(f.endSignals(), 1);
        QCOMPARE(f.server.requestCount(f.route('Z')), downloads.size());
        // What was written stays.
        QCOMPARE(readFile(f.path("f.bin")), outcome == Completed ? f.expected("A") + text : f.expected("A"));
        QCOMPARE(f.pPool->GetActiveDownloads(), 0);
    }

    void decodesAtOnceStayWithinTheBound_data()
    {
        QTest::addColumn<int>("decodesSetting"); // -1: not in the settings file
        QTest::addColumn<int>("inFlightChunks"); // bound of unpacked bytes, in chunks (x 2 + 1 halves); -1: default
        QTest::addColumn<int>("expected");

        const int cores = std::max(1, QThread::idealThreadCount());
        QTest::newRow("default: one per core") << -1 << -1 << std::min(cores, 10);
        QTest::newRow("one") << 1 << -1 << 1;
        QTest::newRow("three") << 3 << -1 << 3;
        QTest::newRow("unpacked bytes allow two and a half chunks") << 8 << 2 << 2;
        QTest::newRow("unpacked bytes allow one and a half chunks") << 8 << 1 << 1;
    }

    void decodesAtOnceStayWithinTheBound()
    {
        QFETCH(int, decodesSetting);
        QFETCH(int, inFlightChunks);
        QFETCH(int, expected);

        const int chunkSize = 4096;
        TSettings settings;
        settings.maxConcurrentDecodes = decodesSetting;
        if (inFlightChunks >= 0)
            settings.maxUnpackedBytesInFlight = inFlightChunks * chunkSize + chunkSize / 2;
        // Outlive the run: its destructor waits for decodes held at the gate, so the gate opens first.
        TWideThreadPool wide;
        TDecodeGate gate;
        TRunFixture f(settings, 10);
        const auto openAtExit = qScopeGuard([&gate] { gate.open(); });
        const QString letters = addTenChunkFiles(f, chunkSize);
        f.pDownloader->setDecodeHook([&gate](const QUrl&) { gate.enter(); });

        f.start();
        // All ten downloads are in, held as packed bytes, and the admitted decodes wait at the gate.
        QTRY_COMPARE_WITH_TIMEOUT(f.arrivals.size(), letters.size(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(gate.inside(), expected, 20000);
        QCOMPARE(f.pPool->GetActiveDownloads(), letters.size());
        // Time for a decode started too many to show itself.
        QTest::qWait(200);
        QCOMPARE(gate.peak(), expected);

        gate.open();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(gate.entered(), letters.size());
        QCOMPARE(gate.peak(), expected);
        for (QChar letter : letters)
            QCOMPARE(readFile(f.path(QStringLiteral("%1.bin").arg(letter))), f.blob(letter).unpacked);
        QCOMPARE(f.pPool->GetActiveDownloads(), 0);
    }

    void downloadsStopAtThePackedBound_data()
    {
        QTest::addColumn<int>("boundInChunks"); // bound of packed bytes, in chunks (+ half a chunk); -1: default
        QTest::addColumn<int>("expected");      // requests while the one decode is held

        // The default holds all ten of these small chunks; before the bound, ten large ones were
        // all fetched and held as packed bytes while one decoded.
        QTest::newRow("default") << -1 << 10;
        QTest::newRow("two and a half chunks: one decodes, one waits") << 2 << 2;
        QTest::newRow("a chunk larger than the bound still goes alone") << 0 << 1;
    }

    void downloadsStopAtThePackedBound()
    {
        QFETCH(int, boundInChunks);
        QFETCH(int, expected);

        const int chunkSize = 4096;
        // Raw containers of one size: every chunk's packed size is this one.
        const int packed = installtest::rawContainer(content(1, chunkSize)).size();
        TSettings settings;
        settings.maxConcurrentDecodes = 1;
        if (boundInChunks >= 0)
            settings.maxPackedBytesInFlight = boundInChunks * packed + packed / 2;
        TWideThreadPool wide;
        TDecodeGate gate;
        TRunFixture f(settings, 10);
        const auto openAtExit = qScopeGuard([&gate] { gate.open(); });
        const QString letters = addTenChunkFiles(f, chunkSize);
        QCOMPARE(f.blob('J').packed.size(), packed);
        f.pDownloader->setDecodeHook([&gate](const QUrl&) { gate.enter(); });

        f.start();
        // One chunk decodes at the gate, its packed bytes still held; the others that were let in
        // wait as packed bytes.
        QTRY_COMPARE_WITH_TIMEOUT(gate.inside(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(f.arrivals.size(), expected, 20000);
        // Time for a download started past the bound to show itself.
        QTest::qWait(200);
        QCOMPARE(f.server.requestCount(), expected);

        gate.open();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        for (QChar letter : letters) {
            QCOMPARE(f.server.requestCount(f.route(letter)), 1);
            QCOMPARE(readFile(f.path(QStringLiteral("%1.bin").arg(letter))), f.blob(letter).unpacked);
        }
        QCOMPARE(f.pPool->GetActiveDownloads(), 0);
    }

    void laterChunksSwitchToTheFasterEncodingOnceDecodersFallBehind()
    {
        // Eight text chunks, each stored as LZMA (the first entry) and as deflate.
        const QString letters = QStringLiteral("ABCDEFGH");
        TSettings settings;
        settings.maxConcurrentDecodes = 1;
        TWideThreadPool wide;
        TCountingDecodeGate gate;
        TRunFixture f(settings, 2);
        const auto openAtExit = qScopeGuard([&gate] { gate.open(); });
        f.warmUp();
        const std::map<QChar, QByteArray> deflated = addTwoEncodingChunks(f, letters);
        f.addFile("world.dat", letters);

        // A fast link and a player's usual decode speeds: once anything has arrived, deflate is the
        // better choice. What the run saw at each choice is kept.
        std::vector<TPipelineMeasurements> seen;
        f.pDownloader->setMeasurementHook([&seen](TPipelineMeasurements& measured) {
            seen.push_back(measured);
            if (measured.linkBytesPerSecond > 0)
                measured.linkBytesPerSecond = 1e9;
            measured.decodeBytesPerSecond = {{"lzma", 40e6}, {"deflate", 400e6}};
        });
        f.pDownloader->setDecodeHook([&gate](const QUrl&) { gate.enter(); });

        f.start();
        // A decodes at the gate while B has arrived and waits for the decoder; C is queued.
        QTRY_COMPARE_WITH_TIMEOUT(gate.inside(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(f.arrivals.contains('B'), 20000);
        QCOMPARE(seen.size(), std::size_t(3)); // A, B and C were chosen before anything arrived
        // A goes through; B takes the decoder and is held; A's slot lets C start and D be chosen.
        gate.allow(1);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(4), 20000);
        QVERIFY(seen[3].linkBytesPerSecond > 0);
        // B is counted as arrived and waiting for its decode.
        QVERIFY(std::any_of(seen[3].pending.begin(), seen[3].pending.end(), [](const TPendingDecode& pending) {
            return pending.codec == "lzma" && pending.packedBytesStillToFetch == 0;
        }));
        gate.open();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(f.endSignals(), 1);

        // Each chunk was fetched exactly once, in one encoding: the first ones as listed first,
        // the later ones, chosen with the decoder behind, as deflate.
        TFileSize fetched = 0;
        for (QChar letter : letters) {
            const bool fast = letters.indexOf(letter) >= 3;
            QCOMPARE(f.server.requestCount(f.route(letter)), fast ? 0 : 1);
            QCOMPARE(f.server.requestCount(QStringLiteral("/v/") + letter), fast ? 1 : 0);
            fetched += static_cast<TFileSize>(fast ? deflated.at(letter).size() : f.blob(letter).packed.size());
        }
        QCOMPARE(readFile(f.path("world.dat")), f.expected(letters));
        QCOMPARE(f.progress.back().downloaded, fetched);
        QCOMPARE(f.progress.back().totalToDownload, fetched);
        QCOMPARE(f.pPool->GetActiveDownloads(), 0);
    }

    void encodingThatCannotBeFetchedFallsBackToTheFirstEntry()
    {
        TSettings settings;
        settings.retries = 0;
        TRunFixture f(settings);
        addTwoEncodingChunks(f, "AB");
        f.server.setRoute("/v/B", TResponse::status(404));
        f.addFile("f.bin", "AB");
        // Every choice is deflate: a fast link from the start.
        f.pDownloader->setMeasurementHook([](TPipelineMeasurements& measured) {
            measured.linkBytesPerSecond = 1e9;
            measured.decodeBytesPerSecond = {{"lzma", 40e6}, {"deflate", 400e6}};
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("/v/B.*failed:.*fetching.*/c/B"));
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(f.server.requestCount("/v/A"), 1);
        QCOMPARE(f.server.requestCount(f.route('A')), 0);
        QCOMPARE(f.server.requestCount("/v/B"), 1);
        QCOMPARE(f.server.requestCount(f.route('B')), 1);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("AB"));
    }

    // Before a run has received anything, it chooses from the speeds the last run kept: the single
    // piece of an update takes the encoding that is done soonest on the kept link.
    void firstChoiceUsesTheSpeedsTheLastRunKept_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<double>("keptLink"); // bytes per second; 0: nothing kept
        QTest::addColumn<bool>("fast");       // deflate expected, else the first entry (LZMA, the smaller)

        QTest::newRow("nothing kept: the first entry") << true << 0.0 << false;
        QTest::newRow("a fast link kept: deflate") << true << 1e9 << true;
        QTest::newRow("a slow link kept: the smaller") << true << 1e3 << false;
        QTest::newRow("setting off: nothing is read or kept") << false << 1e9 << false;
    }

    void firstChoiceUsesTheSpeedsTheLastRunKept()
    {
        QFETCH(bool, remember);
        QFETCH(double, keptLink);
        QFETCH(bool, fast);

        TSettings settings;
        settings.rememberSpeeds = remember;
        TRunFixture f(settings);
        const QString kept = f.pHelper->getWritableBaseDirectory().filePath(rememberedSpeedsFileName());
        QFile::remove(kept);
        const auto removeAtExit = qScopeGuard([&kept] { QFile::remove(kept); });
        TRememberedSpeeds before;
        before.linkBytesPerSecond = keptLink;
        before.decodeBytesPerSecond = {{"lzma", 20e6}, {"deflate", 200e6}};
        if (keptLink > 0)
            QVERIFY(writeRememberedSpeeds(kept, before));
        const std::map<QChar, QByteArray> deflated = addTwoEncodingChunks(f, "A");
        QVERIFY(f.blob('A').packed.size() < deflated.at('A').size());
        f.addFile("piece.dat", "A");

        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(f.server.requestCount("/v/A"), fast ? 1 : 0);
        QCOMPARE(f.server.requestCount(f.route('A')), fast ? 0 : 1);
        QCOMPARE(readFile(f.path("piece.dat")), f.expected("A"));

        // The decode this run measured is kept for the next one; the link only from a run that
        // fetched enough to measure it, so this small one leaves the kept link as it was.
        const TRememberedSpeeds after = readRememberedSpeeds(kept);
        if (!remember) {
            QCOMPARE(after.linkBytesPerSecond, keptLink);
            QCOMPARE(after.decodeBytesPerSecond, before.decodeBytesPerSecond);
            return;
        }
        QCOMPARE(after.linkBytesPerSecond, keptLink);
        const QString decoded = fast ? QStringLiteral("deflate") : QStringLiteral("lzma");
        QVERIFY(after.decodeBytesPerSecond.count(decoded) == 1);
        QVERIFY(after.decodeBytesPerSecond.at(decoded) > 0.0);
    }

    void chunkLargerThanTheRunCanHoldIsRefused()
    {
        TSettings settings;
        settings.maxUnpackedBytesInFlight = 1000;
        TRunFixture f(settings);
        f.blob('A', 1000);
        f.blob('B', 1001);
        f.addFile("a.bin", "A");
        f.addFile("b.bin", "AB");
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("/c/B.* unpacks to 1001 bytes, more than the 1000 bytes"));
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), DownloadFailed);
        QCOMPARE(f.endSignals(), 1);
        QCOMPARE(f.server.requestCount(f.route('B')), 0);
        QCOMPARE(readFile(f.path("a.bin")), f.expected("A"));
        QCOMPARE(readFile(f.path("b.bin")), f.expected("A"));
    }

    void droppedConnectionIsRetriedByThePool()
    {
        TRunFixture f;
        f.addFile("f.bin", "AB");
        f.server.failTimesThenSucceed(f.route('A'), 1, TResponse::ok(f.blob('A').packed).dropAfter(10),
                                      TResponse::ok(f.blob('A').packed));
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QCOMPARE(f.server.requestCount(f.route('A')), 2);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("AB"));
        QCOMPARE(f.progress.back().downloaded, f.distinctPackedSize());
    }

    void failureIsSignalledAfterTheOtherChunks()
    {
        TSettings settings;
        settings.retries = 1;
        TRunFixture f(settings, 10);
        // Few enough that the held answers and A's requests fit in the client's connections to one host.
        const QString letters = QStringLiteral("ABCDE");
        for (QChar letter : letters)
            f.addFile(QStringLiteral("f%1.bin").arg(letter), QString(letter));
        f.holdAtGates(letters.mid(1));
        f.server.setRoute(f.route('A'), TResponse::status(404));
        // The others arrive only after A has finally failed.
        QObject::connect(f.pPool.get(), &shared::TDownloadPool::failed, [&f, letters](const QUrl& url) {
            if (f.letterOf(url) == 'A')
                for (QChar letter : letters.mid(1))
                    f.server.releaseGate(letter);
        });

        // At the failure signal, every other chunk must be on disk already.
        int completeAtSignal = -1;
        QObject::connect(f.pDownloader.get(), &TPackageFileDownloader::downloadFailed, [&] {
            completeAtSignal = 0;
            for (QChar letter : letters.mid(1))
                if (readFile(f.path(QStringLiteral("f%1.bin").arg(letter))) == f.blob(letter).unpacked)
                    ++completeAtSignal;
        });
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Download of .*/c/A.*failed:"));
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), DownloadFailed);
        QCOMPARE(f.endSignals(), 1);
        QCOMPARE(f.server.requestCount(f.route('A')), 2);
        QCOMPARE(completeAtSignal, 4);
        QCOMPARE(f.arrivals.size(), 4);
        QCOMPARE(f.progress.back().written, f.distinctUnpackedSize() - TFileSize(f.blob('A').unpacked.size()));
    }

    void failedWriteReason_data()
    {
        QTest::addColumn<bool>("alsoDownloadFailure");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("unwritable folder: SavingFailed") << false << SavingFailed;
        QTest::newRow("a failed download still wins") << true << DownloadFailed;
    }

    void failedWriteReason()
    {
        QFETCH(bool, alsoDownloadFailure);
        QFETCH(QString, outcome);
        TSettings settings;
        settings.retries = 0;
        TRunFixture f(settings);
        QVERIFY(writeFile(f.path("blocker"), "a file where a folder should be"));
        f.addFile("blocker/f.bin", "A");
        f.addFile("ok.bin", "B");
        if (alsoDownloadFailure) {
            f.addFile("missing.bin", "C");
            f.server.setRoute(f.route('C'), TResponse::status(500));
        }
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), outcome);
        QCOMPARE(f.endSignals(), 1);
        QCOMPARE(readFile(f.path("ok.bin")), f.expected("B"));
        QCOMPARE(f.server.requestCount(f.route('A')), 1); // a write failure is not a reason to download again
    }

    void failedWriteNamesItsCause_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("setUp"); // "", "read-only"
        QTest::addColumn<int>("cause");     // EDiskFailure
        QTest::addColumn<QString>("says");

        QTest::newRow("name too long was sent to free disk space")
            << QString(300, QLatin1Char('n')) << "" << int(EDiskFailure::NameTooLong) << "too long";
        QTest::newRow("folder name too long") << QString(300, QLatin1Char('d')) + QStringLiteral("/f.bin") << ""
                                              << int(EDiskFailure::NameTooLong) << "too long";
        QTest::newRow("read-only folder was sent to free disk space")
            << "ro/f.bin"
            << "read-only" << int(EDiskFailure::ReadOnly) << "read-only";
        QTest::newRow("a file where a folder belongs: no disk space advice")
            << "blocker/f.bin"
            << "blocker" << int(EDiskFailure::Unknown) << "could not be written";
    }

    void failedWriteNamesItsCause()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, setUp);
        QFETCH(int, cause);
        QFETCH(QString, says);

        TSettings settings;
        settings.retries = 0;
        TRunFixture f(settings);
        if (setUp == QLatin1String("read-only")) {
            if (::geteuid() == 0)
                QSKIP("the superuser writes into read-only folders");
            QVERIFY(QDir().mkpath(f.path("ro")));
            QVERIFY(QFile::setPermissions(f.path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        if (setUp == QLatin1String("blocker"))
            QVERIFY(writeFile(f.path("blocker"), "a file where a folder should be"));
        f.addFile(relativePath, "A");
        f.start();
        QVERIFY(f.waitForEnd());
        QFile::setPermissions(f.path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(f.events.last(), SavingFailed);
        QCOMPARE(int(f.pDownloader->savingFailure()), cause);
        QVERIFY(!f.pDownloader->savingFailureText().isEmpty());
        const QString text = installationErrorText(EPackageDownloaderError::SavingFailed, QStringLiteral("Alpha"),
                                                   f.pDownloader->savingFailure());
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("disk space")));
    }

    void failureTexts_data()
    {
        QTest::addColumn<int>("systemError");
        QTest::addColumn<int>("cause");
        QTest::addColumn<bool>("diskSpaceAdvice");

        QTest::newRow("no space left") << ENOSPC << int(EDiskFailure::OutOfSpace) << true;
        QTest::newRow("quota used up") << EDQUOT << int(EDiskFailure::OutOfSpace) << true;
        QTest::newRow("name too long") << ENAMETOOLONG << int(EDiskFailure::NameTooLong) << false;
        QTest::newRow("read-only file system") << EROFS << int(EDiskFailure::ReadOnly) << false;
        QTest::newRow("permission denied") << EACCES << int(EDiskFailure::ReadOnly) << false;
        QTest::newRow("file too large") << EFBIG << int(EDiskFailure::InvalidSize) << false;
        QTest::newRow("invalid offset") << EINVAL << int(EDiskFailure::InvalidSize) << false;
        QTest::newRow("other input/output error") << EIO << int(EDiskFailure::Unknown) << false;
        QTest::newRow("nothing said") << 0 << int(EDiskFailure::Unknown) << false;
    }

    void failureTexts()
    {
        QFETCH(int, systemError);
        QFETCH(int, cause);
        QFETCH(bool, diskSpaceAdvice);
        QCOMPARE(int(diskFailureFromSystemError(systemError)), cause);
        QFile file(QStringLiteral("/nowhere/x"));
        try {
            throwDiskError(file, QStringLiteral("couldn't write chunk file"), systemError);
            QFAIL("no error thrown");
        } catch (const TDiskError& error) {
            QCOMPARE(int(error.cause()), cause);
            QVERIFY(QString::fromUtf8(error.what())
                        .startsWith(QLatin1String("I/O error on file '/nowhere/x': couldn't write")));
        }
        const QString text = installationErrorText(EPackageDownloaderError::SavingFailed, QStringLiteral("Alpha"),
                                                   static_cast<EDiskFailure>(cause));
        QCOMPARE(text.contains(QLatin1String("disk space")), diskSpaceAdvice);
        QVERIFY(text.startsWith(QLatin1String("The installation of Alpha failed.")));
        // Document errors are not download errors.
        const QString document =
            installationErrorText(EPackageDownloaderError::InvalidPackageDocument, QStringLiteral("Alpha"));
        QVERIFY(!document.contains(QLatin1String("could be downloaded")));
        QVERIFY(!document.contains(QLatin1String("disk space")));
    }

    void ratesFollowTheTransfer()
    {
        TRunFixture f;
        QCOMPARE(f.pDownloader->downloadedBytesPerSecond(), TFileSize(0));
        f.blob('A', 256 * 1024);
        f.addFile("f.bin", "AB");
        // A arrives at once, B only after three ticks that have seen all of A's bytes.
        f.holdAtGates("B");
        const TFileSize sizeOfA = TFileSize(f.blob('A').packed.size());
        TFileSize bestRate = 0;
        int ticksAfterA = 0;
        QObject::connect(f.pDownloader.get(), &TPackageFileDownloader::progress, [&](TFileSize downloaded) {
            bestRate = std::max(bestRate, f.pDownloader->downloadedBytesPerSecond());
            if (downloaded >= sizeOfA && ++ticksAfterA == 3)
                f.server.releaseGate("B");
        });
        f.start();
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.events.last(), Completed);
        QVERIFY(bestRate > 0);
        QVERIFY(ticksAfterA >= 3);
        QCOMPARE(f.pDownloader->downloadedBytesPerSecond(), TFileSize(0));
        QCOMPARE(f.pDownloader->writtenBytesPerSecond(), TFileSize(0));
    }

    void lateSuccessOfAFinishedUrlOnlyReleasesItsSlot()
    {
        TRunFixture f;
        f.addFile("f.bin", "A");
        f.start();
        QVERIFY(f.waitForEnd());
        const int events = f.events.size();
        f.pDownloader->onDownloadCompleted(f.blob('A').chunk.fileUrl(), "something else");
        QTest::qWait(100);
        QCOMPARE(f.events.size(), events);
        QCOMPARE(readFile(f.path("f.bin")), f.expected("A"));
        QCOMPARE(f.pPool->GetActiveDownloads(), 0);
    }

    void destroyedWhileChunksAreInFlight()
    {
        TRunFixture f;
        for (QChar letter : QStringLiteral("ABCDEFGH"))
            f.blob(letter, 64 * 1024);
        f.addFile("f.bin", "ABCDEFGH");
        f.addFile("g.bin", "HGFEDCBA");
        f.holdAtGates("H"); // never released: H is still in flight when the downloader goes
        f.start();
        // writeProgress comes from worker threads; watch the figures on this thread instead.
        QTRY_VERIFY_WITH_TIMEOUT(f.pDownloader->writtenSizeInBytes() > 0, 5000);
        f.pDownloader.reset(); // waits for its tasks; nothing may touch it afterwards
        QTest::qWait(300);
        QVERIFY(f.events.filter("completed").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPackageFileDownloader)
#include "tst_packagefiledownloader.moc"
