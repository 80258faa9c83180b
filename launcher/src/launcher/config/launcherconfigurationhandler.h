// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launchersettings.h"
#include "shared/randomhints.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace shared {
class TDownloadPool;
}

namespace vessa::launcher {

class TLauncherFilesystemHelper;

// The two document URLs of one build; either may be empty.
struct TPackageUrls {
    QUrl packageUrl;
    QUrl assetUrl;

    bool containsUrl(const QUrl& url) const { return packageUrl == url || assetUrl == url; }
};

// One build whose documents are being downloaded.
class TPackageDownloadData {
public:
    TPackageDownloadData(TPackageBuild* build, TPackageUrls urls);

    TPackageBuild* build() const { return m_build; }
    // As submitted, including any cache-busting query.
    const QUrl& packageUrl() const { return m_packageUrl; }
    const QUrl& assetUrl() const { return m_assetUrl; }

    bool containsUrl(const QUrl& url) const;
    // Stores the bytes in every slot whose URL equals `url`.
    void setJsonDataForUrl(const QUrl& url, QByteArray data);
    // Every document the build has arrived.
    bool allDataAvailable() const;
    // Parses the documents and hands them to the build. Documents that do not parse, or that the
    // reader rejects, leave the build without any configuration, exactly like documents that could
    // not be downloaded: the package is then neither shown nor touched in this run. Returns whether
    // the build got a configuration.
    bool constructPackageConfigurationReader();

private:
    TPackageBuild* m_build; // belongs to its package
    QUrl m_packageUrl;
    QUrl m_assetUrl;
    QByteArray m_packageJsonData;
    QByteArray m_assetJsonData;
};

// Fetches the main configuration (falling back to the local backup of the last good one), then the
// package and asset documents of every build for this system, and on request the hints document.
// Everything runs on the main thread through the shared download pool.
class TLauncherConfigurationHandler : public QObject {
    Q_OBJECT

public:
    TLauncherConfigurationHandler(const std::shared_ptr<shared::TDownloadPool>& downloadPool,
                                  const std::shared_ptr<TLauncherFilesystemHelper>& launcherFilesystemHelper);
    ~TLauncherConfigurationHandler() override;

    // Requests the main configuration and starts the error timer; the first outcome decides.
    void loadMainConfiguration();
    const std::shared_ptr<TLauncherConfigurationReader>& getMainConfiguration() const { return m_mainConfiguration; }
    bool isLoadedFromBackup() const { return m_loadedFromBackup; }
    // The launcher package's loaded documents; null when there are none (no self-update then).
    TPackageConfigurationReader* getLauncherConfiguration() const;

    // Requests the documents of every build for this system. From the backup, client documents are
    // read from their installations and the launcher package is left out.
    void loadPackageConfigurationsOfSameArchitectureAndOS();
    TPackageUrls getDownloadUrlForBuildFromPackage(const std::shared_ptr<TPackage>& package) const;
    QUrl preventCachingForURLIfEnabledByConfig(const QUrl& url) const;
    void submitOutstandingDownloadsToDownloadPool();

    // Requests the hints document named by the main configuration, if any.
    void loadHintAreaData();
    shared::THint getHintAreaData() const { return m_hintAreaData; }
    std::vector<shared::THint> getHintsAreaData() const { return m_hintsAreaData; }

    void stopDownloadTimers();
    void saveConfigurationBackupToDisk();
    void loadConfigurationBackupFromDisk();

signals:
    void mainConfigurationLoaded();
    void mainConfigurationDownloadFailed();
    void diskAccessFailed(QString errorText);
    void packageConfigurationDownloadsFinished();
    void hintAreaDataReceived(const shared::THint& hint);
    void hintsAreaDataReceived(std::vector<shared::THint> hints);

public slots:
    void onConfigurationDownloadFinished(const QUrl& url, const QByteArray& data);
    void onConfigurationDownloadFailed(const QUrl& url, QNetworkReply::NetworkError code, const QString& errorText);
    void onErrorTimerExpired();

private:
    void onMainConfigurationReceived(const QByteArray& data);
    void onMainConfigurationFailed(QNetworkReply::NetworkError code, const QString& errorText);
    void onPackageDocumentReceived(const QUrl& url, const QByteArray& data);
    void onPackageDocumentFailed(const QUrl& url, const QString& errorText);
    void onHintsReceived(const QByteArray& data);
    void submit(const QUrl& url, TLauncherSettings::EDownload kind);

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    QUrl m_mainConfigurationUrl;
    QTimer m_errorTimer;
    std::shared_ptr<TLauncherConfigurationReader> m_mainConfiguration;
    bool m_loadedFromBackup = false;
    shared::THint m_hintAreaData;
    std::vector<shared::THint> m_hintsAreaData;
    std::vector<TPackageDownloadData> m_outstandingPackageDownloads;
    // Only the first outcome of a main configuration request counts.
    bool m_waitingForMainConfiguration = false;
};

} // namespace vessa::launcher
