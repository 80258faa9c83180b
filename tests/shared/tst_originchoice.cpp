// SPDX-License-Identifier: GPL-3.0-or-later
// The origin choice as a value: which origin a request goes to after a history of successes and
// failures, how long a failing origin stays aside, and how URLs move between origins.
#include "shared/originchoice.h"

#include <QTest>

using shared::TOriginChoice;

namespace {

// One step of an origin's history: a success ("s", bytes in ms) or a failure ("f"), at a time.
struct TEvent
{
    // play() treats 's' as a success and any other letter as a failure.
    char kind;
    int origin;
    // Read for failures only, because recordSuccess() takes no time.
    qint64 atMs;
    // Together with elapsedMs this gives a speed; both are read for successes only.
    qint64 bytes = 0;
    qint64 elapsedMs = 0;
};

// The index in this list is the origin number used in all tables, and 0 is the primary. The bases
// differ on purpose: one without a path, one with a closing slash and one without it, which the
// URL rows rely on.
TOriginChoice threeOrigins()
{
    return TOriginChoice(
        {QUrl("http://127.0.0.1:8001"), QUrl("http://127.0.0.1:8002/mirror/"), QUrl("http://127.0.0.1:8003/m")});
}

// Order matters: a success between failures breaks their row, and a failure counts differently
// while its origin is aside.
void play(TOriginChoice& choice, const QList<TEvent>& events)
{
    for (const TEvent& event : events) {
        if (event.kind == 's')
            choice.recordSuccess(event.origin, event.bytes, event.elapsedMs);
        else
            choice.recordFailure(event.origin, event.atMs);
    }
}

} // namespace

// addColumn() and QFETCH carry values through the meta-type system, which has to know this list
// type.
Q_DECLARE_METATYPE(QList<TEvent>)

class TstOriginChoice : public QObject
{
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<QList<TEvent>>("history");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<QList<int>>("excluded");
        QTest::addColumn<int>("expect");

        const auto s = [](int origin, qint64 bytes, qint64 ms) { return TEvent{'s', origin, 0, bytes, ms}; };
        const auto f = [](int origin, qint64 at) { return TEvent{'f', origin, at}; };

        QTest::newRow("nothing known: the primary") << QList<TEvent>{} << 0LL << QList<int>{} << 0;
        QTest::newRow("primary serving: requests stay there")
            << QList<TEvent>{s(0, 1000, 10)} << 0LL << QList<int>{} << 0;
        // A mirror without any measurement is tried only because the primary is excluded; the row
        // before shows that a working primary is not left just to measure the others.
        QTest::newRow("measured ones excluded: a mirror not yet measured")
            << QList<TEvent>{s(0, 1000, 10)} << 0LL << QList<int>{0} << 1;
        // The speeds are 100, 500 and 200 bytes per ms, so origin 1 wins. Without it, as in the
        // next row, origin 2 leads with 200.
        QTest::newRow("all measured: the fastest")
            << QList<TEvent>{s(0, 1000, 10), s(1, 1000, 2), s(2, 1000, 5)} << 0LL << QList<int>{} << 1;
        QTest::newRow("fastest excluded for this URL: the next fastest")
            << QList<TEvent>{s(0, 1000, 10), s(1, 1000, 2), s(2, 1000, 5)} << 0LL << QList<int>{1} << 2;
        // The last transfer ran at 50 bytes per ms. The estimate for origin 1 has to move from 500
        // towards that, but stay above the 200 of origin 2.
        QTest::newRow("one slow transfer does not flip a clear lead")
            << QList<TEvent>{s(0, 1000, 10), s(1, 1000, 2), s(2, 1000, 5), s(1, 1000, 20)} << 0LL << QList<int>{} << 1;
        // After four transfers at 50 bytes per ms the estimate has to be below 200, so the lead
        // passes to origin 2.
        QTest::newRow("a lasting slow-down does")
            << QList<TEvent>{s(0, 1000, 10), s(1, 1000, 2),  s(2, 1000, 5), s(1, 1000, 20),
                             s(1, 1000, 20), s(1, 1000, 20), s(1, 1000, 20)}
            << 0LL << QList<int>{} << 2;
        QTest::newRow("two failures keep an origin in use")
            << QList<TEvent>{f(0, 0), f(0, 1)} << 2LL << QList<int>{} << 0;
        QTest::newRow("three failures in a row set it aside")
            << QList<TEvent>{f(0, 0), f(0, 1), f(0, 2)} << 3LL << QList<int>{} << 1;
        // The mirrors are measured at 1 byte per ms and are slower than origin 0, so its choice
        // shows that it is still in use. Without the reset the last failure would be the third in
        // a row.
        QTest::newRow("a success between failures clears the row")
            << QList<TEvent>{s(1, 1, 1), s(2, 1, 1), f(0, 0), f(0, 1), s(0, 10, 1), f(0, 2)} << 3LL << QList<int>{}
            << 0;
        // The third failure comes at 2 ms and starts a while of 5000 ms, so origin 0 is still
        // aside at 5001. Of the mirrors, the one with 2 bytes per ms beats the one with 1.
        QTest::newRow("the fastest, set aside, is passed over")
            << QList<TEvent>{s(0, 100, 1), s(1, 1, 1), s(2, 2, 1), f(0, 0), f(0, 1), f(0, 2)} << 5001LL << QList<int>{}
            << 2;
        // At 5002 the while is over: the end time itself no longer belongs to it.
        QTest::newRow("back once the while is over")
            << QList<TEvent>{s(0, 100, 1), s(1, 1, 1), s(2, 1, 1), f(0, 0), f(0, 1), f(0, 2)} << 5002LL << QList<int>{}
            << 0;
        // A single failure at 5002 is enough now, and the while doubles to 10000 ms, so it ends at
        // 15002. The mirrors are equally fast, and the lower index wins.
        QTest::newRow("one failure after coming back sends it away twice as long")
            << QList<TEvent>{s(0, 100, 1), s(1, 1, 1), s(2, 1, 1), f(0, 0), f(0, 1), f(0, 2), f(0, 5002)} << 15001LL
            << QList<int>{} << 1;
        QTest::newRow("the doubled while ends too")
            << QList<TEvent>{s(0, 100, 1), s(1, 1, 1), s(2, 1, 1), f(0, 0), f(0, 1), f(0, 2), f(0, 5002)} << 15002LL
            << QList<int>{} << 0;
        // The failures at 3 and 4 ms fall into the while. If they counted, the origin would return
        // later than 5002.
        QTest::newRow("failures of requests already running while aside add nothing")
            << QList<TEvent>{s(0, 100, 1), s(1, 1, 1), s(2, 1, 1), f(0, 0), f(0, 1), f(0, 2), f(0, 3), f(0, 4)}
            << 5002LL << QList<int>{} << 0;
        // The whiles end at 5000 for origin 1, at 5010 for origin 0 and at 5020 for origin 2, so
        // origin 1 is chosen although it is not the primary.
        QTest::newRow("everything aside: the origin back soonest")
            << QList<TEvent>{f(1, 0), f(1, 0), f(1, 0), f(0, 10), f(0, 10), f(0, 10), f(2, 20), f(2, 20), f(2, 20)}
            << 100LL << QList<int>{} << 1;
        // Exclusion weighs more than being set aside: origin 1 is aside until 5000 and is still
        // taken at 100.
        QTest::newRow("everything excluded or aside: an origin aside rather than an excluded one")
            << QList<TEvent>{f(1, 0), f(1, 0), f(1, 0)} << 100LL << QList<int>{0, 2} << 1;
        // Excluding everything does not give -1; that result appears in the last test, for a
        // choice without any origin.
        QTest::newRow("everything excluded: still somewhere to go")
            << QList<TEvent>{} << 0LL << QList<int>{0, 1, 2} << 0;
    }

    void choose()
    {
        QFETCH(QList<TEvent>, history);
        QFETCH(qint64, nowMs);
        QFETCH(QList<int>, excluded);
        QFETCH(int, expect);
        TOriginChoice choice = threeOrigins();
        play(choice, history);
        const QSet<int> excludedSet(excluded.cbegin(), excluded.cend());
        QCOMPARE(choice.choose(nowMs, excludedSet), expect);
    }

    void setAsideGrowsToItsLimitAndASuccessResetsIt()
    {
        TOriginChoice choice = threeOrigins();
        qint64 now = 0;
        for (int i = 0; i < TOriginChoice::FAILURES_BEFORE_SET_ASIDE; ++i)
            choice.recordFailure(0, now);
        QCOMPARE(choice.setAsideUntil(0), TOriginChoice::FIRST_SET_ASIDE_MS);
        qint64 expectWhile = TOriginChoice::FIRST_SET_ASIDE_MS;
        // Twelve doublings of 5000 ms would reach 20480000 ms. The limit must be no higher than
        // that, or the check after the loop could not hold.
        for (int i = 0; i < 12; ++i) {
            // Fails exactly when the while ends, the earliest moment at which a failure counts
            // again. Any earlier one would fall into the while and add nothing.
            now = choice.setAsideUntil(0);
            choice.recordFailure(0, now);
            expectWhile = std::min(TOriginChoice::LONGEST_SET_ASIDE_MS, expectWhile * 2);
            QCOMPARE(choice.setAsideUntil(0) - now, expectWhile);
        }
        QCOMPARE(expectWhile, TOriginChoice::LONGEST_SET_ASIDE_MS);
        choice.recordSuccess(0, 100, 1);
        // At this same time the origin was aside a moment ago, so the success ends the while at
        // once instead of letting it run out.
        QVERIFY(!choice.isSetAside(0, now));
        // After a success it takes a full row of failures again.
        choice.recordFailure(0, now);
        QVERIFY(!choice.isSetAside(0, now));
    }

    // expectOwn is the index of the origin the URL belongs to, or -1 for none. With -1 the URL has
    // to come back unchanged, whatever target is asked for.
    void urls_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("expectOwn");
        QTest::addColumn<QUrl>("expect");

        QTest::newRow("primary to a mirror with a path")
            << QUrl("http://127.0.0.1:8001/client/linux/chunks/ab.lzma") << 1 << 0
            << QUrl("http://127.0.0.1:8002/mirror/client/linux/chunks/ab.lzma");
        QTest::newRow("mirror back to the primary, query kept")
            << QUrl("http://127.0.0.1:8002/mirror/p.json?nocache=x1") << 0 << 1
            << QUrl("http://127.0.0.1:8001/p.json?nocache=x1");
        QTest::newRow("base given without its slash")
            << QUrl("http://127.0.0.1:8003/m/a") << 0 << 2 << QUrl("http://127.0.0.1:8001/a");
        // Bases are compared with their closing slash: "/m/" is not the start of "/mx/a", while a
        // plain "/m" would be.
        QTest::newRow("a path that only starts like the base is not below it")
            << QUrl("http://127.0.0.1:8003/mx/a") << 0 << -1 << QUrl("http://127.0.0.1:8003/mx/a");
        QTest::newRow("another host stays")
            << QUrl("http://127.0.0.1:9999/a") << 1 << -1 << QUrl("http://127.0.0.1:9999/a");
        QTest::newRow("another port of the same host stays")
            << QUrl("http://127.0.0.1:18001/a") << 1 << -1 << QUrl("http://127.0.0.1:18001/a");
        // The escaped slash in "c%2Fd" must stay escaped. Decoded, it would split the name into
        // two path segments and point to something else.
        QTest::newRow("escaped characters survive") << QUrl::fromEncoded("http://127.0.0.1:8001/a%20b/c%2Fd") << 1 << 0
                                                    << QUrl::fromEncoded("http://127.0.0.1:8002/mirror/a%20b/c%2Fd");
    }

    void urls()
    {
        QFETCH(QUrl, url);
        QFETCH(int, to);
        QFETCH(int, expectOwn);
        QFETCH(QUrl, expect);
        const TOriginChoice choice = threeOrigins();
        QCOMPARE(choice.originOf(url), expectOwn);
        // Compares the encoded forms, so that a change in escaping is seen as a difference.
        QCOMPARE(choice.onOrigin(url, to).toEncoded(), expect.toEncoded());
    }

    void invalidAndRepeatedOriginsAreDropped()
    {
        // Of the five only the first is kept. The fourth is the same base without its slash, and
        // the others are relative, a local file or not a usable address.
        TOriginChoice choice({QUrl("http://127.0.0.1:8001/"), QUrl("relative/path"), QUrl("file:///tmp/x"),
                              QUrl("http://127.0.0.1:8001"), QUrl("not a url at all:")});
        QCOMPARE(choice.count(), 1);
        QVERIFY(!choice.addOrigin(QUrl("http://127.0.0.1:8001/")));
        QVERIFY(choice.addOrigin(QUrl("https://127.0.0.1:8443/x")));
        // The base is stored with a closing slash added, and the new origin takes the next free
        // index.
        QCOMPARE(choice.origin(1), QUrl("https://127.0.0.1:8443/x/"));
        QCOMPARE(choice.choose(0, {}), 0);
        QCOMPARE(TOriginChoice().choose(0, {}), -1);
    }
};

// Runs without an application object: times are passed in as numbers, so nothing here waits or
// needs an event loop.
QTEST_APPLESS_MAIN(TstOriginChoice)
#include "tst_originchoice.moc"
