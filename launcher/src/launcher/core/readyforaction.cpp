// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/readyforaction.h"

#include <QFileInfo>

namespace vessa::launcher {

// Holds the launcher's start-up and after-install decisions as functions of plain facts. Apart
// from the marker check, which looks at the disk, they touch nothing outside their arguments: the
// caller collects the facts, asks for a decision and carries it out. The order of the tests sets
// the priority between competing requests.
const QString FORCE_PATCH_MARKER = QStringLiteral("FORCE_PATCH");

bool hasForcedUpdateMarker(const QDir& installationDirectory)
{
    // Only the presence of a regular file counts; its content is not read, and a folder of that
    // name is ignored.
    return QFileInfo(installationDirectory.filePath(FORCE_PATCH_MARKER)).isFile();
}

EReadyForAction decideReadyForAction(const TReadyForActionFacts& facts)
{
    // A first launch wins over patch requests and forced updates.
    if (facts.firstLaunch)
        return EReadyForAction::ShowWindowAndInstallAutomatically;
    if (facts.patchRequested || facts.forcedUpdates > 0) {
        // An unknown patch target is reported only when nothing else needs updating: with
        // forcedUpdates at 2 and no package found, the update still goes ahead.
        if (facts.forcedUpdates == 0 && !facts.patchPackageFound)
            return EReadyForAction::ShowWindowAndReportPatchFailure;
        return EReadyForAction::ShowWindowAndUpdate;
    }
    if (!facts.showUi && facts.defaultPackageUpToDate && facts.defaultPackageStartable)
        return EReadyForAction::StartDefaultClient;
    return EReadyForAction::ShowWindow;
}

EInstallationsFinished decideWhenInstallationsFinished(const TInstallationsFinishedFacts& facts)
{
    if (facts.preventDefaultAutostart)
        return EInstallationsFinished::Nothing;
    // A first launch whose default package is not up to date falls through, so a requested and
    // known patch package can still be started.
    if (facts.firstLaunch && facts.defaultPackageUpToDate)
        return EInstallationsFinished::StartDefaultClient;
    if (facts.patchRequested && facts.patchPackageFound)
        return EInstallationsFinished::StartPatchedClient;
    return EInstallationsFinished::Nothing;
}

EWindowRequest decideStartOrInstall(EPackageStatus status)
{
    // Without a default label, compilers can warn when a new status is not handled here.
    switch (status) {
    case EPackageStatus::UpToDate:
        return EWindowRequest::Start;
    case EPackageStatus::NotInstalled:
    case EPackageStatus::PartiallyInstalled:
    case EPackageStatus::UpdateAvailable:
        return EWindowRequest::InstallOrUpdate;
    case EPackageStatus::Undetermined:
        break;
    }
    return EWindowRequest::Nothing;
}

EWindowRequest decideVerify(EPackageStatus status)
{
    return status == EPackageStatus::UpToDate ? EWindowRequest::Verify : EWindowRequest::Nothing;
}

bool startsAsFirstLaunch(const TFirstStartFacts& facts)
{
    if (facts.firstLaunchOption)
        return true;
    // Without the option, a missing writable folder marks a first start, unless the user asked for
    // the package list or a patch.
    return !facts.writableFolderExisted && !facts.showUi && !facts.patchRequested;
}

bool becomesDefaultAfterRun(const TDefaultAfterRunFacts& facts)
{
    if (!facts.runSucceeded || facts.verificationOnly || facts.defaultExists || !facts.startable)
        return false;
    // The status from before the run is what tells a fresh or completed installation from an
    // update: NotInstalled qualifies, UpdateAvailable does not.
    return facts.statusBeforeRun == EPackageStatus::NotInstalled
           || facts.statusBeforeRun == EPackageStatus::PartiallyInstalled;
}

QString toString(EReadyForAction decision)
{
    switch (decision) {
    case EReadyForAction::ShowWindowAndInstallAutomatically:
        return QStringLiteral("first launch: show the window and install the automatic packages");
    case EReadyForAction::StartDefaultClient:
        return QStringLiteral("start the default client");
    case EReadyForAction::ShowWindow:
        return QStringLiteral("show the window");
    case EReadyForAction::ShowWindowAndUpdate:
        return QStringLiteral("show the window and update without user interaction");
    case EReadyForAction::ShowWindowAndReportPatchFailure:
        return QStringLiteral("show the window and report that the client to patch is unknown");
    }
    // Reached only if the value matches no enumerator.
    return QString();
}

QString toString(EInstallationsFinished decision)
{
    switch (decision) {
    case EInstallationsFinished::Nothing:
        return QStringLiteral("start nothing");
    case EInstallationsFinished::StartDefaultClient:
        return QStringLiteral("start the default client");
    case EInstallationsFinished::StartPatchedClient:
        return QStringLiteral("start the patched client");
    }
    return QString();
}

} // namespace vessa::launcher
