// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the launcher itself current: compares the running version with the launcher package's
// document, installs a different version over the running launcher folder, and removes the ".old"
// backups of replaced files at the next start.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;

namespace vessa::launcher {

class TInstallationManager;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;
class TPackageInstallation;

// True when there is nothing to update to: no launcher package documents (the main configuration
// came from the backup, has no launcher package, or its documents were unusable), or the document's
// version equals `runningVersion`. Any other version, older or newer, counts as an update.
bool isLauncherUpToDate(const QString& runningVersion, const TPackageConfigurationReader* pLauncherConfiguration);

class TLauncherSelfUpdater : public QObject
{
    Q_OBJECT

public:
    TLauncherSelfUpdater(const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                         const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper);
    ~TLauncherSelfUpdater() override;

    // isLauncherUpToDate() with LAUNCHER_VERSION; logs what it decided.
    bool isLauncherToDate(const TPackageConfigurationReader* pLauncherConfiguration) const;

    // Installs the package into the application base directory; old files that cannot be deleted
    // are moved to "<path>.old". The running executable is moved to its ".old" backup and copied
    // back first, so the update never writes into the file the running process executes and a
    // failed update can put the old one back. Ends with exactly one of the three signals. A null
    // package does nothing. May throw std::runtime_error from the file system.
    void startSelfUpdate(const std::shared_ptr<TPackage>& pPackage);

    // Deletes the ".old" backups the launcher made directly in the application base directory
    // (not in subfolders): those of the running executable, and those of the names an update
    // recorded in backupListPath() before it began (the executables and the top-level files of
    // the launcher package's old and new documents, the only files an update backs up). Any other
    // ".old" file there is the player's and stays. The list goes once its backups are gone.
    // Throws std::runtime_error when one cannot be deleted.
    void cleanupOldLauncherVersion() const;

    // The list of names whose ".old" backups an update may leave in the application base directory.
    QString backupListPath() const;

    // The executables the update must leave startable: the running launcher and the package's own
    // executable when its document names another one.
    QStringList launcherExecutablePaths() const;

signals:
    void updateDownloadFinishedAndRestartRequired();
    void updateFailed();
    void diskAccessFailed(QString errorText);

public slots:
    void onInstallationOrUpdateFinished(const vessa::launcher::TPackageInstallation& installation);

    // Where the launcher package's documents (markers, asset document, signature records) are kept
    // between updates, in the data folder: the launcher folder holds only the launcher's files.
    QString launcherDocumentsFolder() const;

private:
    QStringList launcherDocumentNames() const;
    // Moves the documents out of the launcher folder (true) or back in before an update (false).
    // Throws std::runtime_error when a move fails.
    void moveLauncherDocuments(bool putAway) const;
    void backUpExecutables();
    void recordBackupNames(const std::shared_ptr<TPackage>& pPackage) const;

    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::unique_ptr<TInstallationManager> m_pInstallationManager;
    std::shared_ptr<TPackage> m_pPackage;
};

} // namespace vessa::launcher
