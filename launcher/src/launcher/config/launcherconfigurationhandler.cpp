// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherconfigurationhandler.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "shared/documentsignature.h"
#include "shared/downloadpool.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vessa::launcher {

namespace {
// Fetches the main configuration, then the package, asset and hints documents it names, and turns
// them into parsed data or a refusal text. Downloads run through a shared pool whose success and
// failure signals are matched to their purpose by URL alone. With a publisher key configured, a
// document from the server is parsed only after its signature file was answered for and checked.
// If the main configuration cannot be had, a backup on disk may stand in, and m_loadedFromBackup
// then points packages at their installed documents. loadMainConfiguration() has to come first,
// since the package and hints loaders do nothing without m_mainConfiguration.
constexpr std::chrono::milliseconds DEFAULT_DOWNLOAD_ERROR_TIMEOUT{10000};
} // namespace

// Tracks one build while its documents are on their way. The build is only pointed to, not owned,
// so it has to outlive this entry.
TPackageDownloadData::TPackageDownloadData(TPackageBuild* build, TPackageUrls urls, bool withSignatures,
                                           bool isLauncher)
    : m_build(build)
    , m_packageUrl(std::move(urls.packageUrl))
    , m_assetUrl(std::move(urls.assetUrl))
    , m_withSignatures(withSignatures)
    , m_isLauncher(isLauncher)
{}

bool TPackageDownloadData::containsUrl(const QUrl& url) const
{
    return m_packageUrl == url || m_assetUrl == url;
}

bool TPackageDownloadData::containsSignatureUrl(const QUrl& url) const
{
    // The signature addresses are derived again from the stored document URLs instead of being
    // kept. Without signatures no URL matches, and the validity tests keep an absent asset
    // document from matching anything.
    return m_withSignatures
           && ((m_packageUrl.isValid() && shared::signatureUrl(m_packageUrl) == url)
               || (m_assetUrl.isValid() && shared::signatureUrl(m_assetUrl) == url));
}

QList<QUrl> TPackageDownloadData::urls() const
{
    // A package without assets and signatures gives one URL, a package with both gives four.
    // allDataAvailable() waits for exactly these answers, so the two must change together.
    QList<QUrl> urls{m_packageUrl};
    if (m_assetUrl.isValid()) {
        urls << m_assetUrl;
    }
    if (m_withSignatures) {
        urls << shared::signatureUrl(m_packageUrl);
        if (m_assetUrl.isValid()) {
            urls << shared::signatureUrl(m_assetUrl);
        }
    }
    return urls;
}

void TPackageDownloadData::setJsonDataForUrl(const QUrl& url, QByteArray data)
{
    // Both slots may name the same document; filling only one would leave the build waiting forever.
    if (m_packageUrl == url) {
        // Copied, not moved, because the asset slot below may need the same bytes.
        m_packageJsonData = data;
    }
    if (m_assetUrl == url) {
        m_assetJsonData = std::move(data);
    }
}

void TPackageDownloadData::setSignatureForUrl(const QUrl& url, QByteArray data)
{
    if (m_packageUrl.isValid() && shared::signatureUrl(m_packageUrl) == url) {
        m_packageSignature = data;
        // The flag is separate from the data because an empty signature is a valid answer: it
        // means none could be fetched. Testing the bytes alone would leave the build waiting after
        // a failed signature download.
        m_packageSignatureAnswered = true;
    }
    if (m_assetUrl.isValid() && shared::signatureUrl(m_assetUrl) == url) {
        m_assetSignature = std::move(data);
        m_assetSignatureAnswered = true;
    }
}

bool TPackageDownloadData::allDataAvailable() const
{
    // For documents, empty means not arrived yet. That works because an empty download is routed
    // to the failure path and never stored here.
    const bool documents = (!m_packageUrl.isValid() || !m_packageJsonData.isEmpty())
                           && (!m_assetUrl.isValid() || !m_assetJsonData.isEmpty());
    const bool signatures =
        !m_withSignatures || (m_packageSignatureAnswered && (!m_assetUrl.isValid() || m_assetSignatureAnswered));
    return documents && signatures;
}

// Turns the collected data into the build's reader. The result is a text only for a refusal. It is
// empty on success, but also when data is still missing or the document was unusable, so an empty
// result does not mean that the build has a configuration.
QString TPackageDownloadData::constructPackageConfigurationReader(TDocumentTrust* pTrust)
{
    if (!allDataAvailable() || m_build == nullptr) {
        return QString();
    }
    const auto refuse = [this](const QString& refusal) {
        qCritical() << refusal << "The package is skipped in this run. Thread:" << QThread::currentThreadId();
        m_build->setPackageConfiguration(nullptr);
        return refusal;
    };
    // Nothing of an unchecked document is read: the signatures come before the parser.
    const bool checked = pTrust != nullptr && m_withSignatures && pTrust->enforced();
    TDocumentDecision packageDecision;
    TDocumentDecision assetDecision;
    if (checked) {
        // Taken once, so that both documents are measured against the same instant and cannot fall
        // on different sides of an expiry.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        packageDecision =
            pTrust->check(shared::EDocumentType::Package, m_packageUrl, m_packageJsonData, m_packageSignature, now);
        if (!packageDecision.accepted) {
            return refuse(packageDecision.refusal);
        }
        if (m_assetUrl.isValid()) {
            assetDecision =
                pTrust->check(shared::EDocumentType::Assets, m_assetUrl, m_assetJsonData, m_assetSignature, now);
            if (!assetDecision.accepted) {
                return refuse(assetDecision.refusal);
            }
        }
    }
    auto reader = std::make_unique<TPackageConfigurationReader>(m_packageJsonData, m_assetJsonData,
                                                                m_packageUrl.adjusted(QUrl::RemoveFilename),
                                                                m_assetUrl.adjusted(QUrl::RemoveFilename));
    if (!reader->initializedSuccessfully()) {
        // Installing from a broken document would treat every installed file as obsolete.
        qCritical() << "Package configuration from" << m_packageUrl << "and" << m_assetUrl
                    << "is not usable, the package is skipped in this run. Thread:" << QThread::currentThreadId();
        m_build->setPackageConfiguration(nullptr);
        return QString();
    }
    if (m_isLauncher && !checked) {
        // Whoever serves an unsigned launcher package would otherwise decide, through the settings
        // file, where every later start reads its main configuration from.
        for (const TFileInPackage& file : reader->containedFiles()) {
            // Only the last path segment counts, in any letter case: "conf/LauncherSettings.ini"
            // yields "LauncherSettings.ini" and matches. Comparing the whole path would miss
            // copies in subfolders.
            const QString name = file.relativeLocalPath().section(QLatin1Char('/'), -1);
            if (name.compare(QLatin1String("launchersettings.ini"), Qt::CaseInsensitive) == 0) {
                return refuse(
                    QStringLiteral("The launcher package document at %1 was refused: it is not signed and "
                                   "lists '%2'.")
                        .arg(m_packageUrl.adjusted(QUrl::RemoveQuery).toDisplayString(), file.relativeLocalPath()));
            }
        }
    }
    if (checked) {
        // The serials are raised only here, after both documents passed and the reader proved
        // usable. A package whose asset document is refused therefore leaves the store as it was,
        // and the earlier pair stays acceptable.
        pTrust->remember(m_packageUrl, packageDecision);
        if (m_assetUrl.isValid()) {
            pTrust->remember(m_assetUrl, assetDecision);
        }
        reader->setSignatureFiles(m_packageSignature, m_assetUrl.isValid() ? m_assetSignature : QByteArray());
    }
    m_build->setPackageConfiguration(std::move(reader));
    return QString();
}

// ---------------------------------------------------------------------------------------------

TLauncherConfigurationHandler::TLauncherConfigurationHandler(
    const std::shared_ptr<shared::TDownloadPool>& downloadPool,
    const std::shared_ptr<TLauncherFilesystemHelper>& launcherFilesystemHelper)
    : m_pDownloadPool(downloadPool)
    , m_pLauncherFilesystemHelper(launcherFilesystemHelper)
    , m_mainConfigurationUrl(launcherFilesystemHelper->launcherSettings()->configurationUrl())
{
    const auto& settings = launcherFilesystemHelper->launcherSettings();
    for (const QString& invalid : settings->invalidPublisherKeys()) {
        qWarning() << "SECURITY/publisherKeys: not a public key, ignored:" << invalid;
    }
    if (settings->publisherKeys().isEmpty()) {
        qWarning() << "No publisher key is configured (SECURITY/publisherKeys): documents are accepted without "
                      "a signature.";
    }
    // This timer bounds only the wait for the main configuration and its signature. Package and
    // hints downloads depend on the limits handed to the pool in submit().
    m_errorTimer.setSingleShot(true);
    // A settings file without the key reads 0, which would give up on the server before it could answer.
    const auto errorTimeout = launcherFilesystemHelper->launcherSettings()->downloadErrorTimeout();
    m_errorTimer.setInterval(errorTimeout > std::chrono::milliseconds::zero() ? errorTimeout
                                                                              : DEFAULT_DOWNLOAD_ERROR_TIMEOUT);
    // The pool is shared, so outcomes of downloads requested elsewhere can arrive here too. The
    // slots compare URLs and let unknown ones pass without effect.
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFinished);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFailed);
    connect(&m_errorTimer, &QTimer::timeout, this, &TLauncherConfigurationHandler::onErrorTimerExpired);
}

TLauncherConfigurationHandler::~TLauncherConfigurationHandler() = default;

TDocumentTrust& TLauncherConfigurationHandler::trust()
{
    // Made on first use: the writable folder is known only once the application has its names.
    if (!m_pTrust) {
        m_pTrust = std::make_unique<TDocumentTrust>(m_pLauncherFilesystemHelper->launcherSettings()->publisherKeys(),
                                                    m_pLauncherFilesystemHelper->getSignatureSerialsPath());
    }
    return *m_pTrust;
}

void TLauncherConfigurationHandler::submit(const QUrl& url, TLauncherSettings::EDownload kind)
{
    // The kind selects only the size limit. Retries and the transport timeout are the same for
    // every document.
    const auto& settings = m_pLauncherFilesystemHelper->launcherSettings();
    m_pDownloadPool->Submit(url, settings->retries(), settings->configurationTransportTimeOut(),
                            settings->maximumDownloadSize(kind));
}

void TLauncherConfigurationHandler::loadMainConfiguration()
{
    // Everything left from an earlier attempt is reset, so the method can be called again.
    // m_mainConfiguration is not cleared: the previous one stays in use until a new one is
    // accepted.
    m_loadedFromBackup = false;
    // Must be set before the first submit. A failure reported from inside Submit would otherwise
    // look like one that comes after the decision, and be ignored.
    m_waitingForMainConfiguration = true;
    m_mainConfigurationRefusal.clear();
    m_mainDocument.clear();
    m_mainSignature.clear();
    m_mainDocumentArrived = false;
    m_mainSignatureAnswered = false;
    qInfo() << "Loading main configuration from" << m_mainConfigurationUrl << "Thread:" << QThread::currentThreadId();
    submit(m_mainConfigurationUrl, TLauncherSettings::EDownload::MainConfiguration);
    if (m_waitingForMainConfiguration && trust().enforced()) {
        submit(shared::signatureUrl(m_mainConfigurationUrl), TLauncherSettings::EDownload::Signature);
    }
    // The pool fails an invalid URL from inside Submit; then the outcome is already decided.
    if (m_waitingForMainConfiguration) {
        m_errorTimer.start();
    }
}

// The result is null without a main configuration or without a launcher package in it. The pointer
// is borrowed from data behind m_mainConfiguration, so it should not be kept across another
// loadMainConfiguration().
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
    // Writing the serial store or reading files can throw far below this slot. The exception is
    // turned into a signal here because it must not travel on into Qt's event handling.
    try {
        // An empty body is treated as "not found". For the main configuration this means the
        // download counts as failed without trying the backup; for a signature file it means the
        // signature is missing.
        if (data.isEmpty()) {
            onConfigurationDownloadFailed(url, QNetworkReply::ContentNotFoundError,
                                          QStringLiteral("Data stream is empty"));
            return;
        }
        // The branches do not exclude each other, since one URL can serve several purposes.
        // Without keys no signature was requested, so the whole block is skipped.
        if (trust().enforced()) {
            if (url == shared::signatureUrl(m_mainConfigurationUrl)) {
                onMainSignatureAnswered(data);
            }
            if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid()
                && url == shared::signatureUrl(m_mainConfiguration->hintsUrl())) {
                m_hintsSignature = data;
                m_hintsSignatureAnswered = true;
                decideHints();
            }
            onPackageSignatureAnswered(url, data);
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
        if (trust().enforced()) {
            // A signature file that cannot be fetched is a missing one; the check decides.
            if (url == shared::signatureUrl(m_mainConfigurationUrl)) {
                onMainSignatureAnswered(QByteArray());
            }
            if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid()
                && url == shared::signatureUrl(m_mainConfiguration->hintsUrl())) {
                m_hintsSignature = QByteArray();
                m_hintsSignatureAnswered = true;
                decideHints();
            }
            onPackageSignatureAnswered(url, QByteArray());
        }
        // A failed hints document needs no branch: nothing waits for it, and no hint signal is
        // sent. A failed main configuration and a failed package document both have to end a wait.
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
    // A document can still arrive after the timer has switched to the backup. Taking it then would
    // replace m_mainConfiguration while outstanding package entries point to builds of the old
    // one.
    if (!m_waitingForMainConfiguration) {
        qWarning() << "Main configuration arrived after its outcome was decided, ignored. Thread:"
                   << QThread::currentThreadId();
        return;
    }
    m_mainDocument = data;
    m_mainDocumentArrived = true;
    decideMainConfiguration();
}

void TLauncherConfigurationHandler::onMainSignatureAnswered(const QByteArray& data)
{
    if (!m_waitingForMainConfiguration) {
        return;
    }
    m_mainSignature = data;
    m_mainSignatureAnswered = true;
    decideMainConfiguration();
}

void TLauncherConfigurationHandler::decideMainConfiguration()
{
    // Called once for the document and once for the signature, in whichever order they arrive. The
    // first call returns here and the second decides. Without keys the document alone is enough.
    if (!m_mainDocumentArrived || (trust().enforced() && !m_mainSignatureAnswered)) {
        return;
    }
    // The outcome is settled before anything is checked or emitted, so a timeout or a repeated
    // answer cannot decide a second time.
    m_waitingForMainConfiguration = false;
    m_errorTimer.stop();
    // Passing the current time makes the expiry and the stored serial count, unlike in the backup
    // check.
    const TDocumentDecision decision = trust().check(shared::EDocumentType::MainConfiguration, m_mainConfigurationUrl,
                                                     m_mainDocument, m_mainSignature, QDateTime::currentDateTimeUtc());
    if (!decision.accepted) {
        // Refused before it is parsed or stored; the verified backup stands in, as for a failed download.
        m_mainConfigurationRefusal = decision.refusal;
        qCritical() << decision.refusal << "Thread:" << QThread::currentThreadId();
        loadConfigurationBackupFromDisk();
        return;
    }
    std::shared_ptr<TLauncherConfigurationReader> configuration;
    try {
        configuration = std::make_shared<TLauncherConfigurationReader>(
            m_mainDocument, m_mainConfigurationUrl.adjusted(QUrl::RemoveFilename));
    } catch (const TLauncherConfigurationException& error) {
        // The backup is neither used nor overwritten: the server is there but serves nonsense.
        qCritical() << "Main configuration could not be parsed:" << error.what()
                    << "Thread:" << QThread::currentThreadId();
        emit mainConfigurationDownloadFailed();
        return;
    }
    // Recorded only after parsing succeeded, so an unusable document does not raise the minimum.
    // If the store cannot be written this throws, and neither the configuration in memory nor the
    // backup is replaced.
    trust().remember(m_mainConfigurationUrl, decision);
    m_mainConfiguration = std::move(configuration);
    // Write errors are reported inside this call by diskAccessFailed and do not come back here, so
    // the configuration still counts as loaded in this run.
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
    m_lastMainConfigurationError = code;
    // These two codes, HTTP 403 and 404, are clear answers from a server that was reached, and the
    // backup is not used to cover them up. Any other error, such as an unknown host or a refused
    // connection, falls through to the backup.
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
    // Clearing the flag makes late answers harmless. This path also covers a document that did
    // arrive but whose signature is still outstanding.
    m_waitingForMainConfiguration = false;
    // The pool has reported no error at this point, so the timeout is entered as the last outcome
    // by hand.
    m_lastMainConfigurationError = QNetworkReply::TimeoutError;
    qWarning() << "Main configuration did not arrive in time, using the backup. Thread:" << QThread::currentThreadId();
    loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::saveConfigurationBackupToDisk()
{
    if (!m_mainConfiguration) {
        return;
    }
    try {
        const QString path = m_pLauncherFilesystemHelper->getMainConfigurationPath();
        // The signature goes first: a backup is never newer than the signature beside it.
        if (trust().enforced() && !m_mainSignature.isEmpty()) {
            m_pLauncherFilesystemHelper->writeBinaryFileWithPath(path + QStringLiteral(".sig"), m_mainSignature);
        } else {
            // A signature left from an earlier backup does not belong to the document written
            // next, so it has to go when there is no new one.
            m_pLauncherFilesystemHelper->removeFileOrDirectory(path + QStringLiteral(".sig"));
        }
        // The raw text is written, not a newly serialized one: the signature is checked against
        // these bytes when the backup is loaded, and changed spacing alone would make it fail.
        m_pLauncherFilesystemHelper->writeBinaryFileWithPath(path, m_mainConfiguration->rawJsonData());
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

// Ends in one of three signals: loaded, download failed, or disk access failed. The callers have
// already cleared the waiting flag, so there is no further fallback after this one.
void TLauncherConfigurationHandler::loadConfigurationBackupFromDisk()
{
    try {
        const QString path = m_pLauncherFilesystemHelper->getMainConfigurationPath();
        const QByteArray data = m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(path);
        // A missing backup and an empty one are treated alike.
        if (data.isEmpty()) {
            qCritical() << "No main configuration backup at" << path << "Thread:" << QThread::currentThreadId();
            emit mainConfigurationDownloadFailed();
            return;
        }
        if (trust().enforced()) {
            // Checked when it was stored, so accepted offline whatever its expiry; but only with
            // its signature, so that nothing else written there passes for it.
            const QByteArray signature =
                m_pLauncherFilesystemHelper->loadBinaryFileIfExisting(path + QStringLiteral(".sig"));
            // The invalid QDateTime is what switches off the expiry and the stored serial. The URL
            // is that of the server, not the backup path, so that a refusal names the document's
            // real source.
            const TDocumentDecision decision =
                trust().check(shared::EDocumentType::MainConfiguration, m_mainConfigurationUrl, data,
                              signature.isEmpty() ? QByteArray() : signature, QDateTime());
            if (!decision.accepted) {
                qCritical() << "The main configuration backup at" << path << "is not used:" << decision.refusal
                            << "Thread:" << QThread::currentThreadId();
                emit mainConfigurationDownloadFailed();
                return;
            }
        }
        // The base is the local folder of the backup here, where a downloaded configuration gets
        // the folder of its URL.
        m_mainConfiguration = std::make_shared<TLauncherConfigurationReader>(
            data, QUrl::fromLocalFile(path).adjusted(QUrl::RemoveFilename));
        // Set before the signal, because a receiver may start the package downloads at once and
        // they choose between server and installed documents by this flag.
        m_loadedFromBackup = true;
        qInfo() << "Main configuration loaded from backup" << path << "Thread:" << QThread::currentThreadId();
        emit mainConfigurationLoaded();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherConfigurationHandler::stopDownloadTimers()
{
    // Only the timer ends. Running downloads continue, and their answers still decide the outcome.
    m_errorTimer.stop();
}

QUrl TLauncherConfigurationHandler::preventCachingForURLIfEnabledByConfig(const QUrl& url) const
{
    // The returned URL can differ from the one in the configuration, and possibly from call to
    // call. It is therefore made once per entry and stored there, and answers are matched against
    // that stored form.
    if (m_pLauncherFilesystemHelper->launcherSettings()->appendNocacheToJsonFiles()) {
        return shared::PreventCachingWithRandomGetParameter(url);
    }
    return url;
}

TPackageUrls
TLauncherConfigurationHandler::getDownloadUrlForBuildFromPackage(const std::shared_ptr<TPackage>& package) const
{
    // No build for this machine gives two empty URLs, and an entry made from them would be dropped
    // before submission.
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
    const QDir installationDirectory(
        m_pLauncherFilesystemHelper->getFullPath(packagesDirectory, package->directoryName()));
    TPackageUrls urls;
    // The package document is not tested for existence: if it is missing, its download fails and
    // drops the build. The asset document is optional, so its URL is set only when the file is
    // there.
    urls.packageUrl = QUrl::fromLocalFile(
        m_pLauncherFilesystemHelper->getFullPath(installationDirectory, settings->packageFileName()));
    const QString assetPath =
        m_pLauncherFilesystemHelper->getFullPath(installationDirectory, settings->assetFileName());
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
        // Installed copies (from the backup) were checked when they were installed.
        const bool withSignatures = trust().enforced() && !m_loadedFromBackup;
        // The launcher's own build is queued only with a configuration from the server; from the
        // backup it is left out. The closing true marks the entry for the settings file check that
        // applies to unsigned launcher packages.
        if (!m_loadedFromBackup && launcherPackage) {
            if (TPackageBuild* build = launcherPackage->findBuildMatchingLocalArchitectureAndOS()) {
                m_outstandingPackageDownloads.emplace_back(
                    build,
                    TPackageUrls{preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                                 preventCachingForURLIfEnabledByConfig(build->assetsUrl())},
                    withSignatures, true);
            }
        }
        // Packages without a build for this architecture and system are passed over. If none has
        // one, the list stays empty and the submit step reports the run as finished straight away.
        for (const auto& package : m_mainConfiguration->packages()) {
            if (TPackageBuild* build = package->findBuildMatchingLocalArchitectureAndOS()) {
                m_outstandingPackageDownloads.emplace_back(build, getDownloadUrlForBuildFromPackage(package),
                                                           withSignatures);
            }
        }
    } catch (const std::runtime_error& error) {
        // A half filled list is thrown away as a whole. In this case diskAccessFailed is the only
        // signal, and the finished signal does not follow.
        m_outstandingPackageDownloads.clear();
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        return;
    }
    submitOutstandingDownloadsToDownloadPool();
}

void TLauncherConfigurationHandler::submitOutstandingDownloadsToDownloadPool()
{
    // A build without a usable document URL could never complete and would hold up the run.
    const auto unusable = std::remove_if(
        m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(),
        [this](const TPackageDownloadData& entry) {
            if (!entry.packageUrl().isValid()) {
                qCritical() << "Package configuration URL is not valid, the package is skipped in this run:"
                            << entry.packageUrl();
                return true;
            }
            // A main configuration may name documents only on a web server: a file:// or other URL
            // would install whatever lies there. The installed copies read from the backup are the
            // launcher's own files.
            const QUrl wrong = !isDownloadScheme(entry.packageUrl())                               ? entry.packageUrl()
                               : entry.assetUrl().isValid() && !isDownloadScheme(entry.assetUrl()) ? entry.assetUrl()
                                                                                                   : QUrl();
            // With an https package document and an ftp asset document, the asset URL is the one
            // found wrong and the whole build is dropped. An invalid asset URL only means that
            // there are no assets. The refusal text is kept in m_documentRefusals as well as
            // logged.
            if (!m_loadedFromBackup && !wrong.isEmpty()) {
                const QString refusal =
                    QStringLiteral("The document URL %1 was refused: only http and https are allowed.")
                        .arg(wrong.adjusted(QUrl::RemoveQuery).toDisplayString());
                qCritical() << refusal << "The package is skipped in this run.";
                m_documentRefusals << refusal;
                return true;
            }
            return false;
        });
    m_outstandingPackageDownloads.erase(unusable, m_outstandingPackageDownloads.end());
    // Having nothing to download is also an end, and it has to be announced or a listener would
    // wait forever.
    if (m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
        return;
    }
    // Collected first: the pool may report a failure from inside Submit, which changes the list.
    QList<QUrl> urls;
    QList<QUrl> signatureUrls;
    for (const TPackageDownloadData& entry : m_outstandingPackageDownloads) {
        for (const QUrl& url : entry.urls()) {
            (entry.containsSignatureUrl(url) ? signatureUrls : urls) << url;
        }
    }
    // Documents go first, signatures after. If a document fails inside Submit its entry is gone,
    // but its signature is still requested; that answer then matches no entry and changes nothing.
    for (const QUrl& url : urls) {
        submit(url, TLauncherSettings::EDownload::PackageDocument);
    }
    for (const QUrl& url : signatureUrls) {
        submit(url, TLauncherSettings::EDownload::Signature);
    }
}

void TLauncherConfigurationHandler::onPackageDocumentReceived(const QUrl& url, const QByteArray& data)
{
    // There is no early exit, because several builds may name the same document and one answer has
    // to fill them all.
    for (TPackageDownloadData& entry : m_outstandingPackageDownloads) {
        if (entry.containsUrl(url)) {
            entry.setJsonDataForUrl(url, data);
        }
    }
    completeAvailablePackageDownloads();
}

void TLauncherConfigurationHandler::onPackageSignatureAnswered(const QUrl& url, const QByteArray& data)
{
    for (TPackageDownloadData& entry : m_outstandingPackageDownloads) {
        if (entry.containsSignatureUrl(url)) {
            entry.setSignatureForUrl(url, data);
        }
    }
    completeAvailablePackageDownloads();
}

void TLauncherConfigurationHandler::completeAvailablePackageDownloads()
{
    // This method runs for every answer, including those for the main configuration and hints,
    // when the list may be empty anyway. Without the flag each of them would announce the finish
    // again. With two entries, completing the first stays silent and completing the second emits.
    bool removedAny = false;
    for (auto entry = m_outstandingPackageDownloads.begin(); entry != m_outstandingPackageDownloads.end();) {
        if (!entry->allDataAvailable()) {
            ++entry;
            continue;
        }
        const QString refusal = entry->constructPackageConfigurationReader(&trust());
        if (!refusal.isEmpty()) {
            m_documentRefusals << refusal;
        }
        // The entry leaves the list whether its reader was accepted, refused or unusable, since no
        // further answer could change the result.
        entry = m_outstandingPackageDownloads.erase(entry);
        removedAny = true;
    }
    if (removedAny && m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
    }
}

void TLauncherConfigurationHandler::onPackageDocumentFailed(const QUrl& url, const QString& errorText)
{
    const auto sharesUrl = [&url](const TPackageDownloadData& entry) { return entry.containsUrl(url); };
    // Failures of other URLs also pass through here. Leaving early keeps them from sending the
    // finished signal for an empty list.
    if (std::none_of(m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(), sharesUrl)) {
        return;
    }
    qCritical() << "Download of package configuration/asset from configuration" << url << "failed:" << errorText;
    // Every build waiting for this document is dropped: the URL is downloaded only once, so a
    // build left waiting would never complete.
    m_outstandingPackageDownloads.erase(
        std::remove_if(m_outstandingPackageDownloads.begin(), m_outstandingPackageDownloads.end(), sharesUrl),
        m_outstandingPackageDownloads.end());
    // Other builds may still be waiting. If so, the signal comes later, from the last one to
    // complete or fail.
    if (m_outstandingPackageDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
    }
}

void TLauncherConfigurationHandler::loadHintAreaData()
{
    // Without a valid hints URL nothing is requested and no signal follows, so a caller must not
    // wait for one.
    if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid()) {
        // Cleared before submitting, so that a signature from an earlier request cannot be paired
        // with the new document.
        m_hintsDocument.clear();
        m_hintsSignature.clear();
        m_hintsDocumentArrived = false;
        m_hintsSignatureAnswered = false;
        submit(m_mainConfiguration->hintsUrl(), TLauncherSettings::EDownload::Hints);
        if (trust().enforced()) {
            submit(shared::signatureUrl(m_mainConfiguration->hintsUrl()), TLauncherSettings::EDownload::Signature);
        }
    }
}

void TLauncherConfigurationHandler::onHintsReceived(const QByteArray& data)
{
    m_hintsDocument = data;
    m_hintsDocumentArrived = true;
    decideHints();
}

void TLauncherConfigurationHandler::decideHints()
{
    if (!m_hintsDocumentArrived || (trust().enforced() && !m_hintsSignatureAnswered) || !m_mainConfiguration) {
        return;
    }
    // This uses up the document: a signature answered again afterwards finds none waiting, and the
    // same hints are not announced twice.
    m_hintsDocumentArrived = false;
    const QUrl url = m_mainConfiguration->hintsUrl();
    const TDocumentDecision decision = trust().check(shared::EDocumentType::Hints, url, m_hintsDocument,
                                                     m_hintsSignature, QDateTime::currentDateTimeUtc());
    // A refusal is only recorded. Hints already stored stay in place and the rest of the run goes
    // on.
    if (!decision.accepted) {
        qCritical() << decision.refusal << "Thread:" << QThread::currentThreadId();
        m_documentRefusals << decision.refusal;
        return;
    }
    trust().remember(url, decision);
    std::vector<shared::THint> hints = shared::parseHints(m_hintsDocument);
    auto selected = shared::selectHintToBeDisplayed(hints, QDateTime::currentDateTimeUtc());
    // When no hint is to be shown at this moment, the complete list is not published either, and
    // both stored values remain unchanged.
    if (!selected) {
        return;
    }
    m_hintAreaData = std::move(*selected);
    m_hintsAreaData = std::move(hints);
    // Both members are filled before the first signal, so a receiver that looks at either of them
    // finds data from the same document.
    emit hintAreaDataReceived(m_hintAreaData);
    emit hintsAreaDataReceived(m_hintsAreaData);
}

} // namespace vessa::launcher
