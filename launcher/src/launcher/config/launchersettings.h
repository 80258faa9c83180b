// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/retrypolicy.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace vessa::launcher {

// The mirror base URLs among `texts`: absolute http and https URLs with a host; others are left out.
QList<QUrl> ParseMirrorList(const QStringList& texts);

// The launcher's tuning, read once from an INI file ("launchersettings.ini" beside the executable or
// the compiled-in copy) and never changed afterwards. Missing keys take fixed code defaults; the
// compiled-in copy is not consulted for them.
class TLauncherSettings
{
public:
    // `path` is a file path or a Qt resource path.
    explicit TLauncherSettings(const QString& path);

    QUrl configurationUrl() const;
    QUrl cdnDiagnosticsTraceUrl() const;
    // Mirror base URLs of the CDN (URLS "mirrors", separated by commas or white space), added to
    // those the main configuration lists. Entries that are not absolute http or https URLs are left out.
    QList<QUrl> mirrors() const;
    bool appendNocacheToJsonFiles() const;

    QString packageSubdirectoryName() const;
    QString packageSettingsdirectoryName() const;
    QString packageFileName() const;
    QString installedPackageMarker() const;
    QString partiallyInstalledPackageMarker() const;
    // True when the two marker names are set and differ: without them an installation could not
    // mark itself, and runs are refused.
    bool namesTwoMarkers() const;
    QString assetFileName() const;
    QString accountGroupFileName() const;

    std::chrono::milliseconds waitNotificationTimeout() const;
    std::chrono::milliseconds downloadErrorTimeout() const;
    std::chrono::milliseconds clientStartTimeout() const;

    bool fastScan() const;
    // Whether installation runs keep the link and decode speeds they measured for the next run.
    bool rememberSpeeds() const { return m_rememberSpeeds; }
    bool ipV4Mode() const;
    bool skipVerification() const;
    bool chunkVerification() const;

    int maxCachedChunks() const;
    int maxConcurrentDownloads() const;
    int retries() const;
    // How the pools wait between tries (OPTIONS "retryDelayStart", default 250 ms; "retryDelayCap",
    // default 32000 ms, which also caps what a Retry-After may ask for; "retryTimeBudget", default
    // 300000 ms; "retryRule", "backoff" by default or "fixed" for a flat wait of retryDelayStart).
    // Negative values read as 0.
    shared::TRetryPolicy retryPolicy() const;

    // Memory of an installation run (OPTIONS, bytes unless said otherwise):
    // "maxCachedChunkBytes" (default 32 MiB) caps the bytes of early chunks kept in memory until
    // their position can be written; chunks beyond it wait in temporary files.
    // "maxUnpackedBytesInFlight" (default 64 MiB) caps the unpacked bytes of the chunks between
    // decoding and their last write; a chunk larger than it can never be held and is refused.
    // "maxConcurrentDecodes" (default 0: one per core) caps the chunks decoding at once; further
    // downloads wait as packed bytes. Negative values read as 0.
    qint64 maxCachedChunkBytes() const;
    qint64 maxUnpackedBytesInFlight() const;
    int maxConcurrentDecodes() const;
    // "maxPackedBytesInFlight" (default 32 MiB) caps the packed bytes of the chunks being fetched,
    // waiting to be unpacked or unpacking: no further download starts past it, though one chunk
    // always may. When decoding is slower than the link, the pool then holds fewer connections
    // instead of more bodies.
    qint64 maxPackedBytesInFlight() const;

    std::chrono::milliseconds configurationTransportTimeOut() const;
    std::chrono::milliseconds chunkTransportTimeOut() const;

    // The download pools' stall rule (OPTIONS "minimumTransferRate" in bytes per second, default
    // 1024, and "minimumTransferRateWindow" in ms, default 30000): a transfer slower than the rate
    // over a whole window is retried like a time-out. 0 turns the rule off.
    qint64 minimumTransferRate() const;
    std::chrono::milliseconds minimumTransferRateWindow() const;

    // The cap on the download rate of the whole process, in bytes per second (OPTIONS
    // "downloadRateLimit", default 0). 0 or less means no cap.
    qint64 downloadRateLimit() const;

    // The largest body the launcher takes in for each kind of download (OPTIONS, bytes); a larger
    // one is cut off and fails. For an encoded (gzip) answer the limit applies to the unpacked
    // bytes. Values below 1 read as the default.
    enum class EDownload
    {
        MainConfiguration, // "maxMainConfigurationSize", default 4 MiB
        PackageDocument,   // "maxPackageDocumentSize", default 32 MiB: package and asset documents
        Hints,             // "maxHintsSize", default 1 MiB
        Picture,           // "maxPictureSize", default 8 MiB: hint pictures and rich-text images
        CdnTrace,          // "maxCdnTraceSize", default 64 KiB
        Signature,         // fixed 64 KiB: "<document>.sig" files are a few hundred bytes
    };
    qint64 maximumDownloadSize(EDownload kind) const;

    // "host:port" targets of the IPv4 connectivity probe (OPTIONS "ipV4ProbePrimary" and
    // "ipV4ProbeSecondary"); overridable so tests and the demo can point the probe at loopback.
    QString ipV4ProbePrimary() const;
    QString ipV4ProbeSecondary() const;

    // The publisher's public keys (SECURITY "publisherKeys": base64 Ed25519 keys separated by
    // commas; two at once while a publisher rotates). With at least one, every document must be
    // signed by a listed key. Entries that are no key are left out and listed by
    // invalidPublisherKeys().
    const QList<QByteArray>& publisherKeys() const { return m_publisherKeys; }
    const QStringList& invalidPublisherKeys() const { return m_invalidPublisherKeys; }

    // The largest piece the package tool cuts is 16 MiB: the in-flight bound holds four of them (two
    // decoding on a two-core machine while two more are checked and written), the cache two.
    static constexpr qint64 DEFAULT_MAX_CACHED_CHUNK_BYTES = 32LL << 20;
    static constexpr qint64 DEFAULT_MAX_UNPACKED_BYTES_IN_FLIGHT = 64LL << 20;
    // Room for two packed pieces of the largest size, and for more connections than a link needs
    // with the usual pieces of a few MiB.
    static constexpr qint64 DEFAULT_MAX_PACKED_BYTES_IN_FLIGHT = 32LL << 20;
    // Real main configurations and hints are a few KiB. A package document of 20,000 files and
    // their pieces is about 8 MiB; four times that leaves room for the largest games.
    static constexpr qint64 DEFAULT_MAX_MAIN_CONFIGURATION_SIZE = 4LL << 20;
    static constexpr qint64 DEFAULT_MAX_PACKAGE_DOCUMENT_SIZE = 32LL << 20;
    static constexpr qint64 DEFAULT_MAX_HINTS_SIZE = 1LL << 20;
    static constexpr qint64 DEFAULT_MAX_PICTURE_SIZE = 8LL << 20;
    static constexpr qint64 DEFAULT_MAX_CDN_TRACE_SIZE = 64LL << 10;

private:
    QUrl m_configurationUrl;
    QUrl m_cdnDiagnosticsTraceUrl;
    bool m_appendNocacheToJsonFiles = false;
    QString m_packageSubdirectoryName;
    QString m_packageSettingsdirectoryName;
    QString m_packageFileName;
    QString m_partialPackageFileName;
    QString m_assetFileName;
    QString m_accountGroupFileName;
    std::chrono::milliseconds m_waitNotificationTimeout{0};
    std::chrono::milliseconds m_downloadErrorTimeout{0};
    std::chrono::milliseconds m_clientStartTimeout{0};
    bool m_fastScan = true;
    bool m_rememberSpeeds = false;
    bool m_ipV4Mode = true;
    bool m_skipVerification = true;
    bool m_chunkVerification = false;
    int m_maxCachedChunks = 100;
    int m_maxConcurrentDownloads = 10;
    int m_retries = 5;
    shared::TRetryPolicy m_retryPolicy;
    QList<QUrl> m_mirrors;
    qint64 m_maxCachedChunkBytes = DEFAULT_MAX_CACHED_CHUNK_BYTES;
    qint64 m_maxUnpackedBytesInFlight = DEFAULT_MAX_UNPACKED_BYTES_IN_FLIGHT;
    qint64 m_maxPackedBytesInFlight = DEFAULT_MAX_PACKED_BYTES_IN_FLIGHT;
    int m_maxConcurrentDecodes = 0;
    std::chrono::milliseconds m_configurationTransportTimeOut{750};
    std::chrono::milliseconds m_chunkTransportTimeOut{10000};
    qint64 m_minimumTransferRate = 1024;
    std::chrono::milliseconds m_minimumTransferRateWindow{30000};
    qint64 m_downloadRateLimit = 0;
    qint64 m_maxMainConfigurationSize = DEFAULT_MAX_MAIN_CONFIGURATION_SIZE;
    qint64 m_maxPackageDocumentSize = DEFAULT_MAX_PACKAGE_DOCUMENT_SIZE;
    qint64 m_maxHintsSize = DEFAULT_MAX_HINTS_SIZE;
    qint64 m_maxPictureSize = DEFAULT_MAX_PICTURE_SIZE;
    qint64 m_maxCdnTraceSize = DEFAULT_MAX_CDN_TRACE_SIZE;
    QString m_ipV4ProbePrimary;
    QString m_ipV4ProbeSecondary;
    QList<QByteArray> m_publisherKeys;
    QStringList m_invalidPublisherKeys;
};

} // namespace vessa::launcher
