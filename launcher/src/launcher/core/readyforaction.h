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
    bool patchRequested = false;      // the patch option with a non-empty path
    bool patchPackageFound = false;   // a configured package has that executable path
    int forcedUpdates = 0;            // packages with the forced-update marker
    bool defaultPackageUpToDate = false;
    bool defaultPackageStartable = false; // its document names an executable
};

enum class EReadyForAction
{
    ShowWindowAndInstallAutomatically, // first launch
    StartDefaultClient,                // no window at all
    ShowWindow,
    ShowWindowAndUpdate,               // patch or forced updates
    ShowWindowAndReportPatchFailure,   // patch for an unknown path and nothing forced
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

QString toString(EReadyForAction decision);
QString toString(EInstallationsFinished decision);

} // namespace vessa::launcher
