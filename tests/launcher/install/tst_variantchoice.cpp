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
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        result.push_back({parts.at(0), parts.at(1).toULongLong() * 1024});
    }
    return result;
}

// "lzma=40 deflate=400": decode speed of all decoders together in MiB/s.
std::map<QString, double> rates(const QString& text)
{
    std::map<QString, double> result;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split('=');
        result[parts.at(0)] = parts.at(1).toDouble() * MiB;
    }
    return result;
}

// "4*lzma:8192:0[:5120]": count, codec, unpacked KiB, KiB still to fetch and (optionally) packed KiB
// of the chunks not decoded yet.
std::vector<TPendingDecode> pending(const QString& text)
{
    std::vector<TPendingDecode> result;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList counted = item.split('*');
        const QStringList parts = counted.last().split(':');
        const int count = counted.size() > 1 ? counted.first().toInt() : 1;
        const quint64 packed = parts.size() > 3 ? parts.at(3).toULongLong() * 1024 : 0;
        for (int i = 0; i < count; ++i)
            result.push_back({parts.at(0), parts.at(1).toULongLong() * 1024, parts.at(2).toULongLong() * 1024, packed});
    }
    return result;
}

// What a run measured: link speed in MiB/s, decode speeds (see rates) and the chunks not decoded yet.
TPipelineMeasurements measured(double linkMiBps, const QString& decodeRates, const QString& waiting, int decoders = 1)
{
    TPipelineMeasurements measurements;
    measurements.linkBytesPerSecond = linkMiBps * MiB;
    measurements.decodeBytesPerSecond = rates(decodeRates);
    measurements.pending = pending(waiting);
    measurements.decoders = decoders;
    return measurements;
}

} // namespace

class TestVariantChoice : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheEncodingThatKeepsBothBusy_data()
    {
        QTest::addColumn<QString>("options");  // of an 8 MiB chunk
        QTest::addColumn<double>("linkMiBps"); // 0: nothing received yet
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
        QTest::newRow("empty pipeline on a fast link: the faster") << both << 120.0 << measured << QString() << 1;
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

        QCOMPARE(chooseVariant(::options(options), 8 * 1024 * 1024, measured(linkMiBps, decodeRates, pending)),
                 expected);
    }

    // The run's last chunk, such as the single piece of a small update, overlaps with nothing:
    // its fetch and its decode on one decoder add up.
    void lastChunkAddsItsFetchAndItsDecode_data()
    {
        QTest::addColumn<double>("linkMiBps");
        QTest::addColumn<int>("decoders"); // sharing 40 MiB/s of LZMA, 400 MiB/s of deflate
        QTest::addColumn<QString>("pending");
        QTest::addColumn<bool>("last");
        QTest::addColumn<int>("expected");

        // LZMA arrives 0.05 s sooner at 12 MiB/s and takes 0.36 s longer on one decoder.
        QTest::newRow("single piece of an update at 100 Mbit/s: the faster decode")
            << 12.0 << 2 << QString() << true << 1;
        QTest::newRow("the same piece in the middle of a run: the smaller, decoding overlaps later fetches")
            << 12.0 << 2 << QString() << false << 0;
        QTest::newRow("single piece on a slow link: the smaller") << 1.0 << 2 << QString() << true << 0;
        QTest::newRow("single piece on loopback: the faster decode") << 1000.0 << 2 << QString() << true << 1;
        // At 3 MiB/s LZMA arrives 0.2 s sooner; it takes 0.18 s longer on a decoder of 40 MiB/s, 0.72 s on one of 10.
        QTest::newRow("one decoder alone, as fast as all together: the smaller") << 3.0 << 1 << QString() << true << 0;
        QTest::newRow("one decoder of four: the faster decode") << 3.0 << 4 << QString() << true << 1;
        QTest::newRow("decoders busy with earlier chunks on a slow link: the smaller")
            << 1.0 << 2 << QStringLiteral("2*lzma:8192:0") << true << 0;
        QTest::newRow("decoders busy with earlier chunks on a fast link: the faster decode")
            << 100.0 << 2 << QStringLiteral("4*lzma:8192:0") << true << 1;
        QTest::newRow("nothing received yet and nothing kept from a run before: the first entry")
            << 0.0 << 2 << QString() << true << 0;
    }

    void lastChunkAddsItsFetchAndItsDecode()
    {
        QFETCH(double, linkMiBps);
        QFETCH(int, decoders);
        QFETCH(QString, pending);
        QFETCH(bool, last);
        QFETCH(int, expected);

        const TPipelineMeasurements measurements =
            measured(linkMiBps, QStringLiteral("lzma=40 deflate=400"), pending, decoders);
        QCOMPARE(chooseVariant(options(QStringLiteral("lzma:5120 deflate:5734")), 8 * 1024 * 1024, measurements, last),
                 expected);
    }

    // What a fast link with many cores showed: the decoders together keep up with LZMA, but each
    // chunk is decoded by one of them. The run's last chunks then end it later than their arrival,
    // and chunks that stay in memory while one decoder works through them fill the packed budget
    // and hold the next requests back.
    void oneDecoderPerChunkCounts_data()
    {
        QTest::addColumn<double>("linkMiBps");
        QTest::addColumn<int>("decoders");
        QTest::addColumn<QString>("decodeRates"); // of all decoders together
        QTest::addColumn<QString>("pending");
        QTest::addColumn<double>("mibQueuedAfter"); // < 0: not known
        QTest::addColumn<double>("budgetMiB");      // 0: no budget
        QTest::addColumn<int>("expected");

        const QString twoCores = QStringLiteral("lzma=40 deflate=400");
        const QString manyCores = QStringLiteral("lzma=540 deflate=5250");
        const QString fourFetching = QStringLiteral("4*lzma:8192:2048:5120");

        // LZMA takes 0.8 s on one of four decoders; at 12 MiB/s the link needs 0.17 s for 2 MiB.
        QTest::newRow("near the end of a link-bound run: the faster decode")
            << 12.0 << 4 << twoCores << QString() << 2.0 << 0.0 << 1;
        QTest::newRow("the same chunk with most of the run still to fetch: the smaller")
            << 12.0 << 4 << twoCores << QString() << 200.0 << 0.0 << 0;
        QTest::newRow("what comes after not known: the smaller")
            << 12.0 << 4 << twoCores << QString() << -1.0 << 0.0 << 0;
        // Fifteen decoders: 0.22 s for an LZMA chunk on one of them, 0.02 s for deflate.
        QTest::newRow("1 Gbit/s, slow single decodes would fill the packed budget: the faster")
            << 120.0 << 15 << manyCores << fourFetching << 200.0 << 32.0 << 1;
        QTest::newRow("1 Gbit/s without a packed budget: the smaller")
            << 120.0 << 15 << manyCores << fourFetching << 200.0 << 0.0 << 0;
        QTest::newRow("100 Mbit/s with the same budget: the smaller")
            << 12.0 << 15 << manyCores << fourFetching << 200.0 << 32.0 << 0;
        QTest::newRow("loopback, the link hides no decode: the faster")
            << 2000.0 << 15 << manyCores << QString() << 200.0 << 32.0 << 1;
    }

    void oneDecoderPerChunkCounts()
    {
        QFETCH(double, linkMiBps);
        QFETCH(int, decoders);
        QFETCH(QString, decodeRates);
        QFETCH(QString, pending);
        QFETCH(double, mibQueuedAfter);
        QFETCH(double, budgetMiB);
        QFETCH(int, expected);

        TPipelineMeasurements measurements = measured(linkMiBps, decodeRates, pending, decoders);
        if (mibQueuedAfter >= 0.0)
            measurements.packedBytesQueuedAfter = static_cast<quint64>(mibQueuedAfter * MiB);
        measurements.packedBytesBudget = static_cast<quint64>(budgetMiB * MiB);
        QCOMPARE(chooseVariant(options(QStringLiteral("lzma:5120 deflate:5734")), 8 * 1024 * 1024, measurements),
                 expected);
    }

    // Decode speeds start from the last run's and follow this run's own as it decodes.
    void decoderSpeedStartsFromThePrior_data()
    {
        QTest::addColumn<double>("measuredMiB");
        QTest::addColumn<double>("measuredSeconds");
        QTest::addColumn<double>("priorMiBps");
        QTest::addColumn<double>("lowestMiBps");
        QTest::addColumn<double>("highestMiBps");

        QTest::newRow("nothing decoded yet: the prior") << 0.0 << 0.0 << 18.0 << 18.0 << 18.0;
        // 15 MiB of LZMA in 6 ms: a piece stored nearly as it is. Alone it read 2.5 GiB/s, faster
        // than deflate's 180 MiB/s, and the next pieces took LZMA on a decode-bound link.
        QTest::newRow("first decode, a nearly incompressible LZMA piece: stays near the prior")
            << 15.0 << 0.006 << 18.0 << 18.0 << 60.0;
        QTest::newRow("a long run: its own figure") << 900.0 << 30.0 << 18.0 << 29.0 << 30.0;
        QTest::newRow("a machine slower than the last run's: follows it down") << 40.0 << 4.0 << 36.0 << 10.0 << 13.0;
    }

    void decoderSpeedStartsFromThePrior()
    {
        QFETCH(double, measuredMiB);
        QFETCH(double, measuredSeconds);
        QFETCH(double, priorMiBps);
        QFETCH(double, lowestMiBps);
        QFETCH(double, highestMiBps);

        const double speed = decoderSpeed(measuredMiB * MiB, measuredSeconds, priorMiBps * MiB) / MiB;
        QVERIFY2(speed >= lowestMiBps - 1e-9 && speed <= highestMiBps + 1e-9, qPrintable(QString::number(speed)));
    }
};

QTEST_GUILESS_MAIN(TestVariantChoice)
#include "tst_variantchoice.moc"
