// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launchersettings.h"

#include "shared/documentsignature.h"

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace vessa::launcher {

namespace {

class TGroupReader
{
public:
    TGroupReader(QSettings& settings, const QString& group)
        : m_settings(settings)
    {
        m_settings.beginGroup(group);
    }
    ~TGroupReader() { m_settings.endGroup(); }
    TGroupReader(const TGroupReader&) = delete;
    TGroupReader& operator=(const TGroupReader&) = delete;

    QUrl url(const QString& key) const { return QUrl(m_settings.value(key).toString(), QUrl::TolerantMode); }
    QString text(const QString& key) const { return m_settings.value(key).toString(); }
    // A value Qt split at commas, or a single text: the pieces, split once more at white space.
    QStringList textList(const QString& key) const
    {
        const QVariant value = m_settings.value(key);
        const QStringList pieces =
            value.type() == QVariant::StringList ? value.toStringList() : QStringList{value.toString()};
        QStringList words;
        for (const QString& piece : pieces)
            words += piece.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        return words;
    }
    QString text(const QString& key, const QString& whenMissing) const
    {
        return m_settings.value(key, whenMissing).toString();
    }
    // Qt's text-to-bool conversion: "false", "0" (any letter case) and the empty text are false.
    bool flag(const QString& key, bool whenMissing) const { return m_settings.value(key, whenMissing).toBool(); }
    bool flag(const QString& key) const { return m_settings.value(key).toBool(); }
    // Decimal integer; text that is not an integer gives 0.
    int number(const QString& key, int whenMissing) const { return m_settings.value(key, whenMissing).toInt(); }
    qint64 number64(const QString& key, qint64 whenMissing) const
    {
        return m_settings.value(key, whenMissing).toLongLong();
    }
    std::chrono::milliseconds milliseconds(const QString& key) const
    {
        return std::chrono::milliseconds(m_settings.value(key).toLongLong());
    }
    std::chrono::milliseconds milliseconds(const QString& key, qint64 whenMissing) const
    {
        return std::chrono::milliseconds(m_settings.value(key, whenMissing).toLongLong());
    }

private:
    QSettings& m_settings;
};

} // namespace

QList<QUrl> ParseMirrorList(const QStringList& texts)
{
    QList<QUrl> mirrors;
    for (const QString& text : texts) {
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            mirrors.append(url);
    }
    return mirrors;
}

TLauncherSettings::TLauncherSettings(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    {
        const TGroupReader group(settings, QStringLiteral("URLS"));
        m_configurationUrl = group.url(QStringLiteral("launcherConfiguration"));
        m_cdnDiagnosticsTraceUrl = group.url(QStringLiteral("cdnDiagnosticsTrace"));
        m_appendNocacheToJsonFiles = group.flag(QStringLiteral("appendNocacheToPackageUrls"), false);
        m_mirrors = ParseMirrorList(group.textList(QStringLiteral("mirrors")));
    }
    {
        const TGroupReader group(settings, QStringLiteral("DIRECTORIES"));
        m_packageSubdirectoryName = group.text(QStringLiteral("packages"));
        m_packageSettingsdirectoryName = group.text(QStringLiteral("settingsTarget"));
    }
    {
        const TGroupReader group(settings, QStringLiteral("FILES"));
        m_packageFileName = group.text(QStringLiteral("packageFile"));
        m_partialPackageFileName = group.text(QStringLiteral("partialPackageFile"));
        m_assetFileName = group.text(QStringLiteral("assetFile"));
        m_accountGroupFileName = group.text(QStringLiteral("accountGroupFile"));
    }
    {
        const TGroupReader group(settings, QStringLiteral("TIMING"));
        m_waitNotificationTimeout = group.milliseconds(QStringLiteral("waitNotificationTimeout"));
        m_downloadErrorTimeout = group.milliseconds(QStringLiteral("downloadErrorTimeout"));
        m_clientStartTimeout = group.milliseconds(QStringLiteral("clientStartTimeout"));
    }
    {
        const TGroupReader group(settings, QStringLiteral("OPTIONS"));
        m_maxCachedChunks = group.number(QStringLiteral("maxCachedChunks"), 100);
        m_maxConcurrentDownloads = group.number(QStringLiteral("maxConcurrentDownloads"), 10);
        m_skipVerification = group.flag(QStringLiteral("skipVerification"), true);
        m_fastScan = group.flag(QStringLiteral("fastScan"), true);
        m_rememberSpeeds = group.flag(QStringLiteral("rememberSpeeds"), false);
        m_ipV4Mode = group.flag(QStringLiteral("ipV4Mode"), true);
        m_configurationTransportTimeOut = group.milliseconds(QStringLiteral("configurationTransportTimeOut"), 750);
        m_chunkTransportTimeOut = group.milliseconds(QStringLiteral("chunkTransportTimeOut"), 10000);
        m_retries = group.number(QStringLiteral("retries"), 5);
        const auto atLeastZero = [](std::chrono::milliseconds value) {
            return std::max(value, std::chrono::milliseconds(0));
        };
        m_retryPolicy.delayStart = atLeastZero(group.milliseconds(QStringLiteral("retryDelayStart"), 250));
        m_retryPolicy.delayCap = atLeastZero(group.milliseconds(QStringLiteral("retryDelayCap"), 32000));
        m_retryPolicy.timeBudget = atLeastZero(group.milliseconds(QStringLiteral("retryTimeBudget"), 300000));
        m_retryPolicy.initialRequests = std::max(0, group.number(QStringLiteral("initialRequests"), 2));
        m_retryPolicy.rule =
            group.text(QStringLiteral("retryRule")).trimmed().compare(QLatin1String("fixed"), Qt::CaseInsensitive) == 0
                ? shared::TRetryPolicy::ERule::Fixed
                : shared::TRetryPolicy::ERule::Backoff;
        m_maxCachedChunkBytes =
            std::max<qint64>(0, group.number64(QStringLiteral("maxCachedChunkBytes"), DEFAULT_MAX_CACHED_CHUNK_BYTES));
        m_maxUnpackedBytesInFlight = std::max<qint64>(
            0, group.number64(QStringLiteral("maxUnpackedBytesInFlight"), DEFAULT_MAX_UNPACKED_BYTES_IN_FLIGHT));
        m_maxConcurrentDecodes = std::max(0, group.number(QStringLiteral("maxConcurrentDecodes"), 0));
        m_maxPackedBytesInFlight = std::max<qint64>(
            0, group.number64(QStringLiteral("maxPackedBytesInFlight"), DEFAULT_MAX_PACKED_BYTES_IN_FLIGHT));
        m_minimumTransferRate = group.number64(QStringLiteral("minimumTransferRate"), 1024);
        m_minimumTransferRateWindow = group.milliseconds(QStringLiteral("minimumTransferRateWindow"), 30000);
        m_downloadRateLimit = group.number64(QStringLiteral("downloadRateLimit"), 0);
        const auto sizeLimit = [&group](const QString& key, qint64 fallback) {
            const qint64 value = group.number64(key, fallback);
            return value > 0 ? value : fallback;
        };
        m_maxMainConfigurationSize =
            sizeLimit(QStringLiteral("maxMainConfigurationSize"), DEFAULT_MAX_MAIN_CONFIGURATION_SIZE);
        m_maxPackageDocumentSize =
            sizeLimit(QStringLiteral("maxPackageDocumentSize"), DEFAULT_MAX_PACKAGE_DOCUMENT_SIZE);
        m_maxHintsSize = sizeLimit(QStringLiteral("maxHintsSize"), DEFAULT_MAX_HINTS_SIZE);
        m_maxPictureSize = sizeLimit(QStringLiteral("maxPictureSize"), DEFAULT_MAX_PICTURE_SIZE);
        m_maxCdnTraceSize = sizeLimit(QStringLiteral("maxCdnTraceSize"), DEFAULT_MAX_CDN_TRACE_SIZE);
        m_ipV4ProbePrimary = group.text(QStringLiteral("ipV4ProbePrimary"), QStringLiteral("1.1.1.1:53"));
        m_ipV4ProbeSecondary = group.text(QStringLiteral("ipV4ProbeSecondary"), QStringLiteral("8.8.8.8:80"));
    }
    {
        // QSettings reads an unquoted value with commas as a list.
        settings.beginGroup(QStringLiteral("SECURITY"));
        const QVariant keys = settings.value(QStringLiteral("publisherKeys"));
        settings.endGroup();
        const QString keyList =
            keys.type() == QVariant::StringList ? keys.toStringList().join(QLatin1Char(',')) : keys.toString();
        m_publisherKeys = shared::parsePublicKeys(keyList, &m_invalidPublisherKeys);
    }
    {
        const TGroupReader group(settings, QStringLiteral("DEBUG"));
        m_chunkVerification = group.flag(QStringLiteral("chunkVerification"));
    }
}

QUrl TLauncherSettings::configurationUrl() const
{
    return m_configurationUrl;
}
QUrl TLauncherSettings::cdnDiagnosticsTraceUrl() const
{
    return m_cdnDiagnosticsTraceUrl;
}
QList<QUrl> TLauncherSettings::mirrors() const
{
    return m_mirrors;
}
bool TLauncherSettings::appendNocacheToJsonFiles() const
{
    return m_appendNocacheToJsonFiles;
}

QString TLauncherSettings::packageSubdirectoryName() const
{
    return m_packageSubdirectoryName;
}
QString TLauncherSettings::packageSettingsdirectoryName() const
{
    return m_packageSettingsdirectoryName;
}
QString TLauncherSettings::packageFileName() const
{
    return m_packageFileName;
}
QString TLauncherSettings::installedPackageMarker() const
{
    return m_packageFileName;
}
QString TLauncherSettings::partiallyInstalledPackageMarker() const
{
    return m_partialPackageFileName;
}
bool TLauncherSettings::namesTwoMarkers() const
{
    return !m_packageFileName.isEmpty() && !m_partialPackageFileName.isEmpty()
           && m_packageFileName != m_partialPackageFileName;
}
QString TLauncherSettings::assetFileName() const
{
    return m_assetFileName;
}
QString TLauncherSettings::accountGroupFileName() const
{
    return m_accountGroupFileName;
}

std::chrono::milliseconds TLauncherSettings::waitNotificationTimeout() const
{
    return m_waitNotificationTimeout;
}
std::chrono::milliseconds TLauncherSettings::downloadErrorTimeout() const
{
    return m_downloadErrorTimeout;
}
std::chrono::milliseconds TLauncherSettings::clientStartTimeout() const
{
    return m_clientStartTimeout;
}

bool TLauncherSettings::fastScan() const
{
    return m_fastScan;
}
bool TLauncherSettings::ipV4Mode() const
{
    return m_ipV4Mode;
}
bool TLauncherSettings::skipVerification() const
{
    return m_skipVerification;
}
bool TLauncherSettings::chunkVerification() const
{
    return m_chunkVerification;
}

int TLauncherSettings::maxCachedChunks() const
{
    return m_maxCachedChunks;
}
int TLauncherSettings::maxConcurrentDownloads() const
{
    return m_maxConcurrentDownloads;
}
int TLauncherSettings::retries() const
{
    return m_retries;
}
shared::TRetryPolicy TLauncherSettings::retryPolicy() const
{
    return m_retryPolicy;
}
qint64 TLauncherSettings::maxCachedChunkBytes() const
{
    return m_maxCachedChunkBytes;
}
qint64 TLauncherSettings::maxUnpackedBytesInFlight() const
{
    return m_maxUnpackedBytesInFlight;
}
int TLauncherSettings::maxConcurrentDecodes() const
{
    return m_maxConcurrentDecodes;
}
qint64 TLauncherSettings::maxPackedBytesInFlight() const
{
    return m_maxPackedBytesInFlight;
}

qint64 TLauncherSettings::minimumTransferRate() const
{
    return m_minimumTransferRate;
}
std::chrono::milliseconds TLauncherSettings::minimumTransferRateWindow() const
{
    return m_minimumTransferRateWindow;
}
qint64 TLauncherSettings::downloadRateLimit() const
{
    return m_downloadRateLimit;
}

qint64 TLauncherSettings::maximumDownloadSize(EDownload kind) const
{
    switch (kind) {
    case EDownload::MainConfiguration:
        return m_maxMainConfigurationSize;
    case EDownload::PackageDocument:
        return m_maxPackageDocumentSize;
    case EDownload::Hints:
        return m_maxHintsSize;
    case EDownload::Picture:
        return m_maxPictureSize;
    case EDownload::CdnTrace:
        return m_maxCdnTraceSize;
    case EDownload::Signature:
        return 64LL << 10;
    }
    return m_maxMainConfigurationSize;
}

std::chrono::milliseconds TLauncherSettings::configurationTransportTimeOut() const
{
    return m_configurationTransportTimeOut;
}
std::chrono::milliseconds TLauncherSettings::chunkTransportTimeOut() const
{
    return m_chunkTransportTimeOut;
}

QString TLauncherSettings::ipV4ProbePrimary() const
{
    return m_ipV4ProbePrimary;
}
QString TLauncherSettings::ipV4ProbeSecondary() const
{
    return m_ipV4ProbeSecondary;
}

} // namespace vessa::launcher
