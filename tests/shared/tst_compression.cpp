// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/compressionhelper.h"
#include "shared/memoryblob.h"
#include "shared/packedcontainer.h"

#include "tst_compression_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;

namespace {

// Separates the two ways of getting the input back. For Undecodable the lenient function returns
// the input while the strict one throws; for NotContainer both return it unchanged.
enum class EOutcome
{
    Decoded,
    Undecodable,
    NotContainer
};

// Takes int because values above 0x7F would be a narrowing error in a list of signed char.
// Building byte by byte also keeps embedded zeros, which a C string would end at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values) {
        result.append(static_cast<char>(value));
    }
    return result;
}

} // namespace

// Has to stand at global scope and before the first use, so that addColumn and QFETCH can carry
// the enum.
Q_DECLARE_METATYPE(EOutcome)

class TstCompression : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void lzmaBufferFullBeforeMarker();
    void varintEncoding_data();
    void varintEncoding();
    void algorithmNames();
    void memoryBlobs();
    void memoryBlobErrors();
};

// The expected column matters only for Decoded rows; decode() compares the other outcomes with the
// input itself, so they leave it empty.
void TstCompression::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<EOutcome>("outcome");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray text = sampleText(5000);
    const QByteArray lzma = lzmaPayload(text);
    const QByteArray deflated = deflateRaw(text);

    // Recognition
    QTest::newRow("raw with two bytes of padding")
        << bytes({0x00, 0x00, 0x70, 0x00, 0x03, 0x03, 0x61, 0x62, 0x63}) << EOutcome::Decoded << QByteArray("abc");
    QTest::newRow("raw without padding") << container(0, 3, "xyz") << EOutcome::Decoded << QByteArray("xyz");
    // 0x18 is 24, one above the highest identifier accepted in these rows, so the marker alone
    // does not make a container.
    QTest::newRow("identifier 24 is no container")
        << bytes({0x70, 0x18, 0x03, 0x03, 0x61, 0x62, 0x63}) << EOutcome::NotContainer << QByteArray();
    // Leading zeros count as padding, and here no marker follows them.
    QTest::newRow("only zero bytes") << QByteArray(16, '\0') << EOutcome::NotContainer << QByteArray();
    // Without an identifier byte the input is not recognised at all. Once marker and a known
    // identifier are present, missing lengths make it Undecodable instead.
    QTest::newRow("single marker") << bytes({0x70}) << EOutcome::NotContainer << QByteArray();
    QTest::newRow("padding then single marker") << bytes({0, 0, 0x70}) << EOutcome::NotContainer << QByteArray();
    QTest::newRow("empty input") << QByteArray() << EOutcome::NotContainer << QByteArray();
    QTest::newRow("plain text") << QByteArray("hello world") << EOutcome::NotContainer << QByteArray();

    // Variable-length integers
    const QByteArray raw300 = sampleText(300);
    // 300 is split into groups of seven bits, lowest first: 300 & 0x7F is 0x2C, stored as 0xAC
    // with the continuation bit, and 300 >> 7 is 2.
    QTest::newRow("two-byte lengths (300 = AC 02)")
        << (bytes({0x70, 0x00, 0xAC, 0x02, 0xAC, 0x02}) + raw300) << EOutcome::Decoded << raw300;
    // 83 00 and 83 80 00 both mean 3. The extra groups add only zero bits, and the parser must
    // accept them.
    QTest::newRow("non-minimal varint") << (bytes({0x70, 0x00, 0x83, 0x00, 0x83, 0x80, 0x00}) + "abc")
                                        << EOutcome::Decoded << QByteArray("abc");
    // Nine bytes of 0xFF supply 63 bits, so only one bit of the tenth byte fits into 64; 0x7F
    // there overflows.
    QTest::newRow("varint longer than 64 bits")
        << (bytes({0x70, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x03}) + "abc")
        << EOutcome::Undecodable << QByteArray();
    QTest::newRow("unpacked length missing") << bytes({0x70, 0x00}) << EOutcome::Undecodable << QByteArray();
    // 0x83 has the continuation bit set, but no byte follows.
    QTest::newRow("unpacked length runs past end")
        << bytes({0x70, 0x00, 0x83}) << EOutcome::Undecodable << QByteArray();
    QTest::newRow("packed length missing") << bytes({0x70, 0x00, 0x03}) << EOutcome::Undecodable << QByteArray();
    QTest::newRow("no payload byte") << bytes({0x70, 0x00, 0x03, 0x03}) << EOutcome::Undecodable << QByteArray();
    QTest::newRow("zero unpacked length") << container(0, 0, "abc") << EOutcome::Undecodable << QByteArray();
    // Uses header() directly, because container() would derive a packed length of 3 from the
    // payload.
    QTest::newRow("zero packed length") << (header(0, 3, 0) + "abc") << EOutcome::Undecodable << QByteArray();

    // Every supported codec
    QTest::newRow("MINIZ") << container(3, static_cast<std::uint64_t>(text.size()) + 100, deflated, 3)
                           << EOutcome::Decoded << text;
    QTest::newRow("MINIZ exact length") << container(3, static_cast<std::uint64_t>(text.size()), deflated)
                                        << EOutcome::Decoded << text;
    QTest::newRow("LZMA20") << container(5, static_cast<std::uint64_t>(text.size()), lzma, 1) << EOutcome::Decoded
                            << text;
    QTest::newRow("LZMA25") << container(10, static_cast<std::uint64_t>(text.size()), lzma) << EOutcome::Decoded
                            << text;
    // The declared length is an upper limit here: the end marker stops decoding at 5000 bytes
    // although 9096 are announced, and the result has the real length.
    QTest::newRow("LZMA marker before declared length")
        << container(5, static_cast<std::uint64_t>(text.size()) + 4096, lzma) << EOutcome::Decoded << text;
    QTest::newRow("LZIP") << container(4, static_cast<std::uint64_t>(text.size()), lzipMember(text))
                          << EOutcome::Decoded << text;
    QTest::newRow("LZIP in a larger buffer")
        << container(4, static_cast<std::uint64_t>(text.size()) + 10, lzipMember(text)) << EOutcome::Decoded << text;
    // A check that compares the claimed length with the input size must still let this ratio
    // through.
    const QByteArray zeros(4 << 20, '\0');
    QTest::newRow("LZMA of 4 MiB zeros (high but real ratio)")
        << container(5, static_cast<std::uint64_t>(zeros.size()), lzmaPayload(zeros)) << EOutcome::Decoded << zeros;

    // Output longer than declared
    QTest::newRow("MINIZ output longer than declared")
        << container(3, static_cast<std::uint64_t>(text.size()) - 1, deflated) << EOutcome::Undecodable << QByteArray();
    // One byte too few is an error for this codec, whereas lzmaBufferFullBeforeMarker expects LZMA
    // to return the part that fits.
    QTest::newRow("LZIP output longer than declared")
        << container(4, static_cast<std::uint64_t>(text.size()) - 1, lzipMember(text)) << EOutcome::Undecodable
        << QByteArray();

    // Unsupported identifiers
    for (int id : {1, 2, 6, 7, 9, 14, 21, 23}) {
        // These identifiers are recognised as containers but have no decoder, so the strict
        // function throws instead of passing the input through.
        QTest::addRow("unsupported identifier %d (%s)", id, qPrintable(shared::packedAlgorithmName(id)))
            << container(id, 3, "abc") << EOutcome::Undecodable << QByteArray();
    }

    // Truncated and corrupt payloads
    QTest::newRow("payload shorter than packed length")
        << container(5, static_cast<std::uint64_t>(text.size()), lzma).chopped(1) << EOutcome::Undecodable
        << QByteArray();
    // The packed length matches the halved payload, so the header looks right and only the decoder
    // can notice the missing end.
    QTest::newRow("LZMA stream cut short (lengths consistent)")
        << container(5, static_cast<std::uint64_t>(text.size()), lzma.left(lzma.size() / 2)) << EOutcome::Undecodable
        << QByteArray();
    // The payload starts with 5 property bytes and an 8-byte stream length; 12 bytes cut into that
    // length.
    QTest::newRow("LZMA payload shorter than its 13-byte header")
        << container(5, 100, lzma.left(12)) << EOutcome::Undecodable << QByteArray();
    // The first property byte packs lc, lp and pb as (pb * 5 + lp) * 9 + lc, which is at most 224,
    // so 0xFF is out of range.
    QByteArray badProperties = lzma;
    badProperties[0] = static_cast<char>(0xFF);
    QTest::newRow("LZMA invalid properties") << container(5, static_cast<std::uint64_t>(text.size()), badProperties)
                                             << EOutcome::Undecodable << QByteArray();
    // Bytes 40 to 59 lie behind the 13-byte payload header, so the damage hits the stream and
    // leaves properties and lengths intact.
    QByteArray corrupt = lzma;
    for (int i = 40; i < 60; ++i) {
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    }
    QTest::newRow("LZMA corrupt stream") << container(5, static_cast<std::uint64_t>(text.size()) + 10, corrupt)
                                         << EOutcome::Undecodable << QByteArray();
    QTest::newRow("MINIZ truncated") << container(3, static_cast<std::uint64_t>(text.size()), deflated.left(100))
                                     << EOutcome::Undecodable << QByteArray();
    // The lzip trailer is 4 bytes of CRC, 8 of data size and 8 of member size, 20 in all, so this
    // flips one bit in the first CRC byte.
    QByteArray badCrc = lzipMember(text);
    badCrc[badCrc.size() - 20] = static_cast<char>(badCrc[badCrc.size() - 20] ^ 1);
    QTest::newRow("LZIP bad CRC") << container(4, static_cast<std::uint64_t>(text.size()), badCrc)
                                  << EOutcome::Undecodable << QByteArray();

    // Lengths the input cannot justify are rejected before anything is allocated
    QTest::newRow("oversize length: LZMA claims 1 TiB")
        << container(5, 1ULL << 40, lzma) << EOutcome::Undecodable << QByteArray();
    // 3 GiB is 3221225472, more than the 2147483647 an int can hold, and 3072 times the 1 MiB
    // payload.
    QTest::newRow("oversize length: LZMA claims 3 GiB, beyond a byte array")
        << container(5, 3ULL << 30, QByteArray(1 << 20, 'x')) << EOutcome::Undecodable << QByteArray();
    QTest::newRow("oversize length: LZMA claims 1 GiB from 100 bytes")
        << container(5, 1ULL << 30, lzma.left(100)) << EOutcome::Undecodable << QByteArray();
    // Deflate cannot expand by more than about 1032 to 1, so 1 GiB would need roughly 1 MB of
    // input.
    QTest::newRow("oversize length: MINIZ claims 1 GiB from a small stream")
        << container(3, 1ULL << 30, deflated) << EOutcome::Undecodable << QByteArray();
    // Adding anything to this value would wrap around, so limits have to be compared without first
    // increasing it.
    QTest::newRow("oversize length: maximum 64-bit value")
        << container(10, ~0ULL, lzma) << EOutcome::Undecodable << QByteArray();
    QTest::newRow("raw payload longer than declared length")
        << container(0, 2, "abc") << EOutcome::Undecodable << QByteArray();
}

void TstCompression::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(EOutcome, outcome);
    QFETCH(QByteArray, expected);

    QCOMPARE(shared::isPackedContainer(input), outcome != EOutcome::NotContainer);
    // Despite its name this function handles each codec in the table. It runs before the switch
    // because it must return without throwing for all three outcomes.
    const QByteArray lenient = shared::TCompressionHelper::DecompressLZMAByteArray(input);
    switch (outcome) {
    case EOutcome::Decoded:
        QCOMPARE(lenient, expected);
        QCOMPARE(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input), expected);
        break;
    case EOutcome::NotContainer:
        QCOMPARE(lenient, input);
        QCOMPARE(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input), input);
        break;
    case EOutcome::Undecodable:
        QCOMPARE(lenient, input);
        try {
            shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input);
            QFAIL("no exception");
        } catch (const shared::TDecompressionError& error) {
            // The text is the same for every cause, so callers cannot tell a bad header from a
            // corrupt stream by it.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid input data could not be decompressed"));
        }
        break;
    }
}

void TstCompression::lzmaBufferFullBeforeMarker()
{
    // Decoding stops when the buffer of the declared length is full, before the end marker.
    const QByteArray text = sampleText(3000);
    // The container announces 1000 bytes for a stream of 3000, and even the strict function
    // accepts the prefix.
    const QByteArray input = container(5, 1000, lzmaPayload(text));
    QCOMPARE(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input), text.left(1000));
}

void TstCompression::varintEncoding_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("0") << quint64(0) << bytes({0x00});
    QTest::newRow("127") << quint64(127) << bytes({0x7F});
    // The first value that needs two bytes: its low seven bits are zero, leaving only the
    // continuation bit in 0x80, and the remaining 1 follows.
    QTest::newRow("128") << quint64(128) << bytes({0x80, 0x01});
    QTest::newRow("300") << quint64(300) << bytes({0xAC, 0x02});
    // Nine groups of seven bits cover 63 bits, and the last byte holds the remaining one.
    QTest::newRow("2^64-1") << ~quint64(0) << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
}

void TstCompression::varintEncoding()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, encoded);
    QByteArray written;
    shared::appendPackedVarint(written, value);
    QCOMPARE(written, encoded);
    // Read back through the header parser.
    const QByteArray input = bytes({0x00, 0x70, 0x00}) + encoded + bytes({0x01, 0x41});
    const auto header = shared::readPackedContainerHeader(input.constData(), static_cast<std::size_t>(input.size()));
    // A zero unpacked length makes the parser reject the header, so there are no fields to compare
    // for this row.
    if (value == 0) {
        QVERIFY(!header);
        return;
    }
    QVERIFY(header);
    QCOMPARE(header->paddingLength, std::size_t{1});
    // Even 2^64-1 passes the header parser, so judging whether a length is plausible is left to
    // the decompression step.
    QCOMPARE(header->unpackedLength, std::uint64_t{value});
    QCOMPARE(header->packedLength, std::uint64_t{1});
    // The single payload byte is last. For 300 the header takes 1 + 1 + 1 + 2 + 1 = 6 bytes, so
    // the offset is 6 in an input of 7.
    QCOMPARE(header->payloadOffset, static_cast<std::size_t>(input.size() - 1));
}

void TstCompression::algorithmNames()
{
    QCOMPARE(shared::packedAlgorithmName(0), QStringLiteral("RAW"));
    QCOMPARE(shared::packedAlgorithmName(5), QStringLiteral("LZMA20"));
    QCOMPARE(shared::packedAlgorithmName(10), QStringLiteral("LZMA25"));
    QCOMPARE(shared::packedAlgorithmName(23), QStringLiteral("BZIP2"));
    // Identifiers outside the table fall back to RAW, so the name alone does not show that an
    // identifier is valid.
    QCOMPARE(shared::packedAlgorithmName(24), QStringLiteral("RAW"));
    QCOMPARE(shared::packedAlgorithmName(-1), QStringLiteral("RAW"));
}

void TstCompression::memoryBlobs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainPath = dir.filePath("plain.bin");
    const QString packedPath = dir.filePath("chunk.lzma");
    const QByteArray text = sampleText(2000);
    {
        // The enclosing block closes both files, which flushes them before the blobs read them.
        QFile plain(plainPath);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("first");
        QFile packed(packedPath);
        QVERIFY(packed.open(QIODevice::WriteOnly));
        packed.write(container(5, static_cast<std::uint64_t>(text.size()), lzmaPayload(text)));
    }

    // The argument type decides the meaning: a QByteArray is the content itself, a QString is a
    // path.
    const shared::TReadOnlyMemoryBlob inMemory(QByteArray("held"));
    QCOMPARE(inMemory.byteArray(), QByteArray("held"));

    const shared::TReadOnlyMemoryBlob fileBlob(plainPath);
    QCOMPARE(fileBlob.byteArray(), QByteArray("first"));
    {
        QFile plain(plainPath);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("second");
    }
    QCOMPARE(fileBlob.byteArray(), QByteArray("second")); // read anew on every call

    // The file holds no container, so its bytes come back unchanged.
    const shared::TLZMACompressedReadOnlyMemoryBlob plainAsPacked(plainPath);
    QCOMPARE(plainAsPacked.byteArray(), QByteArray("second"));
    const shared::TLZMACompressedReadOnlyMemoryBlob packed(packedPath);
    QCOMPARE(packed.byteArray(), text);
    const shared::TLZMACompressedReadOnlyMemoryBlob packedInMemory(container(0, 3, "abc"));
    QCOMPARE(packedInMemory.byteArray(), QByteArray("abc"));
    // Through the base reference a non-virtual byteArray() would return the packed bytes instead
    // of the text.
    const shared::TReadOnlyMemoryBlob& asBase = packed;
    QCOMPARE(asBase.byteArray(), text); // virtual dispatch
}

void TstCompression::memoryBlobErrors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath("missing.bin");
    try {
        // The constructor itself already checks that the file exists; byteArray() is not reached.
        shared::TReadOnlyMemoryBlob blob(missing);
        QFAIL("no exception");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("I/O error on file '%1': File does not exist").arg(missing));
    }

    const QString vanishing = dir.filePath("vanishing.bin");
    {
        QFile file(vanishing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Built while the file still exists, so construction succeeds and the error arises on the
    // later read, with a different message.
    const shared::TReadOnlyMemoryBlob blob(vanishing);
    QVERIFY(QFile::remove(vanishing));
    try {
        blob.byteArray();
        QFAIL("no exception");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("I/O error on file '%1': Could not open file.").arg(vanishing));
    }
}

QTEST_GUILESS_MAIN(TstCompression)
#include "tst_compression.moc"
