// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Downloads every chunk of an installation run through the run's private download pool and takes
// each one through unpacking, hash check and writing, as tasks on the global thread pool. This is
// the main-thread pipeline; the file I/O of the write stage is TChunkWriter's.

#include "launcher/install/backgroundtask.h"
#include "launcher/install/chunkdownloadplan.h"
#include "launcher/install/chunkwriter.h"
#include "launcher/install/diskfailure.h"
#include "launcher/install/fileremovalstrategy.h"
#include "launcher/install/timeleftestimate.h"
#include "launcher/install/memorybudget.h"
#include "launcher/install/rememberedspeeds.h"
#include "launcher/install/variantchoice.h"
#include "shared/types.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDevice>
#include <QMap>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace shared {
class TDownloadPool;
}

namespace vessa::launcher {

class TLauncherFilesystemHelper;

enum class EPackageDownloaderError : int
{
    NoError = 0,
    DownloadFailed = 1,
    SavingFailed = 2,
    VerificationFailed = 3,
    // The documents cannot be installed as they stand (set by the run, never by this class).
    InvalidPackageDocument = 4,
};

class TPackageFileDownloader : public QObject
{
    Q_OBJECT

public:
    // Result of one stage task: the value, or the error text (empty on success) and, for a failed
    // write, what the system said.
    template <typename T>
    using TStageResult = installtask::TTaskOutcome<T>;

    TPackageFileDownloader(std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                           const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper);
    // Waits for the stage tasks still running: they use this object's locks and plan.
    ~TPackageFileDownloader() override;

    void setDownloadDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void submitFiles(const TFileToDownloadVector& files);
    void startDownload();
    // Stops the run's downloads for a pause: queued chunks are dropped and running transfers
    // aborted, while chunks already received still go through unpacking, checking and writing,
    // so everything written stays usable by a later run. Ends, always from the event loop, once
    // no chunk is in the pipeline any more: with downloadStopped(); with downloadFailed() as usual
    // when a chunk failed for good meanwhile; with downloadCompleted() when the stop came too late
    // to leave anything out. A chunk kept because the ones before it in its file had not arrived
    // yet is staged in the installation folder, and the next run takes it from there.
    void stop();
    bool stopping() const { return m_stopping; }

    TFileSize writtenSizeInBytes() const;
    // Bytes of the planned positions neither written nor staged yet (from any thread).
    TFileSize bytesMissing() const { return m_chunkWriter.bytesMissing(); }
    TFileSize downloadSizeInBytes() const;
    TFileSize totalSizeToDownloadInBytes() const;
    TFileSize totalSizeToWriteInBytes() const;
    TFileSize downloadedBytesPerSecond() const;
    TFileSize writtenBytesPerSecond() const;
    // Time the downloads still need at the smoothed speed; nullopt while unknown.
    std::optional<shared::TMilliseconds> timeLeft() const { return m_timeLeft.timeLeft(); }
    bool downloadRunning() const;
    // The first failed write of the run: its cause and its text (empty while none failed).
    EDiskFailure savingFailure() const { return m_savingFailure; }
    const QString& savingFailureText() const { return m_savingFailureText; }
    // The error of the first chunk that could not be downloaded (it names the origin that failed).
    const QString& downloadFailureText() const { return m_downloadFailureText; }

    // The plan, for inspection. Pending chunks must not be read while a run is going on.
    const TChunksToDownloadVector& chunksToDownload() const { return m_chunksToDownload; }
    const QMap<QByteArray, std::shared_ptr<TPendingChunk>>& pendingChunks() const
    {
        return m_chunkWriter.pendingChunks();
    }
    int chunksHeldInMemory() const;
    TFileSize bytesHeldInMemory() const;

    // Test seam: called on the worker thread as each decode starts, before a byte is unpacked. Set
    // before startDownload().
    using TDecodeHook = std::function<void(const QUrl& url)>;
    void setDecodeHook(TDecodeHook hook) { m_decodeHook = std::move(hook); }
    // Test seam: may change what the run measured before each choice of a chunk's encoding.
    using TMeasurementHook = std::function<void(TPipelineMeasurements&)>;
    void setMeasurementHook(TMeasurementHook hook) { m_measurementHook = std::move(hook); }
    // What the run knows now: link throughput, decode speeds, chunks not decoded yet. Before the
    // run has measured anything, the speeds the last run kept (setting rememberSpeeds).
    TPipelineMeasurements pipelineMeasurements() const;

    void processDownloadedData(const QUrl& url, const QByteArray& data, bool decompressed, bool verified);
    TStageResult<QByteArray> decompressDownloadedData(TChunkToDownload chunk, QByteArray data) const;
    TStageResult<QByteArray> verifyDownloadedData(TChunkToDownload chunk, QByteArray data) const;
    // The write stage: may run on any thread, several at once. `staged`: the bytes are the
    // chunk's staged copy.
    TStageResult<bool> saveDownloadedData(TChunkToDownload chunk, QByteArray data, bool staged = false);
    // Reads a chunk's staged copy and checks it against the chunk's hash.
    TStageResult<QByteArray> loadStagedData(TChunkToDownload chunk) const;
    void processFinishedData(const QUrl& url);
    void emitFinishedSignalWhenNoMoreFilesAreOutstanding();

signals:
    void downloadCompleted();
    void writeProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void progress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten,
                  TFileSize BytesTotalToWrite);
    void downloadFailed(vessa::launcher::EPackageDownloaderError ErrorReason);
    // The downloads were stopped (stop()) and everything received is written.
    void downloadStopped();

public slots:
    void onDownloadCompleted(const QUrl& Url, const QByteArray& Data);
    void onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString);
    void onDownloadProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void onWriteProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void onProgressTick();

private:
    struct TStatistics
    {
        quint64 count = 0;
        quint64 smallest = std::numeric_limits<quint64>::max();
        quint64 largest = 0;
        double mean = 0.0;

        void add(quint64 sample);
        TFileSize perSecond() const;
    };

    enum class EStage
    {
        Decompress,
        Verify,
        Save,
        LoadStaged,
    };

    template <typename T, typename TWork>
    void runStage(const QUrl& url, TWork work,
                  void (TPackageFileDownloader::*handler)(const QUrl&, const TStageResult<T>&));
    void startStage(EStage stage, const TChunkToDownload& chunk, const QByteArray& data);
    void onDecompressFinished(const QUrl& url, const TStageResult<QByteArray>& result);
    void onVerifyFinished(const QUrl& url, const TStageResult<QByteArray>& result);
    void onSaveFinished(const QUrl& url, const TStageResult<bool>& result);
    void onLoadStagedFinished(const QUrl& url, const TStageResult<QByteArray>& result);
    // A chunk that arrived damaged (does not decode, or wrong hash): fetched again while the
    // budget of four downloads lasts, then failed; `what` starts the final log record.
    void downloadAgainOrFail(const QUrl& url, const char* what);
    // The end of a run without failures: syncs what the writer wrote, then reports.
    void syncAndComplete();
    void onSyncFinished(const QUrl& url, const TStageResult<bool>& result);
    void submitToPool(const QUrl& url);
    bool removeOutstanding(const QUrl& url);
    // Hands waiting chunks on to their stages while a decode slot and unpacked room are free.
    void startWaitingChunks();
    // The chunk's stages are over: its unpacked room goes to the chunks that wait.
    void releaseUnpackedBytes(const QUrl& url);
    // The pool's admission: a download starts while the packed bytes of chunks being fetched,
    // waiting to be unpacked or unpacking stay within the budget (or when none are), and then
    // counts there.
    bool admitDownload(const QUrl& url);
    // The chunk's packed bytes are done with; a download the budget held back may start.
    void releasePackedBytes(const QUrl& url);
    // Hands the next chunks of the plan to the pool while its queue is empty, choosing each
    // one's encoding (chooseVariant) at that moment, so the choice uses the latest measurements.
    void feedPool();
    // `last`: no chunk of the plan is handed to the pool after this one.
    void chooseEncoding(const TChunkToDownload& chunk, bool last);
    // Keeps what this run measured for the next run (with the setting rememberSpeeds).
    void rememberSpeeds();
    // This run's link throughput so far, over the time chunks were on their way; 0 before its first byte.
    double measuredLinkBytesPerSecond() const;
    // A chunk's transfer starts (admitted by the pool) or ends (arrived, failed): the link is busy
    // while any is on its way.
    void fetchStarted(const QUrl& url);
    void fetchEnded(const QUrl& url);
    // The URL the pool fetches for a chunk, and back; the same URL unless another encoding was chosen.
    QUrl poolUrl(const QUrl& chunkUrl) const;
    QUrl chunkUrl(const QUrl& poolUrl) const;
    quint64 packedSizeOf(const TChunkToDownload& chunk) const;

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    bool AtLeastOneDownloadFailed = false;
    bool AtLeastOneSavingOperationFailed = false;
    TChunksToDownloadVector m_chunksToDownload;
    TOutstandingChunks m_outstandingChunks;
    TOutstandingChunks m_chunksNotYetWritten;
    std::map<QUrl, quint64> m_downloadedBytes;
    std::map<QUrl, quint64> m_writtenBytes;
    QTimer m_progressTimer;
    quint64 m_lastTotalDownloaded = 0;
    quint64 m_lastTotalWritten = 0;
    TStatistics m_downloadStatistics;
    TStatistics m_writeStatistics;
    TChunkWriter m_chunkWriter;

    // Downloaded chunks wait here as packed bytes, keeping their pool slots, so that the pool
    // fetches no further ahead than its limit. A chunk goes on when a decode slot is free (if it
    // needs one) and its unpacked size fits beside the chunks already past this point; that room
    // is its own until its stages are over.
    struct TArrival
    {
        QUrl url;
        QByteArray data;
        bool staged = false; // nothing received: the chunk's staged copy is read instead
    };
    std::deque<TArrival> m_waitingToUnpack;
    std::map<QUrl, quint64> m_unpackedInFlight;
    quint64 m_unpackedBytesInFlight = 0;
    // Declared packed sizes of the chunks admitted by the pool and not yet unpacked (or checked).
    std::map<QUrl, quint64> m_packedInFlight;
    quint64 m_packedBytesInFlight = 0;
    bool m_downloadHeldBack = false;
    int m_decoding = 0;
    TMemoryBudget m_memoryBudget;
    TDecodeHook m_decodeHook;
    TMeasurementHook m_measurementHook;

    // Chunks of the plan not handed to the pool yet, in offset order, each with the packed size
    // of its smallest encoding; their sum is what the link still has to fetch after the chunks
    // already queued.
    struct TNotYetQueued
    {
        QUrl url;
        quint64 smallestPackedSize = 0;
    };
    std::deque<TNotYetQueued> m_notYetQueued;
    quint64 m_notYetQueuedBytes = 0;
    bool m_feedScheduled = false;
    struct TChosenEncoding
    {
        QUrl fetchUrl;
        QString codec;
        quint64 packedSize = 0;
    };
    std::map<QUrl, TChosenEncoding> m_chosenEncoding; // by chunk URL, only where not the first entry
    std::map<QUrl, QUrl> m_chunkOfFetchUrl;
    // Decodes by codec (read from the container): unpacked bytes and seconds, for the decode speeds.
    struct TDecodeTally
    {
        double bytes = 0.0;
        double seconds = 0.0;
    };
    std::map<QString, TDecodeTally> m_decodeTally;
    // A decode under way: its codec, and the time its worker spent on it (ns, -1 until done).
    // Timed on the worker, so the time a chunk waited for a free worker does not count.
    struct TDecodeUnderWay
    {
        QString codec;
        std::shared_ptr<std::atomic<qint64>> workNs;
    };
    std::map<QUrl, TDecodeUnderWay> m_decodeStarted;
    // Where the measured speeds are kept between runs (empty: not kept), and what the last run kept.
    QString m_speedsPath;
    TRememberedSpeeds m_remembered;
    std::set<QUrl> m_fetching;
    QElapsedTimer m_linkBusySince;
    qint64 m_linkBusyNs = 0;

    // Copied from the settings when the run starts.
    int m_retries = 5;
    shared::TMilliseconds m_chunkTransportTimeout{10000};
    bool m_finishedSignalEmitted = false;
    EDiskFailure m_savingFailure = EDiskFailure::Unknown;
    QString m_savingFailureText;
    QString m_downloadFailureText;
    bool m_stopping = false;
    // Chunks the stop left to a later run.
    std::size_t m_chunksLeftForLater = 0;
    // Chunks whose data is in a stage task (unpacking, checking, writing) right now.
    std::set<QUrl> m_urlsInStages;
    // Chunks of the plan with a staged copy from an earlier run, not downloaded.
    std::set<QUrl> m_stagedUrls;
    QElapsedTimer m_downloadClock;
    TTimeLeftEstimate m_timeLeft;
};

} // namespace vessa::launcher

Q_DECLARE_METATYPE(vessa::launcher::EPackageDownloaderError)
