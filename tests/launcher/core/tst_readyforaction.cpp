// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/readyforaction.h"
#include "launcher/core/runnotice.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;

// Table-driven checks of the launcher's start decisions: what to do once ready, what to do when
// installations end, whether a start counts as the first launch, whether a package becomes the
// default, which notice to show and what the window's requests lead to. Qt Test calls each
// function ending in _data first and then runs the test of the same name once per row. The tests
// copy the row into a facts structure, or pass a status directly, and compare the returned
// decision. The marker test at the end works on a real temporary folder instead. The metatype
// declarations let the enumerations travel through the tables as column types.
Q_DECLARE_METATYPE(vessa::launcher::EReadyForAction)
Q_DECLARE_METATYPE(vessa::launcher::EInstallationsFinished)
Q_DECLARE_METATYPE(vessa::launcher::EWindowRequest)
Q_DECLARE_METATYPE(vessa::launcher::EPackageStatus)

class TestReadyForAction : public QObject
{
    Q_OBJECT

private slots:
    // Rows are streamed by position but fetched by column name, so the order of the values must
    // follow the order of addColumn. Qt Test checks the type of each value, not its meaning: two
    // swapped bools would go unnoticed.
    void readyForAction_data()
    {
        QTest::addColumn<bool>("firstLaunch");
        QTest::addColumn<bool>("showUi");
        QTest::addColumn<bool>("patchRequested");
        QTest::addColumn<bool>("patchPackageFound");
        QTest::addColumn<int>("forcedUpdates");
        QTest::addColumn<bool>("defaultUpToDate");
        QTest::addColumn<bool>("defaultStartable");
        QTest::addColumn<EReadyForAction>("expected");

        using E = EReadyForAction;
        // The one combination here that starts the client without a window: no option, no patch,
        // nothing forced, and a default that is both up to date and startable. The rows below
        // change some of these facts and expect a window.
        QTest::newRow("default up to date, no option: client without window")
            << false << false << false << false << 0 << true << true << E::StartDefaultClient;
        QTest::newRow("show-ui: window") << false << true << false << false << 0 << true << true << E::ShowWindow;
        QTest::newRow("no default: window") << false << false << false << false << 0 << false << false << E::ShowWindow;
        QTest::newRow("default needs an update: window")
            << false << false << false << false << 0 << false << true << E::ShowWindow;
        // Being up to date is not enough. Without the startable fact the decision would be to
        // start a client that cannot run, with no window to tell the player.
        QTest::newRow("default without executable: window, not an invisible launcher")
            << false << false << false << false << 0 << true << false << E::ShowWindow;
        QTest::newRow("first launch wins over show-ui")
            << true << true << false << false << 0 << true << true << E::ShowWindowAndInstallAutomatically;
        // Patch requested, path known and one update forced, yet the first launch decides. The
        // automatic installation must therefore be tested before the patch and the forced count.
        QTest::newRow("first launch wins over a patch")
            << true << false << true << true << 1 << true << true << E::ShowWindowAndInstallAutomatically;
        QTest::newRow("patch for a known path")
            << false << false << true << true << 0 << true << true << E::ShowWindowAndUpdate;
        // This row and the next differ in the forced count alone. With 0 there is nothing to
        // update, so the failure is reported; with 1 the window opens and updates that package,
        // although the patch path is still unknown.
        QTest::newRow("patch for an unknown path, nothing forced")
            << false << false << true << false << 0 << true << true << E::ShowWindowAndReportPatchFailure;
        QTest::newRow("patch for an unknown path, one forced")
            << false << false << true << false << 1 << true << true << E::ShowWindowAndUpdate;
        // The default could start at once here, as in the first row; a count of 1 is enough to
        // turn that into an update with a window.
        QTest::newRow("forced update without option beats the automatic start")
            << false << false << false << false << 1 << true << true << E::ShowWindowAndUpdate;
        QTest::newRow("forced update with show-ui")
            << false << true << false << false << 2 << false << false << E::ShowWindowAndUpdate;
    }

    // Fills the facts from the row and asks for the decision once. Both sides are compared as
    // text, so a failed row prints the decisions in readable form.
    void readyForAction()
    {
        TReadyForActionFacts facts;
        QFETCH(bool, firstLaunch);
        facts.firstLaunch = firstLaunch;
        QFETCH(bool, showUi);
        QFETCH(bool, patchRequested);
        QFETCH(bool, patchPackageFound);
        QFETCH(int, forcedUpdates);
        QFETCH(bool, defaultUpToDate);
        QFETCH(bool, defaultStartable);
        QFETCH(EReadyForAction, expected);
        facts.showUi = showUi;
        facts.patchRequested = patchRequested;
        facts.patchPackageFound = patchPackageFound;
        facts.forcedUpdates = forcedUpdates;
        facts.defaultPackageUpToDate = defaultUpToDate;
        facts.defaultPackageStartable = defaultStartable;
        QCOMPARE(toString(decideReadyForAction(facts)), toString(expected));
        // Guards the comparison above: two different values without a text of their own would both
        // give an empty string and compare as equal.
        QVERIFY(!toString(expected).isEmpty());
    }

    // The rows fix the order of precedence: preventing the autostart beats everything else, then a
    // first launch with an up-to-date default starts that default, then a patch with a known
    // package starts the patched client. What remains does nothing.
    void installationsFinished_data()
    {
        QTest::addColumn<bool>("prevent");
        QTest::addColumn<bool>("firstLaunch");
        QTest::addColumn<bool>("defaultUpToDate");
        QTest::addColumn<bool>("patchRequested");
        QTest::addColumn<bool>("patchPackageFound");
        QTest::addColumn<EInstallationsFinished>("expected");

        using E = EInstallationsFinished;
        QTest::newRow("first launch, default installed")
            << false << true << true << false << false << E::StartDefaultClient;
        QTest::newRow("first launch, default failed") << false << true << false << false << false << E::Nothing;
        // Every other fact is set to true, so either client could start; the result shows that the
        // prevent option alone is enough to stop both.
        QTest::newRow("preventdefaultautostart") << true << true << true << true << true << E::Nothing;
        // The default is not up to date here and the patched client starts all the same, since the
        // default's state matters only to the first-launch case.
        QTest::newRow("patched client, whatever its status")
            << false << false << false << true << true << E::StartPatchedClient;
        // An up-to-date default is no substitute for the patched package that was asked for:
        // outside a first launch it is not started.
        QTest::newRow("patch path unknown") << false << false << true << true << false << E::Nothing;
        QTest::newRow("installation from the window") << false << false << true << false << false << E::Nothing;
        // The first-launch case fails on the default that is not up to date, and the decision must
        // go on to the patch facts instead of ending there.
        QTest::newRow("first launch without default falls back to the patched client")
            << false << true << false << true << true << E::StartPatchedClient;
    }

    void installationsFinished()
    {
        QFETCH(bool, prevent);
        QFETCH(bool, firstLaunch);
        QFETCH(bool, defaultUpToDate);
        QFETCH(bool, patchRequested);
        QFETCH(bool, patchPackageFound);
        QFETCH(EInstallationsFinished, expected);
        TInstallationsFinishedFacts facts;
        facts.preventDefaultAutostart = prevent;
        facts.firstLaunch = firstLaunch;
        facts.defaultPackageUpToDate = defaultUpToDate;
        facts.patchRequested = patchRequested;
        facts.patchPackageFound = patchPackageFound;
        QCOMPARE(toString(decideWhenInstallationsFinished(facts)), toString(expected));
    }

    // A first launch comes either from the option or from a writable folder that did not exist
    // before. The missing folder counts only when neither show-ui nor a patch was requested.
    void firstStart_data()
    {
        QTest::addColumn<bool>("firstLaunchOption");
        QTest::addColumn<bool>("showUi");
        QTest::addColumn<bool>("patchRequested");
        QTest::addColumn<bool>("folderExisted");
        QTest::addColumn<bool>("expected");

        // With no option given, the missing folder is the sole sign of a first launch. The fact
        // has to describe the state before the launcher creates that folder, or this row could not
        // occur.
        QTest::newRow("desktop entry on a fresh machine: first launch") << false << false << false << false << true;
        QTest::newRow("desktop entry after an earlier run: ordinary start") << false << false << false << true << false;
        QTest::newRow("option given after an earlier run") << true << false << false << true << true;
        QTest::newRow("option given on a fresh machine") << true << false << false << false << true;
        QTest::newRow("show-ui on a fresh machine asks for the list only") << false << true << false << false << false;
        QTest::newRow("patch on a fresh machine stays a patch") << false << false << true << false << false;
        QTest::newRow("option wins over show-ui, as on the command line") << true << true << false << true << true;
    }

    // Checks the first-launch decision by itself and then its effect on the start decision, so the
    // two functions are also tested as a chain.
    void firstStart()
    {
        QFETCH(bool, firstLaunchOption);
        QFETCH(bool, showUi);
        QFETCH(bool, patchRequested);
        QFETCH(bool, folderExisted);
        QFETCH(bool, expected);
        TFirstStartFacts facts;
        facts.firstLaunchOption = firstLaunchOption;
        facts.showUi = showUi;
        facts.patchRequested = patchRequested;
        facts.writableFolderExisted = folderExisted;
        QCOMPARE(startsAsFirstLaunch(facts), expected);

        // Fed on as the first-launch fact, a fresh start installs the automatic packages and, when
        // they are done, starts the default.
        TReadyForActionFacts ready;
        // The forced count and the facts about packages keep their defaults. A first launch
        // outranks them, and the other branch merely rules out the automatic installation without
        // naming the decision expected instead.
        ready.firstLaunch = startsAsFirstLaunch(facts);
        ready.showUi = showUi;
        ready.patchRequested = patchRequested;
        if (expected)
            QCOMPARE(toString(decideReadyForAction(ready)),
                     toString(EReadyForAction::ShowWindowAndInstallAutomatically));
        else
            QVERIFY(decideReadyForAction(ready) != EReadyForAction::ShowWindowAndInstallAutomatically);
    }

    // A package becomes the default after a successful run that was no verification, when no
    // default exists, the package can be started and it was not fully installed before. Each row
    // with a negative result breaks at least one of these conditions.
    void defaultAfterRun_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("verification");
        QTest::addColumn<bool>("defaultExists");
        QTest::addColumn<EPackageStatus>("before");
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("expected");

        using S = EPackageStatus;
        QTest::newRow("first installation, no default: becomes default")
            << true << false << false << S::NotInstalled << true << true;
        QTest::newRow("finishing an interrupted installation")
            << true << false << false << S::PartiallyInstalled << true << true;
        QTest::newRow("a default exists already") << true << false << true << S::NotInstalled << true << false;
        QTest::newRow("failed installation") << false << false << false << S::NotInstalled << true << false;
        // UpdateAvailable means the package was installed before the run, so the absence of a
        // default is taken as the player's choice. Treating it like NotInstalled would tick the
        // default again after each update.
        QTest::newRow("update keeps an unticked default unticked")
            << true << false << false << S::UpdateAvailable << true << false;
        QTest::newRow("verification of an installed package") << true << true << false << S::UpToDate << true << false;
        // PartiallyInstalled leads to a default in an installation run, as in the second row; the
        // verification flag alone turns the result round.
        QTest::newRow("verification that repaired a partial one")
            << true << true << false << S::PartiallyInstalled << true << false;
        QTest::newRow("nothing to start: no default that starts nothing")
            << true << false << false << S::NotInstalled << false << false;
    }

    void defaultAfterRun()
    {
        TDefaultAfterRunFacts facts;
        QFETCH(bool, succeeded);
        QFETCH(bool, verification);
        QFETCH(bool, defaultExists);
        QFETCH(EPackageStatus, before);
        QFETCH(bool, startable);
        QFETCH(bool, expected);
        facts.runSucceeded = succeeded;
        facts.verificationOnly = verification;
        facts.defaultExists = defaultExists;
        facts.statusBeforeRun = before;
        facts.startable = startable;
        QCOMPARE(becomesDefaultAfterRun(facts), expected);
    }

    // An empty title stands for no notice at all. The titles contain "Alpha" because the test
    // gives the package that name.
    void runNotice_data()
    {
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("verification");
        QTest::addColumn<bool>("clientStarting");
        QTest::addColumn<QString>("title");

        QTest::newRow("watched in the window: nothing") << true << true << false << false << false << QString();
        QTest::newRow("player looked elsewhere: ready to play")
            << false << true << false << false << false << QStringLiteral("Alpha is ready to play");
        QTest::newRow("failure is news too")
            << false << false << false << false << false << QStringLiteral("Alpha could not be installed");
        QTest::newRow("verification") << false << true << false << true << false
                                      << QStringLiteral("Alpha has been checked");
        // A paused run also arrives with succeeded set to false, so the pause must be recognised
        // before the failure, or the player would be told that the installation failed.
        QTest::newRow("paused by the player: nothing") << false << false << true << false << false << QString();
        QTest::newRow("the game starts by itself: nothing") << false << true << false << false << true << QString();
    }

    void runNotice()
    {
        TRunFinishedFacts facts;
        facts.packageName = QStringLiteral("Alpha");
        QFETCH(bool, windowActive);
        QFETCH(bool, succeeded);
        QFETCH(bool, paused);
        QFETCH(bool, verification);
        QFETCH(bool, clientStarting);
        QFETCH(QString, title);
        facts.windowActive = windowActive;
        facts.succeeded = succeeded;
        facts.paused = paused;
        facts.verificationRun = verification;
        facts.clientStarting = clientStarting;
        const std::optional<TDesktopNotice> notice = noticeForFinishedRun(facts);
        // Checks that a notice exists exactly when the row has a title. The block below may then
        // skip the missing notice without hiding an error, and dereferences the optional only when
        // it holds a value.
        QCOMPARE(notice.has_value(), !title.isEmpty());
        if (notice) {
            QCOMPARE(notice->title, title);
            QVERIFY(!notice->body.isEmpty());
        }
    }

    // One status answers two requests. Verify is accepted for UpToDate alone; the states that
    // still lack files or an update lead to InstallOrUpdate on the first request and to nothing on
    // the second.
    void windowRequests_data()
    {
        QTest::addColumn<EPackageStatus>("status");
        QTest::addColumn<EWindowRequest>("startOrInstall");
        QTest::addColumn<EWindowRequest>("verify");

        QTest::newRow("Undetermined does nothing")
            << EPackageStatus::Undetermined << EWindowRequest::Nothing << EWindowRequest::Nothing;
        QTest::newRow("NotInstalled") << EPackageStatus::NotInstalled << EWindowRequest::InstallOrUpdate
                                      << EWindowRequest::Nothing;
        QTest::newRow("PartiallyInstalled")
            << EPackageStatus::PartiallyInstalled << EWindowRequest::InstallOrUpdate << EWindowRequest::Nothing;
        QTest::newRow("UpdateAvailable") << EPackageStatus::UpdateAvailable << EWindowRequest::InstallOrUpdate
                                         << EWindowRequest::Nothing;
        QTest::newRow("UpToDate") << EPackageStatus::UpToDate << EWindowRequest::Start << EWindowRequest::Verify;
    }

    void windowRequests()
    {
        QFETCH(EPackageStatus, status);
        QFETCH(EWindowRequest, startOrInstall);
        QFETCH(EWindowRequest, verify);
        QCOMPARE(decideStartOrInstall(status), startOrInstall);
        QCOMPARE(decideVerify(status), verify);
    }

    // The marker counts as found when a regular file has exactly this name. The folder row rules
    // out a plain existence test, which would accept a directory too.
    void forcedUpdateMarker_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<bool>("found");
        QTest::newRow("marker file") << QStringLiteral("FORCE_PATCH") << false << true;
        QTest::newRow("lower case is another file") << QStringLiteral("force_patch") << false << false;
        QTest::newRow("folder of that name") << QStringLiteral("FORCE_PATCH") << true << false;
        QTest::newRow("nothing") << QString() << false << false;
    }

    // Creates the row's entry in a fresh temporary folder, which is deleted with its content when
    // dir goes out of scope, so no row sees the marker of another.
    void forcedUpdateMarker()
    {
        QFETCH(QString, name);
        QFETCH(bool, asFolder);
        QFETCH(bool, found);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!name.isEmpty()) {
            if (asFolder) {
                QVERIFY(QDir(dir.path()).mkdir(name));
            } else {
                // Opening for writing creates the file and nothing is written to it, so an empty
                // marker must be enough. The file is closed at the end of this block, before the
                // folder is examined.
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QCOMPARE(hasForcedUpdateMarker(QDir(dir.path())), found);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReadyForAction)
#include "tst_readyforaction.moc"
