// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of a chunk's stored encoding from what the run has measured: the smaller one while
// the link is the bottleneck, the faster decoding one once the decoders fall behind.

#include "launcher/install/variantchoice.h"

#include <QtTest>

using namespace vessa::launcher;

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// "lzma:5120 deflate:5734": codec and packed KiB of each option, first entry first.
std::vector<TVariantOption> options(const QString& text)
{
    std::vector<TVariantOption> result;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts))
    {
        const QStringList parts = item.split(':');
        result.push_back({parts.at(0), parts.at(1).toULongLong() * 1024});
    }
    return result;
}

// "lzma=40 deflate=400": decode speed of all decoders together in MiB/s.
std::map<QString, double> rates(const QString& text)
{
    std::map<QString, double> result;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts))
    {
        const QStringList parts = item.split('=');
        result[parts.at(0)] = parts.at(1).toDouble() * MiB;
    }
    return result;
}

// "4*lzma:8192:0": count, codec, unpacked KiB and KiB still to fetch of the chunks not decoded yet.
std::vector<TPendingDecode> pending(const QString& text)
{
    std::vector<TPendingDecode> result;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts))
    {
        const QStringList counted = item.split('*');
        const QStringList parts = counted.last().split(':');
        const int count = counted.size() > 1 ? counted.first().toInt() : 1;
        for (int i = 0; i < count; ++i)
            result.push_back({parts.at(0), parts.at(1).toULongLong() * 1024, parts.at(2).toULongLong() * 1024});
    }
    return result;
}

} // namespace

class TestVariantChoice : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheEncodingThatKeepsBothBusy_data()
    {
        QTest::addColumn<QString>("options");       // of an 8 MiB chunk
        QTest::addColumn<double>("linkMiBps");      // 0: nothing received yet
        QTest::addColumn<QString>("decodeRates");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<int>("expected");

        // An 8 MiB piece: LZMA 5 MiB, deflate 5.6 MiB; LZMA decodes at 40 MiB/s on all cores, deflate
        // ten times as fast.
        const QString both = QStringLiteral("lzma:5120 deflate:5734");
        const QString measured = QStringLiteral("lzma=40 deflate=400");

        QTest::newRow("link-bound (100 Mbit/s, decoders keep up): the smaller")
            << both << 12.0 << measured << QStringLiteral("3*lzma:8192:4096") << 0;
        QTest::newRow("decode-bound (fast link, four chunks wait for the decoders): the faster")
            << both << 120.0 << measured << QStringLiteral("4*lzma:8192:0") << 1;
        QTest::newRow("decode-bound with the faster listed first: stays on it")
            << QStringLiteral("deflate:5734 lzma:5120") << 120.0 << measured << QStringLiteral("4*lzma:8192:0") << 0;
        QTest::newRow("mixed, link slightly ahead: the smaller")
            << both << 20.0 << measured << QStringLiteral("lzma:8192:5120") << 0;
        QTest::newRow("mixed, decoders two chunks behind: the faster")
            << both << 50.0 << measured << QStringLiteral("2*lzma:8192:0") << 1;
        QTest::newRow("link slows in the middle: the backlog of the fast start no longer decides")
            << both << 2.0 << measured << QStringLiteral("4*lzma:8192:0 4*lzma:8192:5120") << 0;
        QTest::newRow("link speeds up again: the backlog decides again")
            << both << 200.0 << measured << QStringLiteral("4*lzma:8192:0 4*lzma:8192:5120") << 1;
        QTest::newRow("empty pipeline on a fast link: the faster")
            << both << 120.0 << measured << QString() << 1;
        QTest::newRow("single variant") << QStringLiteral("lzma:5120") << 120.0 << measured
                                        << QStringLiteral("4*lzma:8192:0") << 0;
        QTest::newRow("no options") << QString() << 120.0 << measured << QString() << 0;
        QTest::newRow("nothing received yet: the first entry")
            << both << 0.0 << measured << QStringLiteral("4*lzma:8192:8192") << 0;
        QTest::newRow("first entry's speed not measured: the first entry")
            << both << 120.0 << QStringLiteral("deflate=400") << QStringLiteral("4*lzma:8192:0") << 0;
        QTest::newRow("alternative's speed not measured: not taken")
            << both << 120.0 << QStringLiteral("lzma=40") << QStringLiteral("4*lzma:8192:0") << 0;
        QTest::newRow("unknown codec waiting counts at the slowest measured speed")
            << both << 50.0 << measured << QStringLiteral("2*zstd:8192:0") << 1;
        QTest::newRow("RAW decodes for free: taken when the decoders are behind")
            << QStringLiteral("lzma:5120 raw:8200") << 120.0 << QStringLiteral("lzma=40")
            << QStringLiteral("4*lzma:8192:0") << 1;
        QTest::newRow("tie: the first entry")
            << QStringLiteral("lzma:5120 lzma:5120") << 120.0 << measured << QStringLiteral("4*lzma:8192:0") << 0;
    }

    void choosesTheEncodingThatKeepsBothBusy()
    {
        QFETCH(QString, options);
        QFETCH(double, linkMiBps);
        QFETCH(QString, decodeRates);
        QFETCH(QString, pending);
        QFETCH(int, expected);

        TPipelineMeasurements measurements;
        measurements.linkBytesPerSecond = linkMiBps * MiB;
        measurements.decodeBytesPerSecond = rates(decodeRates);
        measurements.pending = ::pending(pending);
        QCOMPARE(chooseVariant(::options(options), 8 * 1024 * 1024, measurements), expected);
    }
};

QTEST_GUILESS_MAIN(TestVariantChoice)
#include "tst_variantchoice.moc"
