// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the local state of every package (markers in its directory, status, default package)
// and starts and finishes installation, update and verification runs.

#include "launcher/config/package.h"
#include "launcher/config/packageconfigurationreader.h"
#include "launcher/install/fileremovalstrategy.h"
#include "launcher/install/freespace.h"
#include "launcher/install/packageremoval.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace shared {
class TOriginChoice;
class TTransferRateLimiter;
} // namespace shared

namespace vessa::launcher {

class TLauncherConfigurationReader;
class TLauncherFilesystemHelper;
class TFileRecord;
class TPackageInstallation;

class TInstallationManager : public QObject
{
    Q_OBJECT

public:
    // Sends one funnel event (step, once-only key). Set by the application object while it exists;
    // without one (tests, tools) no event is sent.
    using TFunnelEventSender = std::function<void(const QString& step, const QString& onceOnlyKey)>;
    static void setFunnelEventSender(TFunnelEventSender sender);

    // Name of the default-package marker in a package directory.
    static const char* const DEFAULT_PACKAGE_MARKER;

    // Runs determineUpdateAndDefaultStatusOfCurrentPackages() when a configuration is given.
    TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration,
                         const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                         const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper);
    ~TInstallationManager() override;

    void determineUpdateAndDefaultStatusOfCurrentPackages();

    // The limiter every run's downloads go through: made from the setting "downloadRateLimit" by
    // the constructor (none when the setting is 0); replaced here to share one limit with other
    // downloads of the process, or dropped with null. Applies to runs started afterwards.
    void setTransferRateLimiter(std::shared_ptr<shared::TTransferRateLimiter> pLimiter);
    const std::shared_ptr<shared::TTransferRateLimiter>& transferRateLimiter() const { return m_pRateLimiter; }
    // The CDN's origins (the CDN and its mirrors) that every run's chunks are fetched from, shared
    // with the other downloads of the process; null: each chunk from its own URL. Applies to runs
    // started afterwards.
    void setOrigins(std::shared_ptr<shared::TOriginChoice> pOrigins) { m_pOrigins = std::move(pOrigins); }
    // Start a run; ignored for a package that already has one or has no build for this machine.
    void installOrUpdatePackage(const std::shared_ptr<TPackage>& pPackage);
    void verifyPackage(const std::shared_ptr<TPackage>& pPackage);
    // Pauses the package's installation or update run (TPackageInstallation::pause()). When it
    // has stopped, the package is marked paused (TPackage::isInstallationPaused()), the run ends
    // with installationOrUpdateFinished and the markers stay partial. A paused run is no finished
    // update: allStartedUpdatesFinished is not emitted for it. Ignored without such a run.
    void pauseInstallation(const std::shared_ptr<TPackage>& pPackage);
    // Continues a paused installation with a new run, which reuses everything written before;
    // the same as installOrUpdatePackage.
    void resumeInstallation(const std::shared_ptr<TPackage>& pPackage);
    void installPackagesMarkedForAutoInstallation();

    void setDefaultPackage(const std::shared_ptr<TPackage>& pPackage);
    void removeDefaultPackageMarkerFromCurrentPackages();
    std::shared_ptr<TPackage> getDefaultPackage() const;

    QDir getPackageDirectory(const std::shared_ptr<TPackage>& pPackage) const;
    // Installs the package into `directory` instead of its folder in the packages directory
    // (tools that install one package into a folder of the user's choice).
    void setPackageDirectoryOverride(const std::shared_ptr<TPackage>& pPackage, const QDir& directory);
    TPackageConfigurationReader readPackageConfigurationFromInstallationDirectory(const QDir& directory) const;
    EPackageStatus determineInstallationStatus(const std::shared_ptr<TPackage>& pPackage) const;
    // (full marker path, partial marker path)
    QPair<QString, QString> packageInstallationMarkerNames(const QDir& directory) const;
    bool HasFullInstallationMarker(const QDir& directory) const;

    void markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& pPackage, const QByteArray& packageDocument,
                                         const QByteArray& assetDocument);
    void updatePartiallyInstalledPackage(const std::shared_ptr<TPackage>& pPackage, const QByteArray& packageDocument,
                                         const QByteArray& assetDocument);
    void markPackageAsFullyInstalled(const std::shared_ptr<TPackage>& pPackage, const QByteArray& packageDocument,
                                     const QByteArray& assetDocument);
    // Keeps the signature files the documents were accepted with beside the installation's
    // documents ("<name>.sig"): the record of the serial an installation came from.
    void writeSignatureRecord(const QDir& directory, const TPackageConfigurationReader& documents) const;
    static QString signatureRecordName(const QString& documentName);
    // Records every file of `documents` that is on disk at its listed size, except those taken on
    // trust, as holding its listed content (TFileRecord): a file in `checked` with that content
    // under the identity found then, any other under the identity it has now. A record equal to
    // the one on disk is not written again; a failure is only logged.
    void recordInstalledFiles(const QDir& directory, const TPackageConfigurationReader& documents,
                              const QStringList& takenOnTrust, const TFileRecord& checked) const;
    // Drops the files a verification found damaged from the installation's record.
    void forgetDamagedFiles(const QDir& directory, const QStringList& damagedFiles) const;

    // The names the engine keeps at the root of a package folder besides the package's files:
    // markers, asset document, signature records, the default and forced-update markers.
    QStringList engineFileNames() const;
    // What uninstalling the package would remove (its folder, files and size); empty when nothing
    // of it is installed. The launcher package has none.
    TPackageFootprint installedFootprint(const std::shared_ptr<TPackage>& pPackage) const;
    // Removes the package's files, markers and staged chunks from its folder and nothing else;
    // the package is NotInstalled and not the default afterwards. Refused (the reason returned)
    // while a run of the package is in progress; empty when done. Files that could not be removed
    // are named in the returned text, the package is NotInstalled anyway once its markers went.
    QString uninstallPackage(const std::shared_ptr<TPackage>& pPackage);
    // Moves every installed package into `packagesRoot` (each into its own folder there) and makes
    // it the packages directory: all are copied and checked first; only when every copy is good
    // does the new folder take over and the old copies go. Any failure removes the copies and
    // leaves the old installations in use. Refused while a run is in progress or a package is
    // only partly installed. Returns the reason, empty on success.
    QString moveInstallationsTo(const QString& packagesRoot);

    QString getPackageExecutable(const std::shared_ptr<TPackage>& pPackage) const;
    QStringList getPackageExecutableParameters(const std::shared_ptr<TPackage>& pPackage) const;
    std::shared_ptr<TPackage> getPackageForExecutablePath(const QString& path);

    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    // Verify after every download phase even when the settings skip it.
    void setForceVerificationAfterDownload(bool force);
    // The free-space figures every later run checks its plan against (the system's by default).
    void setFreeSpaceSource(TFreeSpaceSource source);

    // The runs in progress, in the order they were started.
    const std::vector<std::shared_ptr<TPackageInstallation>>& installationsInProgress() const
    {
        return m_installationsInProgress;
    }

signals:
    void installationOrUpdateStarted(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    void installationOrUpdateFinished(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    void allStartedUpdatesFinished();
    void diskAccessFailed(QString ErrorMessage);

private slots:
    void onDiskAccessFailed(QString ErrorMessage);
    void onDownloadFinished(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);
    void onVerificationFinished(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);
    void onInstallationPaused(const std::shared_ptr<vessa::launcher::TPackage>& PackageBeingInstalled);

private:
    std::vector<std::shared_ptr<TPackage>> configuredPackages() const;
    std::shared_ptr<TPackageInstallation> findInstallation(const std::shared_ptr<TPackage>& pPackage) const;
    std::shared_ptr<TPackageInstallation> createInstallation(const std::shared_ptr<TPackage>& pPackage,
                                                             const QDir& directory,
                                                             const TPackageConfigurationReader& server);
    // Every run starts here: its end (the download's or the verification's, and a pause for a
    // pausable install) and its disk failures are connected, it is listed as in progress and
    // installationOrUpdateStarted is emitted. The caller then starts its work.
    void startRun(const std::shared_ptr<TPackageInstallation>& pInstallation, bool verificationRun);
    void finishInstallation(const std::shared_ptr<TPackageInstallation>& pInstallation, bool paused = false);
    QString defaultMarkerPath(const std::shared_ptr<TPackage>& pPackage) const;
    QString assetDocumentPath(const QDir& directory) const;
    void writeAssetDocumentIfAny(const QDir& directory, const QByteArray& assetDocument) const;
    // Turns a full marker into the partial one; writes the document when asked to or when the
    // installation had no marker at all.
    // Marks the package as partially installed before a run; a failure is reported as
    // diskAccessFailed and the run does not start (false).
    bool switchMarkersOrReport(const std::shared_ptr<TPackage>& pPackage, const TPackageConfigurationReader& server);
    void switchToPartialMarker(const std::shared_ptr<TPackage>& pPackage, const QByteArray& packageDocument,
                               const QByteArray& assetDocument, bool alwaysWriteDocument);
    TPackageConfigurationReader readDocuments(const QString& packageDocumentPath, const QDir& directory) const;
    // Why the server's documents cannot be installed into `directory` (rejected documents, a file
    // named like a marker of these settings, a file in place of a folder of the player's); empty
    // when they can.
    QString findDocumentProblem(const QDir& directory, const TPackageConfigurationReader& server,
                                const TPackageConfigurationReader& local) const;
    // Starts and at once fails a run for such documents, before any marker or file is touched;
    // false when there is no problem.
    bool refuseRun(const std::shared_ptr<TPackage>& pPackage, const QDir& directory,
                   const TPackageConfigurationReader& local, const TPackageConfigurationReader& server,
                   bool verificationRun);
    static void sendFunnelEvent(const QString& step, const QString& onceOnlyKey);
    // Writes the run's progress and the paused flag into the installation's partial state and
    // hands the progress to the package; a failure is only logged.
    void keepPartialState(const TPackageInstallation& run, bool paused) const;

    // The markers and asset document as a run found them, so that a run that ends before it
    // changed any file can leave the installation as it was.
    struct TMarkerSnapshot
    {
        bool folder = false;
        bool fullMarker = false;
        bool partialMarker = false;
        QByteArray partialMarkerBytes;
        bool assetDocument = false;
        QByteArray assetDocumentBytes;
    };
    TMarkerSnapshot takeMarkerSnapshot(const QDir& directory) const;
    void restoreMarkers(const std::shared_ptr<TPackage>& pPackage, const TMarkerSnapshot& snapshot);

    std::shared_ptr<TLauncherConfigurationReader> m_pConfiguration;
    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::vector<std::shared_ptr<TPackageInstallation>> m_installationsInProgress;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::Remove;
    bool m_forceVerificationAfterDownload = false;
    QHash<QString, QDir> m_packageDirectoryOverrides;
    TFreeSpaceSource m_freeSpaceSource = systemFreeSpace;
    // By package name, for the installation runs in progress.
    QHash<QString, TMarkerSnapshot> m_markersBeforeRun;
    std::shared_ptr<shared::TTransferRateLimiter> m_pRateLimiter;
    std::shared_ptr<shared::TOriginChoice> m_pOrigins;
    // The documents readDocuments() parsed last: one run reads the same ones several times (its
    // status, its start, its end), and documents of many thousand files take long to parse.
    mutable std::shared_ptr<const TPackageConfigurationReader> m_pLastDocumentsRead;
};

} // namespace vessa::launcher
