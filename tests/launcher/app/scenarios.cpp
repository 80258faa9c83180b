// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher runs the application tests go through, each with its set-up, what it does while
// the launcher runs, and what it checks afterwards.

#include "scenariofixture.h"

#include "launcher/config/launcherconfigurationhandler.h"
#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/package.h"
#include "launcher/config/launcherversion.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"

#include <QSplashScreen>
#include <QtTest>

#include "launcher/app/launcherapplication.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/desktopnotification.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextprogressbar.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/usagequestiondialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

using namespace vessa::launcher;
using testsupport::TResponse;

namespace apptest {

namespace {

// Holds the table of launcher runs for the application tests. For each run makeScenarios supplies
// callbacks: one fills the command line, one prepares folders and server routes, one plays the
// user while the event loop turns, and one compares the outcome with what the fixture recorded.
// The callbacks of a run pass information on mainly through the fixture's marks, which also keep a
// repeated tick from acting twice. The helpers ahead of the table publish or install small
// packages and look up the state that ticks and checks ask about.
const QByteArray OLD_LAUNCHER = QByteArray("#!/bin/sh\necho running launcher\n");
// Differs from OLD_LAUNCHER so that reading the executable after a run tells whether the update
// replaced it or the earlier file was put back.
const QByteArray NEW_LAUNCHER = QByteArray("#!/bin/sh\necho the next launcher version\n");
// Both start-up failures below use this title; only the text tells an unreachable server from one
// that answered with a refusal.
const QString MAINTENANCE_TITLE = QStringLiteral("Didorur Online cannot be started");
// Nothing answered: the player's connection is the suspect, not the publisher.
const QString UNREACHABLE_TEXT = QStringLiteral(
    "Didorur Online could not reach its servers: this computer seems to have no working internet connection, or the "
    "connection was refused.\n\nPlease check your internet connection, then start Didorur Online again.");

// Two files of 17 and 13 bytes. Passing other data changes data/world.bin alone, which is how the
// patch scenario makes a version 2 whose program is the same as in version 1.
QList<TServedFile> alphaFiles(const QByteArray& data = QByteArray("alpha data v1"))
{
    return {TServedFile{QStringLiteral("bin/alpha"), QByteArray("#!/bin/sh\nexit 0\n"), true},
            TServedFile{QStringLiteral("data/world.bin"), data}};
}

// Names and sizes differ from Alpha's, so a file landing in the wrong package folder shows;
// bothInstalled compares the 5000 bytes again.
QList<TServedFile> betaFiles()
{
    return {TServedFile{QStringLiteral("beta.sh"), QByteArray("#!/bin/sh\nexit 0\n"), true},
            TServedFile{QStringLiteral("assets/pack.bin"), QByteArray(5000, 'b')}};
}

// Published inside Alpha's document and expected back, in this order, on the command line of the
// started client. A run that installed or verified Alpha adds one more argument behind them.
const QStringList ALPHA_PARAMETERS{QStringLiteral("-windowed"), QStringLiteral("--lang=en")};

QJsonObject configuration(const TScenarioFixture& fixture, const QJsonArray& packages, const QJsonObject& extra = {})
{
    // The extra keys are copied first, so the packages given here replace a "packages" key in
    // extra, while a "funnel" key in extra is kept and the test server's route is used only
    // without one.
    QJsonObject root = extra;
    root.insert(QStringLiteral("packages"), packages);
    if (!root.contains(QStringLiteral("funnel")))
        root.insert(QStringLiteral("funnel"), fixture.url(QStringLiteral("/funnel")));
    return root;
}

// The automatic flag marks a package for installation on a first launch. It is off by default, so
// listing Alpha does not by itself install it.
QJsonObject alphaEntry(const TScenarioFixture& fixture, bool automatic = false)
{
    return packageEntry(QStringLiteral("Alpha"), fixture.url(QStringLiteral("/alpha/package.json")), automatic);
}

// Alpha published and installed as the up-to-date default client.
void installedAlpha(TScenarioFixture& fixture, const QString& executable = QStringLiteral("bin/alpha"))
{
    // Set even where no event is expected, so that a stray one is answered and can be counted.
    fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
    // The very bytes the server hands out are also written as the installed marker. Local and
    // published document are then identical, which makes Alpha up to date; publishing another
    // version afterwards makes it outdated.
    const QByteArray document =
        fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"), executable, ALPHA_PARAMETERS);
    fixture.installClient(QStringLiteral("Alpha"), document, alphaFiles(), true);
    // A scenario that wants another answer at /config.json has to set its route after this call.
    fixture.publishConfiguration(configuration(fixture, QJsonArray{alphaEntry(fixture)}));
}

// Computed from the fixture alone, so it works before the application exists, as the command line
// for --patch needs. The path is fixed to bin/alpha, whatever program the published document
// names.
QString alphaExecutable(const TScenarioFixture& fixture)
{
    return QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("bin/alpha"));
}

// Looks the package up by name in the loaded main configuration. Null means either that no
// configuration is loaded yet or that it lists no such name, so a tick that may run early has to
// test the result.
std::shared_ptr<TPackage> package(TLauncherApplication& application, const QString& name)
{
    const auto& pConfiguration = application.configurationHandler()->getMainConfiguration();
    if (!pConfiguration)
        return nullptr;
    for (const std::shared_ptr<TPackage>& pPackage : pConfiguration->packages()) {
        if (pPackage->packageName() == name)
            return pPackage;
    }
    return nullptr;
}

// The window does not exist in runs that end before showing one, so the pointer is tested before
// its visibility.
bool windowVisible(const TLauncherApplication& application)
{
    return application.mainWindow() != nullptr && application.mainWindow()->isVisible();
}

// A missing installation manager counts as not idle. Otherwise an early tick, before the manager
// exists, would take a run that has not begun for one that is finished.
bool idle(const TLauncherApplication& application)
{
    return application.installationManager() != nullptr
           && application.installationManager()->installationsInProgress().empty();
}

// Closes the main window (the player is done) once `ready` holds.
std::function<void(TScenarioFixture&, TLauncherApplication&)>
closeWindowWhen(std::function<bool(TScenarioFixture&, TLauncherApplication&)> ready)
{
    // The tests run from left to right: ready is not called before the window is visible, so it
    // may use the main window, and it is called before the closed mark is looked at. A ready with
    // side effects therefore runs on each tick with a visible window until the window is gone.
    return [ready](TScenarioFixture& fixture, TLauncherApplication& application) {
        if (windowVisible(application) && ready(fixture, application) && !fixture.hasMark(QStringLiteral("closed"))) {
            // Both marks are set before close() is called, so a tick that runs during the closing
            // finds them. "window shown" is added here and not when the window first appears: a
            // run whose ready never holds lacks it.
            fixture.marks.append(QStringLiteral("window shown"));
            fixture.marks.append(QStringLiteral("closed"));
            application.mainWindow()->close();
        }
    };
}

std::function<void(TScenarioFixture&, TLauncherApplication&)> closeWindowOnceShown()
{
    // The condition always holds, so the first tick that finds the window visible closes it.
    return closeWindowWhen([](TScenarioFixture&, TLauncherApplication&) { return true; });
}

// The working folder must be the one holding the program: for /g/bin/alpha it is /g/bin, not /g. A
// failed comparison records the failure but returns from this helper only, so the calling check
// goes on to its next line.
void compareStart(const TStartedProcess& start, const QString& program, const QStringList& arguments)
{
    QCOMPARE(start.program, program);
    QCOMPARE(start.arguments, arguments);
    QCOMPARE(start.workingDirectory, QFileInfo(program).absolutePath());
}

// Publishes a launcher package and a main configuration that names it but lists no client, so
// after the self-update step there is no game to start. With executableAvailable false the
// document still promises the new executable while its chunk answers 404, which makes the update
// fail after it has begun.
void publishLauncher(TScenarioFixture& fixture, const QString& version, bool executableAvailable)
{
    const QList<TServedFile> files{TServedFile{QStringLiteral("didorur-launcher"), NEW_LAUNCHER, false},
                                   TServedFile{QStringLiteral("Resources/extra.txt"), QByteArray("extra")}};
    publishPackage(*fixture.pServer, QStringLiteral("/l"), files, version, QStringLiteral("didorur-launcher"));
    // Has to follow publishPackage: the 404 takes the place of the good chunk route set there.
    if (!executableAvailable)
        fixture.pServer->setRoute(chunkRoute(QStringLiteral("/l"), NEW_LAUNCHER), TResponse::status(404));
    QJsonObject root = configuration(fixture, QJsonArray());
    root.insert(QStringLiteral("launcher"),
                packageEntry(QStringLiteral("Launcher"), fixture.url(QStringLiteral("/l/package.json"))));
    fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
    fixture.publishConfiguration(root);
}

// Bodies in the order in which the server returns its requests. A body that is not a JSON object
// turns into an empty object instead of being dropped, so the number of entries equals the number
// of requests.
QList<QJsonObject> funnelBodies(const TScenarioFixture& fixture)
{
    QList<QJsonObject> bodies;
    for (const testsupport::TRecordedRequest& request : fixture.pServer->requests(QStringLiteral("/funnel")))
        bodies.append(QJsonDocument::fromJson(request.body).object());
    return bodies;
}

// Makes one text per event, such as "launcher_started first". A body without a true "first" counts
// as "again".
QStringList funnelSteps(const TScenarioFixture& fixture)
{
    QStringList steps;
    for (const QJsonObject& body : funnelBodies(fixture))
        steps.append(
            body.value(QStringLiteral("step")).toString()
            + (body.value(QStringLiteral("first")).toBool() ? QStringLiteral(" first") : QStringLiteral(" again")));
    // Requests may arrive in any order, so the list is sorted before a check compares it. Within
    // one step "again" then stands before "first".
    steps.sort();
    return steps;
}

// Each entry lists its fields in the order of TScenario: name, arguments, setup, tick, check. An
// empty pair of braces leaves a callback out. Runs without a tick have to end on their own,
// through a message box, a restart or a started client; in the others a tick closes the window or
// a client start ends the run.
QList<TScenario> makeScenarios()
{
    QList<TScenario> list;

    list.append({QStringLiteral("connection box on a fresh machine with the server unreachable"),
                 {},
                 [](TScenarioFixture& fixture) {
                     // Nothing listens on port 1 of the loopback interface.
                     fixture.require(
                         writeSettings(fixture.launcherFolder, QStringLiteral("http://127.0.0.1:1/config.json")),
                         QStringLiteral("settings"));
                 },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                     // No backup was written in the setup, so an unanswered request leaves nothing
                     // to run with: one box, then exit code 1.
                     QCOMPARE(exitCode, 1);
                     QCOMPARE(fixture.boxes.size(), 1);
                     QCOMPARE(fixture.boxes.at(0).title, MAINTENANCE_TITLE);
                     QCOMPARE(fixture.boxes.at(0).text, UNREACHABLE_TEXT);
                     // The run has to end before a window is created; a hidden one would fail
                     // here.
                     QVERIFY(application.mainWindow() == nullptr);
                     QVERIFY(fixture.starts.isEmpty());
                 }});

    list.append(
        {QStringLiteral("maintenance box for 404 although a backup exists"),
         {},
         [](TScenarioFixture& fixture) {
             // A usable backup that lists Alpha. The run must not fall back to it, since a 404 is
             // an answer from the server and not an outage.
             const QJsonObject backup = configuration(fixture, QJsonArray{alphaEntry(fixture)});
             fixture.require(writeFile(QDir(fixture.writableBase()).filePath(QStringLiteral("launchermetadata.json")),
                                       QJsonDocument(backup).toJson()),
                             QStringLiteral("backup"));
             fixture.pServer->setRoute(QStringLiteral("/config.json"), TResponse::status(404));
         },
         {},
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 1);
             QCOMPARE(fixture.boxes.size(), 1);
             QCOMPARE(fixture.boxes.at(0).title, MAINTENANCE_TITLE);
             // The CDN answered: this one is the publisher's.
             QCOMPARE(fixture.boxes.at(0).text,
                      QStringLiteral("Didorur Online is currently down for maintenance. Please try again later."));
             // Three signs that the backup was ignored: it was not loaded, the server was really
             // asked, and Alpha, which only the backup names, was never requested.
             QVERIFY(!application.configurationHandler()->isLoadedFromBackup());
             QVERIFY(fixture.pServer->requestCount(QStringLiteral("/config.json")) >= 1);
             QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/alpha/package.json")), 0);
         }});

    list.append(
        {QStringLiteral("running from the backup: no self-update check, only the clean-up"),
         {},
         [](TScenarioFixture& fixture) {
             // The backup names a launcher package, so a missing self-update check cannot be
             // explained by a missing entry.
             QJsonObject backup = configuration(fixture, QJsonArray());
             backup.insert(QStringLiteral("launcher"),
                           packageEntry(QStringLiteral("Launcher"), fixture.url(QStringLiteral("/l/package.json"))));
             fixture.require(writeFile(QDir(fixture.writableBase()).filePath(QStringLiteral("launchermetadata.json")),
                                       QJsonDocument(backup).toJson()),
                             QStringLiteral("backup"));
             // Version 9.9.9 really is on offer, so a self-update check would find something to
             // do. The call also publishes /config.json, so the 503 has to be set after it.
             publishLauncher(fixture, QStringLiteral("9.9.9"), true);
             // A server error (not a refusal) sends the launcher to its backup.
             fixture.pServer->setRoute(QStringLiteral("/config.json"), TResponse::status(503));
             // Two leftovers: one named after the executable, which the clean-up removes, and one
             // in a subfolder, which it leaves alone.
             fixture.require(writeFile(fixture.executable + QStringLiteral(".old"), "old"), QStringLiteral("old"));
             fixture.require(
                 writeFile(QDir(fixture.launcherFolder).filePath(QStringLiteral("Resources/x.qm.old")), "o"),
                 QStringLiteral("sub old"));
         },
         closeWindowOnceShown(),
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(application.configurationHandler()->isLoadedFromBackup());
             QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
             // Neither a request for the launcher's document nor a logged startSelfUpdate: the
             // check was skipped altogether, not begun and abandoned.
             QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/l/package.json")), 0);
             QVERIFY(!logContains(QStringLiteral("startSelfUpdate")));
             QVERIFY(logContains(QStringLiteral("cleanupOldLauncherVersion")));
             QVERIFY(!QFile::exists(fixture.executable + QStringLiteral(".old")));
             QVERIFY(QFile::exists(QDir(fixture.launcherFolder).filePath(QStringLiteral("Resources/x.qm.old"))));
             QCOMPARE(readFile(fixture.executable), OLD_LAUNCHER);
         }});

    list.append({QStringLiteral("slow documents show the Default splash after waitNotificationTimeout"),
                 {},
                 [](TScenarioFixture& fixture) {
                     // The settings are written anew with the value 50 for the waiting time named
                     // in the title, so that the held document outlasts it and the splash screen
                     // appears.
                     fixture.require(
                         writeSettings(fixture.launcherFolder, fixture.url(QStringLiteral("/config.json")), 50),
                         QStringLiteral("settings"));
                     const QByteArray document = QJsonDocument(configuration(fixture, QJsonArray())).toJson();
                     // The handler gets its own copies of the shared future and the document, so
                     // it refers to nothing local to this setup.
                     std::shared_future<void> opened = fixture.gateOpened;
                     // The document is held back until the test has seen the splash screen.
                     fixture.pServer->setHandler(QStringLiteral("/config.json"),
                                                 [opened, document](const testsupport::TRecordedRequest&) {
                                                     // Bounded, so that a splash screen that never comes
                                                     // ends in a failed check and not in a run that
                                                     // hangs. After 60 s the document is sent all the
                                                     // same.
                                                     opened.wait_for(std::chrono::seconds(60));
                                                     return TResponse::ok(document, "application/json");
                                                 });
                 },
                 [](TScenarioFixture& fixture, TLauncherApplication& application) {
                     // The mark is tested first because the promise can be fulfilled only once: a
                     // second set_value would throw std::future_error.
                     if (!fixture.hasMark(QStringLiteral("splash")) && application.splashScreen() != nullptr
                         && application.splashScreen()->isVisible()
                         && application.splashScreenImage() == ESplashScreenImage::Default) {
                         fixture.marks.append(QStringLiteral("splash"));
                         // A failure here leaves the tick at once, before the gate is opened, and
                         // the document then waits out its 60 s.
                         QVERIFY(application.mainWindow() == nullptr);
                         fixture.gate.set_value();
                     }
                     // Making a new closer on every tick works because what it remembers is in the
                     // fixture's marks and not in the function object.
                     closeWindowOnceShown()(fixture, application);
                 },
                 [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(fixture.hasMark(QStringLiteral("splash")));
                     QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
                     // Hidden once the launcher was ready for action.
                     QVERIFY(!application.splashScreen()->isVisible());
                 }});

    list.append({QStringLiteral("another launcher version is installed and the launcher restarts"),
                 [](TScenarioFixture& fixture) {
                     // One known option and one stray word, to see that a restart hands on both.
                     fixture.launcherArguments = QStringList{QStringLiteral("--show-ui"), QStringLiteral("stray")};
                 },
                 [](TScenarioFixture& fixture) { publishLauncher(fixture, QStringLiteral("9.9.9"), true); },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QCOMPARE(fixture.starts.size(), 1);
                     QCOMPARE(fixture.starts.at(0).program, fixture.executable);
                     // The given arguments come back in their order, with --skip-selfupdate put
                     // behind them, so the restarted launcher is told not to look for an update
                     // again.
                     QCOMPARE(fixture.starts.at(0).arguments,
                              (QStringList{QStringLiteral("--show-ui"), QStringLiteral("stray"),
                                           QStringLiteral("--skip-selfupdate")}));
                     // Unlike a started client, which runs in its program's folder, the restarted
                     // launcher keeps the current folder of this process.
                     QCOMPARE(fixture.starts.at(0).workingDirectory, QDir::currentPath());
                     QCOMPARE(readFile(fixture.executable), NEW_LAUNCHER);
                     // publishLauncher leaves the flag off that alphaFiles sets for its program,
                     // yet the new file must have the owner's execute bit.
                     QVERIFY2(QFileInfo(fixture.executable).permissions().testFlag(QFileDevice::ExeOwner),
                              "the new launcher would not start");
                     QCOMPARE(readFile(QDir(fixture.launcherFolder).filePath(QStringLiteral("Resources/extra.txt"))),
                              QByteArray("extra"));
                     // The image shows that the update splash was chosen; the two null pointers
                     // show that the run ended before it got to the window or to package handling.
                     QVERIFY(application.splashScreenImage() == ESplashScreenImage::UpdatingLauncher);
                     QVERIFY(application.mainWindow() == nullptr);
                     QVERIFY(application.installationManager() == nullptr);
                 }});

    // The launcher's document is served but the chunk of its executable answers 404. A failed
    // update must not keep the player out: the run goes on to the window and ends with 0.
    list.append({QStringLiteral("failed self-update restores the old executable and carries on"),
                 {},
                 [](TScenarioFixture& fixture) { publishLauncher(fixture, QStringLiteral("9.9.9"), false); },
                 closeWindowOnceShown(),
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(fixture.starts.isEmpty());
                     QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
                     QVERIFY(logContains(QStringLiteral("Updating Didorur Online failed: Error")));
                     // The old bytes, the execute bit and no .old file: together they show that
                     // the executable is back as it was and that no backup is left behind.
                     QCOMPARE(readFile(fixture.executable), OLD_LAUNCHER);
                     QVERIFY(QFileInfo(fixture.executable).permissions().testFlag(QFileDevice::ExeOwner));
                     QVERIFY(!QFile::exists(fixture.executable + QStringLiteral(".old")));
                 }});

    list.append(
        {QStringLiteral("the executable's backup removed at the next start; a player's .old file and subfolders kept"),
         {},
         [](TScenarioFixture& fixture) {
             // Publishes the version this build already has, so the comparison ends in "up to
             // date" and only the clean-up remains to be seen.
             publishLauncher(fixture, LAUNCHER_VERSION, true);
             fixture.require(writeFile(fixture.executable + QStringLiteral(".old"), "old"), QStringLiteral("old"));
             fixture.require(writeFile(QDir(fixture.launcherFolder).filePath(QStringLiteral("notes.txt.old")), "o"),
                             QStringLiteral("old 2"));
             fixture.require(
                 writeFile(QDir(fixture.launcherFolder).filePath(QStringLiteral("Resources/x.qm.old")), "o"),
                 QStringLiteral("sub old"));
         },
         closeWindowOnceShown(),
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(fixture.starts.isEmpty());
             // This one belongs to the executable itself and goes even though no update happened
             // in this run.
             QVERIFY(!QFile::exists(fixture.executable + QStringLiteral(".old")));
             // No update recorded it as a backup: the player's file stays.
             QVERIFY(QFile::exists(QDir(fixture.launcherFolder).filePath(QStringLiteral("notes.txt.old"))));
             QVERIFY(QFile::exists(QDir(fixture.launcherFolder).filePath(QStringLiteral("Resources/x.qm.old"))));
             QVERIFY(logContains(QStringLiteral("up to date")));
         }});

    // Alpha is installed, current and the default, and the command line has no options: the
    // launcher starts it and ends, so no tick is needed to close anything.
    list.append({QStringLiteral("default client up to date without options starts without a window"),
                 {},
                 [](TScenarioFixture& fixture) { installedAlpha(fixture); },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(application.mainWindow() == nullptr);
                     QCOMPARE(fixture.starts.size(), 1);
                     // Exactly Alpha's own parameters: this run neither installed, patched nor
                     // verified the package, so --package-is-up-to-date is absent, in contrast to
                     // the runs that do.
                     compareStart(fixture.starts.at(0), alphaExecutable(fixture), ALPHA_PARAMETERS);
                     // A client started for the first time has no settings document yet.
                     QVERIFY(logContains(QStringLiteral("Could not open settings file:")));
                     // The usage question was not answered in the setup, so no event may be sent.
                     QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/funnel")), 0);
                 }});

    // The same installation as in the run before; the short option -u alone makes the difference
    // between a started client and a window.
    list.append({QStringLiteral("show-ui shows the window instead of starting the default client"),
                 [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("-u")}; },
                 [](TScenarioFixture& fixture) { installedAlpha(fixture); }, closeWindowOnceShown(),
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
                     QVERIFY(fixture.starts.isEmpty());
                 }});

    // The empty program name goes into the published and the installed document alike. Alpha is
    // then current and the default but has nothing to start, so the window appears instead.
    list.append({QStringLiteral("default client without executable shows the window"),
                 {},
                 [](TScenarioFixture& fixture) { installedAlpha(fixture, QString()); },
                 closeWindowOnceShown(),
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
                     QVERIFY(fixture.starts.isEmpty());
                 }});

    list.append({QStringLiteral("a client that cannot start ends the launcher with 1"),
                 {},
                 [](TScenarioFixture& fixture) {
                     installedAlpha(fixture);
                     // The attempt is still recorded in starts, so the check can tell a failed
                     // start from one that was never tried.
                     fixture.startSucceeds = false;
                 },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 1);
                     QCOMPARE(fixture.starts.size(), 1);
                     // The failure is reported by the exit code, without a message box.
                     QVERIFY(fixture.boxes.isEmpty());
                 }});

    // Makes the setup for both first-launch runs. The returned callback keeps its own copy of
    // prevent, because it is called after this function has returned. With prevent true the
    // packages are still installed, but the default client is not started.
    const auto firstLaunchSetup = [](bool prevent) {
        return [prevent](TScenarioFixture& fixture) {
            fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{\"stored\":true}"));
            // Without a yes no funnel event would leave the process, and the events are what the
            // check counts.
            fixture.answerUsageQuestion(QStringLiteral("on"));
            fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"),
                                  QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
            fixture.publishClient(QStringLiteral("Beta"), betaFiles(), QStringLiteral("7"), QStringLiteral("beta.sh"));
            QJsonObject extra;
            extra.insert(QStringLiteral("preventdefaultautostart"), prevent);
            // Gamma is listed but not automatic, and no document is published for it;
            // bothInstalled expects that no folder for it appears. The order matters: Alpha has to
            // stand ahead of Beta to become the default.
            fixture.publishConfiguration(configuration(
                fixture,
                QJsonArray{
                    alphaEntry(fixture, true),
                    packageEntry(QStringLiteral("Beta"), fixture.url(QStringLiteral("/beta/package.json")), true),
                    packageEntry(QStringLiteral("Gamma"), fixture.url(QStringLiteral("/gamma/package.json")), false)},
                extra));
            // The key written here must come back as "accountgroup" in each funnel event.
            fixture.require(writeFile(QDir(fixture.writableBase()).filePath(QStringLiteral("accountgroup.json")),
                                      "{\"Key\": \"group-3\"}"),
                            QStringLiteral("account group"));
            // Created beforehand; the check later reads the shared file with the device identifier
            // from this folder.
            QDir().mkpath(QDir(fixture.root).filePath(QStringLiteral("data/Didorur Online")));
        };
    };
    // Used by both first-launch checks, as the packages must be installed whether or not the
    // default may start. It compares one data file of each package byte for byte and looks for
    // package.json, the marker of a complete installation.
    const auto bothInstalled = [](TScenarioFixture& fixture) {
        QCOMPARE(
            readFile(QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("data/world.bin"))),
            QByteArray("alpha data v1"));
        QCOMPARE(
            readFile(QDir(fixture.packageFolder(QStringLiteral("Beta"))).filePath(QStringLiteral("assets/pack.bin"))),
            QByteArray(5000, 'b'));
        QVERIFY(QFile::exists(
            QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("package.json"))));
        QVERIFY(QFile::exists(
            QDir(fixture.packageFolder(QStringLiteral("Beta"))).filePath(QStringLiteral("package.json"))));
        // The first automatic package becomes the default.
        QVERIFY(
            QFile::exists(QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("default"))));
        QVERIFY(
            !QFile::exists(QDir(fixture.packageFolder(QStringLiteral("Beta"))).filePath(QStringLiteral("default"))));
        QVERIFY(!QFileInfo::exists(fixture.packageFolder(QStringLiteral("Gamma"))));
    };

    list.append(
        {QStringLiteral("first launch installs both automatic packages and starts the default"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--first-launch")}; },
         firstLaunchSetup(false),
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             // Only notes that the window was there. It closes nothing, since the run ends by
             // itself when the default client is started.
             if (windowVisible(application) && !fixture.hasMark(QStringLiteral("window shown")))
                 fixture.marks.append(QStringLiteral("window shown"));
         },
         [bothInstalled](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
             bothInstalled(fixture);
             QCOMPARE(fixture.starts.size(), 1);
             // Installed during this run, so the client is told with an extra argument that its
             // package is current.
             compareStart(fixture.starts.at(0), alphaExecutable(fixture),
                          ALPHA_PARAMETERS + QStringList{QStringLiteral("--package-is-up-to-date")});

             // One started event; per step one first-time event for the two packages.
             QVERIFY(fixture.pServer->waitForRequests(QStringLiteral("/funnel"), 5, 20000));
             // The five events are 1 start plus 2 packages times 2 steps. The second package to
             // reach a step reports it as "again".
             QCOMPARE(
                 funnelSteps(fixture),
                 (QStringList{QStringLiteral("launcher_downloaded again"), QStringLiteral("launcher_downloaded first"),
                              QStringLiteral("launcher_started first"), QStringLiteral("launcher_verified again"),
                              QStringLiteral("launcher_verified first")}));
             const QString identifier = QSettings().value(QStringLiteral("FunnelUuid")).toString();
             // The textual form of a UUID without braces: 32 hexadecimal digits and 4 hyphens make
             // 36 characters; with braces it would be 38.
             QCOMPARE(identifier.size(), 36);
             for (const QJsonObject& body : funnelBodies(fixture)) {
                 // The whole key set is compared, so an event that carried any further field would
                 // fail. QJsonObject returns its keys sorted, hence the alphabetical list.
                 QCOMPARE(body.keys(), (QStringList{QStringLiteral("accountgroup"), QStringLiteral("first"),
                                                    QStringLiteral("id"), QStringLiteral("step")}));
                 QCOMPARE(body.value(QStringLiteral("id")).toString(), identifier);
                 QCOMPARE(body.value(QStringLiteral("accountgroup")).toString(), QStringLiteral("group-3"));
             }
             const QJsonObject shared =
                 QJsonDocument::fromJson(
                     readFile(QDir(fixture.root).filePath(QStringLiteral("data/Didorur Online/didorurShared.json"))))
                     .object();
             // The events and the shared file must carry the same identifier.
             QCOMPARE(shared.value(QStringLiteral("DeviceIdentifier")).toString(), identifier);
         }});

    // The title means that the packages are installed and that nothing is started. No client start
    // ends this run, so the tick has to close the window.
    list.append(
        {QStringLiteral("first launch with preventdefaultautostart installs and starts nothing"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--first-launch")}; },
         firstLaunchSetup(true), closeWindowWhen([](TScenarioFixture&, TLauncherApplication& application) {
             const auto pAlpha = package(application, QStringLiteral("Alpha"));
             const auto pBeta = package(application, QStringLiteral("Beta"));
             // Being idle is not enough, as that also holds before an installation has begun; both
             // packages must be up to date as well. The null tests cover a package that cannot be
             // looked up yet.
             return idle(application) && pAlpha && pBeta && pAlpha->localPackageStatus() == EPackageStatus::UpToDate
                    && pBeta->localPackageStatus() == EPackageStatus::UpToDate;
         }),
         [bothInstalled](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             bothInstalled(fixture);
             QVERIFY(fixture.starts.isEmpty());
         }});

    list.append(
        {QStringLiteral("patch for an unknown path without FORCE_PATCH reports the failure"),
         [](TScenarioFixture& fixture) {
             // Here the path follows as a separate argument; the next run uses the form with an
             // equals sign.
             fixture.launcherArguments = QStringList{QStringLiteral("--patch"), QStringLiteral("/nowhere/client")};
         },
         [](TScenarioFixture& fixture) { installedAlpha(fixture); },
         closeWindowWhen([](TScenarioFixture& fixture, TLauncherApplication&) { return !fixture.boxes.isEmpty(); }),
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             QCOMPARE(fixture.boxes.size(), 1);
             QCOMPARE(fixture.boxes.at(0).title, QStringLiteral("Client patching failed"));
             QCOMPARE(
                 fixture.boxes.at(0).text,
                 QStringLiteral("Could not determine patch information. Your client might no longer be supported."));
             QVERIFY(fixture.boxes.at(0).parentIsMainWindow);
             // Alpha is installed, current and the default, yet it is not started in place of the
             // client that could not be found.
             QVERIFY(fixture.starts.isEmpty());
         }});

    list.append({QStringLiteral("patch for a known path updates and then starts that client"),
                 [](TScenarioFixture& fixture) {
                     // Names a program that does not exist at this moment: the arguments are fixed
                     // first and the installation is laid out in the setup.
                     fixture.launcherArguments = QStringList{QStringLiteral("--patch=") + alphaExecutable(fixture)};
                 },
                 [](TScenarioFixture& fixture) {
                     // The order matters. installedAlpha publishes version 1 and installs it;
                     // publishing version 2 afterwards changes the server's side only, at the same
                     // address, so the main configuration stays valid.
                     installedAlpha(fixture);
                     // The server moved on to version 2; the installation still has version 1.
                     fixture.publishClient(QStringLiteral("Alpha"), alphaFiles("alpha data v2"), QStringLiteral("2"),
                                           QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
                 },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     // Only data/world.bin has different content in the two versions, so this file
                     // shows that version 2 arrived.
                     QCOMPARE(readFile(QDir(fixture.packageFolder(QStringLiteral("Alpha")))
                                           .filePath(QStringLiteral("data/world.bin"))),
                              QByteArray("alpha data v2"));
                     QCOMPARE(fixture.starts.size(), 1);
                     compareStart(fixture.starts.at(0), alphaExecutable(fixture),
                                  ALPHA_PARAMETERS + QStringList{QStringLiteral("--package-is-up-to-date")});
                 }});

    list.append(
        {QStringLiteral("FORCE_PATCH repairs the package once and is removed"),
         {},
         [](TScenarioFixture& fixture) {
             installedAlpha(fixture);
             const QDir folder(fixture.packageFolder(QStringLiteral("Alpha")));
             // The installed document still equals the published one, so a comparison of versions
             // alone would not notice this damage.
             fixture.require(writeFile(folder.filePath(QStringLiteral("data/world.bin")), "damaged"),
                             QStringLiteral("damage"));
             // An empty file: its presence is the request, and its removal tells the tick that the
             // repair was carried out.
             fixture.require(writeFile(folder.filePath(QStringLiteral("FORCE_PATCH")), QByteArray()),
                             QStringLiteral("marker"));
         },
         closeWindowWhen([](TScenarioFixture& fixture, TLauncherApplication& application) {
             // Both conditions are needed: no installation running and the marker gone. Idle alone
             // would also hold before the repair starts.
             return idle(application)
                    && !QFile::exists(
                        QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("FORCE_PATCH")));
         }),
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
             QCOMPARE(
                 readFile(
                     QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("data/world.bin"))),
                 QByteArray("alpha data v1"));
             // The forced update leads to the window, although Alpha is the default.
             QVERIFY(fixture.starts.isEmpty());
             QVERIFY(logContains(QStringLiteral("Forced update requested for")));
         }});

    list.append(
        {QStringLiteral("window requests act by status"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) { installedAlpha(fixture); },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application))
                 return;
             const std::shared_ptr<TPackage> pAlpha = package(application, QStringLiteral("Alpha"));
             // The first tick with a visible window drives the package through several states by
             // hand. The mark is set before the calls, so this block runs once.
             if (!fixture.hasMark(QStringLiteral("undetermined"))) {
                 fixture.marks.append(QStringLiteral("undetermined"));
                 // With the status undetermined neither playing nor verifying may begin, and with
                 // an update available verifying may not. The attempts are made in a row and
                 // judged together afterwards.
                 pAlpha->setLocalPackageStatus(EPackageStatus::Undetermined);
                 application.onClientStartOrInstallTriggeredFromUI(pAlpha);
                 application.onClientVerifyTriggeredFromUI(pAlpha);
                 pAlpha->setLocalPackageStatus(EPackageStatus::UpdateAvailable);
                 application.onClientVerifyTriggeredFromUI(pAlpha);
                 if (!idle(application) || !fixture.starts.isEmpty())
                     fixture.marks.append(QStringLiteral("acted on a package it must leave alone"));
                 // The same request that was ignored twice has to start work now. idle() must turn
                 // false directly after the call, which the mark records.
                 pAlpha->setLocalPackageStatus(EPackageStatus::UpToDate);
                 application.onClientVerifyTriggeredFromUI(pAlpha);
                 if (!idle(application))
                     fixture.marks.append(QStringLiteral("verifying"));
                 return;
             }
             // Play once the verification has ended.
             if (idle(application) && !fixture.hasMark(QStringLiteral("play"))) {
                 // Marked before the call so that later ticks do not start the client again.
                 fixture.marks.append(QStringLiteral("play"));
                 application.onClientStartOrInstallTriggeredFromUI(pAlpha);
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(!fixture.hasMark(QStringLiteral("acted on a package it must leave alone")));
             QVERIFY(fixture.hasMark(QStringLiteral("verifying")));
             // Two requests to play were made, and only the second, after the verification, may
             // lead to a start.
             QCOMPARE(fixture.starts.size(), 1);
             // Verified in this run: the client learns it.
             compareStart(fixture.starts.at(0), alphaExecutable(fixture),
                          ALPHA_PARAMETERS + QStringList{QStringLiteral("--package-is-up-to-date")});
             // The client's start ends this run: no tick closes the window, yet it must be hidden
             // at the end.
             QVERIFY(!application.mainWindow()->isVisible());
         }});

    list.append({QStringLiteral("hardware survey sent to the configured address"),
                 {},
                 [](TScenarioFixture& fixture) {
                     fixture.pServer->setRoute(QStringLiteral("/survey"),
                                               TResponse::ok("{\"received\":true}", "application/json"));
                     // The survey is sent only after a yes, so the answer is written before the
                     // launcher reads its settings.
                     fixture.answerUsageQuestion(QStringLiteral("on"));
                     QJsonObject extra;
                     extra.insert(QStringLiteral("hardwaresurvey"), fixture.url(QStringLiteral("/survey")));
                     fixture.publishConfiguration(configuration(fixture, QJsonArray(), extra));
                 },
                 closeWindowWhen([](TScenarioFixture& fixture, TLauncherApplication&) {
                     // The window stays open until the request has arrived; closing earlier could
                     // end the run before the survey was sent.
                     return fixture.pServer->requestCount(QStringLiteral("/survey")) >= 1;
                 }),
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     const QList<testsupport::TRecordedRequest> requests =
                         fixture.pServer->requests(QStringLiteral("/survey"));
                     // The tick waits for at least one request; the check then insists that there
                     // was no second.
                     QCOMPARE(requests.size(), 1);
                     QCOMPARE(requests.at(0).method, QByteArray("POST"));
                     QVERIFY(QJsonDocument::fromJson(requests.at(0).body).isObject());
                 }});

    // Nothing leaves the machine before the player said yes: the window and its question appear,
    // the survey and the funnel events stay at home. One scenario per answer on the disk.
    for (const QString& answer : {QString(), QStringLiteral("off")}) {
        // Two runs from one block. The callbacks copy answer, since the loop variable is gone when
        // they are called. An empty answer writes nothing at all, so the launcher finds the
        // question unanswered.
        list.append(
            {answer.isEmpty() ? QStringLiteral("no funnel event nor survey while the usage question is unanswered")
                              : QStringLiteral("no funnel event nor survey after the player said no"),
             [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
             [answer](TScenarioFixture& fixture) {
                 // Both addresses would answer, so a count of zero comes from the launcher holding
                 // back and not from a missing route.
                 fixture.pServer->setRoute(QStringLiteral("/survey"), TResponse::ok("{}", "application/json"));
                 fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
                 if (!answer.isEmpty())
                     fixture.answerUsageQuestion(answer);
                 QJsonObject extra;
                 extra.insert(QStringLiteral("hardwaresurvey"), fixture.url(QStringLiteral("/survey")));
                 fixture.publishConfiguration(configuration(fixture, QJsonArray(), extra));
             },
             [answer](TScenarioFixture& fixture, TLauncherApplication& application) {
                 if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                     return;
                 // Looked at before the log, so that a tick which closes the window has still
                 // noted a visible question. The mark may be added on several ticks, which makes
                 // no difference to hasMark.
                 if (application.usageQuestion() && application.usageQuestion()->isVisible())
                     fixture.marks.append(QStringLiteral("asked"));
                 // The window's start event went through the application's gate by now.
                 if (logContains(QStringLiteral("Funnel event \"launcher_started\" not sent"))) {
                     // The log line is the signal to close: the event was offered and held back.
                     // Closing as soon as the window appeared could end the run before there was
                     // anything to hold back.
                     fixture.marks.append(QStringLiteral("closed"));
                     application.mainWindow()->close();
                 }
             },
             [answer](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                 QCOMPARE(exitCode, 0);
                 // The question has to appear exactly when the disk holds no answer; after a
                 // stored no it must stay away.
                 QCOMPARE(fixture.hasMark(QStringLiteral("asked")), answer.isEmpty());
                 QVERIFY(logContains(QStringLiteral("usage reporting is off, no survey sent")));
                 QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/survey")), 0);
                 QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/funnel")), 0);
                 // No identifier was made either.
                 QVERIFY(!QSettings().contains(QStringLiteral("FunnelUuid")));
                 // Closing the window without a choice is not taken as a no: the state stays
                 // unanswered.
                 QCOMPARE(application.userSettings().usageReporting,
                          answer.isEmpty() ? EUsageReporting::Unanswered : EUsageReporting::Off);
             }});
    }

    // A yes given to the question sends this start's survey at once and is kept for the next start.
    list.append(
        {QStringLiteral("a yes to the usage question sends the survey and is stored"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) {
             fixture.pServer->setRoute(QStringLiteral("/survey"), TResponse::ok("{}", "application/json"));
             fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
             QJsonObject extra;
             extra.insert(QStringLiteral("hardwaresurvey"), fixture.url(QStringLiteral("/survey")));
             fixture.publishConfiguration(configuration(fixture, QJsonArray(), extra));
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                 return;
             // One step per tick: the first tick that sees the question answers it, and a later
             // one closes the window after the survey has reached the server.
             if (!fixture.hasMark(QStringLiteral("answered")) && application.usageQuestion()
                 && application.usageQuestion()->isVisible()) {
                 fixture.marks.append(QStringLiteral("answered"));
                 application.usageQuestion()->yesButton()->click();
             } else if (fixture.hasMark(QStringLiteral("answered"))
                        && fixture.pServer->requestCount(QStringLiteral("/survey")) >= 1) {
                 fixture.marks.append(QStringLiteral("closed"));
                 application.mainWindow()->close();
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 0);
             // One survey and not two, although the yes arrives when the start is already under
             // way.
             QCOMPARE(fixture.pServer->requestCount(QStringLiteral("/survey")), 1);
             // The answer is checked twice: in the running application and in the player's
             // settings file.
             QCOMPARE(application.userSettings().usageReporting, EUsageReporting::On);
             QCOMPARE(loadUserSettingsFile(fixture.playerSettingsFile()).usageReporting, EUsageReporting::On);
         }});

    // A new install location with a game installed is handed to the mover and kept only once the
    // games moved: a failed move leaves the old folder in use.
    list.append(
        {QStringLiteral("a new install location is stored only after the games moved"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) {
             installedAlpha(fixture);
             // A stored answer keeps the usage question out of this run.
             fixture.answerUsageQuestion(QStringLiteral("off"));
         },
         closeWindowWhen([](TScenarioFixture& fixture, TLauncherApplication& application) {
             // The whole exchange happens within one tick: a move that fails, then the same choice
             // again with a move that succeeds. Returning true at the end lets closeWindowWhen
             // close the window.
             QStringList moves;
             bool succeed = false;
             // This mover moves nothing. It notes both folders and calls done at once, so the
             // result can be read directly after applySettingsChoice returns. It refers to the
             // local variables moves and succeed.
             application.setInstallLocationMover(
                 [&moves, &succeed](const QString& from, const QString& to, std::function<void(bool)> done) {
                     moves << from + QStringLiteral(" -> ") + to;
                     done(succeed);
                 });
             const QString before = application.defaultInstallLocation();
             TUserSettings chosen = application.userSettings();
             chosen.installLocation = QDir(fixture.root).filePath(QStringLiteral("games"));
             application.applySettingsChoice(chosen);
             // The value is put into the mark's own text. A setting that stayed empty gives just
             // "failed move keeps: ", which the check looks for word for word.
             fixture.marks.append(QStringLiteral("failed move keeps: ") + application.userSettings().installLocation);
             fixture.marks.append(QStringLiteral("stored after failure: ")
                                  + loadUserSettingsFile(fixture.playerSettingsFile()).installLocation);
             // Changes what the mover reports next, as it reads this variable through a reference.
             succeed = true;
             application.applySettingsChoice(chosen);
             fixture.marks.append(QStringLiteral("moved to: ") + application.userSettings().installLocation);
             fixture.marks.append(QStringLiteral("stored after the move: ")
                                  + loadUserSettingsFile(fixture.playerSettingsFile()).installLocation);
             fixture.marks.append(moves);
             fixture.marks.append(QStringLiteral("from ") + before);
             // Needed before the return: the mover would otherwise keep references to variables
             // that no longer exist.
             application.setInstallLocationMover(nullptr);
             return true;
         }),
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             const QString games = QDir(fixture.root).filePath(QStringLiteral("games"));
             QVERIFY2(fixture.hasMark(QStringLiteral("failed move keeps: ")), qPrintable(fixture.marks.join('|')));
             QVERIFY(fixture.hasMark(QStringLiteral("stored after failure: ")));
             QVERIFY2(fixture.hasMark(QStringLiteral("moved to: ") + games), qPrintable(fixture.marks.join('|')));
             QVERIFY(fixture.hasMark(QStringLiteral("stored after the move: ") + games));
             // Picks the mark with "from " and cuts off those five characters, which leaves the
             // folder that was in use before the first attempt.
             const QString from = fixture.marks.filter(QStringLiteral("from ")).value(0).mid(5);
             // Both attempts start from the same folder. Had the failed move changed the location,
             // the second would start from games.
             QCOMPARE(fixture.marks.filter(QStringLiteral(" -> ")),
                      (QStringList{from + QStringLiteral(" -> ") + games, from + QStringLiteral(" -> ") + games}));
         }});

    // The player's own limit replaces the publisher's for the whole process.
    list.append({QStringLiteral("the player's download limit replaces the publisher's"),
                 {},
                 [](TScenarioFixture& fixture) {
                     QDir().mkpath(QFileInfo(fixture.playerSettingsFile()).path());
                     // Written straight into the file, so the limit has to come from reading the
                     // settings and not from a call.
                     fixture.require(writeFile(fixture.playerSettingsFile(), "[Player]\ndownloadRateLimit=4096\n"),
                                     QStringLiteral("player settings"));
                     fixture.publishConfiguration(configuration(fixture, QJsonArray()));
                 },
                 closeWindowWhen([](TScenarioFixture&, TLauncherApplication&) { return true; }),
                 [](TScenarioFixture&, TLauncherApplication& application, int) {
                     // With no limit stored the comparison gets -1, which is no match, instead of
                     // reading an empty optional.
                     QCOMPARE(application.userSettings().downloadRateLimit.value_or(-1), qint64(4096));
                     // The limit in force, not just the stored setting, has to be the player's.
                     QCOMPARE(application.downloadRateLimit(), qint64(4096));
                 }});

    // The player installs from the tile, pauses from its bar while a chunk is on its way, and
    // closes the window while the installation is paused.
    list.append(
        {QStringLiteral("an installation paused from the tile stays partial and the window closes cleanly"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) {
             fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
             fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"),
                                   QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
             // Must equal the default data of alphaFiles: the chunk's route is worked out from
             // these bytes.
             const QByteArray data("alpha data v1");
             // The chunk of data/world.bin is held and no step of this scenario releases it, so
             // the installation cannot finish before the player pauses. The program's chunk is
             // served as usual.
             fixture.pServer->setRoute(chunkRoute(QStringLiteral("/alpha"), data),
                                       TResponse::ok(rawContainer(data)).heldUntil(QStringLiteral("alpha")));
             fixture.publishConfiguration(configuration(fixture, QJsonArray{alphaEntry(fixture)}));
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                 return;
             const std::shared_ptr<TPackage> pAlpha = package(application, QStringLiteral("Alpha"));
             TClientPackageLayoutItem* pItem = application.mainWindow()->packageItem(pAlpha->packageIdentifier());
             QContextProgressBar* pBar = pItem->progressBar();
             // A chain of steps, one per tick: click, then pause, then close. Each later branch
             // waits for the state that the step before it brings about.
             if (!fixture.hasMark(QStringLiteral("clicked"))) {
                 fixture.marks.append(QStringLiteral("clicked"));
                 pItem->actionButton()->click();
             } else if (!fixture.hasMark(QStringLiteral("pause"))
                        && fixture.pServer->heldCount(QStringLiteral("alpha")) == 1
                        && pBar->menu()->actions().size() == 1) {
                 // Reached only when the server holds the chunk request and the bar's menu has its
                 // single entry. Pausing earlier would not test a transfer under way.
                 fixture.marks.append(QStringLiteral("pause"));
                 // The label is noted before the action is triggered, as the menu offers "Resume"
                 // afterwards.
                 fixture.marks.append(pBar->menu()->actions().front()->text());
                 pBar->menu()->actions().front()->trigger();
             } else if (fixture.hasMark(QStringLiteral("pause")) && idle(application)
                        && pAlpha->isInstallationPaused()) {
                 // "Paused" and where the bar stood ("Paused 56 %").
                 fixture.marks.append(pBar->text().endsWith(QLatin1String(" %"))
                                          ? pBar->text().section(QLatin1Char(' '), 0, 0)
                                          : pBar->text());
                 // value(0) gives a null pointer for an empty menu, so a missing entry leaves an
                 // empty mark and a failed comparison, not a crash.
                 fixture.marks.append(pBar->menu()->actions().value(0) ? pBar->menu()->actions().front()->text()
                                                                       : QString());
                 fixture.marks.append(QStringLiteral("closed"));
                 application.mainWindow()->close();
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             QCOMPARE(exitCode, 0);
             // The full list is compared, so the order and the absence of repeats count too: one
             // pause, and the label changed from Pause to Resume.
             QCOMPARE(fixture.marks,
                      QStringList({QStringLiteral("clicked"), QStringLiteral("pause"), QStringLiteral("Pause"),
                                   QStringLiteral("Paused"), QStringLiteral("Resume"), QStringLiteral("closed")}));
             const QDir folder(fixture.packageFolder(QStringLiteral("Alpha")));
             // partial-package.json stands for an unfinished installation and package.json for a
             // complete one, so exactly the first may exist here.
             QVERIFY(QFile::exists(folder.filePath(QStringLiteral("partial-package.json"))));
             QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("package.json"))));
             QVERIFY2(fixture.boxes.isEmpty(), "a pause shows no message");
             QVERIFY(fixture.starts.isEmpty());
         }});

    // The desktop entry starts the launcher without options. On a machine where it never ran (no
    // data folder yet) that is a first launch: the automatic package is installed and started.
    list.append({QStringLiteral("a plain start on a machine where the launcher never ran installs and starts the game"),
                 {},
                 [](TScenarioFixture& fixture) {
                     fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
                     fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"),
                                           QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
                     fixture.publishConfiguration(configuration(fixture, QJsonArray{alphaEntry(fixture, true)}));
                     // The missing folder is the condition under test. It is verified last, after
                     // the steps that might have created it.
                     fixture.require(!QFileInfo::exists(fixture.writableBase()),
                                     QStringLiteral("a machine without data folder"));
                 },
                 {},
                 [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     // No --first-launch was given: the launcher must have concluded it from the
                     // missing folder.
                     QVERIFY(application.isFirstLaunch());
                     QCOMPARE(fixture.starts.size(), 1);
                     compareStart(fixture.starts.at(0), alphaExecutable(fixture),
                                  ALPHA_PARAMETERS + QStringList{QStringLiteral("--package-is-up-to-date")});
                     QVERIFY(QFile::exists(
                         QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("default"))));
                 }});

    // After an earlier run the same plain start is no first launch: with nothing installed the
    // window is shown and nothing installs by itself. The player installs Alpha from its tile; with
    // no default yet it becomes the default, so the next plain start goes straight to the game.
    list.append(
        {QStringLiteral("the first package installed from the window becomes the default"),
         {},
         [](TScenarioFixture& fixture) {
             fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
             fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"),
                                   QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
             fixture.publishConfiguration(configuration(fixture, QJsonArray{alphaEntry(fixture, true)}));
             // The folder's existence is what sets this run apart from the one before. The package
             // is automatic here as well, and must still not install by itself.
             fixture.require(QDir().mkpath(fixture.writableBase()), QStringLiteral("data folder of an earlier run"));
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                 return;
             const std::shared_ptr<TPackage> pAlpha = package(application, QStringLiteral("Alpha"));
             TClientPackageLayoutItem* pItem = application.mainWindow()->packageItem(pAlpha->packageIdentifier());
             if (!fixture.hasMark(QStringLiteral("clicked"))) {
                 fixture.marks.append(QStringLiteral("clicked"));
                 // Read before the click, since afterwards the status would no longer tell who
                 // began the installation.
                 if (idle(application) && pAlpha->localPackageStatus() == EPackageStatus::NotInstalled)
                     fixture.marks.append(QStringLiteral("nothing installed by itself"));
                 pItem->actionButton()->click();
             } else if (idle(application) && pAlpha->localPackageStatus() == EPackageStatus::UpToDate) {
                 // The tile's box has to follow the default that the launcher chose; no step here
                 // ticks it.
                 if (pItem->defaultCheckBox()->isChecked())
                     fixture.marks.append(QStringLiteral("ticked"));
                 fixture.marks.append(QStringLiteral("closed"));
                 application.mainWindow()->close();
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 0);
             QVERIFY(!application.isFirstLaunch());
             QCOMPARE(fixture.marks,
                      (QStringList{QStringLiteral("clicked"), QStringLiteral("nothing installed by itself"),
                                   QStringLiteral("ticked"), QStringLiteral("closed")}));
             QVERIFY(QFile::exists(
                 QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("default"))));
             // Installing from the window does not start the game, although it has just become the
             // default.
             QVERIFY(fixture.starts.isEmpty());
         }});

    // A second start while the first still loads asks for the window: shown instead of the
    // default client, which is not started.
    list.append({QStringLiteral("a second start during loading shows the window instead of starting the default"),
                 {},
                 [](TScenarioFixture& fixture) {
                     // Publishes the configuration with a plain answer first; the route set next
                     // replaces it with one that is held.
                     installedAlpha(fixture);
                     // The configuration waits until the request has been made.
                     fixture.pServer->setRoute(
                         QStringLiteral("/config.json"),
                         TResponse::ok(QJsonDocument(configuration(fixture, QJsonArray{alphaEntry(fixture)})).toJson(),
                                       "application/json")
                             .heldUntil(QStringLiteral("config")));
                 },
                 [](TScenarioFixture& fixture, TLauncherApplication& application) {
                     if (!fixture.hasMark(QStringLiteral("asked"))) {
                         fixture.marks.append(QStringLiteral("asked"));
                         // Made while the configuration is still held, so the launcher has not yet
                         // decided between client and window. Releasing the gate first would leave
                         // the outcome to chance.
                         application.onShowWindowRequested();
                         fixture.pServer->releaseGate(QStringLiteral("config"));
                         return;
                     }
                     closeWindowOnceShown()(fixture, application);
                 },
                 [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
                     QCOMPARE(exitCode, 0);
                     QVERIFY(fixture.hasMark(QStringLiteral("window shown")));
                     QVERIFY(fixture.starts.isEmpty());
                 }});

    // "Uninstall..." from the tile: confirmed, the package goes, the player's file in its folder
    // stays, and the tile offers the download again.
    list.append(
        {QStringLiteral("uninstall from the tile removes the package and keeps the player's file"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) {
             installedAlpha(fixture);
             // A file that the package's document does not list, placed in the same subfolder as
             // one that it does.
             fixture.require(
                 writeFile(
                     QDir(fixture.packageFolder(QStringLiteral("Alpha"))).filePath(QStringLiteral("data/mine.txt")),
                     "the player's"),
                 QStringLiteral("player's file"));
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                 return;
             const std::shared_ptr<TPackage> pAlpha = package(application, QStringLiteral("Alpha"));
             TClientPackageLayoutItem* pItem = application.mainWindow()->packageItem(pAlpha->packageIdentifier());
             if (!fixture.hasMark(QStringLiteral("asked"))) {
                 // Marked before the box opens: ticks go on inside the box's loop and would open
                 // another one. The entry triggered next is the last of the button's menu.
                 fixture.marks.append(QStringLiteral("asked"));
                 // The box runs its own loop; the test's box closer confirms it.
                 pItem->actionButton()->menu()->actions().back()->trigger();
             } else if (pAlpha->localPackageStatus() == EPackageStatus::NotInstalled) {
                 // The tile offers the download again ("Download 38 B ...").
                 fixture.marks.append(pItem->actionButton()->toolTip().section(QLatin1Char(' '), 0, 0));
                 fixture.marks.append(QStringLiteral("closed"));
                 application.mainWindow()->close();
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
             QCOMPARE(exitCode, 0);
             // Only the first word of the tooltip was kept, so the size behind it does not matter.
             QCOMPARE(fixture.marks,
                      (QStringList{QStringLiteral("asked"), QStringLiteral("Download"), QStringLiteral("closed")}));
             QCOMPARE(fixture.boxes.size(), 1);
             QCOMPARE(fixture.boxes.at(0).title, QStringLiteral("Uninstall Alpha"));
             QVERIFY(fixture.boxes.at(0).parentIsMainWindow);
             const QDir folder(fixture.packageFolder(QStringLiteral("Alpha")));
             QCOMPARE(readFile(folder.filePath(QStringLiteral("data/mine.txt"))), QByteArray("the player's"));
             // Hidden entries are listed too, so a leftover marker or temporary file would show.
             // Only the folder that holds the player's file may remain.
             QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("data")});
             QCOMPARE(QDir(folder.filePath(QStringLiteral("data")))
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("mine.txt")});
             // Alpha was the default; with its removal there must be none.
             QVERIFY(application.installationManager()->getDefaultPackage() == nullptr);
             QVERIFY(fixture.starts.isEmpty());
         }});

    // The player installs from the tile and turns to another window: the end of the installation
    // is told on the desktop (a recorder stands in for the notification service).
    list.append(
        {QStringLiteral("an installation that ends while the window is in the background is told on the desktop"),
         [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
         [](TScenarioFixture& fixture) {
             fixture.pServer->setRoute(QStringLiteral("/funnel"), TResponse::ok("{}"));
             fixture.publishClient(QStringLiteral("Alpha"), alphaFiles(), QStringLiteral("1"),
                                   QStringLiteral("bin/alpha"), ALPHA_PARAMETERS);
             fixture.publishConfiguration(configuration(fixture, QJsonArray{alphaEntry(fixture)}));
             // The recorder refers to this fixture and is not tied to its lifetime, so it must be
             // taken out again when the run is over.
             setDesktopNoticeSink([&fixture](const QString& title, const QString&) {
                 fixture.marks.append(QStringLiteral("notice: ") + title);
             });
         },
         [](TScenarioFixture& fixture, TLauncherApplication& application) {
             if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                 return;
             const std::shared_ptr<TPackage> pAlpha = package(application, QStringLiteral("Alpha"));
             if (!fixture.hasMark(QStringLiteral("clicked"))) {
                 fixture.marks.append(QStringLiteral("clicked"));
                 // The window loses its active state directly after the click, before the event
                 // loop runs again, so it already counts as being in the background when the
                 // installation ends.
                 application.mainWindow()->packageItem(pAlpha->packageIdentifier())->actionButton()->click();
                 // Another program's window comes to the front.
                 QApplication::setActiveWindow(nullptr);
             } else if (idle(application) && pAlpha->localPackageStatus() == EPackageStatus::UpToDate
                        && fixture.marks.size() == 2) {
                 // Two marks mean the click and the notice. Waiting for the second one keeps the
                 // window open until the notice has been given.
                 fixture.marks.append(QStringLiteral("closed"));
                 application.mainWindow()->close();
             }
         },
         [](TScenarioFixture& fixture, TLauncherApplication&, int exitCode) {
             // Comes first because a failed comparison returns at once and would leave the
             // recorder with a reference to a fixture that is gone.
             setDesktopNoticeSink(nullptr);
             QCOMPARE(exitCode, 0);
             QCOMPARE(fixture.marks,
                      (QStringList{QStringLiteral("clicked"), QStringLiteral("notice: Alpha is ready to play"),
                                   QStringLiteral("closed")}));
         }});

    // The player picks another install location in the settings with Alpha installed: the games
    // move there (copied, checked, then removed from the old folder) and install there from now on;
    // a copy that does not match its document moves nothing and the old folder stays in use.
    for (const bool damaged : {false, true}) {
        // Both runs share this block; damaged is copied into the callbacks because they are called
        // after the loop has ended.
        list.append(
            {damaged ? QStringLiteral("a move of the games that fails keeps the old folder in use")
                     : QStringLiteral("a new install location from the settings moves the games"),
             [](TScenarioFixture& fixture) { fixture.launcherArguments = QStringList{QStringLiteral("--show-ui")}; },
             [damaged](TScenarioFixture& fixture) {
                 installedAlpha(fixture);
                 const QDir folder(fixture.packageFolder(QStringLiteral("Alpha")));
                 // Not part of the package's document, so the move must not remove it: both runs
                 // find it in the old folder.
                 fixture.require(writeFile(folder.filePath(QStringLiteral("screenshots/mine.png")), "the player's"),
                                 QStringLiteral("player's file"));
                 // The replacement has the same length as the original, 13 bytes, so a comparison
                 // of sizes would miss it; the content has to be checked.
                 if (damaged)
                     fixture.require(writeFile(folder.filePath(QStringLiteral("data/world.bin")), "alpha data v2"),
                                     QStringLiteral("damage"));
             },
             [](TScenarioFixture& fixture, TLauncherApplication& application) {
                 if (!windowVisible(application) || fixture.hasMark(QStringLiteral("closed")))
                     return;
                 // Marked first: a message box runs its own loop, in which this tick runs again.
                 fixture.marks.append(QStringLiteral("closed"));
                 // Starts from the current settings and changes one field, so the other choices
                 // are handed back as they were.
                 TUserSettings chosen = application.userSettings();
                 chosen.installLocation = QDir(fixture.root).filePath(QStringLiteral("games"));
                 application.applySettingsChoice(chosen);
                 application.mainWindow()->close();
             },
             [damaged](TScenarioFixture& fixture, TLauncherApplication& application, int exitCode) {
                 QCOMPARE(exitCode, 0);
                 const QString games = QDir(fixture.root).filePath(QStringLiteral("games"));
                 const auto pAlpha = package(application, QStringLiteral("Alpha"));
                 // packageFolder names the folder under the old location, also after a move; the
                 // new one is put together by hand, with the package's folder name alpha.app.
                 const QDir old(fixture.packageFolder(QStringLiteral("Alpha")));
                 const QDir moved(QDir(games).filePath(QStringLiteral("alpha.app")));
                 QCOMPARE(readFile(old.filePath(QStringLiteral("screenshots/mine.png"))), QByteArray("the player's"));
                 if (damaged) {
                     QCOMPARE(fixture.boxes.size(), 1);
                     QCOMPARE(fixture.boxes.at(0).title, QStringLiteral("Games not moved"));
                     // Still empty, as before the choice: the new location was not taken over.
                     QCOMPARE(application.userSettings().installLocation, QString());
                     // Three views must agree that nothing moved: the manager's folder, the files
                     // in the old place, and no folder in the new one, not even a partly copied
                     // one.
                     QCOMPARE(application.installationManager()->getPackageDirectory(pAlpha).absolutePath(),
                              old.absolutePath());
                     QVERIFY(QFile::exists(old.filePath(QStringLiteral("package.json"))));
                     QVERIFY(QFile::exists(old.filePath(QStringLiteral("bin/alpha"))));
                     QVERIFY(!QFileInfo::exists(moved.path()));
                 } else {
                     QVERIFY2(fixture.boxes.isEmpty(), qPrintable(fixture.boxes.value(0).text));
                     QCOMPARE(application.userSettings().installLocation, games);
                     QCOMPARE(loadUserSettingsFile().installLocation, games);
                     // The manager must already answer with the new folder in the same run,
                     // without a restart.
                     QCOMPARE(application.installationManager()->getPackageDirectory(pAlpha).absolutePath(),
                              moved.absolutePath());
                     QCOMPARE(readFile(moved.filePath(QStringLiteral("data/world.bin"))), QByteArray("alpha data v1"));
                     // The default marker has to travel with the package, so that Alpha stays the
                     // default in its new place.
                     QVERIFY(QFile::exists(moved.filePath(QStringLiteral("default"))));
                     // Marker and program are gone from the old folder, so a later look there
                     // cannot take it for a second installation.
                     QVERIFY(!QFile::exists(old.filePath(QStringLiteral("package.json"))));
                     QVERIFY(!QFile::exists(old.filePath(QStringLiteral("bin/alpha"))));
                 }
                 // A failed move leaves the status as it was, and a successful one must not call
                 // for a new download.
                 QCOMPARE(pAlpha->localPackageStatus(), EPackageStatus::UpToDate);
             }});
    }

    return list;
}

} // namespace

// Builds the table on the first call and hands out the same one afterwards, so references to
// entries stay valid. Building it then and not while the program loads matters because
// makeScenarios uses the QString and QByteArray constants above, which must be constructed first.
// Entries carry no results of a run; those are in the fixture.
const QList<TScenario>& scenarios()
{
    static const QList<TScenario> list = makeScenarios();
    return list;
}

} // namespace apptest
