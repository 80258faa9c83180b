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

QString installationErrorText(EPackageDownloaderError reason, const QString& packageName, EDiskFailure cause)
{
    switch (reason)
    {
    case EPackageDownloaderError::NoError:
        return QString();
    case EPackageDownloaderError::DownloadFailed:
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\nNot all files necessary could be downloaded. Please try "
                                           "again later.")
            .arg(packageName);
    case EPackageDownloaderError::SavingFailed:
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\n%2").arg(packageName, diskFailureHint(cause));
    case EPackageDownloaderError::VerificationFailed:
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\nVerification of game data failed!").arg(packageName);
    case EPackageDownloaderError::InvalidPackageDocument:
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "The installation of %1 failed.\n\nThe package cannot be installed as its description "
                                           "stands; no file was changed.")
            .arg(packageName);
    }
    return QString();
}

QString namesWithCount(const QStringList& names, int shown)
{
    const int listed = std::min<int>(std::max(shown, 1), names.size());
    QString text = QStringList(names.mid(0, listed)).join(QStringLiteral(", "));
    if (names.size() > listed)
        text += QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                            " and %1 more").arg(names.size() - listed);
    return text;
}

QString verificationResultText(const QString& packageName, const QStringList& damagedFiles)
{
    if (damagedFiles.isEmpty())
        return QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                           "Every file of %1 is as it should be. Nothing needs to be repaired.").arg(packageName);
    const QString files = namesWithCount(damagedFiles);
    const QString found = damagedFiles.size() == 1
                              ? QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                                            "One file of %1 is damaged or missing: %2.").arg(packageName, files)
                              : QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                                            "%1 files of %2 are damaged or missing: %3.")
                                    .arg(QString::number(damagedFiles.size()), packageName, files);
    return found + QStringLiteral("\n\n")
           + QCoreApplication::translate("vessa::launcher::TLauncherMainWindow",
                                         "Repair downloads only the damaged parts; everything else stays as it is.");
}

TPackageInstallation::TPackageInstallation(const std::shared_ptr<TPackage>& pPackage,
                                           const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pPackageBeingInstalled(pPackage)
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
    , m_pCancellation(std::make_shared<installtask::TCancellation>())
{
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<TPackageDifference>("vessa::launcher::TPackageDifference");
    qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<vessa::launcher::TPackage>");
    m_pDownloadPool = std::make_shared<shared::TDownloadPool>(
        m_pLauncherFilesystemHelper->launcherSettings()->maxConcurrentDownloads(),
        std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetworkAccessManager), nullptr, false);
    m_pDownloadPool->SetMinimumTransferRate(m_pLauncherFilesystemHelper->launcherSettings()->minimumTransferRate(),
                                            m_pLauncherFilesystemHelper->launcherSettings()->minimumTransferRateWindow());
    m_pDownloadPool->SetRetryPolicy(m_pLauncherFilesystemHelper->launcherSettings()->retryPolicy());
    m_pDownloader = new TPackageFileDownloader(m_pDownloadPool, m_pLauncherFilesystemHelper);
    connect(m_pDownloader, &TPackageFileDownloader::downloadCompleted, this, &TPackageInstallation::onDownloadCompleted);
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

TPackageInstallation::~TPackageInstallation()
{
    m_pCancellation->cancel();
    m_ScanTask.waitForFinished();
    m_VerifyTask.waitForFinished();
    // What the tasks left in this object, ordered before its destruction for the race checker.
    {
        std::lock_guard<std::mutex> scanLock(m_ScanEndMutex);
        std::lock_guard<std::mutex> verificationLock(m_DamagedFilesMutex);
    }
    // The downloader may still be inside one of its own signal emissions.
    m_pDownloader->disconnect(this);
    m_pDownloader->deleteLater();
}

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
    m_InstallationBaseDirectory = directory;
}

void TPackageInstallation::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_FileRemovalStrategy = strategy;
}

void TPackageInstallation::setInstallVersions(QString installed, QString target)
{
    m_InstalledVersion = std::move(installed);
    m_TargetVersion = std::move(target);
}

void TPackageInstallation::setFreeSpaceSource(TFreeSpaceSource source)
{
    m_FreeSpaceSource = std::move(source);
}

void TPackageInstallation::setFilesToRemove(const TFileInPackageVector& files)
{
    m_FilesToRemove = files;
}

void TPackageInstallation::setFilesToDownload(const TFileToDownloadVector& files)
{
    m_FilesToDownload = files;
}

void TPackageInstallation::startScan(const TPackageConfigurationReader& installed,
                                     const TPackageConfigurationReader& server, bool fastScan)
{
    m_Phase = EInstallationPhase::Scanning;
    m_PackageSize = 0;
    for (const TFileInPackage& file : server.containedFiles())
        m_PackageSize += file.unpackedFileMetadata().fileSize();
    // The task works on its own copies of the readers; the caller may drop its own meanwhile.
    m_ScanTask = installtask::runInBackground<TPackageDifference>(
        this, QStringLiteral("scan"),
        [this, pProbe = m_pScanProbe, directory = m_InstallationBaseDirectory, pHelper = m_pLauncherFilesystemHelper,
         server, installed, fastScan]() {
            if (pProbe)
                pProbe->taskStarting();
            return FindDifferencesBetweenLocalPackageAndServerPackage(directory, pHelper, server, installed, fastScan);
        },
        [this](installtask::TTaskOutcome<TPackageDifference> outcome) {
            if (outcome.failed())
            {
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
    if (m_PauseRequested)
    {
        // Whatever the scan moved into place stays; the next run's scan finds it again.
        finishPaused();
        return;
    }
    if (Changes.failure != EPackageDownloaderError::NoError)
    {
        // A scan that could not finish ends the download phase as failed; nothing is touched.
        m_InstallationErrorDetail = Changes.errorText;
        m_DiskFailure = Changes.diskFailure;
        m_EndedBeforeChanges = Changes.nothingChanged;
        m_Phase = EInstallationPhase::Downloading;
        onDownloadFailed(Changes.failure);
        return;
    }
    m_FilesToDownload = Changes.filesToDownload;
    m_FilesToRemove = Changes.filesToRemove;
    m_FilesTakenOnTrust = Changes.filesTakenOnTrust;
    try
    {
        startDownload();
    }
    catch (const std::runtime_error& error)
    {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TPackageInstallation::startDownload()
{
    qInfo() << "startDownload: " << packageName() << " Thread: " << QThread::currentThreadId();
    m_Phase = EInstallationPhase::Downloading;
    deleteFilesFromExistingInstallation();
    startDownloadOfRequiredFiles();
}

void TPackageInstallation::startDownloadOfRequiredFiles()
{
    m_Phase = EInstallationPhase::Downloading;
    if (m_FilesToDownload.empty())
    {
        onDownloadCompleted();
        return;
    }
    m_DownloadStarted = true;
    m_pDownloader->setDownloadDirectory(m_InstallationBaseDirectory);
    m_pDownloader->setFileRemovalStrategy(m_FileRemovalStrategy);
    m_pDownloader->submitFiles(m_FilesToDownload);
    m_pDownloader->startDownload();
}

void TPackageInstallation::failWithDocumentError(const QString& detail, bool verificationRun)
{
    qWarning() << "failWithDocumentError" << packageName() << detail << " Thread: " << QThread::currentThreadId();
    m_InstallationErrorDetail = detail;
    m_InstalledWithoutError = false;
    m_InstallationErrorReason = EPackageDownloaderError::InvalidPackageDocument;
    if (verificationRun)
    {
        m_Phase = EInstallationPhase::VerificationFinished;
        emit verificationFinished(m_pPackageBeingInstalled);
        return;
    }
    m_Phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

void TPackageInstallation::deleteFilesFromExistingInstallation() const
{
    for (const TFileInPackage& file : m_FilesToRemove)
    {
        const QString path = m_pLauncherFilesystemHelper->getFullPath(m_InstallationBaseDirectory, file.relativeLocalPath());
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink() && !folderHoldsNoFiles(path))
        {
            // The player made a folder where an old file was: nothing of ours to delete there.
            qWarning() << "obsolete file is now a folder with files, left alone: " << path
                       << " Thread: " << QThread::currentThreadId();
            continue;
        }
        try
        {
            m_pLauncherFilesystemHelper->removeFileOrDirectory(path);
        }
        catch (const std::runtime_error&)
        {
            if (m_FileRemovalStrategy != EFileRemovalStrategy::RemoveOrMoveToBackup)
                throw;
            m_pLauncherFilesystemHelper->moveFileOrDirectory(path, m_pLauncherFilesystemHelper->getFileBackupPath(path));
        }
    }
}

void TPackageInstallation::onDownloadCompleted()
{
    qInfo() << "onDownloadCompleted" << packageName() << " Thread: " << QThread::currentThreadId();
    m_PauseRequested = false;
    m_InstalledWithoutError = true;
    m_InstallationErrorReason = EPackageDownloaderError::NoError;
    m_Phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

void TPackageInstallation::onDownloadFailed(EPackageDownloaderError ErrorReason)
{
    qInfo() << "onDownloadFailed" << packageName() << " " << static_cast<int>(ErrorReason)
            << " Thread: " << QThread::currentThreadId();
    m_PauseRequested = false;
    m_InstalledWithoutError = false;
    m_InstallationErrorReason = ErrorReason;
    if (ErrorReason == EPackageDownloaderError::SavingFailed && !m_pDownloader->savingFailureText().isEmpty())
    {
        m_InstallationErrorDetail = m_pDownloader->savingFailureText();
        m_DiskFailure = m_pDownloader->savingFailure();
    }
    if (ErrorReason == EPackageDownloaderError::DownloadFailed)
        m_InstallationErrorDetail = m_pDownloader->downloadFailureText();
    m_Phase = EInstallationPhase::DownloadFinished;
    emit downloadFinished(m_pPackageBeingInstalled);
}

void TPackageInstallation::verify(const TPackageConfigurationReader& installed, bool force)
{
    m_Phase = EInstallationPhase::Verifying;
    m_VerifiedPackageDocument = installed.rawPackageJsonData();
    m_VerifiedAssetDocument = installed.rawAssetJsonData();
    if (!force && m_pLauncherFilesystemHelper->launcherSettings()->skipVerification())
    {
        onVerifyFinished(true);
        return;
    }
    m_VerifyTask = installtask::runInBackground<bool>(
        this, QStringLiteral("verification"),
        [this, pProbe = m_pScanProbe, directory = m_InstallationBaseDirectory, pHelper = m_pLauncherFilesystemHelper,
         files = installed.containedFiles()]() {
            if (pProbe)
                pProbe->taskStarting();
            return VerifyPackage(directory, pHelper, files);
        },
        [this](const installtask::TTaskOutcome<bool>& outcome) {
            if (outcome.failed())
                m_InstallationErrorDetail = outcome.errorText;
            if (outcome.value)
                m_FilesTakenOnTrust.clear();   // every file was read and matched
            onVerifyFinished(outcome.value);
        },
        m_pCancellation);
}

void TPackageInstallation::onVerifyFinished(bool Result)
{
    qInfo() << "onVerifyFinished with " << (Result ? "true" : "false") << " Thread: " << QThread::currentThreadId();
    if (m_PauseRequested)
    {
        // A verification cut short says nothing about the files: the next run checks them.
        finishPaused();
        return;
    }
    m_InstalledWithoutError = Result;
    m_InstallationErrorReason = Result ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed;
    if (Result)
        m_InstallationErrorDetail.clear();
    m_Phase = EInstallationPhase::VerificationFinished;
    emit verificationFinished(m_pPackageBeingInstalled);
}

TFileSize TPackageInstallation::reusedSizeInBytes() const
{
    if (!m_DownloadStarted)
        return m_Phase >= EInstallationPhase::DownloadFinished && m_Phase != EInstallationPhase::Paused ? m_PackageSize : 0;
    const TFileSize fetched = m_pDownloader->totalSizeToWriteInBytes();
    return fetched >= m_PackageSize ? 0 : m_PackageSize - fetched;
}

TFileSize TPackageInstallation::bytesInPlace() const
{
    if (!m_DownloadStarted)
        return m_Phase >= EInstallationPhase::DownloadFinished && m_Phase != EInstallationPhase::Paused
                       && m_InstalledWithoutError
                   ? m_PackageSize
                   : 0;
    const TFileSize missing = m_pDownloader->bytesMissing();
    return missing >= m_PackageSize ? 0 : m_PackageSize - missing;
}

void TPackageInstallation::pause()
{
    qInfo() << "pause: " << packageName() << " phase: " << static_cast<int>(m_Phase) << " pausable: " << m_Pausable
            << " Thread: " << QThread::currentThreadId();
    if (!m_Pausable || m_PauseRequested)
        return;
    switch (m_Phase)
    {
    case EInstallationPhase::Created:
        m_PauseRequested = true;
        QMetaObject::invokeMethod(this, &TPackageInstallation::finishPaused, Qt::QueuedConnection);
        break;
    case EInstallationPhase::Scanning:
    case EInstallationPhase::Verifying:
        // The task's result arrives as usual and ends the run as paused.
        m_PauseRequested = true;
        m_pCancellation->cancel();
        break;
    case EInstallationPhase::Downloading:
        m_PauseRequested = true;
        m_pDownloader->stop();
        break;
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
    if (!m_PauseRequested)
        return;
    m_PauseRequested = false;
    m_InstalledWithoutError = false;
    m_InstallationErrorReason = EPackageDownloaderError::NoError;
    m_Phase = EInstallationPhase::Paused;
    emit paused(m_pPackageBeingInstalled);
}

} // namespace vessa::launcher
