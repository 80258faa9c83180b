// SPDX-License-Identifier: GPL-3.0-or-later
// Time left from a smoothed speed, for known series of progress samples.

#include "launcher/install/timeleftestimate.h"

#include <QtTest>

using namespace vessa::launcher;
using shared::TMilliseconds;

namespace {

// Builds progress series with addSteady(), plays them into a new TTimeLeftEstimate with feed() and
// checks that timeLeft() falls within a range of milliseconds, or gives no value where the row
// says unknown. Samples are running totals of time and bytes, so their order matters, and two rows
// step backwards on purpose. A second test checks the text that formatTimeLeft() makes of a
// duration. Sizes are decimal, which keeps the expected times easy to work out by hand.
constexpr qint64 MB = 1000000;

// A series of (milliseconds since start, bytes done).
using TSeries = QVector<QPair<qint64, qint64>>;

// `bytesPerSecond` from `from` for `seconds`, one sample every `stepMs`, appended to `series`.
void addSteady(TSeries& series, qint64 bytesPerSecond, qint64 seconds, qint64 stepMs = 100)
{
    // Continues from the last sample, so calls can be chained to change the speed. The {0, 0}
    // start is added only to an empty series.
    const qint64 startMs = series.isEmpty() ? 0 : series.last().first;
    const qint64 startDone = series.isEmpty() ? 0 : series.last().second;
    if (series.isEmpty())
        series.append({0, 0});
    // At 1 MB/s for 5 s this adds 50 samples, from {100, 100000} to {5000, 5000000}.
    for (qint64 t = stepMs; t <= seconds * 1000; t += stepMs)
        series.append({startMs + t, startDone + bytesPerSecond * t / 1000});
}

TTimeLeftEstimate feed(const TSeries& series, qint64 total)
{
    TTimeLeftEstimate estimate;
    for (const auto& sample : series)
        estimate.addSample(TMilliseconds{sample.first}, static_cast<TFileSize>(sample.second),
                           static_cast<TFileSize>(total));
    return estimate;
}

} // namespace

// Lets QTest store a series in a data column and fetch it again.
Q_DECLARE_METATYPE(TSeries)

class TestTimeLeftEstimate : public QObject
{
    Q_OBJECT

private slots:
    void timeLeft_data()
    {
        QTest::addColumn<TSeries>("series");
        QTest::addColumn<qint64>("total");
        // -1: unknown
        QTest::addColumn<qint64>("lowestMs");
        QTest::addColumn<qint64>("highestMs");

        TSeries steady;
        addSteady(steady, 1 * MB, 5);
        // Equal limits demand an exact result: 5 MB left at 1 MB/s is 5000 ms.
        QTest::newRow("steady 1 MB/s, 5 MB left") << steady << 10 * MB << qint64(5000) << qint64(5000);

        // Ticks that come late on a busy machine cover more time and weigh accordingly.
        TSeries irregular{{0, 0}, {100, MB / 10}, {2100, 21 * MB / 10}, {2200, 22 * MB / 10}, {5000, 5 * MB}};
        QTest::newRow("steady speed, irregular ticks") << irregular << 10 * MB << qint64(5000) << qint64(5000);

        TSeries burst;
        addSteady(burst, 10 * MB, 1);
        // 90 MB left at 10 MB/s gives 9000 ms.
        QTest::newRow("burst alone") << burst << 100 * MB << qint64(9000) << qint64(9000);

        // After 5 s without a byte the speed has fallen to about 1/e: 90 MB at ~3.7 MB/s.
        TSeries shortStall = burst;
        addSteady(shortStall, 0, 5, 1000);
        // 90 MB at 3.7 MB/s takes about 24 s, inside the limits of 20 and 30 s.
        QTest::newRow("burst then 5 s stall") << shortStall << 100 * MB << qint64(20000) << qint64(30000);

        TSeries longStall = burst;
        addSteady(longStall, 0, 60, 1000);
        // Falling by 1/e every 5 s, the speed would be down to some 60 bytes per second after a
        // minute, which would mean weeks for 90 MB.
        QTest::newRow("burst then 60 s stall is unknown") << longStall << 100 * MB << qint64(-1) << qint64(-1);

        TSeries zero;
        addSteady(zero, 0, 10);
        QTest::newRow("zero speed is unknown") << zero << 10 * MB << qint64(-1) << qint64(-1);

        QTest::newRow("one sample is unknown") << TSeries{{0, 0}} << 10 * MB << qint64(-1) << qint64(-1);
        QTest::newRow("no sample is unknown") << TSeries{} << 10 * MB << qint64(-1) << qint64(-1);

        TSeries finishing;
        addSteady(finishing, 2 * MB, 5);
        QTest::newRow("finishing: all done") << finishing << 10 * MB << qint64(0) << qint64(0);
        // With a total of 0 a single sample is enough for an answer, unlike the one-sample row
        // above.
        QTest::newRow("nothing to do") << TSeries{{0, 0}} << qint64(0) << qint64(0) << qint64(0);

        // Faster for the last 10 s: the estimate follows, most of the way to the new speed.
        TSeries faster;
        addSteady(faster, 1 * MB, 10);
        addSteady(faster, 4 * MB, 10);
        // 50 of 90 MB are done. The remaining 40 MB take 10 s at the full 4 MB/s; the upper limit
        // of 12 s allows a smoothed speed down to about 3.3 MB/s.
        QTest::newRow("speed rises to 4 MB/s") << faster << 90 * MB << qint64(10000) << qint64(12000);

        // A new run counts from zero again: the old speed must not carry over.
        TSeries restarted;
        addSteady(restarted, 1 * MB, 5);
        restarted.append({5100, 0});
        QTest::newRow("count going back restarts: unknown") << restarted << 10 * MB << qint64(-1) << qint64(-1);
        TSeries backInTime;
        addSteady(backInTime, 1 * MB, 5);
        backInTime.append({0, 5 * MB});
        // Here the bytes stay at 5 MB and only the clock goes back.
        QTest::newRow("time going back restarts: unknown") << backInTime << 10 * MB << qint64(-1) << qint64(-1);
    }

    void timeLeft()
    {
        QFETCH(TSeries, series);
        QFETCH(qint64, total);
        QFETCH(qint64, lowestMs);
        QFETCH(qint64, highestMs);
        const std::optional<TMilliseconds> left = feed(series, total).timeLeft();
        if (lowestMs < 0) {
            QVERIFY2(!left, qPrintable(QStringLiteral("expected unknown, got %1 ms").arg(left ? left->count() : 0)));
            return;
        }
        // Has to come before the limits are checked, which read the value.
        QVERIFY(left.has_value());
        QVERIFY2(left->count() >= lowestMs && left->count() <= highestMs,
                 qPrintable(QStringLiteral("%1 ms not in [%2, %3]").arg(left->count()).arg(lowestMs).arg(highestMs)));
    }

    void formatTimeLeft_data()
    {
        QTest::addColumn<qint64>("milliseconds"); // -1: unknown
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << qint64(-1) << QStringLiteral("time left unknown");
        QTest::newRow("done") << qint64(0) << QStringLiteral("0 s left");
        QTest::newRow("part of a second rounds up") << qint64(1) << QStringLiteral("1 s left");
        QTest::newRow("59 s") << qint64(59000) << QStringLiteral("59 s left");
        // Rounding up gives 60 s, which moves on to the next unit and is not shown as "60 s left".
        QTest::newRow("59.5 s is a minute") << qint64(59500) << QStringLiteral("1 min left");
        QTest::newRow("61 s rounds up to 2 min") << qint64(61000) << QStringLiteral("2 min left");
        QTest::newRow("59 min") << qint64(59 * 60000) << QStringLiteral("59 min left");
        // A whole hour drops the minutes; 65 min shows both parts.
        QTest::newRow("one hour") << qint64(3600000) << QStringLiteral("1 h left");
        QTest::newRow("65 min") << qint64(65 * 60000) << QStringLiteral("1 h 5 min left");
    }

    void formatTimeLeft()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        // Turns the table's -1 into an empty optional, which is how an unknown time reaches
        // formatTimeLeft().
        const std::optional<TMilliseconds> left =
            milliseconds < 0 ? std::nullopt : std::optional<TMilliseconds>(TMilliseconds{milliseconds});
        QCOMPARE(vessa::launcher::formatTimeLeft(left), text);
    }
};

QTEST_GUILESS_MAIN(TestTimeLeftEstimate)
#include "tst_timeleftestimate.moc"
