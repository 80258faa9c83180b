// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real application object through whole launcher runs. A launcher is one QApplication,
// so every scenario runs in a process of its own: without arguments this program is the runner
// (one data row per scenario, each started as "--scenario <name>"); with them it is one run.

#include "scenariofixture.h"

#include "launcher/config/package.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "launcher/app/launcherapplication.h"
#include "launcher/ui/launchermainwindow.h"

using namespace vessa::launcher;

namespace apptest {

namespace {

// The log is guarded by a mutex because Qt can call a message handler from whichever thread logs,
// and the test server runs in a thread of its own.
QMutex logMutex;
QStringList logRecords;
QtMessageHandler forwardHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The inner block releases the mutex before the message is passed on. QMutex is not
        // recursive, so a forwarded handler that logged something itself would otherwise deadlock
        // here.
        const QMutexLocker locker(&logMutex);
        logRecords.append(message);
    }
    // Still null for a message that arrives after the handler is installed but before run() has
    // stored the previous one.
    if (forwardHandler)
        forwardHandler(type, context, message);
}

} // namespace

QStringList scenarioLog()
{
    // The copy is made under the lock, so callers can walk it while other threads keep logging.
    const QMutexLocker locker(&logMutex);
    return logRecords;
}

bool logContains(const QString& text)
{
    for (const QString& record : scenarioLog()) {
        if (record.contains(text))
            return true;
    }
    return false;
}

QString TScenarioFixture::writableBase() const
{
    return QDir(root).filePath(QStringLiteral("data/Vaderiz GmbH/Didorur Online"));
}

QString TScenarioFixture::packageFolder(const QString& name) const
{
    // The name is lowercased, so "Game" ends up in packages/game.app; publishClient lowercases its
    // route in the same way.
    return QDir(writableBase()).filePath(QStringLiteral("packages/") + name.toLower() + QStringLiteral(".app"));
}

QString TScenarioFixture::playerSettingsFile() const
{
    return QDir(root).filePath(QStringLiteral("config/Vaderiz GmbH/Didorur Online/playersettings.ini"));
}

void TScenarioFixture::answerUsageQuestion(const QString& answer)
{
    QDir().mkpath(QFileInfo(playerSettingsFile()).path());
    require(writeFile(playerSettingsFile(), "[Player]\nusageReporting=" + answer.toLatin1() + "\n"),
            QStringLiteral("player settings"));
}

void TScenarioFixture::require(bool condition, const QString& what)
{
    // A failed step is only noted, so the remaining set-up still runs; run() later reports all
    // entries joined in one failure.
    if (!condition)
        setupErrors.append(what);
}

void TScenarioFixture::publishConfiguration(const QJsonObject& document)
{
    // Needs pServer, which exists only once onApplicationCreated has run, so a scenario's
    // arguments hook cannot publish anything.
    pServer->setRoute(QStringLiteral("/config.json"),
                      testsupport::TResponse::ok(QJsonDocument(document).toJson(), "application/json"));
}

QByteArray TScenarioFixture::publishClient(const QString& name, const QList<TServedFile>& files, const QString& version,
                                           const QString& executableName, const QStringList& parameters)
{
    return publishPackage(*pServer, QLatin1Char('/') + name.toLower(), files, version, executableName, parameters);
}

// Puts a package straight on disk without the server: the files first, then the document bytes
// unchanged as package.json, and on request an empty file named default.
void TScenarioFixture::installClient(const QString& name, const QByteArray& document, const QList<TServedFile>& files,
                                     bool isDefault)
{
    const QDir folder(packageFolder(name));
    for (const TServedFile& file : files)
        require(writeFile(folder.filePath(file.path), file.content), QStringLiteral("write ") + file.path);
    require(writeFile(folder.filePath(QStringLiteral("package.json")), document), QStringLiteral("write marker"));
    if (isDefault)
        require(writeFile(folder.filePath(QStringLiteral("default")), QByteArray()), QStringLiteral("write default"));
}

} // namespace apptest

namespace {

const QByteArray OLD_LAUNCHER = QByteArray("#!/bin/sh\necho running launcher\n");

// QtTest calls run() without arguments, so runScenario hands over its objects here just before
// qExec. They point at its locals and are valid only during that call.
apptest::TScenarioFixture* g_pFixture = nullptr;
const apptest::TScenario* g_pScenario = nullptr;
TLauncherApplication* g_pApplication = nullptr;

const apptest::TScenario* findScenario(const QString& name)
{
    // The result points into the list that scenarios() hands out, so that list has to outlive the
    // run.
    for (const apptest::TScenario& scenario : apptest::scenarios()) {
        if (scenario.name == name)
            return &scenario;
    }
    return nullptr;
}

} // namespace

// One launcher run, inside the scenario's process.
class TestScenario : public QObject
{
    Q_OBJECT

private slots:
    void run()
    {
        // Installed inside the test function, when QtTest already has its own handler in place;
        // forwarding to that one keeps messages in the test output as well.
        apptest::forwardHandler = qInstallMessageHandler(apptest::recordMessage);
        apptest::TScenarioFixture& fixture = *g_pFixture;
        TLauncherApplication& application = *g_pApplication;
        QVERIFY2(fixture.setupErrors.isEmpty(), qPrintable(fixture.setupErrors.join(QStringLiteral(", "))));

        // Message boxes are closed the way a player would, through the active modal widget.
        QTimer boxCloser;
        connect(&boxCloser, &QTimer::timeout, this, [&]() {
            // A modal box spins a nested event loop, so this timer keeps firing while the box
            // blocks its caller. The cast gives null both for no modal widget and for one that
            // isn't a message box.
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox == nullptr || !pBox->isVisible())
                return;
            // Everything is read before done(), since the box may be gone once its caller resumes.
            fixture.boxes.append({pBox->windowTitle(), pBox->text(),
                                  pBox->parentWidget() != nullptr && pBox->parentWidget() == application.mainWindow()});
            pBox->done(pBox->standardButtons().testFlag(QMessageBox::Close) ? QMessageBox::Close : QMessageBox::Ok);
        });
        boxCloser.start(20);
        QTimer ticker;
        if (g_pScenario->tick) {
            connect(&ticker, &QTimer::timeout, this, [&]() { g_pScenario->tick(fixture, application); });
            ticker.start(20);
        }
        // A run that never ends is a failure, not a hang.
        bool timedOut = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [&]() {
            // The flag, not the exit code, marks a timeout, so a run that returned 99 by itself
            // would still reach the scenario's check.
            timedOut = true;
            QCoreApplication::exit(99);
        });
        // 90 seconds is below the runner's 150, so a stuck run normally ends here with its own
        // message before the runner kills the process.
        watchdog.start(90000);

        application.startLoadingMainLauncherConfiguration();
        const int exitCode = application.exec();
        // No tick may change the fixture or the application while check looks at them. The box
        // closer stays on until check is done.
        ticker.stop();
        watchdog.stop();
        QVERIFY2(!timedOut, "the launcher run did not end");
        g_pScenario->check(fixture, application, exitCode);
        boxCloser.stop();
        // Replacing the promise abandons its old shared state, which wakes a thread waiting on the
        // future with a broken promise error.
        fixture.gate = std::promise<void>(); // a gate nobody opened must not block the server's end
    }
};

// The runner: one row per scenario, each in its own process.
class TestLauncherApplication : public QObject
{
    Q_OBJECT

private slots:
    void scenario_data()
    {
        QTest::addColumn<QString>("name");
        for (const apptest::TScenario& scenario : apptest::scenarios())
            QTest::newRow(qPrintable(scenario.name)) << scenario.name;
    }

    void scenario()
    {
        QFETCH(QString, name);
        QProcess process;
        // Merging the channels puts the child's stderr into the output quoted on failure.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scenario"), name});
        QVERIFY(process.waitForStarted(30000));
        const bool finished = process.waitForFinished(150000);
        if (!finished)
            process.kill();
        // Collects a process that was just killed; after a normal finish it returns at once. The
        // verdict rests on the earlier result, so a killed run still counts as unfinished.
        process.waitForFinished(10000);
        const QByteArray output = process.readAll();
        QVERIFY2(finished, output.right(12000).constData());
        // A crash shows up in the exit status, a failed check or set-up in a non-zero code. Only
        // the last 12000 bytes are quoted, where the failure is likeliest to stand.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 output.right(12000).constData());
    }
};

namespace {

int runScenario(const char* program, const QString& name)
{
    const apptest::TScenario* pScenario = findScenario(name);
    if (pScenario == nullptr) {
        std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
        return 2;
    }
    // Declared before the fixture and the application, so the folder is removed only after both
    // are destroyed.
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    // The folders and TMPDIR are redirected before the application exists, so nothing it looks up
    // at start can reach the real user's files.
    apptest::isolateUserFolders(root.path());
    QDir().mkpath(root.filePath(QStringLiteral("tmp")));
    qputenv("TMPDIR", root.filePath(QStringLiteral("tmp")).toUtf8());

    apptest::TScenarioFixture fixture;
    fixture.root = root.path();
    fixture.launcherFolder = root.filePath(QStringLiteral("launcher"));
    fixture.executable = QDir(fixture.launcherFolder).filePath(QStringLiteral("didorur-launcher"));
    overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    // The command line is fixed before the application exists; the rest of the set-up needs it.
    if (pScenario->arguments)
        pScenario->arguments(fixture);

    QByteArrayList arguments{QByteArray(program)};
    for (const QString& argument : fixture.launcherArguments)
        arguments.append(argument.toLocal8Bit());
    // The pointers refer to the buffers inside arguments, so that list must stay unchanged from
    // here on. Two launcher arguments give argc 3 and four entries, the last being the null that
    // ends argv. QApplication keeps using both, so they must outlive it.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());

    TLauncherApplicationSeams seams;
    seams.executableFilePath = fixture.executable;
    seams.onApplicationCreated = [&fixture, pScenario]() {
        // The server comes first because the settings written below contain its address. The
        // scenario's own setup runs last and can therefore replace any of these defaults.
        fixture.pServer = std::make_unique<testsupport::TTestHttpServer>();
        fixture.require(fixture.pServer->listenInOwnThread(), QStringLiteral("server"));
        fixture.require(apptest::writeFile(fixture.executable, OLD_LAUNCHER), QStringLiteral("launcher executable"));
        QFile::setPermissions(fixture.executable, QFile::permissions(fixture.executable) | QFileDevice::ExeOwner);
        fixture.require(apptest::writeSettings(fixture.launcherFolder, fixture.url(QStringLiteral("/config.json"))),
                        QStringLiteral("settings"));
        pScenario->setup(fixture);
    };
    // Nothing is really started: the request is recorded for check, and startSucceeds decides what
    // the launcher is told.
    seams.processStarter = [&fixture](const QString& started, const QStringList& startArguments,
                                      const QString& folder) {
        fixture.starts.append({started, startArguments, folder});
        return fixture.startSucceeds;
    };
    int result = 0;
    {
        // The block destroys the application before runScenario returns, while the fixture, argv
        // and the temporary folder are still alive.
        TLauncherApplication application(argc, argv.data(), seams);
        g_pFixture = &fixture;
        g_pScenario = pScenario;
        g_pApplication = &application;
        TestScenario test;
        // QtTest gets a made-up command line naming just run, because it would reject --scenario
        // as an unknown option.
        result = QTest::qExec(&test, QStringList{QString::fromLocal8Bit(program), QStringLiteral("run")});
        // Its thread takes its last orders through the application's event machinery.
        fixture.pServer.reset();
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // This branch must come before the QCoreApplication below, as a process can hold only one
    // application object and the scenario creates its own. Other command lines go to QtTest, so
    // its usual options work on the runner.
    if (argc == 3 && qstrcmp(argv[1], "--scenario") == 0)
        return runScenario(argv[0], QString::fromLocal8Bit(argv[2]));
    QCoreApplication application(argc, argv);
    TestLauncherApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcherapplication.moc"
