// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/launcherselfupdater.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/config/package.h"
#include "launcher/config/packageconfigurationreader.h"
#include "launcher/config/launcherversion.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <stdexcept>

namespace vessa::launcher {

bool isLauncherUpToDate(const QString& runningVersion, const TPackageConfigurationReader* pLauncherConfiguration)
{
    if (pLauncherConfiguration == nullptr)
        return true;
    return pLauncherConfiguration->packageVersion() == runningVersion;
}

TLauncherSelfUpdater::TLauncherSelfUpdater(const std::shared_ptr<QNetworkAccessManager>& pNetworkAccessManager,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pNetworkAccessManager(pNetworkAccessManager)
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
{}

TLauncherSelfUpdater::~TLauncherSelfUpdater() = default;

bool TLauncherSelfUpdater::isLauncherToDate(const TPackageConfigurationReader* pLauncherConfiguration) const
{
    const bool upToDate = isLauncherUpToDate(LAUNCHER_VERSION, pLauncherConfiguration);
    if (pLauncherConfiguration == nullptr)
        qInfo() << "isLauncherToDate: no launcher package documents, the running version" << LAUNCHER_VERSION
                << "stays. Thread:" << QThread::currentThreadId();
    else
        qInfo() << "isLauncherToDate: running" << LAUNCHER_VERSION << "package"
                << pLauncherConfiguration->packageVersion() << (upToDate ? "up to date" : "update required")
                << "Thread:" << QThread::currentThreadId();
    return upToDate;
}

QStringList TLauncherSelfUpdater::launcherExecutablePaths() const
{
    QStringList paths{QDir::cleanPath(m_pLauncherFilesystemHelper->getLauncherExecutablePath())};
    if (m_pInstallationManager && m_pPackage) {
        const QString packageExecutable = QDir::cleanPath(m_pInstallationManager->getPackageExecutable(m_pPackage));
        if (!packageExecutable.isEmpty() && packageExecutable != QLatin1String(".")
            && !paths.contains(packageExecutable))
            paths.append(packageExecutable);
    }
    return paths;
}

void TLauncherSelfUpdater::backUpExecutables()
{
    // Writing into the file a process executes fails on Linux ("Text file busy"), and the run only
    // makes a backup of files it has to delete. So the running file becomes the backup and a copy
    // (with its permissions) takes its place; the update then works on the copy.
    for (const QString& path : launcherExecutablePaths()) {
        if (!QFile::exists(path))
            continue;
        const QString backup = m_pLauncherFilesystemHelper->getFileBackupPath(path);
        m_pLauncherFilesystemHelper->moveFileOrDirectory(path, backup);
        if (!QFile::copy(backup, path)) {
            m_pLauncherFilesystemHelper->moveFileOrDirectory(backup, path);
            qWarning() << "startSelfUpdate: could not prepare" << path
                       << "for replacement. Thread:" << QThread::currentThreadId();
            continue;
        }
        qInfo() << "startSelfUpdate: backup of" << path << "kept as" << backup
                << "Thread:" << QThread::currentThreadId();
    }
}

void TLauncherSelfUpdater::startSelfUpdate(const std::shared_ptr<TPackage>& pPackage)
{
    if (!pPackage)
        return;
    qInfo() << "startSelfUpdate " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    m_pPackage = pPackage;
    m_pInstallationManager =
        std::make_unique<TInstallationManager>(nullptr, m_pNetworkAccessManager, m_pLauncherFilesystemHelper);
    connect(m_pInstallationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
    connect(m_pInstallationManager.get(), &TInstallationManager::diskAccessFailed, this,
            &TLauncherSelfUpdater::diskAccessFailed);
    m_pInstallationManager->setFileRemovalStrategy(EFileRemovalStrategy::RemoveOrMoveToBackup);
    // The installed documents tell the run what the folder holds now; they wait in the data folder.
    moveLauncherDocuments(false);
    recordBackupNames(pPackage);
    backUpExecutables();
    m_pInstallationManager->installOrUpdatePackage(pPackage);
    if (m_pInstallationManager->installationsInProgress().empty()) {
        // No run was started (no build for this machine): nothing changes, the old version goes on.
        qWarning() << "startSelfUpdate: no update run for" << pPackage->packageName()
                   << "Thread:" << QThread::currentThreadId();
        for (const QString& path : launcherExecutablePaths())
            m_pLauncherFilesystemHelper->moveFileOrDirectory(m_pLauncherFilesystemHelper->getFileBackupPath(path),
                                                             path);
        emit updateFailed();
    }
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(const TPackageInstallation& installation)
{
    if (installation.isInstalledWithoutError()) {
        try {
            // A package document without the "executable" flag would leave a launcher that cannot start.
            for (const QString& path : launcherExecutablePaths()) {
                if (QFile::exists(path))
                    m_pLauncherFilesystemHelper->setExecutableBits(path);
            }
        } catch (const std::runtime_error& error) {
            emit diskAccessFailed(QString::fromUtf8(error.what()));
            return;
        }
        try {
            moveLauncherDocuments(true);
        } catch (const std::runtime_error& error) {
            // The update itself is complete; the next start's clean-up tries again.
            qWarning() << "The launcher package's documents stay in the launcher folder for now:" << error.what();
        }
        qInfo() << "Updating Didorur Online finished, restart required. Thread:" << QThread::currentThreadId();
        emit updateDownloadFinishedAndRestartRequired();
        return;
    }
    try {
        for (const QString& path : launcherExecutablePaths()) {
            const QString backup = m_pLauncherFilesystemHelper->getFileBackupPath(path);
            if (!QFile::exists(backup))
                continue;
            m_pLauncherFilesystemHelper->moveFileOrDirectory(backup, path);
            qInfo() << "Restored" << path << "from its backup. Thread:" << QThread::currentThreadId();
        }
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        return;
    }
    try {
        moveLauncherDocuments(true);
    } catch (const std::runtime_error& error) {
        qWarning() << "The launcher package's documents stay in the launcher folder for now:" << error.what();
    }
    qCritical() << "Updating Didorur Online failed: Error" << static_cast<int>(installation.installationErrorReason());
    emit updateFailed();
}

QString TLauncherSelfUpdater::backupListPath() const
{
    return m_pLauncherFilesystemHelper->getApplicationBaseDirectory().filePath(QStringLiteral(".didorur-backups"));
}

void TLauncherSelfUpdater::recordBackupNames(const std::shared_ptr<TPackage>& pPackage) const
{
    // Written before the first backup, so a run cut short still leaves the names behind.
    const QDir base = m_pLauncherFilesystemHelper->getApplicationBaseDirectory();
    QStringList names;
    const auto add = [&names](const QString& name) {
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\n'))
            && !names.contains(name))
            names.append(name);
    };
    for (const QString& path : launcherExecutablePaths()) {
        if (QFileInfo(path).absolutePath() == base.absolutePath())
            add(QFileInfo(path).fileName());
    }
    if (m_pInstallationManager->getPackageDirectory(pPackage).absolutePath() == base.absolutePath()) {
        // The old version's files that the new one drops, and the files the new one replaces.
        const TPackageConfigurationReader installed =
            m_pInstallationManager->readPackageConfigurationFromInstallationDirectory(base);
        for (const TFileInPackage& file : installed.containedFiles())
            add(cleanRelativeLocalPath(file.relativeLocalPath()));
        if (const TPackageConfigurationReader* pServer = pPackage->matchingPackageConfiguration()) {
            for (const TFileInPackage& file : pServer->containedFiles())
                add(cleanRelativeLocalPath(file.relativeLocalPath()));
        }
    }
    // Names from earlier runs whose backups are still there stay listed.
    QFile previous(backupListPath());
    if (previous.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : previous.readAll().split('\n'))
            add(QString::fromUtf8(line));
        previous.close();
    }
    QSaveFile list(backupListPath());
    if (!list.open(QIODevice::WriteOnly) || list.write(names.join(QLatin1Char('\n')).toUtf8()) < 0 || !list.commit())
        throw std::runtime_error(
            QStringLiteral("Could not write the list of backups %1.").arg(backupListPath()).toStdString());
}

void TLauncherSelfUpdater::cleanupOldLauncherVersion() const
{
    qInfo() << "cleanupOldLauncherVersion"
            << " Thread: " << QThread::currentThreadId();
    const QDir base = m_pLauncherFilesystemHelper->getApplicationBaseDirectory();
    QStringList names;
    for (const QString& path : launcherExecutablePaths()) {
        if (QFileInfo(path).absolutePath() == base.absolutePath())
            names.append(QFileInfo(path).fileName());
    }
    QFile list(backupListPath());
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (!line.isEmpty())
                names.append(QString::fromUtf8(line));
        }
        list.close();
    }
    m_pLauncherFilesystemHelper->deleteBackupFilesInDirectory(base.absolutePath(), names);
    if (list.exists())
        list.remove();
    // An update that ended before it could put its documents away (killed, or an older launcher).
    moveLauncherDocuments(true);
}

QString TLauncherSelfUpdater::launcherDocumentsFolder() const
{
    return m_pLauncherFilesystemHelper->getFullPath(m_pLauncherFilesystemHelper->getWritableBaseDirectory(),
                                                    QStringLiteral("launcher-package"));
}

QStringList TLauncherSelfUpdater::launcherDocumentNames() const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    QStringList names;
    for (const QString& name : {pSettings->installedPackageMarker(), pSettings->partiallyInstalledPackageMarker(),
                                pSettings->assetFileName()}) {
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        names << name << TInstallationManager::signatureRecordName(name);
    }
    return names;
}

void TLauncherSelfUpdater::moveLauncherDocuments(bool putAway) const
{
    // The launcher package is installed into the launcher folder itself, and its documents are the
    // engine's record of that installation, not files for the player: between updates they are
    // kept in the data folder so that nothing but the launcher's own files lies beside it.
    const QDir base = m_pLauncherFilesystemHelper->getApplicationBaseDirectory();
    const QDir kept(launcherDocumentsFolder());
    for (const QString& name : launcherDocumentNames()) {
        const QString inBase = m_pLauncherFilesystemHelper->getFullPath(base, name);
        const QString inKept = m_pLauncherFilesystemHelper->getFullPath(kept, name);
        const QString from = putAway ? inBase : inKept;
        const QString to = putAway ? inKept : inBase;
        const QFileInfo source(from);
        if (!source.isFile() || source.isSymLink())
            continue;
        if (!putAway && QFileInfo::exists(to))
            continue; // a document in the folder is newer than a kept one
        if (putAway && !QDir().mkpath(kept.absolutePath()))
            throw std::runtime_error(
                QStringLiteral("Could not create the folder %1.").arg(kept.absolutePath()).toStdString());
        m_pLauncherFilesystemHelper->moveFileOrDirectory(from, to);
    }
}

} // namespace vessa::launcher
