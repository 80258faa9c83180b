// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/config/documenttrust.h"
#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launchersettings.h"
#include "shared/randomhints.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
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
struct TPackageUrls
{
    QUrl packageUrl;
    QUrl assetUrl;

    bool containsUrl(const QUrl& url) const { return packageUrl == url || assetUrl == url; }
};

// One build whose documents are being downloaded.
class TPackageDownloadData
{
public:
    // `withSignatures`: the signature file of each document is fetched too and must arrive (or
    // fail) before the build is complete.
    TPackageDownloadData(TPackageBuild* build, TPackageUrls urls, bool withSignatures = false, bool isLauncher = false);

    TPackageBuild* build() const { return m_build; }
    // As submitted, including any cache-busting query.
    const QUrl& packageUrl() const { return m_packageUrl; }
    const QUrl& assetUrl() const { return m_assetUrl; }

    bool containsUrl(const QUrl& url) const;
    // True when `url` is the signature file of one of the documents.
    bool containsSignatureUrl(const QUrl& url) const;
    // Every URL to fetch: the documents, then their signature files.
    QList<QUrl> urls() const;
    // Stores the bytes in every slot whose URL equals `url`.
    void setJsonDataForUrl(const QUrl& url, QByteArray data);
    // A signature file arrived (`data`) or could not be fetched (null).
    void setSignatureForUrl(const QUrl& url, QByteArray data);
    // Every document the build has arrived, and every signature file has been answered.
    bool allDataAvailable() const;
    // Checks the signatures (when the trust is enforced), parses the documents and hands them to
    // the build. Refused or unusable documents leave the build without any configuration, exactly
    // like documents that could not be downloaded: the package is then neither shown nor touched
    // in this run. Returns the refusal text, empty when the build got a configuration or the
    // documents did not parse.
    QString constructPackageConfigurationReader(TDocumentTrust* pTrust = nullptr);

private:
    TPackageBuild* m_build; // belongs to its package
    QUrl m_packageUrl;
    QUrl m_assetUrl;
    QByteArray m_packageJsonData;
    QByteArray m_assetJsonData;
    bool m_withSignatures = false;
    bool m_isLauncher = false;
    QByteArray m_packageSignature;
    QByteArray m_assetSignature;
    bool m_packageSignatureAnswered = false;
    bool m_assetSignatureAnswered = false;
};

// Fetches the main configuration (falling back to the local backup of the last good one), then the
// package and asset documents of every build for this system, and on request the hints document.
// Everything runs on the main thread through the shared download pool.
class TLauncherConfigurationHandler : public QObject
{
    Q_OBJECT

public:
    TLauncherConfigurationHandler(const std::shared_ptr<shared::TDownloadPool>& downloadPool,
                                  const std::shared_ptr<TLauncherFilesystemHelper>& launcherFilesystemHelper);
    ~TLauncherConfigurationHandler() override;

    // Requests the main configuration and starts the error timer; the first outcome decides.
    void loadMainConfiguration();
    const std::shared_ptr<TLauncherConfigurationReader>& getMainConfiguration() const { return m_mainConfiguration; }
    bool isLoadedFromBackup() const { return m_loadedFromBackup; }
    // The network outcome of the last failed download of the main configuration (NoError when it
    // came but could not be used); a timed-out wait counts as TimeoutError.
    QNetworkReply::NetworkError lastMainConfigurationError() const { return m_lastMainConfigurationError; }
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

    // Why the last downloaded main configuration was refused; empty when it was not.
    const QString& mainConfigurationRefusal() const { return m_mainConfigurationRefusal; }
    // Refusals of package, asset and hints documents in this run, in order.
    const QStringList& documentRefusals() const { return m_documentRefusals; }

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
    void onMainSignatureAnswered(const QByteArray& data);
    void onPackageSignatureAnswered(const QUrl& url, const QByteArray& data);
    void completeAvailablePackageDownloads();
    void decideMainConfiguration();
    void decideHints();
    void submit(const QUrl& url, TLauncherSettings::EDownload kind);
    TDocumentTrust& trust();

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    QUrl m_mainConfigurationUrl;
    QTimer m_errorTimer;
    std::shared_ptr<TLauncherConfigurationReader> m_mainConfiguration;
    bool m_loadedFromBackup = false;
    QNetworkReply::NetworkError m_lastMainConfigurationError = QNetworkReply::NoError;
    shared::THint m_hintAreaData;
    std::vector<shared::THint> m_hintsAreaData;
    std::vector<TPackageDownloadData> m_outstandingPackageDownloads;
    // Only the first outcome of a main configuration request counts.
    bool m_waitingForMainConfiguration = false;

    std::unique_ptr<TDocumentTrust> m_pTrust;
    QString m_mainConfigurationRefusal;
    QStringList m_documentRefusals;
    // The main configuration and its signature file wait for each other.
    QByteArray m_mainDocument;
    QByteArray m_mainSignature;
    bool m_mainDocumentArrived = false;
    bool m_mainSignatureAnswered = false;
    QByteArray m_hintsDocument;
    QByteArray m_hintsSignature;
    bool m_hintsDocumentArrived = false;
    bool m_hintsSignatureAnswered = false;
};

} // namespace vessa::launcher
