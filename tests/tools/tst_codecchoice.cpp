// SPDX-License-Identifier: GPL-3.0-or-later
// The per-piece codec choice of "didorur-pkg pack --codec auto": the rule on given sizes, the
// encoder on real bytes, and the link speed syntax.
#include "codecchoice.h"
#include "containerwriter.h"
#include "support/testdata.h"

#include "shared/compressionhelper.h"
#include "shared/packedcontainer.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

using namespace didorurpkg;

Q_DECLARE_METATYPE(didorurpkg::ECodec)

namespace {

constexpr std::uint64_t PIECE = 8U << 20; // the packer's average piece
constexpr double MBIT_100 = 100e6;
constexpr double GBIT_1 = 1e9;

TCostModel atLinkSpeed(double bitsPerSecond)
{
    TCostModel model;
    model.linkBitsPerSecond = bitsPerSecond;
    return model;
}

constexpr qint64 NOT_KEPT = -1; // the codec was not tried or fell back to RAW

qint64 share(double ratio)
{
    return std::llround(static_cast<double>(PIECE) * ratio);
}

std::optional<std::uint64_t> sizeOrNothing(qint64 size)
{
    return size < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(size));
}

// Already compressed data, like sounds and videos.
using testsupport::randomBytes;

// Script text: statements drawn again and again from a few thousand, whose repeats lie farther
// apart than deflate's 32 KiB window reaches.
QByteArray text(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    const auto number = [&](int low, int high) {
        return low + static_cast<int>(generator() % static_cast<unsigned>(high - low + 1));
    };
    std::vector<QByteArray> words(3000);
    for (QByteArray& word : words) {
        for (int length = number(2, 10); length > 0; --length) {
            word += static_cast<char>('a' + number(0, 25));
        }
    }
    std::vector<QByteArray> statements(1500);
    for (QByteArray& statement : statements) {
        for (int count = number(4, 12); count > 0; --count) {
            statement += words[generator() % words.size()] + ' ';
        }
        statement += ";\n";
    }
    QByteArray bytes;
    while (bytes.size() < size) {
        bytes += statements[generator() % statements.size()];
    }
    bytes.resize(size);
    return bytes;
}

// Bytes of 4 bits of entropy each without structure: deflate's Huffman stage gets nearly all
// that LZMA gets, so LZMA saves little on top.
QByteArray smallAlphabet(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('A' + (generator() >> 28));
    }
    return bytes;
}

// RGBA pixels of a painted surface: per channel a gradient across, a slow wave down and 4 bits of
// noise. Deflate saves a little on it, LZMA clearly more, at a much slower decode.
QByteArray texture(int width, int height, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(width * height * 4, Qt::Uninitialized);
    int base[4];
    int amplitude[4];
    int swing[4];
    for (int c = 0; c < 4; ++c) {
        base[c] = static_cast<int>(generator() % 60);
        amplitude[c] = static_cast<int>(generator() % 60);
        swing[c] = static_cast<int>(generator() % 20);
    }
    const auto noise = [&] { return static_cast<int>((generator() >> 29) + (generator() >> 29)); }; // 0..14, peaked
    for (int y = 0; y < height; ++y) {
        const double wave = std::sin(y / 37.0);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int value = base[c] + amplitude[c] * x / width + static_cast<int>(60 + swing[c] * wave) + noise();
                bytes[(y * width + x) * 4 + c] = static_cast<char>(value);
            }
        }
    }
    return bytes;
}

int algorithmOf(const QByteArray& container)
{
    const auto header =
        shared::readPackedContainerHeader(container.constData(), static_cast<std::size_t>(container.size()));
    return header ? header->algorithm : -1;
}

ECodec codecOf(const QByteArray& container)
{
    switch (algorithmOf(container)) {
    case static_cast<int>(shared::EPackedAlgorithm::Lzma20):
        return ECodec::Lzma;
    case static_cast<int>(shared::EPackedAlgorithm::Miniz):
        return ECodec::Deflate;
    default:
        return ECodec::Raw;
    }
}

// Payload size of a container of the given codec, or empty when the encoder fell back to RAW.
std::optional<std::uint64_t> payloadSize(const QByteArray& container, ECodec codec)
{
    const auto header =
        shared::readPackedContainerHeader(container.constData(), static_cast<std::size_t>(container.size()));
    if (!header || codecOf(container) != codec) {
        return std::nullopt;
    }
    return header->packedLength;
}

} // namespace

class TstCodecChoice : public QObject
{
    Q_OBJECT

private slots:
    void chooseCodecBySizes_data();
    void chooseCodecBySizes();
    void encoderPicksCheapest_data();
    void encoderPicksCheapest();
    void sizeToBeatIsTheBreakEven();
    void linkSpeedSyntax_data();
    void linkSpeedSyntax();
};

void TstCodecChoice::chooseCodecBySizes_data()
{
    QTest::addColumn<double>("link");
    QTest::addColumn<qint64>("lzma");
    QTest::addColumn<qint64>("deflate");
    QTest::addColumn<ECodec>("expected");
    // Shares of the unpacked size measured on the benchmark's game mix in pieces of 8 MiB.
    QTest::newRow("incompressible: neither codec pays off") << MBIT_100 << NOT_KEPT << NOT_KEPT << ECodec::Raw;
    QTest::newRow("incompressible: lzma barely smaller") << MBIT_100 << share(0.99) << NOT_KEPT << ECodec::Raw;
    QTest::newRow("text at 100 Mbit/s") << MBIT_100 << share(0.111) << share(0.205) << ECodec::Lzma;
    QTest::newRow("program code at 100 Mbit/s") << MBIT_100 << share(0.295) << share(0.399) << ECodec::Lzma;
    QTest::newRow("lzma saves little over deflate") << MBIT_100 << share(0.50) << share(0.53) << ECodec::Deflate;
    QTest::newRow("texture at 100 Mbit/s") << MBIT_100 << share(0.709) << share(0.848) << ECodec::Lzma;
    QTest::newRow("texture at 1 Gbit/s") << GBIT_1 << share(0.709) << share(0.848) << ECodec::Deflate;
    QTest::newRow("texture at 10 Gbit/s") << 10 * GBIT_1 << share(0.709) << share(0.848) << ECodec::Raw;
    QTest::newRow("texture, deflate fell back, at 1 Gbit/s") << GBIT_1 << share(0.709) << NOT_KEPT << ECodec::Raw;
    QTest::newRow("text at 1 Gbit/s") << GBIT_1 << share(0.111) << share(0.205) << ECodec::Deflate;
    QTest::newRow("small saving at 100 Mbit/s") << MBIT_100 << share(0.70) << share(0.72) << ECodec::Deflate;
    QTest::newRow("the same small saving at 10 Mbit/s") << 10e6 << share(0.70) << share(0.72) << ECodec::Lzma;
}

void TstCodecChoice::chooseCodecBySizes()
{
    QFETCH(double, link);
    QFETCH(qint64, lzma);
    QFETCH(qint64, deflate);
    QFETCH(ECodec, expected);
    TPackedSizes sizes;
    sizes.unpacked = PIECE;
    sizes.lzma = sizeOrNothing(lzma);
    sizes.deflate = sizeOrNothing(deflate);
    QCOMPARE(chooseCodec(atLinkSpeed(link), sizes), expected);
}

void TstCodecChoice::encoderPicksCheapest_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("link");
    QTest::addColumn<QList<int>>("accepted"); // ECodec values
    const QList<int> lzma{static_cast<int>(ECodec::Lzma)};
    const QList<int> deflate{static_cast<int>(ECodec::Deflate)};
    const QList<int> raw{static_cast<int>(ECodec::Raw)};
    const QList<int> deflateOrRaw{static_cast<int>(ECodec::Deflate), static_cast<int>(ECodec::Raw)};
    const QByteArray surface = texture(512, 512, 3);
    QTest::newRow("incompressible piece") << randomBytes(1 << 20, 1) << MBIT_100 << raw;
    QTest::newRow("small incompressible piece, below the probe") << randomBytes(100000, 2) << MBIT_100 << raw;
    QTest::newRow("text at 100 Mbit/s") << text(1 << 20, 4) << MBIT_100 << lzma;
    QTest::newRow("text at 1 Gbit/s") << text(1 << 20, 4) << GBIT_1 << deflate;
    QTest::newRow("lzma saves little over deflate") << smallAlphabet(1 << 20, 5) << MBIT_100 << deflate;
    QTest::newRow("texture at 100 Mbit/s") << surface << MBIT_100 << lzma;
    QTest::newRow("texture at 1 Gbit/s") << surface << GBIT_1 << deflateOrRaw;
    QTest::newRow("one byte") << QByteArray("x") << MBIT_100 << raw;
}

void TstCodecChoice::encoderPicksCheapest()
{
    QFETCH(QByteArray, data);
    QFETCH(double, link);
    QFETCH(QList<int>, accepted);
    const auto size = static_cast<std::size_t>(data.size());
    const TCostModel model = atLinkSpeed(link);
    const QByteArray container = encodeCheapestContainer(data.constData(), size, 6, model);
    const ECodec chosen = codecOf(container);
    QVERIFY2(accepted.contains(static_cast<int>(chosen)), qPrintable(QStringLiteral("stored as %1 in %2 of %3 bytes")
                                                                         .arg(algorithmOf(container))
                                                                         .arg(container.size())
                                                                         .arg(data.size())));
    QCOMPARE(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(container), data);

    // The early give-up must not change the outcome: the rule on the sizes of complete encodings
    // (where the single-codec encoder keeps them) picks the same codec.
    TPackedSizes sizes;
    sizes.unpacked = size;
    sizes.lzma = payloadSize(encodeContainer(data.constData(), size, ECodec::Lzma, 6), ECodec::Lzma);
    sizes.deflate = payloadSize(encodeContainer(data.constData(), size, ECodec::Deflate, 6), ECodec::Deflate);
    if (sizes.lzma || sizes.deflate) {
        QCOMPARE(chosen, chooseCodec(model, sizes));
    }
}

void TstCodecChoice::sizeToBeatIsTheBreakEven()
{
    // 8 Mbit/s moves 1 MB per second; LZMA decodes 1 MB in 1/150 s by default.
    const TCostModel model = atLinkSpeed(8e6);
    const std::uint64_t unpacked = 1000000;
    const double rawSeconds = playerSeconds(model, ECodec::Raw, unpacked, unpacked);
    QCOMPARE(rawSeconds, 1.0);
    const std::uint64_t limit = packedSizeToBeat(model, ECodec::Lzma, unpacked, rawSeconds);
    QVERIFY(playerSeconds(model, ECodec::Lzma, limit, unpacked) < rawSeconds);
    QVERIFY(playerSeconds(model, ECodec::Lzma, limit + 1, unpacked) >= rawSeconds);
    // A codec whose decoding alone takes longer than the time to beat can never win.
    QCOMPARE(packedSizeToBeat(model, ECodec::Lzma, unpacked, 0.001), std::uint64_t{0});
}

void TstCodecChoice::linkSpeedSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("bitsPerSecond"); // 0: rejected
    QTest::newRow("100M") << "100M" << 100e6;
    QTest::newRow("1G") << "1G" << 1e9;
    QTest::newRow("lower-case k") << "250k" << 250e3;
    QTest::newRow("fraction") << "1.5G" << 1.5e9;
    QTest::newRow("plain bits") << "80000000" << 80e6;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("suffix alone") << "M" << 0.0;
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("negative") << "-1G" << 0.0;
    QTest::newRow("unit written out") << "100Mbit" << 0.0;
    QTest::newRow("words") << "fast" << 0.0;
    QTest::newRow("infinite") << "inf" << 0.0;
    QTest::newRow("below one bit per second") << "0.5" << 0.0;
}

void TstCodecChoice::linkSpeedSyntax()
{
    QFETCH(QString, text);
    QFETCH(double, bitsPerSecond);
    const std::optional<double> parsed = parseLinkSpeed(text);
    if (bitsPerSecond == 0.0) {
        QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
    } else {
        QVERIFY(parsed);
        QCOMPARE(*parsed, bitsPerSecond);
    }
}

QTEST_GUILESS_MAIN(TstCodecChoice)
#include "tst_codecchoice.moc"
