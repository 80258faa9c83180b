// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/packageinstallation.h"

#include "launcher/install/backgroundtask.h"
#include "launcher/install/pathidentity.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/config/package.h"
#include "shared/downloadpool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace vessa::launcher {

// Only SavingFailed uses the cause; the other reasons ignore it. NoError gives an empty text, so a
// caller can take an empty result to mean that there is nothing to report.
QString installationErrorText(EPackageDownloaderError reason, const QString& packageName, EDiskFailure cause)
{
    // The switch has no default label. A value outside the enumeration, for instance one cast from
    // an int, drops out of it and ends at the empty string below.
    switch (reason) {
    case EPackageDownloaderError::NoError:
        return QString();
    case EPackageDownloaderError::DownloadFailed:
        return QCoreApplication::translate(
                   "vessa::launcher::TLauncherMainWindow",
                   "The installation of %1 failed.\n\nNot all files necessary could be downloaded. Please try "
                   "again later.")
            .arg(packageName);
    case EPackageDownloaderError::SavingFailed:
        // Both values go into a single arg() call, which fills the placeholders in one pass. With
        // two chained calls, a package name containing "%2" would swallow the hint.
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\n%2")
            .arg(packageName, diskFailureHint(cause));
    case EPackageDownloaderError::VerificationFailed:
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\nVerification of game data failed!")
            .arg(packageName);
    case EPackageDownloaderError::InvalidPackageDocument:
        return QCoreApplication::translate(
                   "vessa::launcher::TLauncherMainWindow",
                   "The installation of %1 failed.\n\nThe package cannot be installed as its description "
                   "stands; no file was changed.")
            .arg(packageName);
    }
    return QString();
}

// Joins the first names and sums up the rest as a number. Five names with shown = 3 give "a, b, c
// and 2 more"; three names with shown = 3 give "a, b, c" with no suffix.
QString namesWithCount(const QStringList& names, int shown)
{
    // The inner max lifts a shown of 0 or less to 1, so a list with entries names at least one of
    // them. The outer min keeps the count within the list; for an empty list it is 0, and the text
    // stays empty.
    const int listed = std::min<int>(std::max(shown, 1), names.size());
    QString text = QStringList(names.mid(0, listed)).join(QStringLiteral(", "));
    if (names.size() > listed)
        text += QCoreApplication::translate("vessa::launcher::TLauncherMainWindow", " and %1 more")
                    .arg(names.size() - listed);
    return text;
}

// An empty list of damaged files is the good result here, so a caller must not pass one for a
// verification that ended without looking at the files.
QString verificationResultText(const QString& packageName, const QStringList& damagedFiles)
{
    if (damagedFiles.isEmpty())
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "Every file of %1 is as it should be. Nothing needs to be repaired.")
            .arg(packageName);
    const QString files = namesWithCount(damagedFiles);
    // Singular and plural are separate translatable sentences with different placeholders: in the
    // singular %1 is the package name, while in the plural %1 is the count and the name moves to
    // %2. A changed sentence needs its arguments changed to match.
    const QString found = damagedFiles.size() == 1
                              ? QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                                            "One file of %1 is damaged or missing: %2.")
                                    .arg(packageName, files)
                              : QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                                            "%1 files of %2 are damaged or missing: %3.")
                                    .arg(QString::number(damagedFiles.size()), packageName, files);
    return found + QStringLiteral("\n\n")
           + QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                         "Repair downloads only the damaged parts; everything else stays as it is.");
}

// Builds the private download pool from the launcher settings and the downloader on top of it. The
// pool exists before any file is known, so that the rate limiter and the origins can still be set
// on it before the run starts.
TPackageInstallation::TPackageInstallation(const std::shared_ptr<TPackage>& pPackage,
                                           const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pPackageBeingInstalled(pPackage)
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
    , m_pCancellation(std::make_shared<installtask::TCancellation>())
{
    // Qt needs these types registered by name before a queued connection can carry them as signal
    // arguments between threads.
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<TPackageDifference>("vessa::launcher::TPackageDifference");
    qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<vessa::launcher::TPackage>");
    m_pDownloadPool = std::make_shared<shared::TDownloadPool>(
        m_pLauncherFilesystemHelper->launcherSettings()->maxConcurrentDownloads(),
        std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetworkAccessManager), nullptr, false);
    m_pDownloadPool->SetMinimumTransferRate(
        m_pLauncherFilesystemHelper->launcherSettings()->minimumTransferRate(),
        m_pLauncherFilesystemHelper->launcherSettings()->minimumTransferRateWindow());
    m_pDownloadPool->SetRetryPolicy(m_pLauncherFilesystemHelper->launcherSettings()->retryPolicy());
    // The downloader has no QObject parent, so the destructor has to dispose of it. Its three end
    // signals are the three ways a download can finish, and each has its own slot here.
    m_pDownloader = new TPackageFileDownloader(m_pDownloadPool, m_pLauncherFilesystemHelper);
    connect(m_pDownloader, &TPackageFileDownloader::downloadCompleted, this,
            &TPackageInstallation::onDownloadCompleted);
    connect(m_pDownloader, &TPackageFileDownloader::downloadFailed, this, &TPackageInstallation::onDownloadFailed);
    connect(m_pDownloader, &TPackageFileDownloader::downloadStopped, this, &TPackageInstallation::onDownloadStopped);
}

void TPackageInstallation::setTransferRateLimiter(std::shared_ptr<shared::TTransferRateLimiter> pLimiter)
{
    m_pDownloadPool->SetRateLimiter(std::move(pLimiter));
}

void TPackageInstallation::setOrigins(std::shared_ptr<shared::TOriginChoice> pOrigins)
{
    m_pDownloadPool->SetOrigins(std::move(pOrigins));
}

// Tears down in a fixed order: cancel, wait, disconnect, delete. The background tasks capture this
// object, so its members may go only once both tasks have ended.
TPackageInstallation::~TPackageInstallation()
{
    // Cancelling before the waits lets a running scan or verification end early instead of holding
    // up the destructor for its full length.
    m_pCancellation->cancel();
    m_scanTask.waitForFinished();
    m_verifyTask.waitForFinished();
    // What the tasks left in this object, ordered before its destruction for the race checker.
    {
        std::lock_guard<std::mutex> scanLock(m_scanEndMutex);
        std::lock_guard<std::mutex> verificationLock(m_damagedFilesMutex);
    }
    // The downloader may still be inside one of its own signal emissions.
    m_pDownloader->disconnect(this);
    // The deletion happens later, from the event loop, so the downloader can outlive this object.
    // It holds its own shared references to the pool and the filesystem helper, which therefore
    // stay alive for it.
    m_pDownloader->deleteLater();
}

// Reaches the background tasks only; a running download is not stopped by it. Unlike pause(), it
// does not mark the run as paused, so the result of a cancelled task goes through the ordinary
// handling. The scan and the verification share this one token and nothing here resets it, so a
// verification started after a cancelled scan finds it cancelled already.
void TPackageInstallation::cancel()
{
    m_pCancellation->cancel();
}

void TPackageInstallation::setScanProbe(std::shared_ptr<TScanProbe> pProbe)
{
    m_pScanProbe = std::move(pProbe);
}

QString TPackageInstallation::packageName() const
{
    return m_pPackageBeingInstalled ? m_pPackageBeingInstalled->packageName() : QString();
}

void TPackageInstallation::setInstallationBaseDirectory(const QDir& directory)
{
    m_installationBaseDirectory = directory;
}

void TPackageInstallation::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_fileRemovalStrategy = strategy;
}

void TPackageInstallation::setTargetVersion(QString target)
{
    m_targetVersion = std::move(target);
}

void TPackageInstallation::setFreeSpaceSource(TFreeSpaceSource source)
{
    m_freeSpaceSource = std::move(source);
}

void TPackageInstallation::setFilesToRemove(const TFileInPackageVector& files)
{
    m_filesToRemove = files;
}

void TPackageInstallation::setFilesToDownload(const TFileToDownloadVector& files)
{
    m_filesToDownload = files;
}

// Compares the installation folder with the server's documents on a background thread. The result
// comes back to onRequiredChangesComputedForInstallation(), which goes straight on to deleting and
// downloading, so the base directory and the removal strategy must be set beforehand.
void TPackageInstallation::startScan(const TPackageConfigurationReader& installed,
                                     const TPackageConfigurationReader& server, bool fastScan)
{
    m_phase = EInstallationPhase::Scanning;
    // Starts from zero so that a repeated scan does not add to the previous sum. The total of the
    // unpacked sizes is what reusedSizeInBytes() and bytesInPlace() subtract from.
    m_packageSize = 0;
    for (const TFileInPackage& file : server.containedFiles())
        m_packageSize += file.unpackedFileMetadata().fileSize();
    // The task works on its own copies of the readers; the caller may drop its own meanwhile.
    m_scanTask = installtask::runInBackground<TPackageDifference>(
        this, QStringLiteral("scan"),
        [this, pProbe = m_pScanProbe, directory = m_installationBaseDirectory, pHelper = m_pLauncherFilesystemHelper,
         server, installed, fastScan]() {
            // Runs inside the task, before the scan reads anything.
            if (pProbe)
                pProbe->taskStarting();
            return FindDifferencesBetweenLocalPackageAndServerPackage(directory, pHelper, server, installed, fastScan);
        },
        [this](installtask::TTaskOutcome<TPackageDifference> outcome) {
            // A task that failed has no usable difference, so an empty one carrying a failure
            // takes its place. That way every end of the scan passes through the same handler, and
            // the empty lists make sure nothing is deleted or fetched.
            if (outcome.failed()) {
                // Whatever stopped the task, nothing of its result is acted on.
                outcome.value = TPackageDifference();
                outcome.value.failure = EPackageDownloaderError::SavingFailed;
                outcome.value.errorText = outcome.errorText;
            }
            onRequiredChangesComputedForInstallation(outcome.value);
        },
        m_pCancellation);
}

void TPackageInstallation::onRequiredChangesComputedForInstallation(const TPackageDifference& Changes)
{
    qInfo() << "onRequiredChangesComputedForInstallation"
            << " files to download: " << Changes.filesToDownload.size()
            << " files to delete: " << Changes.filesToRemove.size() << " Thread: " << QThread::currentThreadId();
    // Comes before the failure check because pause() ends the scan by cancelling it. A result cut
    // short that way may look like a failure, but the player asked for it and must see a pause.
    if (m_pauseRequested) {
        // Whatever the scan moved into place stays; the next run's scan finds it again.
        finishPaused();
        return;
    }
    if (Changes.failure != EPackageDownloaderError::NoError) {
        // A scan that could not finish ends the download phase as failed; nothing is touched.
        m_installationErrorDetail = Changes.errorText;
        m_diskFailure = Changes.diskFailure;
        m_endedBeforeChanges = Changes.nothingChanged;
        m_phase = EInstallationPhase::Downloading;
        // onDownloadFailed() replaces the error detail for SavingFailed only if the downloader has
        // a failure text of its own. No download has started in this run, so the detail and disk
        // failure stored above survive.
        onDownloadFailed(Changes.failure);
        return;
    }
    m_filesToDownload = Changes.filesToDownload;
    m_filesToRemove = Changes.filesToRemove;
    m_filesTakenOnTrust = Changes.filesTakenOnTrust;
    m_checkedFiles = Changes.filesKeptAsChecked;
    // Deleting obsolete files can throw. Such an error is reported through diskAccessFailed, and
    // because the deletion comes first, the download has not been started then.
    try {
        startDownload();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

// Works on the file lists stored by the scan or by the setters. Obsolete files go first, so their
// paths are clear before the downloader writes; an exception while deleting leaves before anything
// is fetched.
void TPackageInstallation::startDownload()
{
    qInfo() << "startDownload: " << packageName() << " Thread: " << QThread::currentThreadId();
    m_phase = EInstallationPhase::Downloading;
    deleteFilesFromExistingInstallation();
    startDownloadOfRequiredFiles();
}

void TPackageInstallation::startDownloadOfRequiredFiles()
{
    m_phase = EInstallationPhase::Downloading;
    // With nothing to fetch the run completes at once, and downloadFinished is emitted before this
    // method returns. m_downloadStarted stays false, which tells the size queries not to ask the
    // downloader.
    if (m_filesToDownload.empty()) {
        onDownloadCompleted();
        return;
    }
    m_downloadStarted = true;
    m_pDownloader->setDownloadDirectory(m_installationBaseDirectory);
    m_pDownloader->setFileRemovalStrategy(m_fileRemovalStrategy);
    m_pDownloader->submitFiles(m_filesToDownload);
    m_pDownloader->startDownload();
}

// Ends a run whose documents cannot be used, without involving the downloader. The flag selects
// the signal, because a listener waiting for a verification would not react to downloadFinished,
// nor the other way round.
void TPackageInstallation::failWithDocumentError(const QString& detail, bool verificationRun)
{
    qWarning() << "failWithDocumentError" << packageName() << detail << " Thread: " << QThread::currentThreadId();
    m_installationErrorDetail = detail;
    m_installedWithoutError = false;
    m_installationErrorReason = EPackageDownloaderError::InvalidPackageDocument;
    if (verificationRun) {
        m_phase = EInstallationPhase::VerificationFinished;
        emit verificationFinished(m_pPackageBeingInstalled);
        return;
    }
    m_phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

void TPackageInstallation::deleteFilesFromExistingInstallation() const
{
    for (const TFileInPackage& file : m_filesToRemove) {
        const QString path =
            m_pLauncherFilesystemHelper->getFullPath(m_installationBaseDirectory, file.relativeLocalPath());
        const QFileInfo info(path);
        // isDir() follows symbolic links, so a link to a folder is excluded explicitly and goes on
        // to the removal below. A real folder is removed too if it holds no files.
        if (info.isDir() && !info.isSymLink() && !folderHoldsNoFiles(path)) {
            // The player made a folder where an old file was: nothing of ours to delete there.
            qWarning() << "obsolete file is now a folder with files, left alone: " << path
                       << " Thread: " << QThread::currentThreadId();
            continue;
        }
        try {
            m_pLauncherFilesystemHelper->removeFileOrDirectory(path);
        } catch (const std::runtime_error&) {
            // Without the backup strategy the first file that cannot be removed ends the loop, and
            // the remaining ones stay. With it the file is moved to its backup path instead; if
            // that move throws, the exception leaves this method as well.
            if (m_fileRemovalStrategy != EFileRemovalStrategy::RemoveOrMoveToBackup)
                throw;
            m_pLauncherFilesystemHelper->moveFileOrDirectory(path,
                                                             m_pLauncherFilesystemHelper->getFileBackupPath(path));
        }
    }
}

// Reached from the downloader's signal and directly when there was nothing to download.
void TPackageInstallation::onDownloadCompleted()
{
    qInfo() << "onDownloadCompleted" << packageName() << " Thread: " << QThread::currentThreadId();
    // The downloader also reports completion when a stop came too late to leave anything out. The
    // pause request is then dropped, and the run counts as finished rather than paused.
    m_pauseRequested = false;
    m_installedWithoutError = true;
    m_installationErrorReason = EPackageDownloaderError::NoError;
    m_phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

void TPackageInstallation::onDownloadFailed(EPackageDownloaderError ErrorReason)
{
    qInfo() << "onDownloadFailed" << packageName() << " " << static_cast<int>(ErrorReason)
            << " Thread: " << QThread::currentThreadId();
    // A chunk that fails for good while the downloader is stopping ends the run as failed, so the
    // pending pause must not be reported as well.
    m_pauseRequested = false;
    m_installedWithoutError = false;
    m_installationErrorReason = ErrorReason;
    // The downloader's text is empty when the failure came from the scan; overwriting would then
    // lose the scan's own detail.
    if (ErrorReason == EPackageDownloaderError::SavingFailed && !m_pDownloader->savingFailureText().isEmpty()) {
        m_installationErrorDetail = m_pDownloader->savingFailureText();
        m_diskFailure = m_pDownloader->savingFailure();
    }
    if (ErrorReason == EPackageDownloaderError::DownloadFailed)
        m_installationErrorDetail = m_pDownloader->downloadFailureText();
    m_phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

// Checks the installed files against their document on a background thread. With force set, the
// check runs even if the settings say to skip it.
void TPackageInstallation::verify(const TPackageConfigurationReader& installed, bool force)
{
    m_phase = EInstallationPhase::Verifying;
    m_verifiedPackageDocument = installed.rawPackageJsonData();
    m_verifiedAssetDocument = installed.rawAssetJsonData();
    // A skipped verification counts as passed, and verificationFinished is emitted before verify()
    // returns. The records of checked files and of files taken on trust stay as the scan left
    // them, since nothing was read.
    if (!force && m_pLauncherFilesystemHelper->launcherSettings()->skipVerification()) {
        onVerifyFinished(true);
        return;
    }
    m_verifyTask = installtask::runInBackground<bool>(
        this, QStringLiteral("verification"),
        [this, pProbe = m_pScanProbe, directory = m_installationBaseDirectory, pHelper = m_pLauncherFilesystemHelper,
         installed]() {
            if (pProbe)
                pProbe->taskStarting();
            return VerifyPackage(directory, pHelper, installed.containedFiles());
        },
        [this](const installtask::TTaskOutcome<bool>& outcome) {
            if (outcome.failed())
                m_installationErrorDetail = outcome.errorText;
            if (outcome.value)
                m_filesTakenOnTrust.clear(); // every file was read and matched
            {
                // Read after any write of the run: these identities replace the scan's.
                std::lock_guard<std::mutex> lock(m_damagedFilesMutex);
                // The record is replaced whatever the outcome was. Resetting the source afterwards
                // gives a later verification an empty record to fill.
                m_checkedFiles = std::move(m_verifiedFiles);
                m_verifiedFiles = TFileRecord();
            }
            // Comes last because it emits a signal, and a listener may read the error detail or
            // the file records straight away.
            onVerifyFinished(outcome.value);
        },
        m_pCancellation);
}

void TPackageInstallation::onVerifyFinished(bool Result)
{
    qInfo() << "onVerifyFinished with " << (Result ? "true" : "false") << " Thread: " << QThread::currentThreadId();
    if (m_pauseRequested) {
        // A verification cut short says nothing about the files: the next run checks them.
        finishPaused();
        return;
    }
    m_installedWithoutError = Result;
    m_installationErrorReason = Result ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed;
    // A text left from an earlier step must not outlive a good result. After a bad result it
    // stays, as it may hold the reason the task failed.
    if (Result)
        m_installationErrorDetail.clear();
    m_phase = EInstallationPhase::VerificationFinished;
    emit verificationFinished(m_pPackageBeingInstalled);
}

// The part of the package that did not have to be fetched. With a package of 1000 bytes and 300 to
// write, 700 were reused; if 1000 or more are to be written, the result is 0 and not a wrapped or
// negative number.
TFileSize TPackageInstallation::reusedSizeInBytes() const
{
    // Without a download the phase decides: the whole package once the run has ended, nothing
    // before that or after a pause. The comparison relies on the order in which the phases are
    // declared, so a new phase has to be placed with care.
    if (!m_downloadStarted)
        return m_phase >= EInstallationPhase::DownloadFinished && m_phase != EInstallationPhase::Paused ? m_packageSize
                                                                                                        : 0;
    const TFileSize fetched = m_pDownloader->totalSizeToWriteInBytes();
    return fetched >= m_packageSize ? 0 : m_packageSize - fetched;
}

// Unlike reusedSizeInBytes(), this grows while chunks are written or staged: with 1000 bytes in
// the package and 250 missing it gives 750. Without a download it also requires a run without
// error, so a failed scan does not count as a complete package.
TFileSize TPackageInstallation::bytesInPlace() const
{
    if (!m_downloadStarted)
        return m_phase >= EInstallationPhase::DownloadFinished && m_phase != EInstallationPhase::Paused
                       && m_installedWithoutError
                   ? m_packageSize
                   : 0;
    const TFileSize missing = m_pDownloader->bytesMissing();
    return missing >= m_packageSize ? 0 : m_packageSize - missing;
}

// Requests the pause; the run ends later, when the phase at hand has wound down. A second request
// is ignored while the first is pending.
void TPackageInstallation::pause()
{
    qInfo() << "pause: " << packageName() << " phase: " << static_cast<int>(m_phase) << " pausable: " << m_pausable
            << " Thread: " << QThread::currentThreadId();
    if (!m_pausable || m_pauseRequested)
        return;
    switch (m_phase) {
    case EInstallationPhase::Created:
        m_pauseRequested = true;
        // Queued, so that paused() is emitted from the event loop after pause() has returned, as
        // it is when a task or the downloader has to stop first.
        QMetaObject::invokeMethod(this, &TPackageInstallation::finishPaused, Qt::QueuedConnection);
        break;
    case EInstallationPhase::Scanning:
    case EInstallationPhase::Verifying:
        // The task's result arrives as usual and ends the run as paused.
        m_pauseRequested = true;
        m_pCancellation->cancel();
        break;
    case EInstallationPhase::Downloading:
        m_pauseRequested = true;
        // The downloader answers with downloadStopped(), downloadFailed() or downloadCompleted(),
        // and the slot for each one clears the request.
        m_pDownloader->stop();
        break;
    // The run has already ended in these phases, so the request is not recorded; a leftover one
    // would turn the next result into a pause.
    case EInstallationPhase::DownloadFinished:
    case EInstallationPhase::VerificationFinished:
    case EInstallationPhase::Paused:
        break;
    }
}

void TPackageInstallation::onDownloadStopped()
{
    qInfo() << "onDownloadStopped" << packageName() << " Thread: " << QThread::currentThreadId();
    finishPaused();
}

void TPackageInstallation::finishPaused()
{
    // Completion and failure clear the request, so a call that arrives after the run has ended
    // another way does nothing, and paused() is emitted once per request.
    if (!m_pauseRequested)
        return;
    m_pauseRequested = false;
    m_installedWithoutError = false;
    // A pause is neither success nor failure: no error reason, yet m_installedWithoutError is
    // false. Code that tells the outcomes apart has to look at the phase, which is set before the
    // signal goes out.
    m_installationErrorReason = EPackageDownloaderError::NoError;
    m_phase = EInstallationPhase::Paused;
    emit paused(m_pPackageBeingInstalled);
}

} // namespace vessa::launcher
