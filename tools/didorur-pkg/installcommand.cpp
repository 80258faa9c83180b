// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "resumehint.h"
#include "signalcleanup.h"

#include "launcher/config/documenttrust.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/config/package.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/install/timeleftestimate.h"
#include "shared/documentsignature.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "shared/originchoice.h"
#include "shared/sha256.h"
#include "shared/systemproxy.h"
#include "shared/transferratelimiter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace didorurpkg {

namespace {

using namespace vessa::launcher;

const char* const INSTALL_USAGE =
    R"(  install [--settings FILE] [--publisher-key KEY]... [--allow-downgrade] [--assets ASSET_DOC_URL]
          [--verify] [--limit-rate RATE] [--mirror BASE_URL]... [--verbose] PACKAGE_DOC_URL TARGET_DIR
      Installs or updates the package described by PACKAGE_DOC_URL (and ASSET_DOC_URL) in TARGET_DIR,
      reusing what TARGET_DIR already holds, with the launcher's own installation engine.
      --verify checks every file after the download even when the settings skip that check.
      --publisher-key KEY  a publisher's public key (base64, as printed by keygen); with any key,
                        from here or from "publisherKeys" in the --settings file, every document
                        must carry a valid signature ("<document>.sig") by a listed key, and install
                        refuses a package document with a lower serial than the installed one.
                        Without a key no signature is checked (the compiled-in key is the
                        launcher's, not the tool's).
      --allow-downgrade installs a package document with a lower serial than the installed one
      --settings FILE   settings in the format of "launchersettings.ini" (default: the compiled-in
                        settings with the IPv4 mode off)
      --limit-rate RATE downloads at most RATE bytes per second in all, K and M meaning KiB and MiB
                        (0: no limit; default: the settings' "downloadRateLimit")
      --mirror BASE_URL another origin serving the same paths as the host of PACKAGE_DOC_URL
                        (repeatable; added to the settings' "mirrors"): documents and chunks that
                        fail on one origin are fetched from the next
      --verbose         the engine's log records on standard error, each after the milliseconds
                        since the run began
      Downloads go through the proxy that http_proxy, https_proxy and no_proxy name.
      SIGINT or SIGTERM during an install pauses it: what was written is kept, and the same command
      (printed on the way out) continues from there.
)";

const char* const VERIFY_USAGE = R"(  verify [--settings FILE] [--publisher-key KEY]... [--verbose] TARGET_DIR
      Checks every file of the package installed in TARGET_DIR against its installed documents
      (and, with a publisher key, those documents against their signatures). The options are
      those of install.
)";

struct TOptions
{
    QString command;
    QStringList arguments; // as given, command first
    QString settingsFile;
    QString packageUrl;
    QString assetUrl;
    QString targetDirectory;
    bool verify = false;
    bool verbose = false;
    bool allowDowngrade = false;
    QList<QByteArray> publisherKeys;
    qint64 limitRate = -1; // -1: as the settings say
    QStringList mirrors;
};

// `arguments` follow the command name.
TOptions parseArguments(const QString& command, const QStringList& arguments)
{
    TOptions options;
    options.command = command;
    options.arguments = QStringList{command} + arguments;
    const bool install = command == QLatin1String("install");
    TArguments args(arguments, command);
    QStringList positional;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (!isOption)
            positional << token;
        else if (token == QLatin1String("--settings"))
            options.settingsFile = args.value(token);
        else if (token == QLatin1String("--assets") && install)
            options.assetUrl = args.value(token);
        else if (token == QLatin1String("--verify") && install)
            options.verify = true;
        else if (token == QLatin1String("--limit-rate") && install) {
            const QString text = args.value(token);
            options.limitRate = shared::ParseTransferRate(text);
            if (options.limitRate < 0)
                throw TUsageError(QStringLiteral("Invalid rate '%1' for --limit-rate.").arg(text));
        } else if (token == QLatin1String("--mirror") && install) {
            const QString text = args.value(token);
            if (ParseMirrorList({text}).isEmpty())
                throw TUsageError(QStringLiteral("Invalid mirror '%1': an http or https URL is needed.").arg(text));
            options.mirrors << text;
        } else if (token == QLatin1String("--verbose"))
            options.verbose = true;
        else if (token == QLatin1String("--allow-downgrade") && install)
            options.allowDowngrade = true;
        else if (token == QLatin1String("--publisher-key")) {
            const QString text = args.value(token);
            const QList<QByteArray> keys = shared::parsePublicKeys(text);
            if (keys.size() != 1)
                throw TUsageError(
                    QStringLiteral("--publisher-key expects one base64 public key of 32 bytes, not '%1'.").arg(text));
            options.publisherKeys << keys.first();
        } else
            args.unknown(token);
    }
    const int wanted = install ? 2 : 1;
    if (positional.size() != wanted)
        throw TUsageError(install ? QStringLiteral("install needs PACKAGE_DOC_URL and TARGET_DIR.")
                                  : QStringLiteral("verify needs TARGET_DIR."));
    if (wanted == 2)
        options.packageUrl = positional.takeFirst();
    options.targetDirectory = positional.takeFirst();
    return options;
}

// A URL with a scheme as it stands; anything else is a local path.
QUrl documentUrl(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

// Library log records go to standard error only when asked for, each with the milliseconds
// since the run began (where a run's time goes); warnings always.
bool g_verbose = false;
QElapsedTimer g_runClock;
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (!g_verbose && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    if (g_verbose && g_runClock.isValid())
        std::fprintf(stderr, "%9.1f ms  %s\n", static_cast<double>(g_runClock.nsecsElapsed()) / 1e6,
                     message.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QString mebibytes(TFileSize bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// The progress display: a redrawn bar on a terminal, a few plain lines otherwise.
class TProgressDisplay
{
public:
    explicit TProgressDisplay(std::FILE* err)
        : m_err(err)
        , m_terminal(isatty(fileno(err)) != 0)
    {
        m_clock.start();
    }

    // `detail` follows the figures (time left, bytes reused and downloaded).
    void update(const QString& phase, TFileSize done, TFileSize total, TFileSize bytesPerSecond,
                const QString& detail = QString())
    {
        const qint64 now = m_clock.elapsed();
        m_last = {phase, done, total, bytesPerSecond, detail};
        m_lastPrinted = false;
        if (m_terminal) {
            const double fraction =
                total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
            const int width = 30;
            const int filled = static_cast<int>(fraction * width);
            const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
            const QString line = QStringLiteral("\r[%1] %2 % %3 of %4 MiB %5 MiB/s %6%7   ")
                                     .arg(bar)
                                     .arg(fraction * 100.0, 5, 'f', 1)
                                     .arg(mebibytes(done), mebibytes(total), mebibytes(bytesPerSecond), phase,
                                          detail.isEmpty() ? QString() : QStringLiteral(", ") + detail);
            std::fputs(line.toLocal8Bit().constData(), m_err);
            std::fflush(m_err);
            m_drawn = true;
            return;
        }
        if (phase != m_lastPhase || now - m_lastLine >= 5000) {
            printLine();
            m_lastPhase = phase;
            m_lastLine = now;
        }
    }

    // Ends the display on the last state it was given, so a log never stops at a stale figure.
    void finish()
    {
        if (m_drawn)
            std::fputs("\n", m_err);
        else if (!m_terminal && !m_lastPrinted && !m_last.phase.isEmpty())
            printLine();
        m_drawn = false;
    }

private:
    struct TState
    {
        QString phase;
        TFileSize done = 0;
        TFileSize total = 0;
        TFileSize bytesPerSecond = 0;
        QString detail;
    };

    void printLine()
    {
        std::fprintf(m_err, "%s: %s of %s MiB, %s MiB/s%s\n", m_last.phase.toLocal8Bit().constData(),
                     mebibytes(m_last.done).toLocal8Bit().constData(),
                     mebibytes(m_last.total).toLocal8Bit().constData(),
                     mebibytes(m_last.bytesPerSecond).toLocal8Bit().constData(),
                     m_last.detail.isEmpty() ? "" : (", " + m_last.detail).toLocal8Bit().constData());
        std::fflush(m_err);
        m_lastPrinted = true;
    }

    TState m_last;
    bool m_lastPrinted = false;
    std::FILE* m_err;
    bool m_terminal;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    QString m_lastPhase;
    qint64 m_lastLine = -1000000;
};

std::shared_ptr<TLauncherFilesystemHelper> makeHelper(const TOptions& options, QTemporaryDir& scratch)
{
    // The helper reads "launchersettings.ini" beside the executable it is given, or else the
    // compiled-in settings; a scratch folder stands in for the executable's folder.
    if (!scratch.isValid())
        throw std::runtime_error("Cannot create a temporary folder.");
    if (!options.settingsFile.isEmpty()) {
        if (!QFileInfo(options.settingsFile).isFile())
            throw TUsageError(QStringLiteral("Settings file '%1' not found.").arg(options.settingsFile));
        if (!QFile::copy(options.settingsFile, scratch.filePath(QStringLiteral("launchersettings.ini"))))
            throw std::runtime_error(
                QStringLiteral("Cannot read the settings file '%1'.").arg(options.settingsFile).toStdString());
    }
    auto pHelper = std::make_shared<TLauncherFilesystemHelper>(scratch.filePath(QStringLiteral("didorur-pkg")));
    const auto& pSettings = pHelper->launcherSettings();
    if (options.settingsFile.isEmpty()) {
        shared::TLauncherUtils::setIpV4Mode(false);
    } else {
        // Refused before anything is fetched: the run could not write its markers.
        if (!pSettings->namesTwoMarkers())
            throw TUsageError(QStringLiteral("The settings file '%1' does not name two different marker files "
                                             "(FILES/packageFile and FILES/partialPackageFile).")
                                  .arg(options.settingsFile));
        shared::TLauncherUtils::setIpV4Mode(pSettings->ipV4Mode());
        if (!pSettings->ipV4ProbePrimary().isEmpty() || !pSettings->ipV4ProbeSecondary().isEmpty())
            shared::TLauncherUtils::setIpV4ProbeTargets(pSettings->ipV4ProbePrimary(), pSettings->ipV4ProbeSecondary());
    }
    return pHelper;
}

// The keys the run checks signatures with: the given ones and those of the given settings file.
// The compiled-in settings' key is the launcher's: a publisher testing an unsigned tree is not
// bound by it.
QList<QByteArray> publisherKeys(const TOptions& options, const TLauncherSettings& settings, std::FILE* err)
{
    QList<QByteArray> keys = options.publisherKeys;
    if (!options.settingsFile.isEmpty()) {
        for (const QString& invalid : settings.invalidPublisherKeys())
            std::fprintf(err, "didorur-pkg: SECURITY/publisherKeys: not a public key, ignored: %s\n",
                         invalid.toLocal8Bit().constData());
        for (const QByteArray& key : settings.publisherKeys())
            if (!keys.contains(key))
                keys << key;
    }
    if (keys.isEmpty())
        std::fprintf(err,
                     "didorur-pkg: no publisher key given (--publisher-key or SECURITY/publisherKeys in --settings): "
                     "signatures are not checked.\n");
    return keys;
}

// The serial of an installation's signature record; 0 when it has none that reads.
qint64 installedSerial(const QDir& target, const QString& documentName)
{
    if (documentName.isEmpty())
        return 0;
    QFile file(target.filePath(TInstallationManager::signatureRecordName(documentName)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const auto record = shared::parseSignatureFile(file.read(shared::MAXIMUM_SIGNATURE_FILE_SIZE + 1));
    return record ? record->serial : 0;
}

// Downloads the documents through a download pool, as the launcher does.
// A failure of one of the `optional` URLs (signature files) leaves it out of the result instead.
std::map<QUrl, QByteArray> downloadDocuments(const QList<QUrl>& urls,
                                             const std::shared_ptr<QNetworkAccessManager>& pNetwork,
                                             const TLauncherSettings& settings,
                                             const std::shared_ptr<shared::TTransferRateLimiter>& pLimiter,
                                             const std::shared_ptr<shared::TOriginChoice>& pOrigins, QString& error,
                                             const QList<QUrl>& optional = {})
{
    shared::TDownloadPool pool(2, std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetwork), nullptr, true);
    pool.SetMinimumTransferRate(settings.minimumTransferRate(), settings.minimumTransferRateWindow());
    pool.SetRateLimiter(pLimiter);
    pool.SetRetryPolicy(settings.retryPolicy());
    pool.SetOrigins(pOrigins);
    pool.SetDecodesContentEncoding(true);
    std::map<QUrl, QByteArray> documents;
    QEventLoop loop;
    int outstanding = urls.size() + optional.size();
    QObject::connect(&pool, &shared::TDownloadPool::success, &loop, [&](const QUrl& url, const QByteArray& data) {
        documents[url] = data;
        if (--outstanding == 0)
            loop.quit();
    });
    QObject::connect(&pool, &shared::TDownloadPool::failed, &loop,
                     [&](const QUrl& url, QNetworkReply::NetworkError, const QString& text) {
                         if (error.isEmpty() && !optional.contains(url))
                             error = QStringLiteral("%1: %2").arg(url.toString(), text);
                         if (--outstanding == 0)
                             loop.quit();
                     });
    for (const QUrl& url : urls)
        pool.Submit(url, settings.retries(), settings.chunkTransportTimeOut(),
                    settings.maximumDownloadSize(TLauncherSettings::EDownload::PackageDocument));
    for (const QUrl& url : optional)
        pool.Submit(url, settings.retries(), settings.chunkTransportTimeOut(),
                    settings.maximumDownloadSize(TLauncherSettings::EDownload::Signature));
    if (outstanding > 0)
        loop.exec();
    return documents;
}

// A package of the tool's own making whose one build carries the given documents.
std::shared_ptr<TPackage> makePackage(const QString& name, const QUrl& packageUrl,
                                      std::unique_ptr<TPackageConfigurationReader> pDocuments)
{
    overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    const QJsonObject build{{QStringLiteral("os"), QStringLiteral("linux")},
                            {QStringLiteral("architecture"), QStringLiteral("x86_64")},
                            {QStringLiteral("url"), packageUrl.toString()}};
    const QJsonObject package{{QStringLiteral("name"), name},
                              {QStringLiteral("directoryname"), name},
                              {QStringLiteral("builds"), QJsonArray{build}}};
    auto pPackage = std::make_shared<TPackage>(0, package, packageUrl);
    pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(std::move(pDocuments));
    return pPackage;
}

struct TRunOutcome
{
    bool finished = false;
    bool withoutError = false;
    EPackageDownloaderError reason = EPackageDownloaderError::NoError;
    EDiskFailure diskFailure = EDiskFailure::Unknown;
    QString detail;
    QString diskError;
    bool paused = false;
};

// Runs one manager operation to its end while drawing the progress.
TRunOutcome runToEnd(TInstallationManager& manager, const std::function<void()>& start, std::FILE* err)
{
    TRunOutcome outcome;
    TProgressDisplay display(err);
    QEventLoop loop;
    TPackageInstallation* pRun = nullptr;
    TFileSize scanned = 0, scanTotal = 0, verified = 0, verifyTotal = 0;
    QElapsedTimer phaseClock;
    EInstallationPhase lastPhase = EInstallationPhase::Created;
    TFileSize phaseStartBytes = 0;

    QObject::connect(
        &manager, &TInstallationManager::installationOrUpdateStarted, &loop, [&](const TPackageInstallation& run) {
            // The manager hands out its run as const; we only listen to it.
            pRun = const_cast<TPackageInstallation*>(&run);
            QObject::connect(pRun, &TPackageInstallation::scanProgress, &loop, [&](TFileSize done, TFileSize total) {
                scanned = done;
                scanTotal = total;
            });
            QObject::connect(pRun, &TPackageInstallation::verificationProgress, &loop,
                             [&](TFileSize done, TFileSize total) {
                                 verified = done;
                                 verifyTotal = total;
                             });
        });
    // One sample of the run's progress, drawn as the phase it belongs to.
    const auto sample = [&](EInstallationPhase phase) {
        const TFileSize done = phase == EInstallationPhase::Scanning ? scanned : verified;
        if (phase != lastPhase) {
            phaseClock.start();
            lastPhase = phase;
            phaseStartBytes = done;
        }
        // Bytes of this phase over its time, from the first sample that saw it.
        const double seconds = std::max(0.2, static_cast<double>(phaseClock.elapsed()) / 1000.0);
        const auto rate = static_cast<TFileSize>(static_cast<double>(done - std::min(done, phaseStartBytes)) / seconds);
        switch (phase) {
        case EInstallationPhase::Scanning:
            display.update(QStringLiteral("scanning"), scanned, scanTotal, rate);
            break;
        case EInstallationPhase::Downloading:
        case EInstallationPhase::DownloadFinished:
            if (pRun->downloader() != nullptr)
                display.update(
                    QStringLiteral("downloading"), pRun->downloader()->writtenSizeInBytes(),
                    pRun->downloader()->totalSizeToWriteInBytes(), pRun->downloader()->downloadedBytesPerSecond(),
                    QStringLiteral("%1, %2 MiB reused, %3 MiB downloaded")
                        .arg(formatTimeLeft(pRun->downloader()->timeLeft()), mebibytes(pRun->reusedSizeInBytes()),
                             mebibytes(pRun->downloader()->downloadSizeInBytes())));
            break;
        case EInstallationPhase::Verifying:
        case EInstallationPhase::VerificationFinished:
            display.update(QStringLiteral("verifying"), verified, verifyTotal, rate);
            break;
        default:
            break;
        }
    };

    QObject::connect(&manager, &TInstallationManager::installationOrUpdateFinished, &loop,
                     [&](const TPackageInstallation& run) {
                         // The display ends on the last figures of the last phase that did work,
                         // not on whatever the last tick happened to see.
                         if (pRun != nullptr) {
                             EInstallationPhase last = lastPhase;
                             if (verifyTotal > 0)
                                 last = EInstallationPhase::Verifying;
                             else if (run.downloader() != nullptr && run.downloader()->totalSizeToWriteInBytes() > 0)
                                 last = EInstallationPhase::Downloading;
                             sample(last);
                         }
                         outcome.finished = true;
                         outcome.withoutError = run.isInstalledWithoutError();
                         outcome.reason = run.installationErrorReason();
                         outcome.detail = run.installationErrorDetail();
                         outcome.diskFailure = run.diskFailure();
                         outcome.paused = run.isPaused();
                         pRun = nullptr;
                         // A paused run is not a finished update: nothing else ends the wait.
                         if (outcome.paused)
                             loop.quit();
                     });
    QObject::connect(&manager, &TInstallationManager::allStartedUpdatesFinished, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &TInstallationManager::diskAccessFailed, &loop, [&](const QString& message) {
        outcome.diskError = message;
        loop.quit();
    });

    QTimer tick;
    tick.setInterval(200);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (pRun != nullptr)
            sample(pRun->phase());
    });
    tick.start();
    start();
    if (!outcome.finished && outcome.diskError.isEmpty())
        loop.exec();
    display.finish();
    return outcome;
}

int report(const TRunOutcome& outcome, const QString& name, const QString& what, std::FILE* out, std::FILE* err)
{
    if (!outcome.diskError.isEmpty()) {
        std::fprintf(err, "A critical error occurred while accessing a file:\n%s\n",
                     outcome.diskError.toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    if (!outcome.finished) {
        std::fprintf(err, "didorur-pkg: the package could not be %s.\n", what.toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    if (!outcome.withoutError) {
        std::fprintf(err, "%s\n",
                     installationErrorText(outcome.reason, name, outcome.diskFailure).toLocal8Bit().constData());
        if (!outcome.detail.isEmpty())
            std::fprintf(err, "%s\n", outcome.detail.toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    std::fprintf(out, "%s %s.\n", name.toLocal8Bit().constData(), what.toLocal8Bit().constData());
    return EXIT_OK;
}

// Every temporary file of a run (put-aside chunks among them) goes into the scratch folder, so
// that removing that one folder, at the end or on a stop signal, leaves nothing behind.
void keepTemporaryFilesIn(const QTemporaryDir& scratch)
{
    const QString folder = scratch.filePath(QStringLiteral("tmp"));
    if (QDir().mkpath(folder))
        qputenv("TMPDIR", QFile::encodeName(folder));
}

int runInstall(const TOptions& options, std::FILE* out, std::FILE* err)
{
    QTemporaryDir scratch;
    TSignalCleanup cleanup(scratch.path());
    const auto pHelper = makeHelper(options, scratch);
    keepTemporaryFilesIn(scratch);
    const auto pNetwork = std::make_shared<QNetworkAccessManager>();
    shared::UseSystemProxy(*pNetwork);
    // One limit for the documents and the chunks together.
    const qint64 rate = options.limitRate >= 0 ? options.limitRate : pHelper->launcherSettings()->downloadRateLimit();
    const auto pLimiter = rate > 0 ? std::make_shared<shared::TTransferRateLimiter>(rate) : nullptr;
    const QUrl packageUrl = documentUrl(options.packageUrl);
    const QUrl assetUrl = options.assetUrl.isEmpty() ? QUrl() : documentUrl(options.assetUrl);
    const QList<QByteArray> keys = publisherKeys(options, *pHelper->launcherSettings(), err);
    QList<QUrl> urls{packageUrl};
    if (!assetUrl.isEmpty())
        urls << assetUrl;
    // The package document's site and its mirrors, for the documents and the chunks alike.
    std::shared_ptr<shared::TOriginChoice> pOrigins;
    const QList<QUrl> mirrors = pHelper->launcherSettings()->mirrors() + ParseMirrorList(options.mirrors);
    if (!mirrors.isEmpty() && !shared::SiteRootOf(packageUrl).isEmpty()) {
        pOrigins = std::make_shared<shared::TOriginChoice>(QList<QUrl>{shared::SiteRootOf(packageUrl)} + mirrors);
    }
    QList<QUrl> signatureUrls;
    if (!keys.isEmpty())
        for (const QUrl& url : urls)
            signatureUrls << shared::signatureUrl(url);
    const QDir target(QFileInfo(options.targetDirectory).absoluteFilePath());
    TInstallationManager manager(nullptr, pNetwork, pHelper);
    QString error;
    const std::map<QUrl, QByteArray> documents =
        downloadDocuments(urls, pNetwork, *pHelper->launcherSettings(), pLimiter, pOrigins, error, signatureUrls);
    if (!error.isEmpty()) {
        std::fprintf(err, "Could not connect to the update service.\n\nPlease try again later.\n%s\n",
                     error.toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    // The signatures are checked before anything of the documents is read or written.
    const auto signatureOf = [&documents](const QUrl& url) {
        const auto found = documents.find(shared::signatureUrl(url));
        return found == documents.end() || found->second.isEmpty() ? QByteArray() : found->second;
    };
    if (!keys.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto& settings = *pHelper->launcherSettings();
        for (const QUrl& url : urls) {
            const bool isPackage = url == packageUrl;
            const auto type = isPackage ? shared::EDocumentType::Package : shared::EDocumentType::Assets;
            const qint64 minimum =
                options.allowDowngrade
                    ? 0
                    : installedSerial(target, isPackage ? settings.installedPackageMarker() : settings.assetFileName());
            const shared::TSignatureCheck check =
                shared::checkDocumentSignature(documents.at(url), signatureOf(url), type, keys, now, minimum);
            if (!check.accepted()) {
                std::fprintf(err, "%s\n", documentRefusal(type, url, check.reason()).toLocal8Bit().constData());
                if (check.verdict == shared::ESignatureVerdict::Older)
                    std::fputs("--allow-downgrade installs it anyway.\n", err);
                return EXIT_FAILED;
            }
        }
    }
    auto pDocuments = std::make_unique<TPackageConfigurationReader>(
        documents.at(packageUrl), assetUrl.isEmpty() ? QByteArray() : documents.at(assetUrl),
        packageUrl.adjusted(QUrl::RemoveFilename),
        assetUrl.isEmpty() ? QUrl() : assetUrl.adjusted(QUrl::RemoveFilename));
    if (!pDocuments->initializedSuccessfully()) {
        std::fprintf(err, "The package document at %s could not be used.\n%s\n",
                     packageUrl.toString().toLocal8Bit().constData(),
                     pDocuments->errorText().toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    if (!keys.isEmpty())
        pDocuments->setSignatureFiles(signatureOf(packageUrl),
                                      assetUrl.isEmpty() ? QByteArray() : signatureOf(assetUrl));

    if (!QDir().mkpath(target.path())) {
        std::fprintf(err, "A critical error occurred while accessing a file:\nFailed to create folder: '%s'.\n",
                     target.path().toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    const QString name = target.dirName();
    const auto pPackage = makePackage(name, packageUrl, std::move(pDocuments));
    manager.setTransferRateLimiter(pLimiter);
    manager.setOrigins(pOrigins);
    manager.setPackageDirectoryOverride(pPackage, target);
    manager.setForceVerificationAfterDownload(options.verify);
    const EPackageStatus before = manager.determineInstallationStatus(pPackage);
    if (before == EPackageStatus::UpToDate && !options.verify) {
        std::fprintf(
            out, "%s is up to date (%s).\n", name.toLocal8Bit().constData(),
            pPackage->matchingPackageConfiguration()->combinedPackageAndAssetVersion().toLocal8Bit().constData());
        return EXIT_OK;
    }
    // A stop signal pauses the run: the chunks on their way are written and the partial marker
    // stays, so the same command continues where this one stopped.
    cleanup.setStopHandler([&]() { manager.pauseInstallation(pPackage); });
    const TRunOutcome outcome = runToEnd(
        manager, [&]() { manager.installOrUpdatePackage(pPackage); }, err);
    cleanup.setStopHandler(nullptr);
    if (outcome.paused) {
        std::fputs(resumeHint(name, QStringList{QCoreApplication::arguments().value(0)} + options.arguments)
                       .toLocal8Bit()
                       .constData(),
                   err);
        std::fflush(err);
        cleanup.dieOfPendingSignal();
    }
    cleanup.forgetPendingSignal();
    return report(outcome, name, QStringLiteral("installed"), out, err);
}

int runVerify(const TOptions& options, std::FILE* out, std::FILE* err)
{
    QTemporaryDir scratch;
    const TSignalCleanup cleanup(scratch.path());
    const auto pHelper = makeHelper(options, scratch);
    keepTemporaryFilesIn(scratch);
    const auto pNetwork = std::make_shared<QNetworkAccessManager>();
    const QDir target(QFileInfo(options.targetDirectory).absoluteFilePath());
    TInstallationManager manager(nullptr, pNetwork, pHelper);
    const QList<QByteArray> keys = publisherKeys(options, *pHelper->launcherSettings(), err);
    auto pInstalled = std::make_unique<TPackageConfigurationReader>(
        manager.readPackageConfigurationFromInstallationDirectory(target));
    if (!pInstalled->initializedSuccessfully()) {
        std::fprintf(err, "No installed package found in '%s'.\n", target.path().toLocal8Bit().constData());
        return EXIT_FAILED;
    }
    if (!keys.isEmpty()) {
        // The installed documents against the signature files they were installed with; the
        // expiry counts for downloads only.
        const auto& settings = *pHelper->launcherSettings();
        const struct
        {
            QString name;
            QByteArray bytes;
            shared::EDocumentType type;
        } installed[] = {
            {settings.installedPackageMarker(), pInstalled->rawPackageJsonData(), shared::EDocumentType::Package},
            {settings.assetFileName(), pInstalled->rawAssetJsonData(), shared::EDocumentType::Assets}};
        for (const auto& document : installed) {
            if (document.bytes.isEmpty() || document.name.isEmpty())
                continue;
            QFile record(target.filePath(TInstallationManager::signatureRecordName(document.name)));
            const QByteArray signature =
                record.open(QIODevice::ReadOnly) ? record.read(shared::MAXIMUM_SIGNATURE_FILE_SIZE + 1) : QByteArray();
            const shared::TSignatureCheck check = shared::checkDocumentSignature(
                document.bytes, signature.isEmpty() ? QByteArray() : signature, document.type, keys, QDateTime(), 0);
            if (!check.accepted()) {
                std::fprintf(
                    err, "%s\n",
                    documentRefusal(document.type, QUrl::fromLocalFile(target.filePath(document.name)), check.reason())
                        .toLocal8Bit()
                        .constData());
                return EXIT_FAILED;
            }
        }
    }
    const QString name = target.dirName();
    const auto pPackage = makePackage(name, QUrl::fromLocalFile(target.path()), std::move(pInstalled));
    manager.setPackageDirectoryOverride(pPackage, target);
    const TRunOutcome outcome = runToEnd(
        manager, [&]() { manager.verifyPackage(pPackage); }, err);
    return report(outcome, name, QStringLiteral("verified"), out, err);
}

// Both commands run the engine with the library's log records kept off standard error.
void prepareRun(const TOptions& options)
{
    g_verbose = options.verbose;
    // Verbose runs tell every chunk's steps as well.
    if (g_verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("didorur.transfers=true"));
    g_runClock.start();
    // libcrypto initialises itself on first use and keeps that thread's error state; done here,
    // on the main thread, the state is released at exit instead of staying with a pool thread.
    shared::sha256(QByteArray());
    qInstallMessageHandler(messageHandler);
}

// For benchmarks: how much of the installed files the run read.
int reportBytesRead(int status)
{
    const QString readReport = qEnvironmentVariable("DIDORUR_PKG_READ_REPORT");
    if (!readReport.isEmpty()) {
        QFile report(readReport);
        if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
            report.write(QByteArray::number(TLauncherFilesystemHelper::bytesReadFromFiles()) + '\n');
    }
    return status;
}

int runInstallCommand(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    const TOptions options = parseArguments(QStringLiteral("install"), arguments);
    prepareRun(options);
    return reportBytesRead(runInstall(options, out, err));
}

int runVerifyCommand(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    const TOptions options = parseArguments(QStringLiteral("verify"), arguments);
    prepareRun(options);
    return reportBytesRead(runVerify(options, out, err));
}

} // namespace

const TCommand INSTALL_COMMAND = {"install", INSTALL_USAGE, runInstallCommand, nullptr};
const TCommand VERIFY_COMMAND = {"verify", VERIFY_USAGE, runVerifyCommand, nullptr};

} // namespace didorurpkg
