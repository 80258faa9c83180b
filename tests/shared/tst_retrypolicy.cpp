// SPDX-License-Identifier: GPL-3.0-or-later
// The retry rule as free functions: backoff ceilings and jitter, Retry-After in every form a
// server may send (and the garbage it may send instead), and the decision after a failed request.
#include "shared/retrypolicy.h"

#include <QTest>

using shared::TFailedTry;
using shared::TMilliseconds;
using shared::TRetryPolicy;
using shared::TRetryState;
using shared::TRetryStep;

namespace {

// A fixed "now" so that dates compare exactly: Sunday 6 November 1994, 08:49:37 GMT.
QDateTime now()
{
    // The time is given in UTC because the header dates are in GMT; local time would shift the
    // expected waits by the machine's offset.
    return QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
}

} // namespace

// Goes from the parts to the whole: backoff() checks the computed wait, retryAfter() the reading
// of the header, and step() decisions whose numbers combine both. The current time and the jitter
// draw are passed in as arguments, so every expected wait is exact.
class TstRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void backoff_data()
    {
        QTest::addColumn<int>("round");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("capMs");
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("expectMs");

        // The ceiling is the start doubled once per round, here 250 ms, and the draw takes a share
        // of it. 249.99975 is cut to 249, not rounded up.
        QTest::newRow("first wait, top of the range") << 0 << 250LL << 32000LL << 0.999999 << 249LL;
        QTest::newRow("first wait, bottom of the range (full jitter reaches 0)") << 0 << 250LL << 32000LL << 0.0 << 0LL;
        // 250 doubled twice is 1000, and half of that is 500.
        QTest::newRow("third wait, half way") << 2 << 250LL << 32000LL << 0.5 << 500LL;
        // 250 * 128 = 32000, so round 7 is the first in which the ceiling equals the cap.
        QTest::newRow("eighth wait reaches the cap exactly") << 7 << 250LL << 32000LL << 0.5 << 16000LL;
        // The cap limits the ceiling before the draw is applied: 0.75 * 32000 = 24000. Capping the
        // finished wait instead would give 32000.
        QTest::newRow("later waits stay under the cap") << 12 << 250LL << 32000LL << 0.75 << 24000LL;
        // 250 doubled 5000 times fits no integer, so the doubling has to stop or saturate at the
        // cap.
        QTest::newRow("round far past the word size does not overflow") << 5000 << 250LL << 32000LL << 0.5 << 16000LL;
        // The cap holds even in the first round: half of 100, not half of 250.
        QTest::newRow("cap below the start wins") << 0 << 250LL << 100LL << 0.5 << 50LL;
        QTest::newRow("draw of 1 is the ceiling, not past it") << 1 << 250LL << 32000LL << 1.0 << 500LL;
        // A draw of 7 is treated as 1, giving the full ceiling of 500 and not 3500.
        QTest::newRow("draw outside [0, 1] is clamped") << 1 << 250LL << 32000LL << 7.0 << 500LL;
        QTest::newRow("zero start never waits") << 9 << 0LL << 32000LL << 0.9 << 0LL;
    }

    void backoff()
    {
        QFETCH(int, round);
        QFETCH(qint64, startMs);
        QFETCH(qint64, capMs);
        QFETCH(double, unit);
        QFETCH(qint64, expectMs);
        QCOMPARE(shared::BackoffDelay(round, TMilliseconds(startMs), TMilliseconds(capMs), unit).count(), expectMs);
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("understood");
        QTest::addColumn<qint64>("expectMs");

        QTest::newRow("seconds") << QByteArray("120") << true << 120000LL;
        // Zero is a valid answer and differs from a header that was not understood, which gives no
        // value.
        QTest::newRow("zero seconds") << QByteArray("0") << true << 0LL;
        QTest::newRow("seconds with white space around") << QByteArray("  3 \t") << true << 3000LL;
        // The number does not fit 64 bits, but it is still a valid count of seconds, so it becomes
        // the largest wait instead of being rejected.
        QTest::newRow("huge seconds saturate") << QByteArray("99999999999999999999999999") << true << 1000000000000LL;
        QTest::newRow("IMF date 90 s ahead") << QByteArray("Sun, 06 Nov 1994 08:51:07 GMT") << true << 90000LL;
        // 6 November 1994 was a Sunday. The weekday is not checked against the date, and the wait
        // is the 10 s from 08:49:37 to 08:49:47.
        QTest::newRow("IMF date with a wrong weekday is still the date")
            << QByteArray("Mon, 06 Nov 1994 08:49:47 GMT") << true << 10000LL;
        // The two-digit year 94 has to be read as 1994 for the wait to come out as one hour.
        QTest::newRow("RFC 850 date 1 h ahead") << QByteArray("Sunday, 06-Nov-94 09:49:37 GMT") << true << 3600000LL;
        // This form pads the day with a space, puts the year last and names no zone; it is taken
        // as GMT.
        QTest::newRow("asctime date 2 s ahead") << QByteArray("Sun Nov  6 08:49:39 1994") << true << 2000LL;
        // The date is understood, so the result is a wait of 0 and not a missing value.
        QTest::newRow("date in the past asks for no wait")
            << QByteArray("Sat, 05 Nov 1994 08:49:37 GMT") << true << 0LL;
        QTest::newRow("date centuries ahead saturates")
            << QByteArray("Sun, 06 Nov 9994 08:49:37 GMT") << true << 1000000000000LL;
        // In the rows that are not understood the 0 only fills the column; it is never compared.
        QTest::newRow("empty") << QByteArray("") << false << 0LL;
        QTest::newRow("negative seconds") << QByteArray("-5") << false << 0LL;
        QTest::newRow("fraction of seconds") << QByteArray("1.5") << false << 0LL;
        QTest::newRow("seconds with a unit") << QByteArray("10s") << false << 0LL;
        QTest::newRow("garbage") << QByteArray("soon, please") << false << 0LL;
        QTest::newRow("date without time") << QByteArray("Sun, 06 Nov 1994") << false << 0LL;
        // Only GMT is accepted. Another zone makes the whole value unusable rather than being
        // converted or ignored.
        QTest::newRow("date in another zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 CET") << false << 0LL;
        // The length is given because the data contains a zero byte, at which the array would
        // otherwise end.
        QTest::newRow("binary") << QByteArray("\x01\xff\x00 9", 5) << false << 0LL;
    }

    void retryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, understood);
        QFETCH(qint64, expectMs);
        const auto parsed = shared::ParseRetryAfter(value, now());
        QCOMPARE(parsed.has_value(), understood);
        // Without a value there is nothing to dereference, so the wait is compared only where one
        // is expected.
        if (understood)
            QCOMPARE(parsed->count(), expectMs);
    }

    void step_data()
    {
        QTest::addColumn<bool>("fixedRule");
        QTest::addColumn<int>("triesLeft");
        QTest::addColumn<int>("round");
        QTest::addColumn<qint64>("spentMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("expectRetry");
        QTest::addColumn<qint64>("expectDelayMs");
        QTest::addColumn<bool>("expectUsesTry");

        // Policy of every row: start 250 ms, cap 32 s, budget 300 s; jitter draw 0.5.
        QTest::newRow("connection error waits half the first ceiling")
            << false << 3 << 0 << 0LL << 0 << QByteArray() << true << 125LL << true;
        // Round 3 has a ceiling of 250 * 8 = 2000, and the draw of 0.5 makes it 1000.
        QTest::newRow("500 in the fourth round")
            << false << 3 << 3 << 1000LL << 500 << QByteArray() << true << 1000LL << true;
        QTest::newRow("no tries left: a dead server fails")
            << false << 0 << 2 << 1000LL << 0 << QByteArray() << false << 0LL << true;
        // Busy answers do not use up tries, so having none left does not stop the retry; the time
        // budget is what limits them. The wait is half of 250 * 4.
        QTest::newRow("503 without tries left still waits (busy is no try)")
            << false << 0 << 2 << 1000LL << 503 << QByteArray() << true << 500LL << false;
        // 2000 plus half of 2000 gives 3000. The jitter comes on top, so the request never goes
        // out before the time the server asked for.
        QTest::newRow("503 waits its Retry-After plus a jitter as wide as the Retry-After")
            << false << 3 << 0 << 0LL << 503 << QByteArray("2") << true << 3000LL << false;
        QTest::newRow("429 with a date") << false << 3 << 0 << 0LL << 429 << QByteArray("Sun, 06 Nov 1994 08:49:47 GMT")
                                         << true << 15000LL << false;
        // The ceiling of round 6 is 250 * 64 = 16000, wider than the Retry-After, so it sets the
        // jitter: 1000 + 8000 = 9000.
        QTest::newRow("later rounds spread wider after the Retry-After")
            << false << 3 << 6 << 0LL << 503 << QByteArray("1") << true << 9000LL << false;
        // 30000 plus half of 30000 is 45000, which the cap cuts to 32000.
        QTest::newRow("Retry-After near the cap: the sum is capped")
            << false << 3 << 6 << 0LL << 503 << QByteArray("30") << true << 32000LL << false;
        QTest::newRow("huge Retry-After is capped")
            << false << 3 << 0 << 0LL << 503 << QByteArray("86400") << true << 32000LL << false;
        QTest::newRow("garbage Retry-After: the backoff")
            << false << 3 << 0 << 0LL << 503 << QByteArray("later") << true << 125LL << false;
        // A wait of 0 does not mean an immediate retry; half of the first ceiling, 125 ms, still
        // applies.
        QTest::newRow("past date: the backoff")
            << false << 3 << 0 << 0LL << 503 << QByteArray("Sat, 05 Nov 1994 08:49:37 GMT") << true << 125LL << false;
        QTest::newRow("Retry-After on a 500 is not honoured")
            << false << 3 << 0 << 0LL << 500 << QByteArray("30") << true << 125LL << true;
        // 299000 + 3000 exceeds the budget of 300000, so the step gives up at once instead of
        // waiting in vain. The delay it worked out is still reported and checked.
        QTest::newRow("wait that ends past the time budget fails now")
            << false << 3 << 0 << 299000LL << 503 << QByteArray("2") << false << 3000LL << false;
        // 297000 + 3000 is exactly 300000; the budget itself is still within bounds.
        QTest::newRow("wait that ends on the time budget still runs")
            << false << 3 << 0 << 297000LL << 503 << QByteArray("2") << true << 3000LL << false;
        // Neither the round nor the draw of 0.5 has any effect under this rule.
        QTest::newRow("fixed rule: 250 ms whatever the round")
            << true << 3 << 9 << 0LL << 500 << QByteArray() << true << 250LL << true;
        QTest::newRow("fixed rule: 503 uses a try and ignores Retry-After")
            << true << 1 << 0 << 0LL << 503 << QByteArray("5") << true << 250LL << true;
        // The time spent is far past the 300000 ms budget, but this rule is limited by its tries
        // alone.
        QTest::newRow("fixed rule: no budget in time")
            << true << 1 << 0 << 999999LL << 503 << QByteArray() << true << 250LL << true;
        QTest::newRow("fixed rule: no tries left, even for 503")
            << true << 0 << 0 << 0LL << 503 << QByteArray("1") << false << 250LL << true;
    }

    void step()
    {
        QFETCH(bool, fixedRule);
        QFETCH(int, triesLeft);
        QFETCH(int, round);
        QFETCH(qint64, spentMs);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, expectRetry);
        QFETCH(qint64, expectDelayMs);
        QFETCH(bool, expectUsesTry);

        TRetryPolicy policy;
        policy.rule = fixedRule ? TRetryPolicy::ERule::Fixed : TRetryPolicy::ERule::Backoff;
        policy.delayStart = TMilliseconds(250);
        policy.delayCap = TMilliseconds(32000);
        policy.timeBudget = TMilliseconds(300000);
        TRetryState state;
        state.triesLeft = triesLeft;
        state.round = round;
        state.spent = TMilliseconds(spentMs);
        TFailedTry failure;
        failure.httpStatus = status;
        failure.retryAfter = retryAfter;

        const TRetryStep step = shared::NextRetryStep(policy, state, failure, now(), 0.5);
        QCOMPARE(step.retry, expectRetry);
        // A refused retry with an expected delay of 0 leaves the delay open. Refusing rows that
        // name a positive delay, such as 3000 or 250, have it checked as well.
        if (expectRetry || expectDelayMs > 0)
            QCOMPARE(step.delay.count(), expectDelayMs);
        QCOMPARE(step.usesTry, expectUsesTry);
    }
};

QTEST_APPLESS_MAIN(TstRetryPolicy)
#include "tst_retrypolicy.moc"
