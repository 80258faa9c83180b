// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/randomhints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using shared::THint;

namespace {

// Checks how a JSON array of hints is read and which one is picked for a given time. Parsing keeps
// the usable hints in document order; selection then prefers an emergency, next a hint inside its
// display window, and last a hint without a window, chosen by the time itself. Most inputs are
// built as JSON objects by a small helper and identified afterwards by their title. All times are
// derived from one fixed moment, so the window edges and the time-based choice give the same
// result on every run.
const QString kLinkStyle = QStringLiteral("<style>a { color: #c0c0c0; }</style>");
// The odd 123 ms matter: they make the tests sensitive to a loss of milliseconds on the way
// through text.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1700000000123), Qt::UTC);

QString iso(const QDateTime& time)
{
    // The milliseconds must be kept. Without them an end equal to kNow would be read back as 123
    // ms earlier, and the rows for inclusive ends would fail.
    return time.toString(Qt::ISODateWithMs);
}

// A hint with the caption `name`; `after`/`until` are ISO texts or empty; `emergency` is
// "absent", "true" or "false".
QJsonObject hintObject(const QString& name, const QString& after = {}, const QString& until = {},
                       const QString& emergency = QStringLiteral("absent"))
{
    // The title repeats the name because the caption does not come back unchanged: parsing puts
    // the link style in front of it.
    QJsonObject object{{"richText", name}, {"title", name}};
    // An empty text leaves the key out, so the hint has no such limit rather than an empty date.
    if (!after.isEmpty()) {
        object.insert("displayAfter", after);
    }
    if (!until.isEmpty()) {
        object.insert("displayUntil", until);
    }
    // Three states are needed because a key that is present and false differs from a missing one:
    // it withdraws the hint, while a missing key leaves it an ordinary candidate.
    if (emergency != QLatin1String("absent")) {
        object.insert("emergency", emergency == QLatin1String("true"));
    }
    return object;
}

} // namespace

class TestRandomHints : public QObject
{
    Q_OBJECT

private slots:
    void parsesFieldsAndStylesCaption();
    void parseDropsAndTolerates_data();
    void parseDropsAndTolerates();
    void displayWindowEndsAreInclusive_data();
    void displayWindowEndsAreInclusive();
    void selection_data();
    void selection();
    void indexByTimeCoversEveryCandidate();
};

void TestRandomHints::parsesFieldsAndStylesCaption()
{
    const QByteArray document = R"([{"title":"T","richText":"Hello","imageUrl":"https://i.example/p.png",)"
                                R"("category":"cat2","url":"https://news.example/1",)"
                                R"("displayAfter":"2026-01-02T03:04:05Z","displayUntil":"2026-02-01T00:00:00+02:00",)"
                                R"("emergency":true}])";
    const auto hints = shared::parseHints(document);
    // A failed QCOMPARE returns from the slot, so front() below is never reached with an empty
    // list.
    QCOMPARE(hints.size(), std::size_t(1));
    const THint& hint = hints.front();
    QCOMPARE(hint.title, QStringLiteral("T"));
    // The parser adds the style, so whoever shows the caption gets it with the link colour already
    // set.
    QCOMPARE(hint.richText, kLinkStyle + "Hello");
    QCOMPARE(hint.imageUrl, QStringLiteral("https://i.example/p.png"));
    QCOMPARE(hint.category, QStringLiteral("cat2"));
    QCOMPARE(hint.url, QStringLiteral("https://news.example/1"));
    QCOMPARE(hint.displayAfter, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // Midnight on 1 February at +02:00 is 22:00 UTC on 31 January, so the offset in the text must
    // be applied, not dropped.
    QCOMPARE(hint.displayUntil, QDateTime(QDate(2026, 1, 31), QTime(22, 0), Qt::UTC));
    QVERIFY(hint.hasEmergencyKey);
    QVERIFY(hint.emergency);
    QVERIFY(hint.hasTimeConstraints());
}

void TestRandomHints::parseDropsAndTolerates_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("empty caption dropped")
        << QByteArray(R"([{"title":"a","richText":""},{"title":"b","richText":"x"}])") << QStringList{"b"};
    // A number is not converted to text; the hint is dropped as if its caption were empty.
    QTest::newRow("caption of another type dropped")
        << QByteArray(R"([{"title":"a","richText":5},{"title":"b","richText":"x"}])") << QStringList{"b"};
    // Unusable elements are passed over one by one and do not spoil the hint after them.
    QTest::newRow("non-object elements dropped")
        << QByteArray(R"([1,"s",null,{"title":"c","richText":"x"}])") << QStringList{"c"};
    QTest::newRow("document order kept") << QByteArray(R"([{"title":"z","richText":"x"},{"title":"a","richText":"y"}])")
                                         << QStringList{"z", "a"};
    // The object would be a valid hint inside an array, but on its own it yields nothing.
    QTest::newRow("object document") << QByteArray(R"({"title":"a","richText":"x"})") << QStringList{};
    // The closing bracket is missing. The complete hint before the error is not rescued: a syntax
    // error loses the whole document.
    QTest::newRow("syntax error") << QByteArray(R"([{"title":"a","richText":"x"})") << QStringList{};
    QTest::newRow("empty body") << QByteArray() << QStringList{};
}

void TestRandomHints::parseDropsAndTolerates()
{
    QFETCH(QByteArray, document);
    QStringList titles;
    for (const THint& hint : shared::parseHints(document)) {
        titles << hint.title;
    }
    // QTEST compares with the column of that name directly, so no QFETCH is needed for it.
    // Comparing the whole list checks drops and order at once.
    QTEST(titles, "titles");
}

void TestRandomHints::displayWindowEndsAreInclusive_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("until");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("constrained");

    QTest::newRow("no window") << ""
                               << "" << true << false;
    QTest::newRow("until equals now") << "" << iso(kNow) << true << true;
    QTest::newRow("after equals now") << iso(kNow) << "" << true << true;
    QTest::newRow("after one second later") << iso(kNow.addSecs(1)) << "" << false << true;
    // One millisecond past the end is enough to hide the hint, while an end equal to now still
    // shows it.
    QTest::newRow("until one millisecond earlier") << "" << iso(kNow.addMSecs(-1)) << false << true;
    QTest::newRow("inside window") << iso(kNow.addDays(-1)) << iso(kNow.addDays(1)) << true << true;
    // Dates that cannot be read count as missing, so the hint is shown and does not even rank as
    // windowed.
    QTest::newRow("unparsable dates are no limits") << "soon"
                                                    << "later" << true << false;
}

void TestRandomHints::displayWindowEndsAreInclusive()
{
    QFETCH(QString, after);
    QFETCH(QString, until);
    // The hint is built straight from its object, without parseHints, so only the window logic is
    // under test.
    const THint hint(hintObject("h", after, until));
    QTEST(hint.canBeDisplayedAtGivenTime(kNow), "current");
    QTEST(hint.hasTimeConstraints(), "constrained");
}

void TestRandomHints::selection_data()
{
    QTest::addColumn<QJsonArray>("hints");
    QTest::addColumn<QString>("expected"); // empty: nothing selected

    const QString past = iso(kNow.addDays(-2));
    const QString future = iso(kNow.addDays(2));
    const QString now = iso(kNow);

    // Both windowed hints are current and come first, so the whole list must be searched for an
    // emergency before any window is considered.
    QTest::newRow("emergency at the end wins over windowed hints")
        << QJsonArray{hintObject("w1", past, future), hintObject("w2", past), hintObject("e", {}, {}, "true")} << "e";
    // The window opens only two days later, but an emergency is chosen without looking at it.
    QTest::newRow("emergency outside its window still wins")
        << QJsonArray{hintObject("p"), hintObject("e", future, {}, "true")} << "e";
    QTest::newRow("first emergency of two")
        << QJsonArray{hintObject("e1", {}, {}, "true"), hintObject("e2", {}, {}, "true")} << "e1";
    // The window contains now, yet the false key alone keeps the hint out, which leaves nothing to
    // select.
    QTest::newRow("emergency false never chosen") << QJsonArray{hintObject("f", past, future, "false")} << "";
    QTest::newRow("emergency false skipped for a plain hint")
        << QJsonArray{hintObject("f", past, future, "false"), hintObject("p")} << "p";
    QTest::newRow("windowed before unwindowed")
        << QJsonArray{hintObject("a"), hintObject("b"), hintObject("w", past, future)} << "w";
    // One limit is enough to count as windowed. Both hints are current, so list order decides, not
    // the time.
    QTest::newRow("first of two windowed") << QJsonArray{hintObject("w1", {}, future), hintObject("w2", past)} << "w1";
    // A hint whose window has passed does not join the plain ones; only "p" is left.
    QTest::newRow("expired window falls back to plain")
        << QJsonArray{hintObject("old", {}, iso(kNow.addMSecs(-1))), hintObject("p")} << "p";
    // The window is a single millisecond long and still contains now.
    QTest::newRow("ends inclusive") << QJsonArray{hintObject("x", now, now)} << "x";
    QTest::newRow("three plain: index by time") // 1700000000123 mod 3 == 2
        << QJsonArray{hintObject("p0"), hintObject("p1"), hintObject("p2")} << "p2";
    QTest::newRow("nothing current") << QJsonArray{hintObject("later", future)} << "";
    QTest::newRow("empty list") << QJsonArray{} << "";
}

void TestRandomHints::selection()
{
    QFETCH(QJsonArray, hints);
    QFETCH(QString, expected);
    const auto parsed = shared::parseHints(QJsonDocument(hints).toJson());
    // Makes sure parsing dropped none of the row's hints; a lost one would change the number of
    // candidates and so the index picked by time.
    QCOMPARE(int(parsed.size()), hints.size());
    const auto selected = shared::selectHintToBeDisplayed(parsed, kNow);
    QCOMPARE(selected.has_value(), !expected.isEmpty());
    // An empty optional must not be dereferenced, and rows that expect no selection have nothing
    // more to check.
    if (selected) {
        QCOMPARE(selected->title, expected);
    }
}

void TestRandomHints::indexByTimeCoversEveryCandidate()
{
    const auto hints = shared::parseHints(
        QJsonDocument(QJsonArray{hintObject("p0"), hintObject("f", {}, {}, "false"), hintObject("p1")}).toJson());
    // The withdrawn hint does not count: two candidates, picked by the parity of the time.
    const QDateTime even = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1700000000000), Qt::UTC);
    // 1700000000000 mod 2 is 0, which gives p0, and one millisecond later the index is 1, which
    // gives p1. If the withdrawn hint counted, 1700000000000 mod 3 would be 2 and p1 would come
    // first.
    QCOMPARE(shared::selectHintToBeDisplayed(hints, even)->title, QStringLiteral("p0"));
    QCOMPARE(shared::selectHintToBeDisplayed(hints, even.addMSecs(1))->title, QStringLiteral("p1"));
}

QTEST_GUILESS_MAIN(TestRandomHints)
#include "tst_randomhints.moc"
