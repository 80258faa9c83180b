// SPDX-License-Identifier: GPL-3.0-or-later
// `didorur-pkg install` as a child process against chunks that unpack to far more than they weigh:
// six LZMA chunks of 1 GiB of zeros each, about 150 KiB packed. The tool must refuse them (or get
// through) within 512 MiB resident, read from the child's own peak RSS.
#include "shared/packedcontainer.h"
#include "support/testhttpserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TResponse;
using testsupport::TTestHttpServer;

namespace {

constexpr quint64 GiB = quint64(1) << 30;
constexpr quint64 MiB = quint64(1) << 20;
constexpr int Chunks = 6;
constexpr long PEAK_LIMIT_KIB = 512L * 1024;

// Sanitizers reserve their shadow memory up front, far beyond any cap on the address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// A packed container (LZMA20) of `size` zero bytes, encoded as a stream so the bytes never exist.
QByteArray lzmaContainerOfZeros(quint64 size)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 0) != 0)
        return {};
    options.nice_len = 273; // long matches: zeros go through in a few seconds
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    QByteArray payload(static_cast<int>(shared::LZMA_PAYLOAD_STREAM_OFFSET), '\0');
    if (lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(payload.data())) != LZMA_OK)
        return {};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return {};
    const QByteArray zeros(static_cast<int>(MiB), '\0');
    QByteArray out(static_cast<int>(MiB), Qt::Uninitialized);
    quint64 left = size;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        if (stream.avail_in == 0 && left > 0) {
            const quint64 piece = std::min<quint64>(left, MiB);
            stream.next_in = reinterpret_cast<const std::uint8_t*>(zeros.constData());
            stream.avail_in = piece;
            left -= piece;
        }
        stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        stream.avail_out = static_cast<std::size_t>(out.size());
        status = lzma_code(&stream, left == 0 ? LZMA_FINISH : LZMA_RUN);
        payload.append(out.constData(), out.size() - static_cast<int>(stream.avail_out));
    }
    lzma_end(&stream);
    if (status != LZMA_STREAM_END)
        return {};
    quint64 length = static_cast<quint64>(payload.size()) - shared::LZMA_PAYLOAD_STREAM_OFFSET;
    for (int i = 0; i < 8; ++i, length >>= 8)
        payload[5 + i] = static_cast<char>(length & 0xff);

    QByteArray container;
    container.append('\x70');
    container.append(static_cast<char>(shared::EPackedAlgorithm::Lzma20));
    shared::appendPackedVarint(container, size);
    shared::appendPackedVarint(container, static_cast<std::uint64_t>(payload.size()));
    container.append(payload);
    return container;
}

QByteArray sha256OfZeros(quint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray zeros(static_cast<int>(MiB), '\0');
    for (quint64 done = 0; done < size; done += MiB)
        hash.addData(zeros.constData(), static_cast<int>(std::min<quint64>(MiB, size - done)));
    return hash.result();
}

struct TChildOutcome
{
    bool started = false;
    int exitCode = -1; // -1 when the child did not exit normally
    long peakKiB = 0;
    QString errors;
};

// Runs the tool and waits for it with wait4, which hands over the child's own peak RSS. Outside
// sanitizer builds its address space is capped too, so that a tool that does blow up fails
// here instead of taking the machine's memory.
TChildOutcome runTool(const QStringList& arguments, const QString& errorFile)
{
    TChildOutcome outcome;
    std::vector<QByteArray> storage;
    storage.push_back(QByteArray(DIDORUR_PKG_EXECUTABLE));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int errorFd =
        ::open(QFile::encodeName(errorFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (errorFd < 0 || nullFd < 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!Sanitized) {
            const rlimit limit{4 * GiB, 4 * GiB};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(errorFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errorFd);
    ::close(nullFd);
    if (pid < 0)
        return outcome;
    outcome.started = true;
    int status = 0;
    rusage usage{};
    pid_t waited;
    do
        waited = ::wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    outcome.peakKiB = usage.ru_maxrss;
    QFile errors(errorFile);
    if (errors.open(QIODevice::ReadOnly))
        outcome.errors = QString::fromLocal8Bit(errors.readAll());
    return outcome;
}

} // namespace

class TstDidorurPkgMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hugeChunksStayWithinMemory_data();
    void hugeChunksStayWithinMemory();

private:
    QByteArray m_blob; // 1 GiB of zeros, packed
    QByteArray m_blobHash;
    QByteArray m_miBHash; // of one MiB of zeros
};

void TstDidorurPkgMemory::initTestCase()
{
    m_blob = lzmaContainerOfZeros(GiB);
    QVERIFY(!m_blob.isEmpty());
    QVERIFY2(m_blob.size() < 256 * 1024, qPrintable(QString::number(m_blob.size())));
    const auto header = shared::readPackedContainerHeader(m_blob.constData(), static_cast<std::size_t>(m_blob.size()));
    QVERIFY(header);
    QCOMPARE(header->unpackedLength, GiB);
    m_blobHash = QCryptographicHash::hash(m_blob, QCryptographicHash::Sha256);
    m_miBHash = sha256OfZeros(MiB);
}

void TstDidorurPkgMemory::hugeChunksStayWithinMemory_data()
{
    QTest::addColumn<quint64>("unpackedListed"); // the unpacked size the document gives each chunk
    QTest::addColumn<quint64>("packedListed");   // 0: the blob's real size
    QTest::addColumn<int>("requestsPerChunk");
    QTest::addColumn<QString>("message");

    QTest::newRow("the document lists 1 GiB unpacked: refused before any request")
        << GiB << quint64(0) << 0 << "larger than any chunk can be";
    QTest::newRow("the document lists 1 GiB packed: refused before any request")
        << MiB << GiB << 0 << "bytes packed, more than";
    QTest::newRow("only the containers claim 1 GiB: each refused before decoding, fetched four times")
        << MiB << quint64(0) << 4 << "Not all files necessary could be downloaded";
}

void TstDidorurPkgMemory::hugeChunksStayWithinMemory()
{
    QFETCH(quint64, unpackedListed);
    QFETCH(quint64, packedListed);
    QFETCH(int, requestsPerChunk);
    QFETCH(QString, message);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    TTestHttpServer server;
    // Its own thread: this thread blocks in wait4 while the tool downloads.
    QVERIFY(server.listenInOwnThread());

    const quint64 declared = unpackedListed;
    // A listed GiB is refused for its size alone; its hash is never compared.
    const QString hash = QString::fromLatin1(m_miBHash.toHex());
    const quint64 packedSize = packedListed > 0 ? packedListed : static_cast<quint64>(m_blob.size());
    QJsonArray chunks;
    QJsonArray files;
    for (int i = 0; i < Chunks; ++i) {
        const QString url = QStringLiteral("chunks/zeros-%1.lzma").arg(i);
        server.setRoute("/pub/" + url, TResponse::ok(m_blob));
        chunks.append(QJsonObject{{"url", url},
                                  {"packedsize", static_cast<double>(packedSize)},
                                  {"packedhash", QString::fromLatin1(m_blobHash.toHex())},
                                  {"unpackedsize", static_cast<double>(declared)},
                                  {"unpackedhash", hash},
                                  {"unpack", true}});
        files.append(QJsonObject{{"localfile", QStringLiteral("data/zeros%1.bin").arg(i)},
                                 {"unpackedsize", static_cast<double>(declared)},
                                 {"unpackedhash", hash},
                                 {"executable", false},
                                 {"chunks", QJsonArray{i}}});
    }
    const QJsonObject document{{"version", "1"}, {"parameters", QJsonArray()}, {"chunks", chunks}, {"files", files}};
    server.setRoute("/pub/package.json", TResponse::ok(QJsonDocument(document).toJson()));

    const QString target = work.filePath("Game");
    const TChildOutcome outcome =
        runTool({"install", server.url("/pub/package.json").toString(), target}, work.filePath("errors.txt"));
    QVERIFY(outcome.started);
    QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.errors));
    QVERIFY2(outcome.errors.contains(message), qPrintable(outcome.errors));
    QVERIFY2(outcome.peakKiB < PEAK_LIMIT_KIB, qPrintable(QStringLiteral("peak %1 KiB").arg(outcome.peakKiB)));
    qInfo() << "peak resident memory of the tool:" << outcome.peakKiB / 1024 << "MiB";
    for (int i = 0; i < Chunks; ++i)
        QCOMPARE(server.requestCount(QStringLiteral("/pub/chunks/zeros-%1.lzma").arg(i)), requestsPerChunk);
    QVERIFY(!QFileInfo::exists(target + "/package.json"));
    if (requestsPerChunk == 0)
        QVERIFY(!QFileInfo::exists(target + "/data"));
}

QTEST_GUILESS_MAIN(TstDidorurPkgMemory)
#include "tst_didorurpkg_memory.moc"
