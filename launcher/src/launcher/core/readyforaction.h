// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The decisions the application takes once it is ready for action, after its unattended
// installations and on the main window's requests, as plain functions of what it knows.

#include "launcher/config/package.h"

#include <QDir>
#include <QString>

namespace vessa::launcher {

// Name of the file in a package's installation folder that asks for one unattended update of it.
extern const QString FORCE_PATCH_MARKER;
// Whether `installationDirectory` holds the forced-update marker.
bool hasForcedUpdateMarker(const QDir& installationDirectory);

struct TReadyForActionFacts
{
    bool firstLaunch = false;
    bool showUi = false;
    bool patchRequested = false;    // the patch option with a non-empty path
    bool patchPackageFound = false; // a configured package has that executable path
    int forcedUpdates = 0;          // packages with the forced-update marker
    bool defaultPackageUpToDate = false;
    bool defaultPackageStartable = false; // its document names an executable
};

enum class EReadyForAction
{
    ShowWindowAndInstallAutomatically, // first launch
    StartDefaultClient,                // no window at all
    ShowWindow,
    ShowWindowAndUpdate,             // patch or forced updates
    ShowWindowAndReportPatchFailure, // patch for an unknown path and nothing forced
};

// First launch wins over everything, then a patch or forced update, then the default client when
// it is up to date, can be started and the package list was not asked for; the window otherwise.
// A default client whose document names no executable shows the window rather than leaving an
// invisible launcher behind.
EReadyForAction decideReadyForAction(const TReadyForActionFacts& facts);

struct TInstallationsFinishedFacts
{
    bool preventDefaultAutostart = false;
    bool firstLaunch = false;
    bool defaultPackageUpToDate = false;
    bool patchRequested = false;
    bool patchPackageFound = false;
};

enum class EInstallationsFinished
{
    Nothing,
    StartDefaultClient,
    StartPatchedClient, // whatever its status
};

EInstallationsFinished decideWhenInstallationsFinished(const TInstallationsFinishedFacts& facts);

enum class EWindowRequest
{
    Nothing,
    Start,
    InstallOrUpdate,
    Verify,
};

// The tile's main button: up to date starts, anything installable installs, Undetermined does nothing.
EWindowRequest decideStartOrInstall(EPackageStatus status);
// Verification only of a complete, current installation.
EWindowRequest decideVerify(EPackageStatus status);

// The start of a launcher that the player did not give any option to (the desktop entry) on a
// machine where it has never run: it has no writable folder yet. Such a start is a first launch,
// just as if the first-launch option had been given, so a player who only ever clicks the icon
// gets the automatic packages installed and started.
struct TFirstStartFacts
{
    bool firstLaunchOption = false;
    bool showUi = false;
    bool patchRequested = false;       // the patch option with a non-empty path
    bool writableFolderExisted = true; // before this launcher created anything
};

// The first-launch option, or a start without show-ui or patch on a machine where the launcher
// has never run. The skip-selfupdate option (a restart) does not count as an option here: the
// restarted launcher found the folder its predecessor made anyway.
bool startsAsFirstLaunch(const TFirstStartFacts& facts);

// What the launcher knows when an installation, update or verification run has ended.
struct TDefaultAfterRunFacts
{
    bool runSucceeded = false;
    bool verificationOnly = false; // a Verify run installs nothing new
    bool defaultExists = false;    // any package is the default client
    EPackageStatus statusBeforeRun = EPackageStatus::Undetermined;
    bool startable = false; // the package's document names an executable
};

// Whether the package of that run becomes the default client: when no default exists, the first
// package the player installs (from nothing, or finishing an installation that never completed)
// is the one the next plain start goes to. An update or a verification never makes a default:
// a player who unticked "Default Client" keeps the choice.
bool becomesDefaultAfterRun(const TDefaultAfterRunFacts& facts);

QString toString(EReadyForAction decision);
QString toString(EInstallationsFinished decision);

} // namespace vessa::launcher
