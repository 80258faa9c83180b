// SPDX-License-Identifier: GPL-3.0-or-later
// The didorur-launcher program itself: single instance, log file, the restart's wait for the lock.
// Every launcher here runs from a copy in a private folder with private HOME, XDG and TMPDIR (the
// instance lock lives in TMPDIR, so other tests' launchers never meet these), against a loopback address nobody listens on, so each one ends
// up showing the maintenance box and waits there until the test ends it.

#include "../core/apptestsupport.h"

#include "launcher/core/instanceactivation.h"
#include "shared/firstinstancetester.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The second-start socket of a launcher started with `environment`.
QString socketOfLauncher(const QProcessEnvironment& environment)
{
    const char* const names[] = {"XDG_RUNTIME_DIR", "TMPDIR"};
    std::vector<std::optional<QByteArray>> before;
    for (const char* name : names) {
        before.push_back(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, QFile::encodeName(environment.value(QString::fromLatin1(name))));
    }
    const QString socket = vessa::launcher::instanceActivationSocketName(shared::FirstInstanceTester::DEFAULT_KEY);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i])
            qputenv(names[i], *before[i]);
        else
            qunsetenv(names[i]);
    }
    return socket;
}

class TLauncherProcess
{
public:
    TLauncherProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
        : m_socket(socketOfLauncher(environment))
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
    }
    // A killed launcher leaves its socket behind; where the test's runtime folder is too deep for
    // one, that is in the shared temporary folder, which no clean-up of the test's folders reaches.
    ~TLauncherProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
            QFile::remove(m_socket);
        }
    }
    const QString& socket() const { return m_socket; }
    TLauncherProcess(const TLauncherProcess&) = delete;
    TLauncherProcess& operator=(const TLauncherProcess&) = delete;

    QProcess& process() { return m_process; }
    QString standardError()
    {
        m_error += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_error);
    }

private:
    const QString m_socket;
    QProcess m_process;
    QByteArray m_error;
};

} // namespace

class TestLauncherExecutable : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pRoot;
    // The instance lock's key file lives in TMPDIR. A launcher ended by the test leaves its segment
    // behind; these folders stay until the test ends, so no later key file reuses its inode (and
    // with it the segment's key).
    std::vector<std::unique_ptr<QTemporaryDir>> m_temporaryFolders;
    QString m_program;
    QProcessEnvironment m_environment;

    // System V keys come from the inode of a key file in TMPDIR, so a new folder can meet a segment
    // or semaphore some other program left behind under the same key. A folder is taken once a
    // holder has claimed the lock in it; the holder stays (in *pKeptHolder) or lets go.
    QProcessEnvironment environmentWithNewTemporaryFolder(std::unique_ptr<QProcess>* pKeptHolder = nullptr)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_temporaryFolders.push_back(std::make_unique<QTemporaryDir>());
            QProcessEnvironment environment = m_environment;
            environment.insert(QStringLiteral("TMPDIR"), m_temporaryFolders.back()->path());
            auto pHolder = std::make_unique<QProcess>();
            pHolder->setProcessEnvironment(environment);
            pHolder->start(QStringLiteral(HOLDER_EXECUTABLE),
                           {QString::fromLatin1(shared::FirstInstanceTester::DEFAULT_KEY)});
            if (!pHolder->waitForStarted(30000))
                continue;
            while (!pHolder->canReadLine() && pHolder->waitForReadyRead(30000)) {
            }
            if (pHolder->readLine().trimmed() != "first") {
                pHolder->kill();
                pHolder->waitForFinished(10000);
                continue;
            }
            if (pKeptHolder != nullptr) {
                *pKeptHolder = std::move(pHolder);
            } else {
                pHolder->closeWriteChannel();
                pHolder->waitForFinished(30000);
            }
            return environment;
        }
        return m_environment;
    }

    QString logPath() const
    {
        return m_pRoot->filePath(QStringLiteral("data/Vaderiz GmbH/Didorur Online/didorur-launcher.log"));
    }
    QByteArray log() const { return apptest::readFile(logPath()); }
    std::unique_ptr<TLauncherProcess> start(const QStringList& arguments = {})
    {
        return std::make_unique<TLauncherProcess>(m_program, arguments, m_environment);
    }
    // The launcher has reached its maintenance box and does nothing more.
    bool showsMaintenanceBox() const { return log().contains("Main configuration unavailable"); }

private slots:
    void init()
    {
        m_pRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pRoot->isValid());
        const QString folder = m_pRoot->filePath(QStringLiteral("launcher"));
        QVERIFY(QDir().mkpath(folder));
        m_program = QDir(folder).filePath(QStringLiteral("didorur-launcher"));
        QVERIFY(QFile::copy(QStringLiteral(LAUNCHER_EXECUTABLE), m_program));
        QVERIFY(apptest::writeSettings(folder, QStringLiteral("http://127.0.0.1:1/config.json"), 60000, 0));

        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"home", "config", "data", "cache", "runtime"})
            QVERIFY(QDir().mkpath(m_pRoot->filePath(QString::fromLatin1(name))));
        QFile::setPermissions(m_pRoot->filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment.insert(QStringLiteral("HOME"), m_pRoot->filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_pRoot->filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_pRoot->filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_pRoot->filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_pRoot->filePath(QStringLiteral("runtime")));
        m_environment = environmentWithNewTemporaryFolder();
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void secondInstanceLeavesTheFirstAlone()
    {
        const auto pFirst = start();
        QTRY_VERIFY_WITH_TIMEOUT(showsMaintenanceBox(), 60000);
        const QByteArray before = log();

        const auto pSecond = start({QStringLiteral("--show-ui")});
        QVERIFY(pSecond->process().waitForFinished(60000));
        QCOMPARE(pSecond->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->process().exitCode(), 0);
        QVERIFY2(pSecond->standardError().contains(QStringLiteral("already running")),
                 qPrintable(pSecond->standardError()));
        // The first may still add records of its own (its box); nothing of the second shows up.
        const QByteArray after = log();
        QVERIFY2(after.startsWith(before), after.constData());
        QCOMPARE(after.count("Version: "), 1);
        QVERIFY(!after.contains("already running"));
        QVERIFY(!after.contains("show-ui true"));
        QCOMPARE(pFirst->process().state(), QProcess::Running);
        // Regression: killed at the end of a test, launchers left their sockets in the shared /tmp.
        QVERIFY2(QFileInfo(pFirst->socket()).exists(), qPrintable(pFirst->socket()));
    }

    void logStartsAfreshEveryRun()
    {
        for (int run = 0; run < 2; ++run) {
            // Its own lock: only the log file is shared with the previous run.
            m_environment = environmentWithNewTemporaryFolder();
            const auto pLauncher = start();
            QTRY_VERIFY_WITH_TIMEOUT(showsMaintenanceBox(), 60000);
            const QList<QByteArray> lines = log().split('\n');
            QVERIFY2(lines.first().contains(" Info: Version:  \"0.0.15\"  Thread: "), lines.first().constData());
            QCOMPARE(log().count("Version: "), 1);
            QCOMPARE(log().count("load configuration"), 1);
            // Each step says what it decided.
            QVERIFY(log().contains("Download of configuration failed."));
        }
    }

    // The launcher a self-update restarts may start while the old one still holds the lock.
    void restartWaitsForTheEndingLauncher()
    {
        std::unique_ptr<QProcess> pHolder;
        m_environment = environmentWithNewTemporaryFolder(&pHolder);
        QVERIFY(pHolder);
        QProcess& holder = *pHolder;

        const auto pRestarted = start({QStringLiteral("--skip-selfupdate")});
        QTRY_VERIFY_WITH_TIMEOUT(pRestarted->standardError().contains(QStringLiteral("waiting up to")), 60000);
        QVERIFY(!QFile::exists(logPath()));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));

        QTRY_VERIFY_WITH_TIMEOUT(showsMaintenanceBox(), 60000);
        QCOMPARE(pRestarted->process().state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(pRestarted->standardError().contains(QStringLiteral("The instance lock is free now.")),
                                 30000);
    }

    void ordinaryStartDoesNotWait()
    {
        std::unique_ptr<QProcess> pHolder;
        m_environment = environmentWithNewTemporaryFolder(&pHolder);
        QVERIFY(pHolder);
        QProcess& holder = *pHolder;

        const auto pSecond = start();
        QVERIFY(pSecond->process().waitForFinished(60000));
        QCOMPARE(pSecond->process().exitCode(), 0);
        QVERIFY(!pSecond->standardError().contains(QStringLiteral("waiting up to")));
        QVERIFY(!QFile::exists(logPath()));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestLauncherExecutable)
#include "tst_launcherexecutable.moc"
