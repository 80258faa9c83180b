// SPDX-License-Identifier: GPL-3.0-or-later
// The second start of a launcher brings the first forward, between real processes: each launcher
// start is a peer process that claims the instance lock and listens or asks as the launcher does.
#include "launcher/core/instanceactivation.h"

#include "support/instanceholder.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace vessa::launcher;

namespace {

QByteArray uniqueKey()
{
    return QStringLiteral("tst_instanceactivation-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(QTest::currentDataTag()))
        .toUtf8();
}

// A started peer; its output is read line by line.
class TPeer
{
public:
    explicit TPeer(const QByteArray& key)
    {
        m_process.start(QStringLiteral(PEER_EXECUTABLE), {QString::fromUtf8(key)});
    }
    ~TPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QByteArray line()
    {
        if (!m_process.waitForStarted(10000))
            return "not started";
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(20000))
                return "no line";
        }
        return m_process.readLine().trimmed();
    }
    // The exit code of a peer that ends on its own; -1 when it did not end.
    int finish()
    {
        if (!m_process.waitForFinished(20000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    void end(bool crash)
    {
        if (crash)
            m_process.kill();
        else
            m_process.closeWriteChannel();
        m_process.waitForFinished(20000);
    }
    QByteArray rest() { return m_process.readAll(); }

private:
    QProcess m_process;
};

} // namespace

class TestInstanceActivation : public QObject
{
    Q_OBJECT

private slots:
    void secondStart_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("secondSays");
        QTest::addColumn<int>("shownCount");

        // The player starts the launcher again while one runs.
        QTest::newRow("first instance listening") << QStringLiteral("peer") << QByteArray("acknowledged") << 1;
        // The first instance was killed: its socket file is still there, the lock is released.
        QTest::newRow("killed first, stale socket: the next start is first and is reached")
            << QStringLiteral("killed peer") << QByteArray("acknowledged") << 1;
        // An older launcher holds the lock but has no socket: the second start still ends at once.
        QTest::newRow("lock held without a socket") << QStringLiteral("holder") << QByteArray("nobody listens") << 0;
        // The player's runtime folder lies so deep that no socket path fits beside the lock.
        QTest::newRow("runtime folder too deep for a socket path")
            << QStringLiteral("peer, deep runtime folder") << QByteArray("acknowledged") << 1;
    }

    void secondStart()
    {
        QFETCH(QString, before);
        QFETCH(QByteArray, secondSays);
        QFETCH(int, shownCount);
        const QByteArray key = uniqueKey();

        QTemporaryDir deep;
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        const auto restoreRuntime = qScopeGuard([&runtimeBefore] { qputenv("XDG_RUNTIME_DIR", runtimeBefore); });
        if (before.endsWith(QLatin1String("deep runtime folder"))) {
            const QString folder =
                deep.filePath(QString(60, QLatin1Char('r')) + QStringLiteral("/") + QString(60, QLatin1Char('u')));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
            const QString name = instanceActivationSocketName(key.constData());
            QVERIFY(QFile::encodeName(name).size() <= 107);
            // Regression: launchers of two deep runtime folders (parallel test sandboxes) shared the
            // one socket in the temporary folder and raised each other's windows.
            const QString other = folder + QStringLiteral("2");
            QVERIFY(QDir().mkpath(other));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(other));
            QVERIFY(instanceActivationSocketName(key.constData()) != name);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        }

        std::unique_ptr<TInstanceHolder> pHolder;
        std::unique_ptr<TPeer> pFirst;
        if (before == QLatin1String("holder")) {
            pHolder = std::make_unique<TInstanceHolder>(QStringLiteral(HOLDER_EXECUTABLE), key);
            QCOMPARE(pHolder->answer(), QByteArray("first"));
        } else {
            pFirst = std::make_unique<TPeer>(key);
            QCOMPARE(pFirst->line(), QByteArray("first"));
            if (before == QLatin1String("killed peer")) {
                pFirst->end(true);
                QVERIFY(QFileInfo::exists(instanceActivationSocketName(key.constData())));
                pFirst = std::make_unique<TPeer>(key);
                QCOMPARE(pFirst->line(), QByteArray("first"));
            }
        }

        TPeer second(key);
        QCOMPARE(second.line(), secondSays);
        QCOMPARE(second.finish(), 0);
        if (pFirst) {
            for (int i = 0; i < shownCount; ++i)
                QCOMPARE(pFirst->line(), QByteArray("shown"));
            // A third start is answered the same way: the first keeps listening.
            TPeer third(key);
            QCOMPARE(third.line(), QByteArray("acknowledged"));
            QCOMPARE(third.finish(), 0);
            QCOMPARE(pFirst->line(), QByteArray("shown"));
            pFirst->end(false);
            QCOMPARE(pFirst->rest(), QByteArray());
        }
    }

    // Something else of this user connecting to the socket is answered with nothing and shows no
    // window; the first instance goes on serving real requests.
    void foreignRequestIsRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("other line") << QByteArray("open-url https://example.invalid\n");
        QTest::newRow("endless line") << QByteArray(4096, 'x');
    }

    void foreignRequestIsRefused()
    {
        QFETCH(QByteArray, request);
        const QByteArray key = uniqueKey();
        TPeer first(key);
        QCOMPARE(first.line(), QByteArray("first"));

        QLocalSocket socket;
        socket.connectToServer(instanceActivationSocketName(key.constData()));
        QVERIFY(socket.waitForConnected(10000));
        socket.write(request);
        QVERIFY(socket.waitForBytesWritten(10000));
        // The first instance drops the connection without an answer.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QLocalSocket::UnconnectedState, 20000);
        QCOMPARE(socket.readAll(), QByteArray());

        TPeer second(key);
        QCOMPARE(second.line(), QByteArray("acknowledged"));
        QCOMPARE(first.line(), QByteArray("shown"));
        first.end(false);
        QCOMPARE(first.rest(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestInstanceActivation)
#include "tst_instanceactivation.moc"
