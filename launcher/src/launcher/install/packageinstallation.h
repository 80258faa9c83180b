// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One installation, update or verification run of one package: the local scan against the
// server's documents, the deletion of obsolete files, the download of the missing chunks and the
// verification of the result.

#include "launcher/config/packageconfigurationreader.h"
#include "launcher/install/chunkdownloadplan.h"
#include "launcher/install/diskfailure.h"
#include "launcher/install/filerecord.h"
#include "launcher/install/fileremovalstrategy.h"
#include "launcher/install/freespace.h"
#include "launcher/install/packagefiledownloader.h"
#include "shared/types.h"

#include <QDir>
#include <QFuture>
#include <QObject>
#include <QString>

#include <QStringList>

#include <functional>
#include <mutex>
#include <memory>

class QNetworkAccessManager;

namespace shared {
class TDownloadPool;
class TOriginChoice;
class TTransferRateLimiter;
} // namespace shared

namespace vessa::launcher {

class TLauncherFilesystemHelper;
class TPackage;

namespace installtask {
class TCancellation;
}

// Test seam: hears of the background work of a run, on the pool threads.
class TScanProbe
{
public:
    virtual ~TScanProbe() = default;
    // When a scan or verification task begins, before anything is set up. May throw, as set-up can.
    virtual void taskStarting() {}
    // After each block a scan or verification has read from a local file, before the run looks
    // whether it was cancelled.
    virtual void blockRead(const QString& path) { (void)path; }
};

// What a scan found: the files that need data and the installed files the new build no longer has.
struct TPackageDifference
{
    TFileToDownloadVector filesToDownload;
    TFileInPackageVector filesToRemove;
    // Set when the scan could not finish (a worker failed, or the documents cannot be installed);
    // the run then ends its download phase with this reason and nothing is downloaded or deleted.
    EPackageDownloaderError failure = EPackageDownloaderError::NoError;
    QString errorText;
    // The cause of a SavingFailed failure, when known.
    EDiskFailure diskFailure = EDiskFailure::Unknown;
    // Set when the scan stopped before it changed any file (the run does not fit on the disk).
    bool nothingChanged = false;
    // Files kept, or whose pieces were taken, on the installed document's word without reading
    // them (a fast scan of files the record does not know): nothing vouches for their content.
    QStringList filesTakenOnTrust;
    // Files the scan kept as they are and whose content it established (read, or known from the
    // record), each with the identity it had before the scan looked at its content.
    TFileRecord filesKeptAsChecked;
};

// What the scan is about to do, known before it changes anything.
struct TPlannedScanChanges
{
    // What the download will need once the scan's edits are done.
    TFileToDownloadVector filesToDownload;
    // Bytes each of those files holds on disk before the edits (same order).
    std::vector<quint64> localSizes;
    // Bytes each relocated file will save in a temporary file.
    std::vector<quint64> relocationTemporaries;
    // Every file the scan or the download will change (paths as the document gives them).
    QStringList changedFiles;
};

// Where a run stands; the error fields always describe the last finished phase.
enum class EInstallationPhase : int
{
    Created = 0,
    Scanning = 1,
    Downloading = 2,
    DownloadFinished = 3,
    Verifying = 4,
    VerificationFinished = 5,
    // Stopped by pause(): nothing runs any more, everything written is kept for the next run.
    Paused = 6,
};

// The text the launcher shows for a failed run of the named package; empty for NoError. For
// SavingFailed the cause picks the advice (free disk space only when space ran out).
QString installationErrorText(EPackageDownloaderError reason, const QString& packageName,
                              EDiskFailure cause = EDiskFailure::Unknown);

// "a, b, c and 4 more": the first `shown` names, then how many others.
QString namesWithCount(const QStringList& names, int shown = 3);
// What the player reads after a verification: that the package is sound, or which files need a
// repair and what the repair does. Calm: a damaged file is no failed installation.
QString verificationResultText(const QString& packageName, const QStringList& damagedFiles);

class TPackageInstallation : public QObject
{
    Q_OBJECT

public:
    // Number of workers of one scan or one verification.
    static constexpr int WORKER_COUNT = 6;
    // Average piece size the publisher's chunks were cut with.
    static constexpr unsigned long CHUNKER_AVERAGE = 8388608;
    // Progress step of the scan and the verification: one report per this many bytes, and one
    // with the last figures at the end (not one per file).
    static constexpr qint64 VERIFICATION_BLOCK_SIZE = 10485760;

    TPackageInstallation(const std::shared_ptr<TPackage>& pPackage,
                         const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                         const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper);
    // Cancels and waits for a scan or verification still running: their workers report to this
    // object. Each stops after the block it is reading, or after the chunk it is moving.
    ~TPackageInstallation() override;

    void setInstallationBaseDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void setTargetVersion(QString target);
    // Where the scan learns the free space of the installation's file system before it changes
    // anything; the system's figures by default. Set before startScan().
    void setFreeSpaceSource(TFreeSpaceSource source);
    void setFilesToRemove(const TFileInPackageVector& files);
    void setFilesToDownload(const TFileToDownloadVector& files);
    // Meters the run's downloads through a limiter shared with other downloads (null: none).
    void setTransferRateLimiter(std::shared_ptr<shared::TTransferRateLimiter> pLimiter);
    // Fetches the run's chunks from these origins (null: each from its own URL).
    void setOrigins(std::shared_ptr<shared::TOriginChoice> pOrigins);

    // Starts the scan on the global thread pool and returns at once; the download phase follows.
    void startScan(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server,
                   bool fastScan);
    // Starts the verification of the installed document's files, or reports success at once when
    // `force` is false and the settings skip verification.
    void verify(const TPackageConfigurationReader& installed, bool force);
    void startDownload();
    void startDownloadOfRequiredFiles();
    // Whether pause() applies: installation and update runs, not verification runs.
    void setPausable(bool pausable) { m_pausable = pausable; }
    // A run that only verifies (the player's "Verify"), set by the manager.
    void setVerificationRun(bool verificationRun) { m_verificationRun = verificationRun; }
    bool isVerificationRun() const { return m_verificationRun; }
    bool isPausable() const { return m_pausable; }
    // Stops a pausable run that scans, downloads or verifies: a scan or verification stops after
    // the files its workers hold, the downloads stop as TPackageFileDownloader::stop() describes.
    // Ends with paused() from the event loop, with the phase Paused. A download phase that ends
    // anyway meanwhile (completed, or failed) is reported as usual and the pause is dropped.
    // Does nothing in other phases or for a run that is not pausable.
    void pause();
    bool pauseRequested() const { return m_pauseRequested; }
    bool isPaused() const { return m_phase == EInstallationPhase::Paused; }
    // The unpacked size of every file of the target build (known once the scan started) and how
    // much of it the local files provided (known once the download phase started).
    TFileSize packageSizeInBytes() const { return m_packageSize; }
    TFileSize reusedSizeInBytes() const;
    // The package's bytes in place: kept or reused by the scan, staged or written by the download.
    // Known once the download phase started (0 before); the whole package once it completed.
    TFileSize bytesInPlace() const;
    // Ends the run before it touched anything: the reason InvalidPackageDocument with `detail`,
    // reported as the end of the download phase, or of the verification for a verification run.
    void failWithDocumentError(const QString& detail, bool verificationRun);
    // Throws std::runtime_error when a file cannot be deleted (strategy Remove). A path that has
    // become a folder holding files is left alone: it is no longer a file of the installation.
    void deleteFilesFromExistingInstallation() const;
    // Asks a running scan or verification to stop after the block it is reading. A cancelled scan
    // ends the download phase as failed (obsolete files stay, nothing is downloaded); a cancelled
    // verification fails.
    void cancel();
    // Before startScan or verify; for tests.
    void setScanProbe(std::shared_ptr<TScanProbe> pProbe);

    const std::shared_ptr<TPackage>& packageBeingInstalled() const { return m_pPackageBeingInstalled; }
    TPackageFileDownloader* downloader() const { return m_pDownloader; }
    bool isInstalledWithoutError() const { return m_installedWithoutError; }
    EPackageDownloaderError installationErrorReason() const { return m_installationErrorReason; }
    // What ended the run when the scan, the documents or a write did: the failure's own text;
    // empty otherwise.
    const QString& installationErrorDetail() const { return m_installationErrorDetail; }
    // The cause of a failed write (reason SavingFailed).
    EDiskFailure diskFailure() const { return m_diskFailure; }
    // True when the run ended before it changed anything in the installation folder (it would
    // not fit on the disk); the previous installation is then as it was.
    bool endedBeforeChanges() const { return m_endedBeforeChanges; }
    EInstallationPhase phase() const { return m_phase; }
    const QString& targetVersion() const { return m_targetVersion; }
    const QDir& installationBaseDirectory() const { return m_installationBaseDirectory; }
    const TFileInPackageVector& filesToRemove() const { return m_filesToRemove; }
    const TFileToDownloadVector& filesToDownload() const { return m_filesToDownload; }
    // The files the last verification found missing or different from the documents (paths as
    // the documents give them, sorted); read on the run's thread once it finished.
    QStringList damagedFiles() const
    {
        std::lock_guard<std::mutex> lock(m_damagedFilesMutex);
        return m_damagedFiles;
    }
    // The documents the last verification checked the files against (raw bytes).
    const QByteArray& verifiedPackageDocument() const { return m_verifiedPackageDocument; }
    const QByteArray& verifiedAssetDocument() const { return m_verifiedAssetDocument; }
    // Files whose content the run did not establish (see TPackageDifference::filesTakenOnTrust);
    // empty once a verification of all files ran.
    const QStringList& filesTakenOnTrust() const { return m_filesTakenOnTrust; }
    // Files whose content the run established and did not write afterwards, each with its identity
    // from before its content was established: after a verification every file that hashed to its
    // entry, after a scan without one the files it kept as they were. A file the run wrote is in it
    // only when a verification read it after the write.
    const TFileRecord& checkedFiles() const { return m_checkedFiles; }

    // The scan: which files to remove and which chunks to download. Edits local files in place
    // (moves found chunks, truncates, deletes files that must be downloaded whole). Blocks; runs
    // six workers on the global pool plus the calling thread. Never throws: a failure is reported
    // in the result.
    TPackageDifference FindDifferencesBetweenLocalPackageAndServerPackage(
        const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
        TPackageConfigurationReader server, TPackageConfigurationReader installed, bool fastScan);
    // The per-file part of the scan. Throws std::runtime_error when a worker failed or when the
    // server lists one file twice with different contents. All files are read before the first
    // one is edited; `beforeChanges` sees the plan in between and may throw to stop the scan with
    // nothing changed.
    TFileToDownloadVector FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
        const TFileInPackageVector& serverFiles, const TChunkInPackageVector& serverChunks,
        const TFileInPackageVector& installedFiles, const TChunkInPackageVector& installedChunks, bool fastScan,
        const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
        const std::function<void(const TPlannedScanChanges&)>& beforeChanges = {});
    // True when every file exists and hashes to its document entry. Blocks like the scan.
    bool VerifyPackage(const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
                       const TFileInPackageVector& files);

signals:
    void scanProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void writeProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void verificationProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void downloadFinished(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);
    void verificationFinished(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);
    void diskAccessFailed(QString Message);
    void paused(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);

private slots:
    void onDownloadCompleted();
    void onDownloadFailed(vessa::launcher::EPackageDownloaderError ErrorReason);
    void onRequiredChangesComputedForInstallation(const vessa::launcher::TPackageDifference& Changes);
    void onVerifyFinished(bool Result);
    void onDownloadStopped();

private:
    QString packageName() const;
    void finishPaused();

    std::shared_ptr<TPackage> m_pPackageBeingInstalled;
    TPackageFileDownloader* m_pDownloader = nullptr;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    bool m_installedWithoutError = false;
    EPackageDownloaderError m_installationErrorReason = EPackageDownloaderError::NoError;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::Remove;
    QString m_targetVersion;
    QDir m_installationBaseDirectory;
    TFileInPackageVector m_filesToRemove;
    TFileToDownloadVector m_filesToDownload;

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    EInstallationPhase m_phase = EInstallationPhase::Created;
    QString m_installationErrorDetail;
    EDiskFailure m_diskFailure = EDiskFailure::Unknown;
    bool m_endedBeforeChanges = false;
    TFreeSpaceSource m_freeSpaceSource = systemFreeSpace;
    QByteArray m_verifiedPackageDocument;
    QByteArray m_verifiedAssetDocument;
    // The scan and verification tasks, waited for by the destructor.
    QFuture<void> m_scanTask;
    QFuture<void> m_verifyTask;
    // Set by cancel() and the destructor; the workers look at it after every block they read.
    std::shared_ptr<installtask::TCancellation> m_pCancellation;
    std::shared_ptr<TScanProbe> m_pScanProbe;
    bool m_pausable = false;
    bool m_verificationRun = false;
    bool m_pauseRequested = false;
    bool m_downloadStarted = false;
    TFileSize m_packageSize = 0;
    // The scan task's own: the record as read and pruned, and what it took on trust. The task
    // takes m_scanEndMutex once it is done with them, the destructor after waiting for the task:
    // the futures' waits are Qt's, which the race checker does not see.
    TFileRecord m_scanFileRecord;
    QStringList m_scanTakenOnTrust;
    TFileRecord m_scanKeptFiles;
    std::mutex m_scanEndMutex;
    QStringList m_filesTakenOnTrust;
    TFileRecord m_checkedFiles;
    // The verification task's results, read on the run's thread once it finished.
    mutable std::mutex m_damagedFilesMutex;
    QStringList m_damagedFiles;
    TFileRecord m_verifiedFiles;
};

} // namespace vessa::launcher

Q_DECLARE_METATYPE(vessa::launcher::TPackageDifference)
