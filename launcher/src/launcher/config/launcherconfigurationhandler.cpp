// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherconfigurationhandler.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "shared/downloadpool.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vessa::launcher {

namespace {
constexpr std::chrono::milliseconds DEFAULT_DOWNLOAD_ERROR_TIMEOUT{10000};
} // namespace

TPackageDownloadData::TPackageDownloadData(TPackageBuild* build, TPackageUrls urls)
    : m_build(build)
    , m_packageUrl(std::move(urls.packageUrl))
    , m_assetUrl(std::move(urls.assetUrl))
{
}

bool TPackageDownloadData::containsUrl(const QUrl& url) const
{
    return m_packageUrl == url || m_assetUrl == url;
}

void TPackageDownloadData::setJsonDataForUrl(const QUrl& url, QByteArray data)
{
    // Both slots may name the same document; filling only one would leave the build waiting forever.
    if (m_packageUrl == url) {
        m_packageJsonData = data;
    }
    if (m_assetUrl == url) {
        m_assetJsonData = std::move(data);
    }
}

bool TPackageDownloadData::allDataAvailable() const
{
    return (!m_packageUrl.isValid() || !m_packageJsonData.isEmpty()) &&
           (!m_assetUrl.isValid() || !m_assetJsonData.isEmpty());
}

bool TPackageDownloadData::constructPackageConfigurationReader()
{
    if (!allDataAvailable() || m_build == nullptr) {
        return false;
    }
    auto reader = std::make_unique<TPackageConfigurationReader>(m_packageJsonData, m_assetJsonData,
                                                                m_packageUrl.adjusted(QUrl::RemoveFilename),
                                                                m_assetUrl.adjusted(QUrl::RemoveFilename));
    if (!reader->initializedSuccessfully()) {
        // Installing from a broken document would treat every installed file as obsolete.
        qCritical() << "Package configuration from" << m_packageUrl << "and" << m_assetUrl
                    << "is not usable, the package is skipped in this run. Thread:" << QThread::currentThreadId();
        m_build->setPackageConfiguration(nullptr);
        return false;
    }
    m_build->setPackageConfiguration(std::move(reader));
    return true;
}

// ---------------------------------------------------------------------------------------------

TLauncherConfigurationHandler::TLauncherConfigurationHandler(
    const std::shared_ptr<shared::TDownloadPool>& downloadPool,
    const std::shared_ptr<TLauncherFilesystemHelper>& launcherFilesystemHelper)
    : m_pDownloadPool(downloadPool)
    , m_pLauncherFilesystemHelper(launcherFilesystemHelper)
    , m_mainConfigurationUrl(launcherFilesystemHelper->launcherSettings()->configurationUrl())
{
    m_errorTimer.setSingleShot(true);
    // A settings file without the key reads 0, which would give up on the server before it could answer.
    const auto errorTimeout = launcherFilesystemHelper->launcherSettings()->downloadErrorTimeout();
    m_errorTimer.setInterval(errorTimeout > std::chrono::milliseconds::zero() ? errorTimeout
                                                                               : DEFAULT_DOWNLOAD_ERROR_TIMEOUT);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFinished);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFailed);
    connect(&m_errorTimer, &QTimer::timeout, this, &TLauncherConfigurationHandler::onErrorTimerExpired);
}

TLauncherConfigurationHandler::~TLauncherConfigurationHandler() = default;

void TLauncherConfigurationHandler::submit(const QUrl& url, TLauncherSettings::EDownload kind)
{
    const auto& settings = m_pLauncherFilesystemHelper->launcherSettings();
    m_pDownloadPool->Submit(url, settings->retries(), settings->configurationTransportTimeOut(),
                            settings->maximumDownloadSize(kind));
}

void TLauncherConfigurationHandler::loadMainConfiguration()
{
    m_loadedFromBackup = false;
    m_waitingForMainConfiguration = true;
    qInfo() << "Loading main configuration from" << m_mainConfigurationUrl << "Thread:" << QThread::currentThreadId();
    submit(m_mainConfigurationUrl, TLauncherSettings::EDownload::MainConfiguration);
    // The pool fails an invalid URL from inside Submit; then the outcome is already decided.
    if (m_waitingForMainConfiguration) {
        m_errorTimer.start();
    }
}

TPackageConfigurationReader* TLauncherConfigurationHandler::getLauncherConfiguration() const
{
    if (!m_mainConfiguration) {
        return nullptr;
    }
    const auto launcherPackage = m_mainConfiguration->launcherPackage();
    return launcherPackage ? launcherPackage->matchingPackageConfiguration() : nullptr;
}

void TLauncherConfigurationHandler::onConfigurationDownloadFinished(const QUrl& url, const QByteArray& data)
{
    try {
        if (data.isEmpty()) {
            onConfigurationDownloadFailed(url, QNetworkReply::ContentNotFoundError, QStringLiteral("Data stream is empty"));
            return;
        }
        if (url == m_mainConfigurationUrl) {
            onMainConfigurationReceived(data);
        } else if (m_mainConfiguration && url == m_mainConfiguration->hintsUrl()) {
            onHintsReceived(data);
        }
        // A build may name one of the documents above too; it must not wait forever for it.
        onPackageDocumentReceived(url, data);
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::onConfigurationDownloadFailed(const QUrl& url, QNetworkReply::NetworkError code,
                                                                  const QString& errorText)
{
    try {
        if (url == m_mainConfigurationUrl) {
            onMainConfigurationFailed(code, errorText);
        }
        onPackageDocumentFailed(url, errorText);
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::onMainConfigurationReceived(const QByteArray& data)
{
    if (!m_waitingForMainConfiguration) {
        qWarning() << "Main configuration arrived after its outcome was decided, ignored. Thread:"
                   << QThread::currentThreadId();
        return;
    }
    m_waitingForMainConfiguration = false;
    m_errorTimer.stop();
    std::shared_ptr<TLauncherConfigurationReader> configuration;
    try {
        configuration = std::make_shared<TLauncherConfigurationReader>(
            data, m_mainConfigurationUrl.adjusted(QUrl::RemoveFilename));
    } catch (const TLauncherConfigurationException& error) {
        // The backup is neither used nor overwritten: the server is there but serves nonsense.
        qCritical() << "Main configuration could not be parsed:" << error.what()
                    << "Thread:" << QThread::currentThreadId();
        emit mainConfigurationDownloadFailed();
        return;
    }
    m_mainConfiguration = std::move(configuration);
    saveConfigurationBackupToDisk();
    emit mainConfigurationLoaded();
}

void TLauncherConfigurationHandler::onMainConfigurationFailed(QNetworkReply::NetworkError code,
                                                              const QString& errorText)
{
    qCritical() << "Download of configuration failed. ErrorCode: " << code << "; Error: " << errorText
                << "; URL: " << m_mainConfigurationUrl;
    if (!m_waitingForMainConfiguration) {
        return;
    }
    m_waitingForMainConfiguration = false;
    m_errorTimer.stop();
    if (code == QNetworkReply::ContentAccessDenied || code == QNetworkReply::ContentNotFoundError) {
        emit mainConfigurationDownloadFailed();
        return;
    }
    loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::onErrorTimerExpired()
{
    m_errorTimer.stop();
    if (!m_waitingForMainConfiguration) {
        return;
    }
    m_waitingForMainConfiguration = false;
    qWarning() << "Main configuration did not arrive in time, using the backup. Thread:" << QThread::currentThreadId();
    loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::saveConfigurationBackupToDisk()
{
    if (!m_mainConfiguration) {
        return;
    }
    try {
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(m_pLauncherFilesystemHelper->getMainConfigurationPath(),
                                                             m_mainConfiguration->rawJsonData());
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::loadConfigurationBackupFromDisk()
{
    try {
        const QString path = m_pLauncherFilesystemHelper->getMainConfigurationPath();
        const QByteArray data = m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(path);
        if (data.isEmpty()) {
            qCritical() << "No main configuration backup at" << path << "Thread:" << QThread::currentThreadId();
            emit mainConfigurationDownloadFailed();
            return;
        }
        m_mainConfiguration = std::make_shared<TLauncherConfigurationReader>(
            data, QUrl::fromLocalFile(path).adjusted(QUrl::RemoveFilename));
        m_loadedFromBackup = true;
        qInfo() << "Main configuration loaded from backup" << path << "Thread:" << QThread::currentThreadId();
        emit mainConfigurationLoaded();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::stopDownloadTimers()
{
    m_errorTimer.stop();
}

QUrl TLauncherConfigurationHandler::preventCachingForURLIfEnabledByConfig(const QUrl& url) const
{
    if (m_pLauncherFilesystemHelper->launcherSettings()->appendNocacheToJsonFiles()) {
        return shared::PreventCachingWithRandomGetParameter(url);
    }
    return url;
}

TPackageUrls TLauncherConfigurationHandler::getDownloadUrlForBuildFromPackage(
    const std::shared_ptr<TPackage>& package) const
{
    const TPackageBuild* build = package->findBuildMatchingLocalArchitectureAndOS();
    if (build == nullptr) {
        return {};
    }
    if (!m_loadedFromBackup) {
        return {preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                preventCachingForURLIfEnabledByConfig(build->assetsUrl())};
    }
    // Without the server the installed copies of the documents describe the package.
    const auto& settings = m_pLauncherFilesystemHelper->launcherSettings();
    const QDir packagesDirectory = m_pLauncherFilesystemHelper->getOrCreatePackagesDirectory();
    const QDir installationDirectory(m_pLauncherFilesystemHelper->getFullPath(packagesDirectory, package->directoryName()));
    TPackageUrls urls;
    urls.packageUrl =
        QUrl::fromLocalFile(m_pLauncherFilesystemHelper->getFullPath(installationDirectory, settings->packageFileName()));
    const QString assetPath = m_pLauncherFilesystemHelper->getFullPath(installationDirectory, settings->assetFileName());
    if (m_pLauncherFilesystemHelper->fileExists(assetPath)) {
        urls.assetUrl = QUrl::fromLocalFile(assetPath);
    }
    return urls;
}

void TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS()
{
    if (!m_mainConfiguration) {
        return;
    }
    try {
        const auto launcherPackage = m_mainConfiguration->launcherPackage();
        if (!m_loadedFromBackup && launcherPackage) {
            if (TPackageBuild* build = launcherPackage->findBuildMatchingLocalArchitectureAndOS()) {
                m_outstandingPackageDownloads.emplace_back(
                    build, TPackageUrls{preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                                        preventCachingForURLIfEnabledByConfig(build->assetsUrl())});
            }
        }
        for (const auto& package : m_mainConfiguration->packages()) {
            if (TPackageBuild* build = package->findBuildMatchingLocalArchitectureAndOS()) {
                m_outstandingPackageDownloads.emplace_back(build, getDownloadUrlForBuildFromPackage(package));
            }
        }
    } catch (const std::runtime_error& error) {
        m_outstandingPackageDownloads.clear();
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        return;
    }
    submitOutstandingDownloadsToDownloadPool();
}

void TLauncherConfigurationHandler::submitOutstandingDownloadsToDownloadPool()
{
    // A build without a usable document URL could never complete and would hold up the run.
    const auto unusable = std::remove_if(m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(),
                                         [](const TPackageDownloadData& entry) {
                                             if (entry.packageUrl().isValid()) {
                                                 return false;
                                             }
                                             qCritical() << "Package configuration URL is not valid, the package "
                                                            "is skipped in this run:"
                                                         << entry.packageUrl();
                                             return true;
                                         });
    m_outstandingPackageDownloads.erase(unusable, m_outstandingPackageDownloads.end());
    if (m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
        return;
    }
    // Collected first: the pool may report a failure from inside Submit, which changes the list.
    QList<QUrl> urls;
    for (const TPackageDownloadData& entry : m_outstandingPackageDownloads) {
        urls << entry.packageUrl();
        if (entry.assetUrl().isValid()) {
            urls << entry.assetUrl();
        }
    }
    for (const QUrl& url : urls) {
        submit(url, TLauncherSettings::EDownload::PackageDocument);
    }
}

void TLauncherConfigurationHandler::onPackageDocumentReceived(const QUrl& url, const QByteArray& data)
{
    bool removedAny = false;
    for (auto entry = m_outstandingPackageDownloads.begin(); entry != m_outstandingPackageDownloads.end();) {
        if (!entry->containsUrl(url)) {
            ++entry;
            continue;
        }
        entry->setJsonDataForUrl(url, data);
        if (entry->allDataAvailable()) {
            entry->constructPackageConfigurationReader();
            entry = m_outstandingPackageDownloads.erase(entry);
            removedAny = true;
        } else {
            ++entry;
        }
    }
    if (removedAny && m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
    }
}

void TLauncherConfigurationHandler::onPackageDocumentFailed(const QUrl& url, const QString& errorText)
{
    const auto sharesUrl = [&url](const TPackageDownloadData& entry) { return entry.containsUrl(url); };
    if (std::none_of(m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(), sharesUrl)) {
        return;
    }
    qCritical() << "Download of package configuration/asset from configuration" << url << "failed:" << errorText;
    // Every build waiting for this document is dropped: the URL is downloaded only once, so a
    // build left waiting would never complete.
    m_outstandingPackageDownloads.erase(
        std::remove_if(m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(), sharesUrl),
        m_outstandingPackageDownloads.end());
    if (m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
    }
}

void TLauncherConfigurationHandler::loadHintAreaData()
{
    if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid()) {
        submit(m_mainConfiguration->hintsUrl(), TLauncherSettings::EDownload::Hints);
    }
}

void TLauncherConfigurationHandler::onHintsReceived(const QByteArray& data)
{
    std::vector<shared::THint> hints = shared::parseHints(data);
    auto selected = shared::selectHintToBeDisplayed(hints, QDateTime::currentDateTimeUtc());
    if (!selected) {
        return;
    }
    m_hintAreaData = std::move(*selected);
    m_hintsAreaData = std::move(hints);
    emit hintAreaDataReceived(m_hintAreaData);
    emit hintsAreaDataReceived(m_hintsAreaData);
}

} // namespace vessa::launcher
