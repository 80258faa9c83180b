// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/instanceclaim.h"

#include "support/instanceholder.h"

#include <QProcess>
#include <QtTest>

using namespace vessa::launcher;

namespace {

QByteArray uniqueKey()
{
    // The process id keeps parallel runs apart and the row name keeps rows apart, so a key still
    // held by one row cannot turn the next row's claim into a second instance.
    return QStringLiteral("tst_instanceclaim-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(QTest::currentDataTag()))
        .toUtf8();
}

} // namespace

class TestInstanceClaim : public QObject
{
    Q_OBJECT

private slots:
    void claim_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("releaseWhileWaiting");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("waited");

        QTest::newRow("free segment") << false << 5000 << false << true << false;
        QTest::newRow("held, ordinary start: second instance at once") << true << 0 << false << false << false;
        // Here "waited" says that the wait was entered, not how it ended: this row and the next
        // both expect one callback, though only this one ends up first.
        QTest::newRow("restart while the old launcher still ends") << true << 30000 << true << true << true;
        QTest::newRow("held for good: gives up") << true << 300 << false << false << true;
    }

    void claim()
    {
        QFETCH(bool, held);
        QFETCH(int, waitMs);
        QFETCH(bool, releaseWhileWaiting);
        QFETCH(bool, first);
        QFETCH(bool, waited);

        const QByteArray key = uniqueKey();
        std::unique_ptr<TInstanceHolder> pHolder;
        if (held) {
            pHolder = std::make_unique<TInstanceHolder>(QStringLiteral(HOLDER_EXECUTABLE), key);
            // Reading the answer before claiming makes sure the holder process already has the
            // key; without this the claim below could get there before it.
            QCOMPARE(pHolder->answer(), QByteArray("first"));
        }
        int waitingCalls = 0;
        // The old launcher ends only once the new one is known to be waiting.
        const auto pTester = claimLauncherInstance(key.constData(), std::chrono::milliseconds(waitMs), [&]() {
            ++waitingCalls;
            // Only a row with a holder sets this flag, so pHolder is not null here.
            if (releaseWhileWaiting)
                pHolder->end(false);
        });
        QCOMPARE(pTester->isFirstInstance(), first);
        QCOMPARE(waitingCalls, waited ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestInstanceClaim)
#include "tst_instanceclaim.moc"
