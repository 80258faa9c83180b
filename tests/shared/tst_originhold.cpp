// SPDX-License-Identifier: GPL-3.0-or-later
// When an origin that answered "busy, come back later" may be asked again: the hold one busy
// answer sets, the busy answers of the same burst that must not move it, and when the pool may
// widen again.
#include "shared/originhold.h"

#include <QTest>

using shared::TMilliseconds;
using shared::TOriginHold;

// Every moment here is a plain millisecond count handed in by a row, so nothing reads a clock or
// sleeps. One test applies a single busy answer to a hold and checks the resulting start and end,
// and whether the hold counts as new. The other two take a finished hold and ask at chosen moments
// whether it is still in force and whether the pool may widen. Test slots get their rows from the
// slot of the same name ending in _data, and the metatype declaration lets a whole hold be one
// column of a row.
Q_DECLARE_METATYPE(TOriginHold)

class TstOriginHold : public QObject
{
    Q_OBJECT

private slots:
    void hold_data()
    {
        QTest::addColumn<TOriginHold>("before");
        QTest::addColumn<qint64>("sentMs");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("waitMs");
        QTest::addColumn<TOriginHold>("after");
        QTest::addColumn<bool>("isNew");

        QTest::newRow("first busy answer holds the origin for the wait")
            << TOriginHold{} << qint64(900) << qint64(1000) << qint64(1500) << TOriginHold{1000, 2500} << true;
        // The answer came to a request sent at 950, before the hold began at 1000. Its wait would
        // end at 1010 + 1900 = 2910, yet the end stays at 2500.
        QTest::newRow("same burst: a request sent before the hold began leaves it")
            << TOriginHold{1000, 2500} << qint64(950) << qint64(1010) << qint64(1900) << TOriginHold{1000, 2500}
            << false;
        // 999 is the last send time that still belongs to the burst.
        QTest::newRow("same burst with a shorter wait leaves it too")
            << TOriginHold{1000, 2500} << qint64(999) << qint64(1020) << qint64(100) << TOriginHold{1000, 2500}
            << false;
        // The new end is counted from the arrival of the answer, not from the sending: 2650 + 1200
        // = 3850.
        QTest::newRow("a request sent after the hold ended sets a new one")
            << TOriginHold{1000, 2500} << qint64(2600) << qint64(2650) << qint64(1200) << TOriginHold{2650, 3850}
            << true;
        // The comparison with the start is strict: 1000 is not before 1000, so the answer counts
        // and the end becomes 1100 + 2000 = 3100.
        QTest::newRow("a request sent at the hold's start is not of its burst")
            << TOriginHold{1000, 2500} << qint64(1000) << qint64(1100) << qint64(2000) << TOriginHold{1100, 3100}
            << true;
        // 1300 + 100 = 1400 lies before the old end, so 5000 is kept. The start still moves to
        // 1300, which is enough to make the hold new.
        QTest::newRow("a shorter wait never ends the hold in force earlier")
            << TOriginHold{1000, 5000} << qint64(1200) << qint64(1300) << qint64(100) << TOriginHold{1300, 5000}
            << true;
        // Start and end coincide, yet the hold counts as new, so newness cannot be judged by its
        // length.
        QTest::newRow("wait of nothing holds nothing")
            << TOriginHold{} << qint64(0) << qint64(1000) << qint64(0) << TOriginHold{1000, 1000} << true;
        // The wait is raised to 0 first; otherwise the end would be 995, before the start.
        QTest::newRow("negative wait is no wait")
            << TOriginHold{} << qint64(0) << qint64(1000) << qint64(-5) << TOriginHold{1000, 1000} << true;
        // Zero is a valid start time and must not be taken for "never held".
        QTest::newRow("clock at zero: the first answer still holds")
            << TOriginHold{} << qint64(0) << qint64(0) << qint64(1000) << TOriginHold{0, 1000} << true;
    }

    void hold()
    {
        QFETCH(TOriginHold, before);
        QFETCH(qint64, sentMs);
        QFETCH(qint64, nowMs);
        QFETCH(qint64, waitMs);
        QFETCH(TOriginHold, after);
        QFETCH(bool, isNew);

        const TOriginHold held = shared::HeldAfterBusyAnswer(before, sentMs, nowMs, TMilliseconds(waitMs));
        QCOMPARE(held.sinceMs, after.sinceMs);
        QCOMPARE(held.untilMs, after.untilMs);
        // Newness is worked out by comparing the hold before with the one actually returned, not
        // with the expected one.
        QCOMPARE(shared::IsNewHold(before, held), isNew);
    }

    void heldUntilTheEnd_data()
    {
        QTest::addColumn<TOriginHold>("hold");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<bool>("held");

        QTest::newRow("never held") << TOriginHold{} << qint64(0) << false;
        QTest::newRow("at the busy answer") << TOriginHold{1000, 2500} << qint64(1000) << true;
        QTest::newRow("a millisecond before the end") << TOriginHold{1000, 2500} << qint64(2499) << true;
        // The start belongs to the hold and the end does not, so a request may go out exactly at
        // 2500.
        QTest::newRow("at the end") << TOriginHold{1000, 2500} << qint64(2500) << false;
        QTest::newRow("long after") << TOriginHold{1000, 2500} << qint64(90000) << false;
    }

    void heldUntilTheEnd()
    {
        QFETCH(TOriginHold, hold);
        QFETCH(qint64, nowMs);
        QFETCH(bool, held);
        QCOMPARE(shared::IsHeld(hold, nowMs), held);
    }

    // After a hold the pool stays at one request until the origin has served as long again.
    void widening_data()
    {
        QTest::addColumn<TOriginHold>("hold");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<bool>("mayWiden");

        QTest::newRow("never held") << TOriginHold{} << qint64(0) << true;
        QTest::newRow("during the hold") << TOriginHold{1000, 2500} << qint64(2000) << false;
        // At 2500 the origin may be asked again, but the pool may not widen yet: the two questions
        // have different answers here.
        QTest::newRow("just back") << TOriginHold{1000, 2500} << qint64(2500) << false;
        QTest::newRow("a millisecond short of as long again") << TOriginHold{1000, 2500} << qint64(3999) << false;
        // The hold lasted 2500 - 1000 = 1500 ms, so widening is allowed from 2500 + 1500 = 4000
        // on, that moment included.
        QTest::newRow("as long again") << TOriginHold{1000, 2500} << qint64(4000) << true;
        QTest::newRow("a hold of nothing") << TOriginHold{1000, 1000} << qint64(1000) << true;
    }

    void widening()
    {
        QFETCH(TOriginHold, hold);
        QFETCH(qint64, nowMs);
        QFETCH(bool, mayWiden);
        QCOMPARE(shared::MayWidenAfterHold(hold, nowMs), mayWiden);
    }
};

QTEST_APPLESS_MAIN(TstOriginHold)
#include "tst_originhold.moc"
