// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/firstinstancetester.h"

#include "support/instanceholder.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <stdexcept>

using shared::FirstInstanceTester;

namespace {

// Keys unique to this process and row, so parallel runs of the suite never meet.
QByteArray uniqueKey(const char* purpose)
{
    // The process id keeps parallel runs apart, and purpose and row tag keep tests of one run
    // apart. Process 4711, purpose "ended" and row "holder was killed" give
    // "tst_firstinstancetester-4711-ended-holder was killed". Outside a data row the tag pointer
    // is null, hence the fallback before fromLatin1().
    return QStringLiteral("tst_firstinstancetester-%1-%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(purpose))
        .arg(QString::fromLatin1(QTest::currentDataTag() ? QTest::currentDataTag() : ""))
        .toUtf8();
}

} // namespace

class TestFirstInstanceTester : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceInSameProcess();
    void secondInstanceWhileAnotherProcessHolds();
    void nextStartAfterHolderEnded_data();
    void nextStartAfterHolderEnded();
    void otherProcessSeesOurSegment();
    void invalidKeyThrows();
};

void TestFirstInstanceTester::secondInstanceInSameProcess()
{
    const QByteArray key = uniqueKey("same");
    // On the heap so that reset() can give up the claim while the later testers are still in
    // scope.
    auto first = std::make_unique<FirstInstanceTester>(key.constData(), nullptr);
    QVERIFY(first->isFirstInstance());
    {
        // The orphan check of a second start must not release a segment that is still held.
        const FirstInstanceTester second(key.constData(), nullptr);
        QVERIFY(!second.isFirstInstance());
    }
    // second is destroyed by now, so this also shows that the end of a losing tester leaves the
    // claim of first in place.
    const FirstInstanceTester third(key.constData(), nullptr);
    QVERIFY(!third.isFirstInstance());
    first.reset();
    // third is still alive here. A losing tester therefore must not keep the key occupied once its
    // holder is gone.
    const FirstInstanceTester afterRelease(key.constData(), nullptr);
    QVERIFY(afterRelease.isFirstInstance());
}

void TestFirstInstanceTester::secondInstanceWhileAnotherProcessHolds()
{
    const QByteArray key = uniqueKey("held");
    TInstanceHolder holder(QStringLiteral(HOLDER_EXECUTABLE), key);
    // The helper prints its word only after its tester is constructed, so once the word is here
    // the key is known to be claimed and the loop cannot run ahead of it.
    QCOMPARE(holder.answer(), QByteArray("first"));
    // Each refused tester is destroyed at the end of its pass. If that released the other
    // process's claim, the next pass would report a first instance.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FirstInstanceTester tester(key.constData(), nullptr);
        QVERIFY(!tester.isFirstInstance());
    }
    holder.end(false);
}

void TestFirstInstanceTester::nextStartAfterHolderEnded_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("holder ended normally") << false;
    // Regression: the segment of a killed launcher stayed behind and every later start said
    // "already running".
    QTest::newRow("holder was killed") << true;
}

void TestFirstInstanceTester::nextStartAfterHolderEnded()
{
    QFETCH(bool, crash);
    const QByteArray key = uniqueKey("ended");
    {
        TInstanceHolder holder(QStringLiteral(HOLDER_EXECUTABLE), key);
        QCOMPARE(holder.answer(), QByteArray("first"));
        holder.end(crash);
        // Checks the premise of the row: a helper that exited in an orderly way would let the
        // killed case pass without leaving anything behind to recover.
        QCOMPARE(holder.crashed(), crash);
    }
    auto tester = std::make_unique<FirstInstanceTester>(key.constData(), nullptr);
    QVERIFY(tester->isFirstInstance());
    // And the recovered segment guards as before.
    const FirstInstanceTester second(key.constData(), nullptr);
    QVERIFY(!second.isFirstInstance());
}

void TestFirstInstanceTester::otherProcessSeesOurSegment()
{
    const QByteArray key = uniqueKey("ours");
    const FirstInstanceTester tester(key.constData(), nullptr);
    QVERIFY(tester.isFirstInstance());
    TInstanceHolder other(QStringLiteral(HOLDER_EXECUTABLE), key);
    QCOMPARE(other.answer(), QByteArray("second"));
    other.end(false);
    // The other process's orphan check left our segment alone.
    TInstanceHolder third(QStringLiteral(HOLDER_EXECUTABLE), key);
    QCOMPARE(third.answer(), QByteArray("second"));
    third.end(false);
}

void TestFirstInstanceTester::invalidKeyThrows()
{
    try {
        const FirstInstanceTester tester("", nullptr);
        QFAIL("no exception");
    } catch (const std::runtime_error& error) {
        // The text carries the numeric value of the enum, and KeyError is 3 in Qt, so the message
        // expected is "QSharedMemory::SharedMemoryError(3)".
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("QSharedMemory::SharedMemoryError(%1)").arg(int(QSharedMemory::KeyError)));
    }
}

QTEST_GUILESS_MAIN(TestFirstInstanceTester)
#include "tst_firstinstancetester.moc"
