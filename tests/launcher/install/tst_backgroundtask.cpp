// SPDX-License-Identifier: GPL-3.0-or-later
// The background task helper of the installation engine: an outcome reaches its handler exactly
// once whatever the work does, cancellation before and during the work, a receiver that is gone,
// and workers that throw.

#include "launcher/install/backgroundtask.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace vessa::launcher::installtask;

namespace {

// A one-way latch the test and a pool thread wait on; std::mutex so ThreadSanitizer sees it.
class TLatch
{
public:
    // The flag is set under the mutex and never cleared, so a wait() that begins after open()
    // returns at once instead of missing the wake-up.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Returns false when nobody opens the latch within 60 seconds, so the test thread can fail its
    // check instead of hanging. The predicate covers spurious wake-ups and an open() that came
    // first.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

class TBackgroundTaskTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row names what the work does; outcome() branches on that name. Failed rows expect the
    // value 0 along with the error text.
    void outcome_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("workRuns");

        QTest::newRow("value delivered once") << "value" << 42 << QString() << true;
        QTest::newRow("standard exception becomes a failed outcome")
            << "throw" << 0 << QStringLiteral("disk on fire") << true;
        // The thrown object here is the int 7, which carries no text, so a fixed one has to stand
        // in for it.
        QTest::newRow("exception of another type becomes a failed outcome")
            << "throw other" << 0 << QStringLiteral("unknown exception") << true;
        // An empty error text goes with success in these rows, so an exception whose own text is
        // empty must get a substitute or the failure would be lost.
        QTest::newRow("exception with an empty text still fails")
            << "throw empty" << 0 << QStringLiteral("unknown exception") << true;
        QTest::newRow("cancelled before it started: the work never runs")
            << "cancel first" << 0 << QStringLiteral("The task was cancelled.") << false;
        QTest::newRow("cancelled while running: the work stops and fails")
            << "cancel while running" << 0 << QStringLiteral("The task was cancelled.") << true;
    }

    void outcome()
    {
        QFETCH(QString, work);
        QFETCH(int, value);
        QFETCH(QString, error);
        QFETCH(bool, workRuns);

        QObject context;
        // The work captures these shared pointers by value, so the pool thread keeps the latches
        // and flags alive even if a failed check leaves this function early.
        auto pCancellation = std::make_shared<TCancellation>();
        auto pStarted = std::make_shared<TLatch>();
        auto pGate = std::make_shared<TLatch>();
        auto pRan = std::make_shared<std::atomic<bool>>(false);
        // Cancelling before the task is handed over makes the row independent of how fast the pool
        // picks it up.
        if (work == QLatin1String("cancel first"))
            pCancellation->cancel();

        int calls = 0;
        TTaskOutcome<int> received;
        QFuture<void> future = runInBackground<int>(
            &context, QStringLiteral("test task"),
            [work, pCancellation, pStarted, pGate, pRan]() -> int {
                // Recorded before any branch, so a throwing or cancelled run still counts as
                // having run.
                pRan->store(true);
                if (work == QLatin1String("throw"))
                    throw std::runtime_error("disk on fire");
                if (work == QLatin1String("throw other"))
                    throw 7;
                if (work == QLatin1String("throw empty"))
                    throw std::runtime_error("");
                if (work == QLatin1String("cancel while running")) {
                    // Opening the first latch proves the work is running; the second holds it
                    // there until the test has cancelled. Without this pair the cancellation could
                    // land before the start or after the return.
                    pStarted->open();
                    pGate->wait();
                    if (pCancellation->isCancelled())
                        throw TCancelledError();
                }
                return 42;
            },
            [&calls, &received](const TTaskOutcome<int>& outcome) {
                ++calls;
                received = outcome;
            },
            pCancellation);

        // The order matters: wait for the start, cancel, then open the gate, so that isCancelled()
        // is already true when the work looks.
        if (work == QLatin1String("cancel while running")) {
            QVERIFY(pStarted->wait());
            pCancellation->cancel();
            pGate->open();
        }
        // A waiter always returns, even when the work threw.
        future.waitForFinished();
        // Processes events until the handler has run. The two extra rounds afterwards give a
        // wrongly repeated delivery the chance to show up as a second call.
        QTRY_COMPARE(calls, 1);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);

        QCOMPARE(pRan->load(), workRuns);
        QCOMPARE(received.value, value);
        QCOMPARE(received.errorText, error);
        QCOMPARE(received.failed(), !error.isEmpty());
    }

    // The work is allowed to finish, but the context object dies before this thread processes
    // events again, so the outcome must be dropped without calling the handler.
    void receiverGoneBeforeTheOutcome()
    {
        auto pContext = std::make_unique<QObject>();
        int calls = 0;
        QFuture<void> future = runInBackground<int>(
            pContext.get(), QStringLiteral("test task"), [] { return 1; },
            [&calls](const TTaskOutcome<int>&) { ++calls; });
        future.waitForFinished();
        pContext.reset();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // Takes from the slot three times: before a put, after it, and once more. Only the middle one
    // yields the data, since taking empties the slot.
    void emptySlotReadsAsFailed()
    {
        TResultSlot<QByteArray> slot;
        QVERIFY(slot.take().failed());
        slot.put(TTaskOutcome<QByteArray>{QByteArray("data"), QString()});
        const TTaskOutcome<QByteArray> first = slot.take();
        QVERIFY(!first.failed());
        QCOMPARE(first.value, QByteArray("data"));
        QVERIFY2(slot.take().failed(), "an outcome is handed over once");
    }

    void workersThatThrow_data()
    {
        QTest::addColumn<QString>("thrower");
        QTest::newRow("none throws") << "none";
        QTest::newRow("the calling thread's share throws") << "caller";
        QTest::newRow("every worker throws") << "all";
    }

    // Runs six workers and expects all six to have run in every row: a throw in one must not keep
    // the others from starting, and the caller still sees the exception.
    void workersThatThrow()
    {
        QFETCH(QString, thrower);
        constexpr int Count = 6;
        std::atomic<int> ended{0};
        // The calling thread may run more than one share. The exchange lets just the first of them
        // count as the caller's, so the "caller" row throws exactly once.
        std::atomic<bool> callerShareTaken{false};
        QThread* pCaller = QThread::currentThread();

        bool caught = false;
        try {
            runWorkers(Count, [&]() {
                // The calling thread runs its own share first; helpers it takes back come later.
                const bool callerShare = QThread::currentThread() == pCaller && !callerShareTaken.exchange(true);
                // Counted before the throw, so failing workers are included in the total of six.
                ++ended;
                if (thrower == QLatin1String("all") || (thrower == QLatin1String("caller") && callerShare))
                    throw std::runtime_error("worker failed");
            });
        } catch (const std::runtime_error& error) {
            // Even when all six throw, a single exception reaches the caller, with its type and
            // text intact.
            caught = true;
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("worker failed"));
        }
        QCOMPARE(caught, thrower != QLatin1String("none"));
        QCOMPARE(ended.load(), Count);
    }
};

QTEST_GUILESS_MAIN(TBackgroundTaskTest)
#include "tst_backgroundtask.moc"
