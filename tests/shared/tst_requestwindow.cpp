// SPDX-License-Identifier: GPL-3.0-or-later
// How wide a pool's window of requests is after each answer: slow start from a narrow window,
// halving on busy answers, closing on those that ask for a wait, and slow widening above the
// threshold they leave.
#include "shared/requestwindow.h"

#include <QStringList>
#include <QTest>

using shared::TRequestWindow;

// Plays a sequence of answers against a request window and compares its width after every one. The
// starting window comes from the initial width and the limit; each letter then selects the
// function that turns the current window into the next, so whatever the window remembers is
// carried from answer to answer. Below the threshold each success adds one request, and from the
// threshold on it takes as many successes as the window is wide. The order of the answers
// therefore matters as much as their number.
class TstRequestWindow : public QObject
{
    Q_OBJECT

private slots:
    void widths_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("answers"); // "s" success, "b" busy answer, "h" busy answer asking for a wait
        QTest::addColumn<QString>("widths");  // the width first, then after each answer

        QTest::newRow("slow start: one more per success up to the limit") << 2 << 6 << "s s s s s s"
                                                                          << "2 3 4 5 6 6 6";
        // An initial width of 0 stands for no slow start, not for a closed window.
        QTest::newRow("no slow start: the limit from the first request") << 0 << 10 << "s b"
                                                                         << "10 10 5";
        QTest::newRow("initial wider than the limit starts at the limit") << 4 << 3 << "s"
                                                                          << "3 3";
        QTest::newRow("limit of one") << 2 << 1 << "s s b s"
                                      << "1 1 1 1 1";
        QTest::newRow("busy answers halve, down to one and no further") << 2 << 10 << "s s s s s s b b b b"
                                                                        << "2 3 4 5 6 7 8 4 2 1 1";
        // The busy answer halves 4 to 2 and leaves the threshold there. Two successes then lead to
        // 3, and three more to 4.
        QTest::newRow("above the threshold: one more per window's worth of successes")
            << 2 << 10 << "s s b s s s s s s s"
            << "2 3 4 2 2 3 3 3 4 4 4";
        // The success counted before the second busy answer is forgotten. At width 1 one success
        // suffices for 2, and the next is only the first of the two needed for 3.
        QTest::newRow("a busy answer during slow widening restarts the count") << 2 << 10 << "s s b s b s s"
                                                                               << "2 3 4 2 2 1 2 2";
        // Halving rounds down: 3 becomes 1.
        QTest::newRow("slow widening reaches the limit and stops there") << 2 << 3 << "s b s s s s s"
                                                                         << "2 3 1 2 2 3 3 3";
        QTest::newRow("a busy answer at a window of one keeps one request") << 1 << 10 << "b s"
                                                                            << "1 1 2";
        // The window closes from 8 to 1 but keeps half of 8 as its threshold. Three successes
        // bring it back to 4, and the step to 5 then takes four.
        QTest::newRow("a wait asked for closes to one; back to half quickly, then slowly")
            << 2 << 10 << "s s s s s s h s s s s s s s s"
            << "2 3 4 5 6 7 8 1 2 3 4 4 4 4 5 5";
        QTest::newRow("a wait asked for at a window of one") << 1 << 10 << "h s s s"
                                                             << "1 1 2 2 3";
        QTest::newRow("a wait asked for during slow widening") << 2 << 10 << "s s b s h s s"
                                                               << "2 3 4 2 2 1 2 2";
    }

    void widths()
    {
        QFETCH(int, initial);
        QFETCH(int, limit);
        QFETCH(QString, answers);
        QFETCH(QString, widths);

        TRequestWindow window = shared::InitialRequestWindow(initial, limit);
        // The starting width is recorded first, so a row lists one width more than it has answers.
        QStringList seen{QString::number(window.width)};
        for (const QString& answer : answers.split(' ', Qt::SkipEmptyParts)) {
            // Any letter other than "b" and "h" counts as a success.
            window = answer == "b"   ? shared::NarrowedAfterBusyAnswer(window)
                     : answer == "h" ? shared::ClosedAfterBusyHold(window)
                                     : shared::WidenedAfterSuccess(window, limit);
            seen << QString::number(window.width);
        }
        // Comparing the joined text shows the whole course on a failure, not just the first wrong
        // width.
        QCOMPARE(seen.join(' '), widths);
    }
};

QTEST_APPLESS_MAIN(TstRequestWindow)
#include "tst_requestwindow.moc"
