// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/installationmanager.h"

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/filerecord.h"
#include "launcher/install/installprogress.h"
#include "launcher/install/memorybudget.h"
#include "launcher/install/packagemove.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/install/pathidentity.h"
#include "shared/printabletext.h"
#include "shared/transferratelimiter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace vessa::launcher {

namespace {

// Main thread only, like everything else of the manager.
TInstallationManager::TFunnelEventSender& funnelEventSender()
{
    // A function-local static is built on first use, so the sender exists whenever the first
    // manager asks for it. It is shared by the managers of the process and holds an empty function
    // until one is set.
    static TInstallationManager::TFunnelEventSender sender;
    return sender;
}

// Below this many files to look at, a second thread costs more than it saves.
constexpr std::size_t PARALLEL_STAT_MINIMUM = 256;

} // namespace

// Name of an empty file in a package's folder whose mere presence marks that package as the
// default one.
const char* const TInstallationManager::DEFAULT_PACKAGE_MARKER = "default";

void TInstallationManager::setFunnelEventSender(TFunnelEventSender sender)
{
    // Replaces the sender for the whole process, not for one manager. An empty function switches
    // the events off again, because sendFunnelEvent tests it before the call.
    funnelEventSender() = std::move(sender);
}

void TInstallationManager::sendFunnelEvent(const QString& step, const QString& onceOnlyKey)
{
    // Without a sender the step is dropped silently. The once-only key is only handed on: nothing
    // here remembers which keys were sent before.
    if (funnelEventSender())
        funnelEventSender()(step, onceOnlyKey);
}

TInstallationManager::TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration,
                                           const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pConfiguration(pConfiguration)
    , m_pNetworkAccessManager(pNetworkAccessManager)
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
{
    // With a rate of 0 or below the pointer stays null, and createInstallation hands that null on
    // to its runs. Otherwise the runs share this one limiter object instead of getting one each.
    if (m_pLauncherFilesystemHelper && m_pLauncherFilesystemHelper->launcherSettings()->downloadRateLimit() > 0)
        m_pRateLimiter = std::make_shared<shared::TTransferRateLimiter>(
            m_pLauncherFilesystemHelper->launcherSettings()->downloadRateLimit());
    // The statuses are read from disk here, so the helper must not be null when the configuration
    // lists a package with a matching build.
    if (m_pConfiguration)
        determineUpdateAndDefaultStatusOfCurrentPackages();
}

TInstallationManager::~TInstallationManager()
{
    for (const std::shared_ptr<TPackageInstallation>& pInstallation : m_installationsInProgress) {
        // Disconnected before anything else: the run is held by shared pointers and may outlive
        // the manager, and its signals must not reach an object whose members are being destroyed.
        pInstallation->disconnect(this);
        // Closed mid-run: the next start shows where the bar stood.
        if (pInstallation->isPausable())
            keepPartialState(*pInstallation, pInstallation->packageBeingInstalled()->isInstallationPaused());
    }
}

void TInstallationManager::keepPartialState(const TPackageInstallation& run, bool paused) const
{
    const QDir directory = run.installationBaseDirectory();
    TInstallProgress reported;
    reported.bytesInPlace = run.bytesInPlace();
    reported.packageSize = run.packageSizeInBytes();
    reported.targetVersion = run.targetVersion();
    reported.paused = paused;
    // The stored state is read first and advanced by what this run reports, so the result builds
    // on earlier runs. Without a stored state the run's own figures are taken as they are.
    const std::optional<TInstallProgress> kept = readPartialState(directory);
    const TInstallProgress progress = kept ? advanceProgress(*kept, reported) : reported;
    try {
        writePartialState(directory, progress);
    } catch (const std::exception& error) {
        // Only the display of the next start depends on it.
        qWarning() << "keeping the partial state of " << run.packageBeingInstalled()->packageName()
                   << " failed: " << error.what() << " Thread: " << QThread::currentThreadId();
    }
    // Set even when the write failed. The merged figures are used rather than the run's own, so
    // the display of this session agrees with what was meant for the next start.
    run.packageBeingInstalled()->setLastKnownProgress(progress.bytesInPlace, progress.packageSize);
}

void TInstallationManager::setTransferRateLimiter(std::shared_ptr<shared::TTransferRateLimiter> pLimiter)
{
    // Reaches the runs created from now on. createInstallation hands over the pointer, so a run
    // already in progress keeps the limiter it was given; a null pointer means later runs get
    // none.
    m_pRateLimiter = std::move(pLimiter);
}

std::vector<std::shared_ptr<TPackage>> TInstallationManager::configuredPackages() const
{
    // Without a configuration the list is empty, so callers can loop without a check of their own.
    // It is returned by value: a loop over it holds its own shared pointers for as long as it
    // lasts.
    if (!m_pConfiguration)
        return {};
    return m_pConfiguration->packages();
}

void TInstallationManager::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    // Read in createInstallation, so a change counts for later runs and not for those in progress.
    m_fileRemovalStrategy = strategy;
}

void TInstallationManager::setForceVerificationAfterDownload(bool force)
{
    // Read when a download ends, so a change still reaches a run that is downloading.
    // verifyPackage passes true to its run whatever is set here.
    m_forceVerificationAfterDownload = force;
}

void TInstallationManager::setFreeSpaceSource(TFreeSpaceSource source)
{
    m_freeSpaceSource = std::move(source);
}

QDir TInstallationManager::getPackageDirectory(const std::shared_ptr<TPackage>& pPackage) const
{
    // The order decides: an override wins even for the launcher package, then comes the launcher's
    // own folder, then the packages folder joined with the package's directory name. The overrides
    // are keyed by package name.
    const auto overridden = m_packageDirectoryOverrides.constFind(pPackage->packageName());
    if (overridden != m_packageDirectoryOverrides.constEnd())
        return overridden.value();
    if (pPackage->isLauncherPackage())
        return m_pLauncherFilesystemHelper->getApplicationBaseDirectory();
    // Worked out anew at each call. Once moveInstallationsTo has set another packages root, the
    // same package resolves to a folder below the new one, so code that still needs the old folder
    // must keep the QDir it got before.
    return QDir(m_pLauncherFilesystemHelper->getFullPath(m_pLauncherFilesystemHelper->getOrCreatePackagesDirectory(),
                                                         pPackage->directoryName()));
}

void TInstallationManager::setPackageDirectoryOverride(const std::shared_ptr<TPackage>& pPackage, const QDir& directory)
{
    // Replaces an earlier override for the same name. A package with an override does not follow
    // the packages root, so moveInstallationsTo passes it over.
    m_packageDirectoryOverrides.insert(pPackage->packageName(), directory);
}

QPair<QString, QString> TInstallationManager::packageInstallationMarkerNames(const QDir& directory) const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // The full marker comes first and the partial one second; callers rely on that order. These
    // are only paths, and neither file needs to exist.
    return {m_pLauncherFilesystemHelper->getFullPath(directory, pSettings->installedPackageMarker()),
            m_pLauncherFilesystemHelper->getFullPath(directory, pSettings->partiallyInstalledPackageMarker())};
}

bool TInstallationManager::HasFullInstallationMarker(const QDir& directory) const
{
    // Also true while a partial marker stands beside the full one, as it does for a moment in
    // markPackageAsFullyInstalled.
    return m_pLauncherFilesystemHelper->fileExists(packageInstallationMarkerNames(directory).first);
}

QString TInstallationManager::assetDocumentPath(const QDir& directory) const
{
    return m_pLauncherFilesystemHelper->getFullPath(directory,
                                                    m_pLauncherFilesystemHelper->launcherSettings()->assetFileName());
}

QString TInstallationManager::defaultMarkerPath(const std::shared_ptr<TPackage>& pPackage) const
{
    // The marker lies inside the package's folder, so engineFileNames has to list it for the
    // marker to be removed or copied along with the package.
    return m_pLauncherFilesystemHelper->getFullPath(getPackageDirectory(pPackage),
                                                    QString::fromLatin1(DEFAULT_PACKAGE_MARKER));
}

TPackageConfigurationReader TInstallationManager::readDocuments(const QString& packageDocumentPath,
                                                                const QDir& directory) const
{
    // The folder is part of what a reader holds, so two packages with identical documents in
    // different folders must not share one; hence the comparison of the base below.
    const QUrl base = QUrl::fromLocalFile(directory.absolutePath());
    // Compared byte for byte: whatever changed the files since, the reader matches what they hold.
    const auto& pLast = m_pLastDocumentsRead;
    // One reader is kept, the last one made. When a status check is followed by a read of the same
    // marker, the second call compares two files instead of parsing a long document again;
    // alternating between two packages parses each time. A kept reader with an empty package
    // document does not count as a match, so a marker that was missing last time is looked for
    // again.
    if (pLast && pLast->packageBaseUrl() == base && !pLast->rawPackageJsonData().isEmpty()
        && m_pLauncherFilesystemHelper->fileHoldsExactly(packageDocumentPath, pLast->rawPackageJsonData())
        && m_pLauncherFilesystemHelper->fileHoldsExactly(assetDocumentPath(directory), pLast->rawAssetJsonData()))
        return *pLast;
    QByteArray package = m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(packageDocumentPath);
    QByteArray asset = m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(assetDocumentPath(directory));
    // The kept reader is replaced, not edited, and callers get copies, so a reader returned
    // earlier does not change. The assignment happens inside a const method, which ties the
    // reading methods to the main thread too.
    m_pLastDocumentsRead =
        std::make_shared<const TPackageConfigurationReader>(std::move(package), std::move(asset), base, base);
    return *m_pLastDocumentsRead;
}

TPackageConfigurationReader
TInstallationManager::readPackageConfigurationFromInstallationDirectory(const QDir& directory) const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    qInfo() << "readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper: "
            << static_cast<const void*>(m_pLauncherFilesystemHelper.get())
            << " launcherSettings: " << static_cast<const void*>(pSettings.get())
            << " installedPackageMarker: " << pSettings->installedPackageMarker()
            << " partiallyInstalledPackageMarker: " << pSettings->partiallyInstalledPackageMarker()
            << " Thread: " << QThread::currentThreadId();
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    // The full marker is asked for first and wins when both stand side by side, for example after
    // a crash between the two steps of markPackageAsFullyInstalled.
    if (m_pLauncherFilesystemHelper->fileExists(markers.first)) {
        qInfo() << "FullInstallationMarker " << markers.first << assetDocumentPath(directory)
                << " Thread:" << QThread::currentThreadId();
        return readDocuments(markers.first, directory);
    }
    if (m_pLauncherFilesystemHelper->fileExists(markers.second)) {
        qInfo() << "PartialInstallationMarker " << markers.second << assetDocumentPath(directory)
                << " Thread:" << QThread::currentThreadId();
        return readDocuments(markers.second, directory);
    }
    // No marker means nothing is installed as far as the launcher can tell. verifyPackage
    // recognises this empty reader by initializedSuccessfully() and checks against the server's
    // documents instead.
    return TPackageConfigurationReader();
}

EPackageStatus TInstallationManager::determineInstallationStatus(const std::shared_ptr<TPackage>& pPackage) const
{
    const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
    // Without a matching build there is nothing to compare with, so the package counts as not
    // installed even when its files are on disk.
    if (pServer == nullptr)
        return EPackageStatus::NotInstalled;
    const QDir directory = getPackageDirectory(pPackage);
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    if (m_pLauncherFilesystemHelper->fileExists(markers.first)) {
        const TPackageConfigurationReader installed = readDocuments(markers.first, directory);
        // The versions are tested for being different, not for which is newer: a server that went
        // back to an earlier build gives UpdateAvailable as well.
        if (installed.combinedPackageAndAssetVersion() != pServer->combinedPackageAndAssetVersion())
            return EPackageStatus::UpdateAvailable;
        // Asset version "1" marks builds whose assets must always be checked again.
        if (pServer->assetVersion() == QLatin1String("1"))
            return EPackageStatus::UpdateAvailable;
        return EPackageStatus::UpToDate;
    }
    // Reached only without a full marker. The partial marker is not opened, so the status is the
    // same whichever build it names; what is missing is for the next run to find out.
    if (m_pLauncherFilesystemHelper->fileExists(markers.second))
        return EPackageStatus::PartiallyInstalled;
    return EPackageStatus::NotInstalled;
}

void TInstallationManager::determineUpdateAndDefaultStatusOfCurrentPackages()
{
    // At most one package is marked in this pass: the first in configuration order that has a
    // marker. The flag is set here and not cleared; removeDefaultPackageMarkerFromCurrentPackages
    // does the clearing.
    bool defaultFound = false;
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        const EPackageStatus status = determineInstallationStatus(pPackage);
        pPackage->setLocalPackageStatus(status);
        // A package with a run in progress is left out, because its live figures are newer than
        // those stored on disk.
        if (status == EPackageStatus::PartiallyInstalled && !findInstallation(pPackage)) {
            // A run paused (or cut short) by an earlier launcher: shown as it stood.
            const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
            const std::optional<TInstallProgress> kept = readPartialState(getPackageDirectory(pPackage));
            // Progress towards another build says nothing about this one. When the versions differ
            // the pause is not restored either, so installPackagesMarkedForAutoInstallation may
            // start the package again.
            if (kept && pServer && kept->targetVersion == pServer->combinedPackageAndAssetVersion()) {
                pPackage->setLastKnownProgress(kept->bytesInPlace, kept->packageSize);
                pPackage->setInstallationPaused(kept->paused);
            }
        }
        // The disk is asked last, and only while no default has been found. A marker left in the
        // folder of a package that is not installed does not make it the default.
        if (!defaultFound
            && (status == EPackageStatus::PartiallyInstalled || status == EPackageStatus::UpdateAvailable
                || status == EPackageStatus::UpToDate)
            && m_pLauncherFilesystemHelper->fileExists(defaultMarkerPath(pPackage))) {
            pPackage->setIsDefaultPackage(true);
            defaultFound = true;
        }
    }
}

void TInstallationManager::removeDefaultPackageMarkerFromCurrentPackages()
{
    // The marker is removed from the folders of all configured packages and not just from that of
    // the current default, so a stray one cannot turn up as the default at the next start.
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        pPackage->setLocalPackageStatus(determineInstallationStatus(pPackage));
        m_pLauncherFilesystemHelper->removeFileOrDirectory(defaultMarkerPath(pPackage));
        pPackage->setIsDefaultPackage(false);
    }
}

void TInstallationManager::setDefaultPackage(const std::shared_ptr<TPackage>& pPackage)
{
    // Clearing comes first, so no two packages carry the marker at once, and a null package simply
    // means that there is no default any more.
    removeDefaultPackageMarkerFromCurrentPackages();
    if (!pPackage)
        return;
    // The file is empty because nothing reads it: the status check only asks whether it exists.
    m_pLauncherFilesystemHelper->writeBinaryFileWithPath(defaultMarkerPath(pPackage), QByteArray());
    pPackage->setIsDefaultPackage(true);
}

QStringList TInstallationManager::engineFileNames() const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    QStringList names;
    for (const QString& document : {pSettings->installedPackageMarker(), pSettings->partiallyInstalledPackageMarker(),
                                    pSettings->assetFileName()}) {
        // A name the settings leave empty is skipped together with its signature record, since
        // joined to the folder it would stand for the folder itself.
        if (!document.isEmpty())
            names << document << signatureRecordName(document);
    }
    // "FORCE_PATCH": the application's request for one unattended update of the package.
    names << QString::fromLatin1(DEFAULT_PACKAGE_MARKER) << QStringLiteral("FORCE_PATCH");
    return names;
}

TPackageFootprint TInstallationManager::installedFootprint(const std::shared_ptr<TPackage>& pPackage) const
{
    // The launcher package resolves to the application's own folder, which must not be measured or
    // removed as a game; the empty result gives callers nothing to delete.
    if (!pPackage || pPackage->isLauncherPackage())
        return {};
    const QDir directory = getPackageDirectory(pPackage);
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    // Both documents: a partial marker may name files the full one does not (an update under way).
    const TPackageConfigurationReader full = readDocuments(markers.first, directory);
    // A folder has a single asset document, so both readers combine their package document with
    // the same one.
    const TPackageConfigurationReader partial = readDocuments(markers.second, directory);
    return packageFootprint(directory, {&full, &partial}, engineFileNames());
}

QString TInstallationManager::uninstallPackage(const std::shared_ptr<TPackage>& pPackage)
{
    // The null test in this line is needed: the log entry is written before the package is
    // checked.
    qInfo() << "uninstallPackage: " << (pPackage ? pPackage->packageName() : QString())
            << " Thread: " << QThread::currentThreadId();
    if (!pPackage || pPackage->isLauncherPackage())
        return QStringLiteral("This package cannot be uninstalled.");
    // A run may be writing or reading the very files that would be deleted. pause() only asks it
    // to stop, so the package stays blocked until finishInstallation has taken the run off the
    // list.
    if (findInstallation(pPackage))
        return QStringLiteral("%1 is being installed or checked; pause it and wait until it has stopped.")
            .arg(pPackage->packageName());
    // The file list comes from the markers, which are among the files to be removed, so it must be
    // complete before the first deletion.
    const TPackageFootprint footprint = installedFootprint(pPackage);
    const QStringList failures = removePackageFootprint(footprint);
    const bool wasDefault = pPackage->isDefaultPackage();
    pPackage->setIsDefaultPackage(false);
    pPackage->setInstallationPaused(false);
    pPackage->setLastKnownProgress(0, 0);
    // Asked of the disk instead of being set to NotInstalled: if a marker could not be deleted,
    // the package goes on showing as installed or partly installed.
    pPackage->setLocalPackageStatus(determineInstallationStatus(pPackage));
    qInfo() << "uninstallPackage: removed" << footprint.files.size() << "files," << footprint.bytes << "bytes from"
            << footprint.directory << (wasDefault ? "(was the default)" : "") << "left:" << failures;
    if (!failures.isEmpty())
        return QStringLiteral("These files could not be removed:\n%1").arg(failures.join(QLatin1Char('\n')));
    // An empty text means success, here and in moveInstallationsTo; anything else is the message
    // to show.
    return QString();
}

QString TInstallationManager::moveInstallationsTo(const QString& packagesRoot)
{
    qInfo() << "moveInstallationsTo: " << packagesRoot << " Thread: " << QThread::currentThreadId();
    if (!m_installationsInProgress.empty())
        return QStringLiteral("Wait until the running installations have finished.");
    // Made absolute and cleaned so that folders can be compared as text: "/data/x/../games"
    // becomes "/data/games". A relative path is resolved against the current working folder.
    const QString newRoot = QDir::cleanPath(QDir(packagesRoot).absolutePath());
    struct TMove
    {
        std::shared_ptr<TPackage> pPackage;
        QDir from;
        QDir to;
        // Kept for the whole move, because the file list is needed twice after the first pass: to
        // undo copies that were made, or to clear the old folder at the end.
        TPackageConfigurationReader installed;
    };
    // The first pass only collects. A refusal in it, for whichever package, therefore comes before
    // a single file has been copied.
    std::vector<TMove> moves;
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        // The launcher runs from its own folder, and an override names a fixed place; neither
        // depends on the packages root.
        if (pPackage->isLauncherPackage() || m_packageDirectoryOverrides.contains(pPackage->packageName()))
            continue;
        const QDir from = getPackageDirectory(pPackage);
        const QPair<QString, QString> markers = packageInstallationMarkerNames(from);
        // One partly installed package stops the move of all of them. The test comes before the
        // one for the full marker, so a package with both markers is refused as well.
        if (m_pLauncherFilesystemHelper->fileExists(markers.second))
            return QStringLiteral("%1 is only partly installed; finish or uninstall it before moving the games.")
                .arg(pPackage->packageName());
        // Not installed, so there is nothing to copy; a later installation goes to the new root by
        // itself.
        if (!m_pLauncherFilesystemHelper->fileExists(markers.first))
            continue;
        const QDir to(m_pLauncherFilesystemHelper->getFullPath(QDir(newRoot), pPackage->directoryName()));
        // Already in place. Without this test the package would be copied onto itself and then
        // removed as the old copy, which would be the only one.
        if (QDir::cleanPath(from.absolutePath()) == QDir::cleanPath(to.absolutePath()))
            continue;
        moves.push_back({pPackage, from, to, readDocuments(markers.first, from)});
    }
    // Everything is copied and checked before anything old goes.
    const QStringList names = engineFileNames();
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const QString error = copyInstalledPackage(moves[i].from, moves[i].to, moves[i].installed, names);
        if (error.isEmpty())
            continue;
        // Undoes the copies that were finished. With three moves and a failure at i = 2, the new
        // copies of moves 0 and 1 are removed. The packages root has not been changed at this
        // point, so the old installations still count.
        for (std::size_t done = 0; done < i; ++done)
            removePackageFootprint(packageFootprint(moves[done].to, {&moves[done].installed}, names));
        qWarning() << "moveInstallationsTo: failed, the installations stay where they are:" << error;
        return error;
    }
    // The switch stands between copying and deleting. Before it the old folders are complete,
    // after it the new ones are, so an interruption on either side leaves a full set where
    // getPackageDirectory looks.
    m_pLauncherFilesystemHelper->setPackagesRoot(newRoot);
    for (const TMove& move : moves) {
        // Uses the remembered folder: getPackageDirectory already answers with the new one.
        const QStringList left = removePackageFootprint(packageFootprint(move.from, {&move.installed}, names));
        // Leftovers in the old folder cost disk space but do not undo a move whose new copies are
        // complete, so they are logged and the move still succeeds.
        if (!left.isEmpty())
            qWarning() << "moveInstallationsTo: the old copy of" << move.pPackage->packageName() << "kept" << left;
    }
    determineUpdateAndDefaultStatusOfCurrentPackages();
    qInfo() << "moveInstallationsTo: moved" << moves.size() << "installations to" << newRoot;
    return QString();
}

std::shared_ptr<TPackage> TInstallationManager::getDefaultPackage() const
{
    // Goes by the flag in memory, not by the marker files, and returns null when no package has
    // it.
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        if (pPackage->isDefaultPackage())
            return pPackage;
    }
    return nullptr;
}

void TInstallationManager::writeAssetDocumentIfAny(const QDir& directory, const QByteArray& assetDocument) const
{
    // With an empty document a file from an earlier build stays where it is. That is why
    // onDownloadFinished compares the file before it takes the server's list for the installed
    // one.
    if (!assetDocument.isEmpty())
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(assetDocumentPath(directory), assetDocument);
}

void TInstallationManager::markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                                           const QByteArray& packageDocument,
                                                           const QByteArray& assetDocument)
{
    qInfo() << "markPackageAsPartiallyInstalled: " << pPackage->packageName()
            << " Thread: " << QThread::currentThreadId();
    // The last argument keeps an existing marker's content: until the download is done, the marker
    // goes on naming the build whose files are on disk.
    switchToPartialMarker(pPackage, packageDocument, assetDocument, false);
}

void TInstallationManager::updatePartiallyInstalledPackage(const std::shared_ptr<TPackage>& pPackage,
                                                           const QByteArray& packageDocument,
                                                           const QByteArray& assetDocument)
{
    qInfo() << "updatePartiallyInstalledPackage: " << pPackage->packageName()
            << " Thread: " << QThread::currentThreadId();
    // Called once the download is complete, so the marker's document is now replaced whatever it
    // held: from here the files on disk are those of the server's build.
    switchToPartialMarker(pPackage, packageDocument, assetDocument, true);
}

void TInstallationManager::switchToPartialMarker(const std::shared_ptr<TPackage>& pPackage,
                                                 const QByteArray& packageDocument, const QByteArray& assetDocument,
                                                 bool alwaysWriteDocument)
{
    const QDir directory = getPackageDirectory(pPackage);
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    // Remembered before the rename, because afterwards the full marker is gone and could no longer
    // be told from one that was not there.
    const bool hadFullMarker = m_pLauncherFilesystemHelper->fileExists(markers.first);
    if (hadFullMarker) {
        // Files are about to be edited in place: a full marker that survived the switch, or came
        // back after a power loss, would vouch for them. A failed rename stops the run here.
        m_pLauncherFilesystemHelper->renameFile(markers.first, markers.second);
        // The rename is made durable before the run changes its first file; otherwise a power loss
        // could bring the full marker back beside half-changed files.
        m_pLauncherFilesystemHelper->syncFolder(directory.absolutePath());
    }
    // At the start of a run there are three cases. A full marker was just renamed and keeps the
    // old document; a partial marker that was there already is left alone; with neither, the new
    // document is written. After a download the flag is set and the document is written in each
    // case.
    if (alwaysWriteDocument || (!hadFullMarker && !m_pLauncherFilesystemHelper->fileExists(markers.second)))
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(markers.second, packageDocument);
    // The asset document is replaced even when the marker keeps an older package document, which
    // is why takeMarkerSnapshot saves its bytes beforehand.
    writeAssetDocumentIfAny(directory, assetDocument);
    pPackage->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
}

void TInstallationManager::writeSignatureRecord(const QDir& directory,
                                                const TPackageConfigurationReader& documents) const
{
    // Written before the full marker, so a marker never vouches for a record of other documents.
    // Documents accepted without a check (no key, or the installed copies read offline) leave the
    // record as it is.
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // The record is named after the full marker, not the partial one, because it describes the
    // document that marker is about to hold.
    if (!documents.packageSignature().isEmpty())
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(
            m_pLauncherFilesystemHelper->getFullPath(directory,
                                                     signatureRecordName(pSettings->installedPackageMarker())),
            documents.packageSignature());
    if (!documents.assetSignature().isEmpty() && !pSettings->assetFileName().isEmpty())
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(
            m_pLauncherFilesystemHelper->getFullPath(directory, signatureRecordName(pSettings->assetFileName())),
            documents.assetSignature());
}

QString TInstallationManager::signatureRecordName(const QString& documentName)
{
    // "assets.json" gives "assets.json.sig". An empty name stays empty and does not become a bare
    // ".sig", so callers can filter it with isEmpty().
    return documentName.isEmpty() ? QString() : documentName + QStringLiteral(".sig");
}

void TInstallationManager::recordInstalledFiles(const QDir& directory, const TPackageConfigurationReader& documents,
                                                const QStringList& takenOnTrust, const TFileRecord& checked) const
{
    // Written before the full marker: the files are synced, and so is the record before the
    // marker's folder entry. Entries say what a file holds, whatever the documents, so a record
    // that cannot be written leaves the previous one, which the run pruned of what it changed.
    const QString path = TFileRecord::path(*m_pLauncherFilesystemHelper, directory);
    // Without a path there is no record to keep, and the installation completes all the same.
    if (path.isEmpty())
        return;
    // An entry vouches that a file holds the listed content. Files in this list have not been
    // checked for it, so they get no entry.
    const QSet<QString> excluded(takenOnTrust.cbegin(), takenOnTrust.cend());
    // A file the run checked keeps the identity it had then, before its content was read; only
    // the others (written by the run and not read since) are looked at again, now that every
    // write of the run is synced.
    const TFileInPackageVector& files = documents.containedFiles();
    // One slot per listed file, at the same index. That lets the workers fill slots in whatever
    // order while the record is still written in the documents' order; an empty slot means no
    // entry.
    std::vector<std::optional<TFileIdentity>> identities(files.size());
    std::vector<std::size_t> unchecked;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TFileInPackage& file = files[i];
        if (excluded.contains(file.relativeLocalPath()))
            continue;
        // The path alone is not enough. A checked entry with another hash describes different
        // content from the one listed, so its identity is not reused and the file is looked at
        // again.
        const auto found = checked.entries().constFind(file.relativeLocalPath());
        if (found != checked.entries().constEnd() && found->contentHash == file.unpackedFileMetadata().fileHash())
            identities[i] = found->identity;
        else
            unchecked.push_back(i);
    }
    // Thousands of stats after a first installation: on two threads, as the scan takes its own.
    std::atomic<std::size_t> next{0};
    // The shared counter gives each index to one worker. With three files the values 0, 1 and 2
    // are handed out, and a worker that draws 3 or more stops. Workers write to different slots of
    // vectors that are no longer resized, so no lock is needed. The lambda refers to local
    // variables and must not be used after this method returns.
    const auto takeIdentities = [&]() {
        for (std::size_t k = next++; k < unchecked.size(); k = next++) {
            const TFileInPackage& file = files[unchecked[k]];
            identities[unchecked[k]] =
                fileIdentity(m_pLauncherFilesystemHelper->getFullPath(directory, file.relativeLocalPath()));
        }
    };
    // 255 files are handled on the calling thread, 256 by two workers.
    if (unchecked.size() >= PARALLEL_STAT_MINIMUM)
        installtask::runWorkers(2, takeIdentities);
    else
        takeIdentities();
    // In the documents' order: the same files make the same bytes, which need not be written again.
    QByteArray bytes = TFileRecord::startSerialising(static_cast<int>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TFileMetadata& listed = files[i].unpackedFileMetadata();
        // A file that could not be looked at, or whose size differs from the listed one, is left
        // out: at 900 bytes on disk against 1000 listed, an entry with the listed hash would be
        // false.
        if (identities[i] && identities[i]->size == listed.fileSize())
            TFileRecord::appendEntry(bytes, files[i].relativeLocalPath(), *identities[i], listed.fileHash());
    }
    // A failure is logged and not passed on. The record only describes the files, and the caller
    // goes on to write the marker without it.
    try {
        // A verification of an unchanged installation finds what the record holds already.
        TFileRecord::writeSerialised(*m_pLauncherFilesystemHelper, path, bytes);
    } catch (const std::exception& error) {
        qWarning() << "recording the installed files in " << path << " failed: " << error.what()
                   << " Thread: " << QThread::currentThreadId();
    }
}

void TInstallationManager::forgetDamagedFiles(const QDir& directory, const QStringList& damagedFiles) const
{
    // A file damaged in place (a disk fault) may still look unchanged; the repair must read it.
    const QString path = TFileRecord::path(*m_pLauncherFilesystemHelper, directory);
    TFileRecord record = TFileRecord::read(path);
    bool forgotten = false;
    // The order in the expression matters: remove() stands first, so it runs for the later files
    // too. With the operands swapped, the short circuit would skip them after the first hit.
    for (const QString& file : damagedFiles)
        forgotten = record.remove(file) || forgotten;
    // No entry was dropped, or the list was empty, so the record on disk is already right and is
    // not rewritten.
    if (!forgotten)
        return;
    try {
        record.write(*m_pLauncherFilesystemHelper, path);
    } catch (const std::exception& error) {
        // Without the entries the record must not stay: it would hide the damage from the repair.
        qWarning() << "updating the record " << path << " failed: " << error.what()
                   << " Thread: " << QThread::currentThreadId();
        QFile::remove(path);
    }
}

void TInstallationManager::markPackageAsFullyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                                       const QByteArray& packageDocument,
                                                       const QByteArray& assetDocument)
{
    qInfo() << "markPackageAsFullyInstalled: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    const QDir directory = getPackageDirectory(pPackage);
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    // The run's files were synced when its download phase ended.
    if (!assetDocument.isEmpty()
        && !m_pLauncherFilesystemHelper->fileHoldsExactly(assetDocumentPath(directory), assetDocument))
        writeAssetDocumentIfAny(directory, assetDocument);
    // The bytes on disk are compared, so a partial marker that names another build cannot become
    // the full one by a rename; it takes the other branch, which writes the right document. An
    // empty document goes that way too.
    if (!packageDocument.isEmpty() && m_pLauncherFilesystemHelper->fileHoldsExactly(markers.second, packageDocument)) {
        // The partial marker names these documents already (written and synced when the download
        // ended, or the full marker a verification started from): it becomes the full marker in
        // one step, without writing a document of many thousand files again.
        m_pLauncherFilesystemHelper->renameFile(markers.second, markers.first);
        // A rename changes the folder, not the file, so it is the folder that has to be synced for
        // the new name to survive a power loss.
        m_pLauncherFilesystemHelper->syncFolder(directory.absolutePath());
    } else {
        // The full marker goes first and is synced with its folder entry; only then does the
        // partial one go, so that a crash in between leaves a marker that still tells the truth.
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(markers.first, packageDocument);
        m_pLauncherFilesystemHelper->syncFolder(directory.absolutePath());
        if (m_pLauncherFilesystemHelper->fileExists(markers.second))
            m_pLauncherFilesystemHelper->removeFileOrDirectory(markers.second);
    }
    // Chunks staged by this run or an earlier one that ended before it: nothing needs them now.
    const QString staging = directory.absoluteFilePath(stagingFolderName());
    // isDir() follows links, hence the second test: a link in this place could lead to a folder
    // elsewhere, whose content would be deleted. The removal comes after the full marker is in
    // place, and its result is ignored because leftovers do not affect the installation.
    if (QFileInfo(staging).isDir() && !QFileInfo(staging).isSymLink())
        QDir(staging).removeRecursively();
    // The progress belongs to an unfinished run and is cleared. The status is set without a look
    // at the server's version; onVerificationFinished corrects it when an older build was
    // verified.
    pPackage->setLastKnownProgress(0, 0);
    pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
}

std::shared_ptr<TPackageInstallation>
TInstallationManager::findInstallation(const std::shared_ptr<TPackage>& pPackage) const
{
    // Packages are compared by value and not by pointer, so a different object for the same
    // package finds the run as well. Callers use a null result to ensure one run per package, and
    // the slots use it to ignore signals from runs that have ended.
    const auto found = std::find_if(m_installationsInProgress.begin(), m_installationsInProgress.end(),
                                    [&](const std::shared_ptr<TPackageInstallation>& pInstallation) {
                                        return *pInstallation->packageBeingInstalled() == *pPackage;
                                    });
    return found == m_installationsInProgress.end() ? nullptr : *found;
}

std::shared_ptr<TPackageInstallation>
TInstallationManager::createInstallation(const std::shared_ptr<TPackage>& pPackage, const QDir& directory,
                                         const TPackageConfigurationReader& server)
{
    // The run takes over the manager's settings as they are now. It is neither connected nor on
    // the list yet; startRun does both and has to come before the run is set to work.
    auto pInstallation =
        std::make_shared<TPackageInstallation>(pPackage, m_pNetworkAccessManager, m_pLauncherFilesystemHelper);
    pInstallation->setInstallationBaseDirectory(directory);
    pInstallation->setTargetVersion(server.combinedPackageAndAssetVersion());
    pInstallation->setFileRemovalStrategy(m_fileRemovalStrategy);
    pInstallation->setFreeSpaceSource(m_freeSpaceSource);
    pInstallation->setTransferRateLimiter(m_pRateLimiter);
    pInstallation->setOrigins(m_pOrigins);
    return pInstallation;
}

void TInstallationManager::startRun(const std::shared_ptr<TPackageInstallation>& pInstallation, bool verificationRun)
{
    // An install run that finds nothing to fetch ends as a verification; a verification run only so.
    if (!verificationRun)
        connect(pInstallation.get(), &TPackageInstallation::downloadFinished, this,
                &TInstallationManager::onDownloadFinished);
    connect(pInstallation.get(), &TPackageInstallation::verificationFinished, this,
            &TInstallationManager::onVerificationFinished);
    // Tested once, here, so setPausable must be called before startRun; otherwise the run's pause
    // would not be heard.
    if (pInstallation->isPausable())
        connect(pInstallation.get(), &TPackageInstallation::paused, this, &TInstallationManager::onInstallationPaused);
    connect(pInstallation.get(), &TPackageInstallation::diskAccessFailed, this,
            &TInstallationManager::onDiskAccessFailed);
    // Put on the list before the run is announced or begins to work: the slots look it up there
    // and drop signals from a run they do not find.
    m_installationsInProgress.push_back(pInstallation);
    emit installationOrUpdateStarted(*pInstallation);
}

QString TInstallationManager::findDocumentProblem(const QDir& directory, const TPackageConfigurationReader& server,
                                                  const TPackageConfigurationReader& local) const
{
    // Comes first because the checks below go through the server's file and chunk lists, which an
    // unusable document does not provide.
    if (!server.initializedSuccessfully())
        return server.errorText().isEmpty() ? QStringLiteral("The package document of the build could not be used.")
                                            : server.errorText();
    // The marker and document names of these settings, next to the defaults the reader refuses.
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // Without two distinct marker names a run would write its markers over the installation
    // folder itself, or could never tell a partial installation from a complete one.
    if (!pSettings->namesTwoMarkers())
        return QStringLiteral("The launcher's settings do not name two different marker files "
                              "(FILES/packageFile and FILES/partialPackageFile).");
    const QStringList reserved{pSettings->installedPackageMarker(),
                               pSettings->partiallyInstalledPackageMarker(),
                               pSettings->assetFileName(),
                               QString::fromLatin1(DEFAULT_PACKAGE_MARKER),
                               signatureRecordName(pSettings->installedPackageMarker()),
                               signatureRecordName(pSettings->assetFileName()),
                               TFileRecord::fileName(*m_pLauncherFilesystemHelper)};
    // Whether upper and lower case count depends on the folder's file system. Where they do not, a
    // listed "Default" is the same file as the marker "default" and has to be refused too.
    const EPathCase pathCase = detectPathCase(directory);
    QSet<QString> reservedIdentities;
    // Names the settings leave empty stand for no file and are left out, so they cannot match a
    // listed path.
    for (const QString& name : reserved) {
        if (!name.isEmpty())
            reservedIdentities.insert(pathIdentity(name, pathCase));
    }
    // Files in the staging folder would not last: markPackageAsFullyInstalled deletes it with all
    // its content once the installation is complete.
    for (const TFileInPackage& file : server.containedFiles()) {
        if (pathIsOrIsInside(cleanRelativeLocalPath(file.relativeLocalPath()), stagingFolderName()))
            return QStringLiteral("The package lists the file '%1' inside the folder the launcher keeps for chunks "
                                  "it has received.")
                .arg(file.relativeLocalPath());
        // Such a file and the launcher's own would overwrite each other, so a marker or record
        // could end up holding package content. Both sides go through pathIdentity, so different
        // spellings of one path are compared as equal.
        if (reservedIdentities.contains(pathIdentity(file.relativeLocalPath(), pathCase)))
            return QStringLiteral("The package lists the file '%1', whose name the launcher keeps for its own "
                                  "files in the installation folder.")
                .arg(shared::printableText(file.relativeLocalPath()));
    }
    // A chunk the run could never hold would otherwise fail only once fetched, or take memory
    // without bound; refused here, before anything on disk changes.
    const TMemoryBudget budget = TMemoryBudget::fromSettings(*pSettings);
    for (const TChunkInPackage& chunk : server.containedChunks()) {
        const QString problem = chunkBeyondBudget(chunk, budget);
        if (!problem.isEmpty())
            return problem;
    }
    // The first problem found is the one reported; an empty text at the end means that the run may
    // start. This check and the next one look at the folder itself and come last.
    const QString unfit = findNamesUnfitForDisk(directory, server.containedFiles(), pathCase);
    if (!unfit.isEmpty())
        return unfit;
    return findFolderInTheWay(directory, server.containedFiles(), local.containedFiles(), pathCase);
}

bool TInstallationManager::refuseRun(const std::shared_ptr<TPackage>& pPackage, const QDir& directory,
                                     const TPackageConfigurationReader& local,
                                     const TPackageConfigurationReader& server, bool verificationRun)
{
    const QString problem = findDocumentProblem(directory, server, local);
    if (problem.isEmpty())
        return false;
    // Nothing on disk is touched: the markers stay as they are, and so does the status.
    qCritical() << "refused to install " << pPackage->packageName() << ": " << problem
                << " Thread: " << QThread::currentThreadId();
    // The run is created only to carry the failure: listeners get the same sequence of signals as
    // for a run that started and failed, and need no separate path for a refusal.
    const std::shared_ptr<TPackageInstallation> pInstallation = createInstallation(pPackage, directory, server);
    startRun(pInstallation, verificationRun);
    // Comes after startRun, because the failure is reported through signals that have to be
    // connected, for a run that has to be on the list.
    pInstallation->failWithDocumentError(problem, verificationRun);
    return true;
}

bool TInstallationManager::switchMarkersOrReport(const std::shared_ptr<TPackage>& pPackage,
                                                 const TPackageConfigurationReader& server)
{
    try {
        markPackageAsPartiallyInstalled(pPackage, server.rawPackageJsonData(), server.rawAssetJsonData());
        return true;
    } catch (const std::runtime_error& error) {
        // No run starts: nothing is edited under markers that could not be switched.
        qCritical() << "switching the markers of " << pPackage->packageName() << " failed: " << error.what()
                    << " Thread: " << QThread::currentThreadId();
        // There is no run that could report this, so the manager emits the signal itself, without
        // a started or finished signal around it.
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        return false;
    }
}

void TInstallationManager::installOrUpdatePackage(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "installOrUpdatePackage: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    // A second request for a package that is being worked on is ignored, not queued. This also
    // keeps two runs from writing into one folder.
    if (findInstallation(pPackage))
        return;
    const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
    if (pServer == nullptr)
        return;
    const QDir directory = getPackageDirectory(pPackage);
    // Read before the markers are switched: the switch renames the full marker and replaces the
    // asset document, after which the file list of the previous build could no longer be read as
    // it was.
    const TPackageConfigurationReader local = readPackageConfigurationFromInstallationDirectory(directory);
    // A refusal has to come before the pause is lifted and the snapshot taken, so that a refused
    // package stays as it was.
    if (refuseRun(pPackage, directory, local, *pServer, false))
        return;
    if (pPackage->isInstallationPaused()) {
        pPackage->setInstallationPaused(false);
        // The pause is lifted on disk as well. Otherwise a launcher closed during the resumed run
        // could show the package as paused at the next start, and the automatic installation would
        // pass it over.
        if (const std::optional<TInstallProgress> kept = readPartialState(directory); kept && kept->paused) {
            TInstallProgress resumed = *kept;
            resumed.paused = false;
            try {
                writePartialState(directory, resumed);
            } catch (const std::exception& error) {
                qWarning() << "resuming " << pPackage->packageName() << ": " << error.what();
            }
        }
    }
    // Must be decided before the switch, which turns the status into PartiallyInstalled. Only
    // UpdateAvailable qualifies: it rests on a full marker, so the old build was once completed,
    // while a partial installation gives no such assurance about its files.
    const bool fastScan = m_pLauncherFilesystemHelper->launcherSettings()->fastScan()
                          && determineInstallationStatus(pPackage) == EPackageStatus::UpdateAvailable;
    // Taken before the switch as well, since it has to show what the switch changes.
    // onDownloadFinished uses it when the run ends before touching a file.
    m_markersBeforeRun.insert(pPackage->packageName(), takeMarkerSnapshot(directory));
    if (!switchMarkersOrReport(pPackage, *pServer)) {
        // No run was created, so finishInstallation will not clear this entry.
        m_markersBeforeRun.remove(pPackage->packageName());
        return;
    }

    const std::shared_ptr<TPackageInstallation> pInstallation = createInstallation(pPackage, directory, *pServer);
    // Set before startRun, which connects the pause signal only for a pausable run. The destructor
    // uses the same flag to decide whose progress to keep.
    pInstallation->setPausable(true);
    startRun(pInstallation, false);
    // Called last: the scan may report as soon as it starts, and by then the run must be on the
    // list with its signals connected.
    pInstallation->startScan(local, *pServer, fastScan);
}

void TInstallationManager::verifyPackage(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "verifyPackage: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    if (findInstallation(pPackage))
        return;
    const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
    if (pServer == nullptr)
        return;
    const QDir directory = getPackageDirectory(pPackage);
    const TPackageConfigurationReader local = readPackageConfigurationFromInstallationDirectory(directory);
    // The server's documents are written into the installation below: unusable ones are refused
    // before that, as for an installation.
    if (!pServer->initializedSuccessfully() && refuseRun(pPackage, directory, local, *pServer, true))
        return;
    pPackage->setInstallationPaused(false);
    // No snapshot is taken here. Restoring the markers is part of onDownloadFinished, to which a
    // verification run is not connected.
    if (!switchMarkersOrReport(pPackage, *pServer))
        return;

    const std::shared_ptr<TPackageInstallation> pInstallation = createInstallation(pPackage, directory, *pServer);
    // Set before startRun, so that a listener to installationOrUpdateStarted already sees what
    // kind of run it is.
    pInstallation->setVerificationRun(true);
    startRun(pInstallation, true);
    // Nothing installed yet: the files are checked against the server's documents (and are missing),
    // rather than an empty list passing as a complete installation.
    pInstallation->verify(local.initializedSuccessfully() ? local : *pServer, true);
}

void TInstallationManager::pauseInstallation(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "pauseInstallation: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    // Only a request. The package's status, progress and pause flag change when the run answers
    // with its paused signal and onInstallationPaused is called; without a run nothing happens.
    if (const std::shared_ptr<TPackageInstallation> pInstallation = findInstallation(pPackage))
        pInstallation->pause();
}

void TInstallationManager::resumeInstallation(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "resumeInstallation: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    // Resuming is an ordinary run over what is on disk; installOrUpdatePackage lifts the pause
    // itself.
    installOrUpdatePackage(pPackage);
}

void TInstallationManager::onInstallationPaused(const std::shared_ptr<TPackage>& PackageBeingInstalled)
{
    qInfo() << "onInstallationPaused: " << PackageBeingInstalled->packageName()
            << " Thread: " << QThread::currentThreadId();
    const std::shared_ptr<TPackageInstallation> pInstallation = findInstallation(PackageBeingInstalled);
    if (!pInstallation)
        return;
    // The markers stay partial, as after a failed run: the next run starts from what is on disk.
    PackageBeingInstalled->setLocalPackageStatus(determineInstallationStatus(PackageBeingInstalled));
    // Progress and pause flag are set before finishInstallation emits its signal, so listeners
    // already see the package as paused.
    keepPartialState(*pInstallation, true);
    PackageBeingInstalled->setInstallationPaused(true);
    finishInstallation(pInstallation, true);
}

void TInstallationManager::installPackagesMarkedForAutoInstallation()
{
    bool first = true;
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        // A run the player paused waits for the player, across restarts too.
        if (!pPackage->isInstallAutomatically() || pPackage->isInstallationPaused())
            continue;
        installOrUpdatePackage(pPackage);
        // The first package that passes the test above becomes the default, whether or not a run
        // was actually started for it. Packages that are skipped do not use up the place.
        if (first) {
            setDefaultPackage(pPackage);
            first = false;
        }
    }
}

void TInstallationManager::onDiskAccessFailed(QString ErrorMessage)
{
    // Only passes the message on. The run stays on the list until it reports its end and
    // finishInstallation takes it off.
    emit diskAccessFailed(ErrorMessage);
}

void TInstallationManager::onDownloadFinished(const std::shared_ptr<TPackage>& PackageBeingInstalled)
{
    qInfo() << "onDownloadFinished: " << PackageBeingInstalled->packageName()
            << " Thread: " << QThread::currentThreadId();
    const std::shared_ptr<TPackageInstallation> pInstallation = findInstallation(PackageBeingInstalled);
    if (!pInstallation)
        return;
    qInfo() << "onDownloadFinished found: " << PackageBeingInstalled->packageName()
            << " InstallationsInProgress: " << m_installationsInProgress.size()
            << " Thread: " << QThread::currentThreadId();
    if (pInstallation->isInstalledWithoutError()) {
        try {
            // Looked up again, since the configuration may have changed while the run was
            // downloading. Without a build there are no documents to write, so the case is
            // reported like a disk error.
            const TPackageConfigurationReader* pServer = PackageBeingInstalled->matchingPackageConfiguration();
            if (pServer == nullptr)
                throw std::runtime_error("The package's build configuration is no longer available.");
            // The marker names the server's build before the verification starts, so a launcher
            // closed in between leaves a partial marker that matches the files just written.
            updatePartiallyInstalledPackage(PackageBeingInstalled, pServer->rawPackageJsonData(),
                                            pServer->rawAssetJsonData());
            // The installation's documents are now the server's, unless an asset document of an
            // earlier build stayed beside them: the verification reads their file list, which is the
            // server reader's then.
            const QDir directory = getPackageDirectory(PackageBeingInstalled);
            // The package document was written unconditionally just above, so the asset document
            // is the only one that can still differ.
            const bool serverDocuments = m_pLauncherFilesystemHelper->fileHoldsExactly(assetDocumentPath(directory),
                                                                                       pServer->rawAssetJsonData());
            const TPackageConfigurationReader local =
                serverDocuments ? *pServer : readPackageConfigurationFromInstallationDirectory(directory);
            qInfo() << "onDownloadFinished LocalConfiguration: " << local.containedFiles().size()
                    << " Thread: " << QThread::currentThreadId();
            // Sent before verify(), which may finish inside the call; otherwise the two steps
            // could be reported in the wrong order.
            sendFunnelEvent(QStringLiteral("launcher_downloaded"), QStringLiteral("FunnelFinishedDownloadingFirst"));
            pInstallation->verify(local, m_forceVerificationAfterDownload);
            // The run goes on, so it must not be finished here: onVerificationFinished does that.
            // Going on to the end of this method would take it off the list while it is still
            // verifying.
            return;
        } catch (const std::runtime_error& error) {
            emit diskAccessFailed(QString::fromUtf8(error.what()));
        }
    } else if (pInstallation->endedBeforeChanges()
               && m_markersBeforeRun.contains(PackageBeingInstalled->packageName())) {
        // Not a file was touched (the run would not have fit): the previous installation stands
        // as it was, and so do its markers.
        try {
            restoreMarkers(PackageBeingInstalled, m_markersBeforeRun.value(PackageBeingInstalled->packageName()));
        } catch (const std::runtime_error& error) {
            emit diskAccessFailed(QString::fromUtf8(error.what()));
        }
    }
    // Reached when the download failed or its documents could not be written. The snapshot is
    // dropped in there, so the markers had to be restored before.
    finishInstallation(pInstallation);
}

TInstallationManager::TMarkerSnapshot TInstallationManager::takeMarkerSnapshot(const QDir& directory) const
{
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    TMarkerSnapshot snapshot;
    snapshot.folder = directory.exists();
    snapshot.fullMarker = m_pLauncherFilesystemHelper->fileExists(markers.first);
    snapshot.partialMarker = m_pLauncherFilesystemHelper->fileExists(markers.second);
    // The partial marker's content is needed only when both markers exist, because the rename at
    // the start then replaces it. A partial marker standing alone is not touched before the
    // download ends.
    if (snapshot.fullMarker && snapshot.partialMarker)
        snapshot.partialMarkerBytes = m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(markers.second);
    // Whether the file existed is kept apart from its bytes: a file that was there is written
    // back, one that was not is removed.
    snapshot.assetDocument = m_pLauncherFilesystemHelper->fileExists(assetDocumentPath(directory));
    if (snapshot.assetDocument)
        snapshot.assetDocumentBytes =
            m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(assetDocumentPath(directory));
    return snapshot;
}

void TInstallationManager::restoreMarkers(const std::shared_ptr<TPackage>& pPackage, const TMarkerSnapshot& snapshot)
{
    qInfo() << "restoreMarkers: " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    const QDir directory = getPackageDirectory(pPackage);
    const QPair<QString, QString> markers = packageInstallationMarkerNames(directory);
    const QString assetPath = assetDocumentPath(directory);
    if (snapshot.assetDocument) {
        // Compared first, so a document that was not replaced is not written again.
        if (m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(assetPath) != snapshot.assetDocumentBytes)
            m_pLauncherFilesystemHelper->writeBinaryFileWithPath(assetPath, snapshot.assetDocumentBytes);
    } else if (m_pLauncherFilesystemHelper->fileExists(assetPath)) {
        // There was no asset document before, so this one came with the run.
        m_pLauncherFilesystemHelper->removeFileOrDirectory(assetPath);
    }
    // Reverses switchToPartialMarker case by case. With a full marker, the partial one now holds
    // its content and is moved back. With only a partial marker nothing was changed, and neither
    // branch applies. With no marker at all, the partial one was created by the run and goes.
    if (snapshot.fullMarker) {
        if (m_pLauncherFilesystemHelper->fileExists(markers.second))
            m_pLauncherFilesystemHelper->moveFileOrDirectory(markers.second, markers.first);
        // Must come after the move: written earlier, these bytes would replace the old full
        // marker's content, which at that point exists only under the partial name.
        if (snapshot.partialMarker)
            m_pLauncherFilesystemHelper->writeBinaryFileWithPath(markers.second, snapshot.partialMarkerBytes);
    } else if (!snapshot.partialMarker && m_pLauncherFilesystemHelper->fileExists(markers.second)) {
        m_pLauncherFilesystemHelper->removeFileOrDirectory(markers.second);
    }
    // A first installation made the folder for its marker; empty, it goes again.
    if (!snapshot.folder)
        QDir().rmdir(directory.absolutePath());
    // The switch had set PartiallyInstalled. Read from the restored markers, the status returns to
    // what they say, for example UpdateAvailable.
    pPackage->setLocalPackageStatus(determineInstallationStatus(pPackage));
}

void TInstallationManager::onVerificationFinished(const std::shared_ptr<TPackage>& PackageBeingInstalled)
{
    qInfo() << "onVerificationFinished: " << PackageBeingInstalled->packageName()
            << " Thread: " << QThread::currentThreadId();
    const std::shared_ptr<TPackageInstallation> pInstallation = findInstallation(PackageBeingInstalled);
    if (!pInstallation)
        return;
    qInfo() << "onVerificationFinished found package: " << pInstallation->packageBeingInstalled()->packageName()
            << " without error: " << (pInstallation->isInstalledWithoutError() ? "true" : "false")
            << " Thread: " << QThread::currentThreadId();
    // Done for a failed verification only, and before the run is finished, so that a repair
    // started afterwards no longer finds the damaged files in the record.
    if (!pInstallation->isInstalledWithoutError())
        forgetDamagedFiles(getPackageDirectory(PackageBeingInstalled), pInstallation->damagedFiles());
    if (pInstallation->isInstalledWithoutError()) {
        try {
            const TPackageConfigurationReader* pServer = PackageBeingInstalled->matchingPackageConfiguration();
            if (pServer == nullptr)
                throw std::runtime_error("The package's build configuration is no longer available.");
            // The full marker names what was verified: after a download that is the server's
            // documents; a verification of an older installation leaves it at its own version.
            const bool verifiedOwnDocuments = !pInstallation->verifiedPackageDocument().isEmpty();
            // The record and the signatures are taken from the server's documents and may be
            // written only if those were verified. If version 1 was verified while the server
            // offers version 2, the server's hashes would describe files that are not there.
            if (!verifiedOwnDocuments || pInstallation->verifiedPackageDocument() == pServer->rawPackageJsonData()) {
                recordInstalledFiles(getPackageDirectory(PackageBeingInstalled), *pServer,
                                     pInstallation->filesTakenOnTrust(), pInstallation->checkedFiles());
                writeSignatureRecord(getPackageDirectory(PackageBeingInstalled), *pServer);
            }
            // Comes last, since the full marker vouches for what was written before it. When an
            // older build was verified, its own asset document goes back as well, because the
            // start of the run had put the server's in its place.
            markPackageAsFullyInstalled(
                PackageBeingInstalled,
                verifiedOwnDocuments ? pInstallation->verifiedPackageDocument() : pServer->rawPackageJsonData(),
                verifiedOwnDocuments ? pInstallation->verifiedAssetDocument() : pServer->rawAssetJsonData());
            // markPackageAsFullyInstalled has just set UpToDate. For an older build that is not
            // true, so the status is determined again from the marker and becomes UpdateAvailable
            // if the versions differ.
            if (verifiedOwnDocuments && pInstallation->verifiedPackageDocument() != pServer->rawPackageJsonData())
                PackageBeingInstalled->setLocalPackageStatus(determineInstallationStatus(PackageBeingInstalled));
            sendFunnelEvent(QStringLiteral("launcher_verified"), QStringLiteral("FunnelFinished_VerifyingFirst"));
        } catch (const std::runtime_error& error) {
            emit diskAccessFailed(QString::fromUtf8(error.what()));
        }
    }
    // Set after a failed verification too: it says that a run took place, not that it succeeded.
    PackageBeingInstalled->setIsPatchedDuringThisLauncherExecution(true);
    finishInstallation(pInstallation);
}

void TInstallationManager::finishInstallation(const std::shared_ptr<TPackageInstallation>& pInstallation, bool paused)
{
    // The snapshot belongs to this run. Left behind, it could later be taken for the state before
    // another run.
    m_markersBeforeRun.remove(pInstallation->packageBeingInstalled()->packageName());
    // Emitted while the run is still on the list. A listener that is called directly and asks for
    // the same package again gets no new run, because findInstallation still finds this one.
    emit installationOrUpdateFinished(*pInstallation);
    // The run lives a little longer than its place on the list; a disk error it reports after this
    // point is no longer passed on.
    disconnect(pInstallation.get(), &TPackageInstallation::diskAccessFailed, this,
               &TInstallationManager::onDiskAccessFailed);
    // Removed before the test for an empty list below, so the last run to end is the one that
    // triggers allStartedUpdatesFinished.
    m_installationsInProgress.erase(
        std::remove(m_installationsInProgress.begin(), m_installationsInProgress.end(), pInstallation),
        m_installationsInProgress.end());
    // The run may be reporting from its own code (a skipped verification finishes inside our
    // onDownloadFinished): keep it alive until control is back in the event loop.
    QMetaObject::invokeMethod(
        this, [pKeptAlive = pInstallation]() { Q_UNUSED(pKeptAlive) }, Qt::QueuedConnection);
    // A pause leaves its update to be continued, not finished: nothing may act on "all done"
    // (start the default client, end the launcher) because the player paused.
    if (m_installationsInProgress.empty() && !paused)
        emit allStartedUpdatesFinished();
}

QString TInstallationManager::getPackageExecutable(const std::shared_ptr<TPackage>& pPackage) const
{
    const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
    // Without a build, or a program named in it, the result is empty. Otherwise it is only a path:
    // whether the file exists is not checked.
    if (pServer == nullptr || pServer->relativeExecutablePath().isEmpty())
        return QString();
    return m_pLauncherFilesystemHelper->getFullPath(getPackageDirectory(pPackage), pServer->relativeExecutablePath());
}

QStringList TInstallationManager::getPackageExecutableParameters(const std::shared_ptr<TPackage>& pPackage) const
{
    const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration();
    return pServer == nullptr ? QStringList() : pServer->executableParameters();
}

std::shared_ptr<TPackage> TInstallationManager::getPackageForExecutablePath(const QString& path)
{
    // Both sides are cleaned before they are compared, so "/games/a/./run" matches "/games/a/run".
    // Links are not resolved.
    const QString cleaned = QDir::cleanPath(path);
    for (const std::shared_ptr<TPackage>& pPackage : configuredPackages()) {
        const QString executable = getPackageExecutable(pPackage);
        // The test for an empty path is needed: an empty argument would otherwise match the first
        // package that has no program.
        if (!executable.isEmpty() && QDir::cleanPath(executable) == cleaned)
            return pPackage;
    }
    return nullptr;
}

} // namespace vessa::launcher
