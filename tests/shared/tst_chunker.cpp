// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/chunker.h"
#include "shared/sha256.h"
#include "support/testdata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// One line per piece: "OFFSET LENGTH SHA256HEX", as the package tool prints them.
using TPieces = QStringList;

// The offset is a running sum of the lengths handed to the callback, not a value from the
// splitter, so a lost piece shifts the offsets of the lines after it.
TPieces collectFromMemory(unsigned long average, const QByteArray& content)
{
    TPieces pieces;
    quint64 offset = 0;
    shared::splitMemoryIntoChunks(
        average, reinterpret_cast<const unsigned char*>(content.constData()), static_cast<std::size_t>(content.size()),
        [&](const unsigned char* data, unsigned long length) {
            pieces.append(
                QStringLiteral("%1 %2 %3")
                    .arg(offset)
                    .arg(length)
                    .arg(QString::fromLatin1(shared::sha256(reinterpret_cast<const char*>(data), length).toHex())));
            offset += length;
        });
    return pieces;
}

// Feeds the bytes to the boundary finder in blocks of `blockSize`.
TPieces collectFromStream(unsigned long average, const QByteArray& content, std::size_t blockSize)
{
    TPieces pieces;
    // One finder and one hasher serve the whole input, because a piece may begin in one block and
    // end in a later one.
    shared::TChunkBoundaryFinder finder(average);
    shared::TSha256 hasher;
    quint64 offset = 0;
    quint64 length = 0;
    // The hasher is not reset here, so the next piece relies on result() leaving it ready for new
    // data.
    const auto endPiece = [&] {
        pieces.append(
            QStringLiteral("%1 %2 %3").arg(offset).arg(length).arg(QString::fromLatin1(hasher.result().toHex())));
        offset += length;
        length = 0;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.constData());
    // A blockSize of zero would never advance. With 10000 bytes and blocks of 4096 the sizes are
    // 4096, 4096 and 1808.
    for (std::size_t block = 0; block < static_cast<std::size_t>(content.size()); block += blockSize) {
        const unsigned char* data = bytes + block;
        std::size_t size = std::min(blockSize, static_cast<std::size_t>(content.size()) - block);
        // A block can hold several cuts. findCut reports how much it consumed, and the rest of the
        // block is offered again until nothing remains.
        while (size > 0) {
            std::size_t consumed = 0;
            const bool cut = finder.findCut(data, size, consumed);
            hasher.addData(reinterpret_cast<const char*>(data), consumed);
            length += consumed;
            data += consumed;
            size -= consumed;
            if (cut) {
                endPiece();
            }
        }
    }
    // Bytes after the last cut form the final piece. The check keeps a zero-length piece from
    // being added when the input is empty or ends exactly on a cut.
    if (finder.pendingLength() > 0) {
        endPiece();
    }
    return pieces;
}

// A readBlockSize of 0 selects the public function with its own read size; other values go to the
// detail variant, so both paths can be compared line by line.
TPieces collect(unsigned long average, const QString& path, std::size_t readBlockSize = 0)
{
    TPieces pieces;
    quint64 offset = 0;
    auto onChunk = [&](unsigned char* data, unsigned long length) {
        pieces.append(
            QStringLiteral("%1 %2 %3")
                .arg(offset)
                .arg(length)
                .arg(QString::fromLatin1(shared::sha256(reinterpret_cast<const char*>(data), length).toHex())));
        offset += length;
    };
    if (readBlockSize == 0) {
        shared::splitIntoChunks(average, path.toStdString(), onChunk);
    } else {
        shared::detail::splitIntoChunksWithReadBlockSize(average, path.toStdString(), onChunk, readBlockSize);
    }
    return pieces;
}

using testsupport::randomBytes;

// Opening with WriteOnly truncates, so data rows can reuse a file name. The QFile destructor
// closes and flushes the file before the caller reads it, and a short write aborts the test
// program.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

QString dataFile(const QString& name)
{
    // The environment variable is read at run time and takes precedence over the path compiled in.
    return qEnvironmentVariable("DIDORUR_SOURCE_DIR", QStringLiteral(DIDORUR_SOURCE_DIR_FALLBACK))
           + QStringLiteral("/tests/shared/data/") + name;
}

} // namespace

// Qt Test calls the private slots in order. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class TstChunker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentChecks_data();
    void argumentChecks();
    void goldenFile();
    void piecesWithinBoundsAndCoverFile_data();
    void piecesWithinBoundsAndCoverFile();
    void independentOfReadSize_data();
    void independentOfReadSize();
    void equalContentGivesEqualPieces();
    void emptyAndMissingFilesYieldNothing();
    void publisherAverageOnZeros_data();
    void publisherAverageOnZeros();
    void callbackExceptionLeavesChunkerUsable();
    void nestedCallFromCallback();

private:
    QTemporaryDir m_dir;
};

void TstChunker::initTestCase()
{
    // A failure in initTestCase stops the run, so the other tests can rely on a usable directory.
    QVERIFY(m_dir.isValid());
}

void TstChunker::argumentChecks_data()
{
    QTest::addColumn<qulonglong>("average");
    QTest::addColumn<QString>("message");
    // 255 would also give a maximum of 510, below 1024, so the expected message fixes that the
    // average is checked before the maximum.
    QTest::newRow("255") << 255ULL << "average < AVERAGE_MIN";
    QTest::newRow("0") << 0ULL << "average < AVERAGE_MIN";
    QTest::newRow("300: maximum below 1024") << 300ULL << "maximum < MAXIMUM_MIN";
    // The maximum is twice the average: 511 gives 1022, just short of 1024, while 511 itself
    // passes the lower limit for the average.
    QTest::newRow("511: maximum below 1024") << 511ULL << "maximum < MAXIMUM_MIN";
    QTest::newRow("268435457") << 268435457ULL << "average > AVERAGE_MAX";
    // The minimum is half the average: 134217730 / 2 = 67108865, one more than allowed.
    QTest::newRow("134217730: minimum above 67108864") << 134217730ULL << "minimum > MINIMUM_MAX";
}

void TstChunker::argumentChecks()
{
    QFETCH(qulonglong, average);
    QFETCH(QString, message);
    // The file must exist and hold data, because a missing or empty one produces no callbacks
    // anyway and would make the zero count below meaningless.
    const QString path = writeFile(m_dir, "args.bin", randomBytes(4096, 1));
    int calls = 0;
    try {
        shared::splitIntoChunks(static_cast<unsigned long>(average), path.toStdString(),
                                [&](unsigned char*, unsigned long) { ++calls; });
        QFAIL("no exception");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QCOMPARE(calls, 0);
    try {
        // Null data of length 0 shows that the average is checked even when there is nothing to
        // split.
        shared::splitMemoryIntoChunks(static_cast<unsigned long>(average), nullptr, 0,
                                      [&](const unsigned char*, unsigned long) { ++calls; });
        QFAIL("no exception from the memory variant");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QVERIFY_EXCEPTION_THROWN(shared::TChunkBoundaryFinder{static_cast<unsigned long>(average)}, std::invalid_argument);
}

void TstChunker::goldenFile()
{
    // Pieces of a committed file with the average 512, computed by an independent implementation;
    // covers cuts by the loose mask and cuts at the maximum (zero run, repeated text).
    QFile expectedFile(dataFile("chunker_golden.txt"));
    // Text mode turns CRLF into a plain newline, so a checkout with other line endings still
    // compares equal.
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(expectedFile.fileName()));
    TPieces expected;
    for (const QString& line : QString::fromLatin1(expectedFile.readAll()).split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) {
            expected.append(line);
        }
    }
    // The fixed count catches a shortened expectation file separately from a wrong cut.
    QCOMPARE(expected.size(), 39);
    QCOMPARE(collect(512, dataFile("chunker_golden.bin")), expected);
    QFile golden(dataFile("chunker_golden.bin"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray goldenBytes = golden.readAll();
    QCOMPARE(collectFromMemory(512, goldenBytes), expected);
    // The maximum for 512 is 1024, so a full 4096-byte block contains several cuts and exercises
    // the repeated findCut calls.
    QCOMPARE(collectFromStream(512, goldenBytes, 4096), expected);
}

void TstChunker::piecesWithinBoundsAndCoverFile_data()
{
    QTest::addColumn<qulonglong>("average");
    QTest::addColumn<int>("size");
    QTest::newRow("average 1024, random 3 MB") << 1024ULL << 3000000;
    QTest::newRow("average 65536, random 3 MB") << 65536ULL << 3000000;
    QTest::newRow("average 1000 (not a power of two)") << 1000ULL << 500000;
    // An average of 4096 gives a minimum of 2048 and a maximum of 8192, which the last three rows
    // probe at and just above the edge.
    QTest::newRow("file of exactly the minimum") << 4096ULL << 2048;
    QTest::newRow("file one byte above the minimum") << 4096ULL << 2049;
    QTest::newRow("file of exactly the maximum") << 4096ULL << 8192;
}

void TstChunker::piecesWithinBoundsAndCoverFile()
{
    QFETCH(qulonglong, average);
    QFETCH(int, size);
    const QByteArray content = randomBytes(size, 7);
    const QString path = writeFile(m_dir, "bounds.bin", content);
    QByteArray joined;
    QVector<unsigned long> lengths;
    shared::splitIntoChunks(static_cast<unsigned long>(average), path.toStdString(),
                            [&](unsigned char* data, unsigned long length) {
                                joined.append(reinterpret_cast<const char*>(data), static_cast<int>(length));
                                lengths.append(length);
                            });
    // Joining the pieces in callback order proves that nothing is missing, repeated or reordered.
    QCOMPARE(joined, content);
    for (int i = 0; i < lengths.size(); ++i) {
        QVERIFY2(lengths[i] > 0 && lengths[i] <= 2 * average, qPrintable(QString::number(lengths[i])));
        // The last piece is whatever remains and may be shorter than the minimum, so only the
        // pieces before it are held to average / 2.
        if (i + 1 < lengths.size()) {
            QVERIFY2(lengths[i] >= average / 2, qPrintable(QString::number(lengths[i])));
        }
    }
    if (size > 100000) {
        // Content-defined cuts, not just maxima: the mean lies well inside the bounds.
        const double mean = static_cast<double>(size) / lengths.size();
        // For 500000 bytes with the average 1000, the mean must lie between 600 and 1600, which
        // means 313 to 833 pieces.
        QVERIFY2(mean > 0.6 * average && mean < 1.6 * average, qPrintable(QString::number(mean)));
    }
}

void TstChunker::independentOfReadSize_data()
{
    QTest::addColumn<int>("readBlockSize");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("7 bytes") << 7;
    // With the average 1024 the maximum is 2048, so this size needs more than one read to fill the
    // longest piece.
    QTest::newRow("below the maximum") << 1500;
    QTest::newRow("exactly the maximum") << 2048;
    QTest::newRow("large, unaligned") << 100003;
}

void TstChunker::independentOfReadSize()
{
    QFETCH(int, readBlockSize);
    // The 5000 zeros are longer than the 2048-byte maximum, so at least one cut has to fall inside
    // them.
    const QByteArray content = randomBytes(200000, 11) + QByteArray(5000, '\0') + randomBytes(30001, 12);
    const QString path = writeFile(m_dir, "readsize.bin", content);
    const TPieces reference = collect(1024, path);
    // Guards against empty lists comparing equal. The content is 235001 bytes, so pieces of at
    // most 2048 bytes number at least 115.
    QVERIFY(reference.size() > 100);
    QCOMPARE(collect(1024, path, static_cast<std::size_t>(readBlockSize)), reference);
    QCOMPARE(collectFromMemory(1024, content), reference);
    QCOMPARE(collectFromStream(1024, content, static_cast<std::size_t>(readBlockSize)), reference);
}

void TstChunker::equalContentGivesEqualPieces()
{
    // The same content behind a different prefix: once a cut coincides, all later pieces do.
    const QByteArray shared = randomBytes(400000, 21);
    const TPieces plain = collect(1024, writeFile(m_dir, "plain.bin", shared));
    const TPieces shifted = collect(1024, writeFile(m_dir, "shifted.bin", randomBytes(3333, 22) + shared));
    // Only the hash is compared, since the prefix moves the offsets by 3333.
    const auto hashOf = [](const QString& piece) { return piece.section(' ', 2); };
    QSet<QString> shiftedHashes;
    for (const QString& piece : shifted) {
        shiftedHashes.insert(hashOf(piece));
    }
    int found = 0;
    for (const QString& piece : plain) {
        found += shiftedHashes.contains(hashOf(piece)) ? 1 : 0;
    }
    // The allowance of three covers pieces at the start of the plain file, before the cuts of both
    // files fall together.
    QVERIFY2(found >= plain.size() - 3, qPrintable(QStringLiteral("%1 of %2").arg(found).arg(plain.size())));
    QCOMPARE(hashOf(shifted.last()), hashOf(plain.last()));
}

void TstChunker::emptyAndMissingFilesYieldNothing()
{
    int calls = 0;
    const auto count = [&](unsigned char*, unsigned long) { ++calls; };
    // Unlike a bad average, an unreadable or empty path is not an error here: an exception from
    // any of these calls would fail the test.
    shared::splitIntoChunks(8388608, writeFile(m_dir, "empty.bin", QByteArray()).toStdString(), count);
    shared::splitIntoChunks(8388608, m_dir.filePath("missing.bin").toStdString(), count);
    shared::splitIntoChunks(8388608, m_dir.path().toStdString(), count); // a directory
    QCOMPARE(calls, 0);
}

void TstChunker::publisherAverageOnZeros_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QVector<unsigned long>>("lengths");
    // The maximum is 2 * 8388608 = 16777216. Zeros give no earlier cut, so 20971520 bytes leave
    // 4194304 for the second piece.
    QTest::newRow("20 MiB of zeros") << (20 << 20) << QVector<unsigned long>{16777216, 4194304};
    QTest::newRow("4 MiB is one piece") << (4 << 20) << QVector<unsigned long>{4194304};
    QTest::newRow("one byte") << 1 << QVector<unsigned long>{1};
}

void TstChunker::publisherAverageOnZeros()
{
    QFETCH(int, size);
    QFETCH(QVector<unsigned long>, lengths);
    const QString path = writeFile(m_dir, "zeros.bin", QByteArray(size, '\0'));
    QVector<unsigned long> seen;
    shared::splitIntoChunks(8388608, path.toStdString(),
                            [&](unsigned char*, unsigned long length) { seen.append(length); });
    QCOMPARE(seen, lengths);
    // Removed at once so that up to 20 MiB does not stay in the shared directory for the remaining
    // tests.
    QFile::remove(path);
    QVector<unsigned long> streamed;
    // With blocks of 1 MiB the first cut of the 20 MiB row comes only after 16 blocks, so the
    // finder has to carry its state across them.
    for (const QString& piece : collectFromStream(8388608, QByteArray(size, '\0'), 1 << 20)) {
        streamed.append(piece.section(' ', 1, 1).toULong());
    }
    QCOMPARE(streamed, lengths);
}

void TstChunker::callbackExceptionLeavesChunkerUsable()
{
    const QString path = writeFile(m_dir, "throw.bin", randomBytes(50000, 31));
    QVERIFY_EXCEPTION_THROWN(
        shared::splitIntoChunks(1024, path.toStdString(),
                                [](unsigned char*, unsigned long) { throw std::runtime_error("stop"); }),
        std::runtime_error);
    // Both calls run after the exception has passed through the splitter, one with the default
    // read size and one with 999 bytes.
    QCOMPARE(collect(1024, path), collect(1024, path, 999));
}

void TstChunker::nestedCallFromCallback()
{
    // A callback that cuts another file must not clobber the outer call's buffer.
    const QByteArray outerContent = randomBytes(60000, 41);
    const QString outer = writeFile(m_dir, "outer.bin", outerContent);
    const QString inner = writeFile(m_dir, "inner.bin", randomBytes(60000, 42));
    const TPieces innerExpected = collect(1024, inner);
    QByteArray joined;
    shared::splitIntoChunks(1024, outer.toStdString(), [&](unsigned char* data, unsigned long length) {
        // The nested call must come before the append: if both calls shared a buffer, data would
        // already be overwritten when it is copied. QCOMPARE returns only from the lambda on
        // failure, which leaves this piece out of joined.
        QCOMPARE(collect(1024, inner), innerExpected);
        joined.append(reinterpret_cast<const char*>(data), static_cast<int>(length));
    });
    QCOMPARE(joined, outerContent);
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstChunker)
#include "tst_chunker.moc"
