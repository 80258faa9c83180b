// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/instanceclaim.h"

#include <QProcess>
#include <QtTest>

using namespace vessa::launcher;

namespace {

QByteArray uniqueKey()
{
    return QStringLiteral("tst_instanceclaim-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(QTest::currentDataTag()))
        .toUtf8();
}

// The launcher that is still ending: another process holding the segment until told to let go.
class Holder
{
public:
    explicit Holder(const QByteArray& key)
    {
        m_process.setProgram(QStringLiteral(HOLDER_EXECUTABLE));
        m_process.setArguments({QString::fromUtf8(key)});
        m_process.start();
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holds()
    {
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "first";
    }
    void release()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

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
        std::unique_ptr<Holder> pHolder;
        if (held) {
            pHolder = std::make_unique<Holder>(key);
            QVERIFY(pHolder->holds());
        }
        int waitingCalls = 0;
        // The old launcher ends only once the new one is known to be waiting.
        const auto pTester = claimLauncherInstance(key.constData(), std::chrono::milliseconds(waitMs), [&]() {
            ++waitingCalls;
            if (releaseWhileWaiting)
                pHolder->release();
        });
        QCOMPARE(pTester->isFirstInstance(), first);
        QCOMPARE(waitingCalls, waited ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestInstanceClaim)
#include "tst_instanceclaim.moc"
