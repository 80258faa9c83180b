// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/packagefiledownloader.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/diskfailure.h"
#include "launcher/install/pathidentity.h"
#include "shared/compressionhelper.h"
#include "shared/downloadpool.h"
#include "shared/filesystemhelper.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace vessa::launcher {

namespace {

using installtask::announceAcquire;
using installtask::announceRelease;

constexpr int FolderCreationAttempts = 6;
constexpr int FolderCreationPauseMs = 10;
constexpr int MaxVerificationRetries = 2;   // above this, a damaged chunk is final: four downloads in all
constexpr quint64 MaxStatisticsSamples = 30;

Qt::HANDLE threadId()
{
    return QThread::currentThreadId();
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Locks a QMutex for a scope and states the ordering it gives.
class TLock
{
public:
    explicit TLock(QMutex& mutex)
        : m_Mutex(mutex)
    {
        relock();
    }
    ~TLock()
    {
        if (m_Locked)
            unlock();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

    void unlock()
    {
        announceRelease(&m_Mutex);
        m_Locked = false;
        m_Mutex.unlock();
    }
    void relock()
    {
        m_Mutex.lock();
        announceAcquire(&m_Mutex);
        m_Locked = true;
    }

private:
    QMutex& m_Mutex;
    bool m_Locked = false;
};

// Registers the types that cross threads in queued signals, once per process.
const int registeredTypes = [] {
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<vessa::launcher::EPackageDownloaderError>("vessa::launcher::EPackageDownloaderError");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    return 0;
}();

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and plan

TPackageFileDownloader::TPackageFileDownloader(std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                                               const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pDownloadPool(std::move(pDownloadPool))
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
{
    (void)registeredTypes;
    m_ProgressTimer.setInterval(100);

    if (m_pLauncherFilesystemHelper && m_pLauncherFilesystemHelper->launcherSettings())
    {
        const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
        m_MaxCachedChunks = pSettings->maxCachedChunks();
        m_ChunkVerification = pSettings->chunkVerification();
        m_Retries = pSettings->retries();
        m_ChunkTransportTimeout = pSettings->chunkTransportTimeOut();
    }

    if (m_pDownloadPool)
    {
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this, &TPackageFileDownloader::onDownloadCompleted);
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this, &TPackageFileDownloader::onDownloadFailed);
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::progress, this,
                [this](const QUrl& url, qint64 bytes) { onDownloadProgress(url, bytes < 0 ? 0 : static_cast<TFileSize>(bytes)); });
    }
    // Emitted by the write tasks, delivered here through the event loop. The byte count is the
    // chunk's unpacked size, taken from the plan on this thread rather than from the worker's copy.
    connect(
        this, &TPackageFileDownloader::writeProgress, this,
        [this](const QUrl& url, const TFileSize&) {
            auto it = m_ChunksNotYetWritten.findByUrlWhenSortedByUrl(url);
            if (it != m_ChunksNotYetWritten.end())
                onWriteProgress(url, it->chunkData().unpackedFileMetadata().fileSize());
        },
        Qt::QueuedConnection);
    connect(&m_ProgressTimer, &QTimer::timeout, this, &TPackageFileDownloader::onProgressTick);
}

TPackageFileDownloader::~TPackageFileDownloader()
{
    m_ProgressTimer.stop();
    const auto watchers = findChildren<QFutureWatcherBase*>(QString(), Qt::FindDirectChildrenOnly);
    for (QFutureWatcherBase* pWatcher : watchers)
    {
        pWatcher->disconnect(this);
        pWatcher->waitForFinished();
    }
}

void TPackageFileDownloader::setDownloadDirectory(const QDir& directory)
{
    m_DownloadDirectory = directory;
}

void TPackageFileDownloader::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_FileRemovalStrategy = strategy;
}

void TPackageFileDownloader::submitFiles(const TFileToDownloadVector& files)
{
    {
        TLock pendingLocker(m_PendingLock);
        m_PendingChunks.clear();
        m_ChunksHeldInMemory = 0;
    }

    std::map<QUrl, TChunkToDownload> chunksByUrl;
    for (const TFileToDownload& file : files)
    {
        const auto& chunks = file.fileData().chunks();
        std::list<int> positions;
        for (int position : file.chunksToDownload())
        {
            // A position outside the chunk list can never be filled; keep it out of the plan.
            if (position < 0 || static_cast<std::size_t>(position) >= chunks.size())
            {
                qCritical() << "submitFiles: position" << position << "outside the chunk list of"
                            << file.fileData().relativeLocalPath();
                continue;
            }
            positions.push_back(position);
        }

        const QString fullPath =
            m_pLauncherFilesystemHelper->getFullPath(m_DownloadDirectory, file.fileData().relativeLocalPath());
        auto pState = std::make_shared<TChunkedFileState>(file.fileData(), positions, fullPath);

        std::set<QByteArray> hashesOfFile;
        for (int position : positions)
        {
            const TChunkInPackage& chunk = chunks[static_cast<std::size_t>(position)];
            const QByteArray& hash = chunk.unpackedFileMetadata().fileHash();

            auto& pPending = m_PendingChunks[hash];
            if (!pPending)
                pPending = std::make_shared<TPendingChunk>();
            pPending->addUsage();

            if (!hashesOfFile.insert(hash).second)
                continue;

            auto it = chunksByUrl.find(chunk.fileUrl());
            if (it == chunksByUrl.end())
                it = chunksByUrl.emplace(chunk.fileUrl(), TChunkToDownload(chunk)).first;
            it->second.addFile(pState);
        }
    }

    m_ChunksToDownload.clear();
    m_ChunksToDownload.reserve(chunksByUrl.size());
    for (auto& entry : chunksByUrl)
        m_ChunksToDownload.push_back(std::move(entry.second));
    m_ChunksToDownload.sortByOffset();
}

// ---------------------------------------------------------------------------------------------
// Queries

TFileSize TPackageFileDownloader::writtenSizeInBytes() const
{
    TFileSize sum = 0;
    for (const auto& entry : m_WrittenBytes)
        sum += entry.second;
    return sum;
}

TFileSize TPackageFileDownloader::downloadSizeInBytes() const
{
    TFileSize sum = 0;
    for (const auto& entry : m_DownloadedBytes)
        sum += entry.second;
    return sum;
}

TFileSize TPackageFileDownloader::totalSizeToDownloadInBytes() const
{
    TFileSize sum = 0;
    for (const auto& chunk : m_ChunksToDownload)
        sum += chunk.chunkData().packedFileMetadata().fileSize();
    return sum;
}

TFileSize TPackageFileDownloader::totalSizeToWriteInBytes() const
{
    TFileSize sum = 0;
    for (const auto& chunk : m_ChunksToDownload)
        sum += chunk.chunkData().unpackedFileMetadata().fileSize();
    return sum;
}

TFileSize TPackageFileDownloader::downloadedBytesPerSecond() const
{
    return m_DownloadStatistics.perSecond();
}

TFileSize TPackageFileDownloader::writtenBytesPerSecond() const
{
    return m_WriteStatistics.perSecond();
}

bool TPackageFileDownloader::downloadRunning() const
{
    return m_pDownloadPool && m_pDownloadPool->GetActiveDownloads() > 0;
}

int TPackageFileDownloader::chunksHeldInMemory() const
{
    TLock pendingLocker(m_PendingLock);
    return m_ChunksHeldInMemory;
}

void TPackageFileDownloader::TStatistics::add(quint64 sample)
{
    if (count == 0)
    {
        mean = static_cast<double>(sample);
        smallest = sample;
        largest = sample;
        count = 1;
        return;
    }
    if (count + 1 > MaxStatisticsSamples)
    {
        // Restart from the current mean so the rate follows recent speed.
        const auto whole = static_cast<quint64>(mean);
        mean = static_cast<double>(whole);
        smallest = whole;
        largest = whole;
        count = 1;
        return;
    }
    mean = (static_cast<double>(count) * mean + static_cast<double>(sample)) / static_cast<double>(count + 1);
    smallest = std::min(smallest, sample);
    largest = std::max(largest, sample);
    ++count;
}

TFileSize TPackageFileDownloader::TStatistics::perSecond() const
{
    if (count == 0)
        return 0;
    return static_cast<TFileSize>(mean) * 10;   // samples are taken every 100 ms
}

// ---------------------------------------------------------------------------------------------
// Pipeline

void TPackageFileDownloader::startDownload()
{
    qInfo() << "start download of " << m_ChunksToDownload.size() << " files Thread: " << threadId();

    m_OutstandingChunks = m_ChunksToDownload;
    m_OutstandingChunks.sortByUrl();
    m_ChunksNotYetWritten = m_OutstandingChunks;

    AtLeastOneDownloadFailed = false;
    AtLeastOneSavingOperationFailed = false;
    m_DownloadedBytes.clear();
    m_WrittenBytes.clear();
    m_ProgressTimer.start();
    m_DownloadStatistics.count = 0;
    m_WriteStatistics.count = 0;
    m_LastTotalDownloaded = 0;
    m_LastTotalWritten = 0;
    m_TimeLeft = TTimeLeftEstimate();
    m_DownloadClock.start();

    // The plan is in offset order, so the pool's queue fetches files front to back. A URL the
    // pool rejects at once fails inside Submit; the plan itself is not touched by that.
    const TChunksToDownloadVector plan = m_ChunksToDownload;
    for (const auto& chunk : plan)
    {
        qInfo() << "start download of " << chunk.chunkData().fileUrl() << " Thread: " << threadId();
        submitToPool(chunk.chunkData().fileUrl());
    }
}

void TPackageFileDownloader::stop()
{
    qInfo() << "stop download, chunks outstanding: " << m_OutstandingChunks.size()
            << " in the pipeline: " << m_UrlsInStages.size() << " Thread: " << threadId();
    if (m_Stopping || m_FinishedSignalEmitted)
        return;
    m_Stopping = true;
    std::vector<QUrl> notReceived;
    for (const auto& chunk : m_OutstandingChunks)
    {
        const QUrl& url = chunk.chunkData().fileUrl();
        if (m_UrlsInStages.count(url) != 0)
            continue;
        notReceived.push_back(url);
        // Out of the queue first: releasing a running one would start the next queued URL.
        if (m_pDownloadPool)
            m_pDownloadPool->RemoveIfEnqueued(url);
    }
    m_ChunksLeftForLater += notReceived.size();
    for (const QUrl& url : notReceived)
    {
        if (m_pDownloadPool)
            m_pDownloadPool->MarkDownloadAsFinished(url);
        removeOutstanding(url);
    }
    // Always from the event loop, so that the caller of stop() is never re-entered.
    QMetaObject::invokeMethod(this, &TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding,
                              Qt::QueuedConnection);
}

void TPackageFileDownloader::submitToPool(const QUrl& url)
{
    if (m_Stopping)
        return;
    // A body past the chunk's declared packed size is damaged: the pool cuts it off early.
    const auto chunk = m_OutstandingChunks.findByUrlWhenSortedByUrl(url);
    if (m_pDownloadPool)
        m_pDownloadPool->Submit(url, m_Retries, m_ChunkTransportTimeout,
                                chunk == m_OutstandingChunks.end() ? shared::NO_BODY_LIMIT
                                    : shared::MaximumBodySizeForDeclaredSize(chunk->chunkData().packedFileMetadata().fileSize()));
}

void TPackageFileDownloader::onDownloadCompleted(const QUrl& Url, const QByteArray& Data)
{
    qInfo() << "onDownloadCompleted " << Url << " Thread: " << threadId();
    processDownloadedData(Url, Data, false, false);
}

void TPackageFileDownloader::processDownloadedData(const QUrl& url, const QByteArray& data, bool decompressed,
                                                   bool verified)
{
    auto it = m_OutstandingChunks.findByUrlWhenSortedByUrl(url);
    if (it == m_OutstandingChunks.end())
    {
        if (m_pDownloadPool)
            m_pDownloadPool->MarkDownloadAsFinished(url);
        return;
    }

    const bool unpack = it->chunkData().unpackAfterDownload();
    EStage stage;
    if (verified)
        stage = (decompressed || !unpack) ? EStage::Save : EStage::Decompress;
    else if (decompressed)
        stage = EStage::Verify;
    else
        stage = unpack ? EStage::Decompress : EStage::Verify;

    startStage(stage, *it, data);
}

namespace {

// One stage task on the thread pool. Its future ends when the work is done; the work itself
// reports through the slot it was given.
class TStageTask : public QRunnable
{
public:
    TStageTask(std::function<void()> work, QFutureInterface<void> future)
        : m_Work(std::move(work))
        , m_Future(std::move(future))
    {
    }

    void run() override
    {
        announceAcquire(this);   // paired with the release before the task went to the pool
        try
        {
            m_Work();
        }
        catch (...)
        {
            // The slot keeps its failure result.
        }
        m_Future.reportFinished();
    }

private:
    std::function<void()> m_Work;
    QFutureInterface<void> m_Future;
};

} // namespace

template<typename T, typename TWork>
void TPackageFileDownloader::runStage(const QUrl& url, TWork work,
                                      void (TPackageFileDownloader::*handler)(const QUrl&, const TTaskResult<T>&))
{
    // The task fills the slot; the watcher hands it to the handler on this thread. A task that ends
    // without filling it (an exception escaped) reads as failed.
    struct TSlot
    {
        std::mutex mutex;
        TTaskResult<T> result{T{}, QStringLiteral("unknown exception")};
    };
    auto pSlot = std::make_shared<TSlot>();

    QFutureInterface<void> future;
    future.reportStarted();
    auto* pWatcher = new QFutureWatcher<void>(this);
    m_UrlsInStages.insert(url);
    connect(pWatcher, &QFutureWatcherBase::finished, this, [this, pWatcher, pSlot, url, handler] {
        m_UrlsInStages.erase(url);
        TTaskResult<T> result;
        {
            std::lock_guard<std::mutex> lock(pSlot->mutex);
            result = std::move(pSlot->result);
        }
        pWatcher->deleteLater();
        (this->*handler)(url, result);
    });
    pWatcher->setFuture(future.future());

    auto* pTask = new TStageTask(
        [pSlot, work]() mutable {
            TTaskResult<T> result = work();
            std::lock_guard<std::mutex> lock(pSlot->mutex);
            pSlot->result = std::move(result);
        },
        future);
    announceRelease(pTask);
    QThreadPool::globalInstance()->start(pTask);
}

void TPackageFileDownloader::startStage(EStage stage, const TChunkToDownload& chunk, const QByteArray& data)
{
    const QUrl url = chunk.chunkData().fileUrl();
    switch (stage)
    {
    case EStage::Decompress:
        qInfo() << "processDownloadedData decompress " << url << " Thread: " << threadId();
        runStage<QByteArray>(url, [this, chunk, data] { return decompressDownloadedData(chunk, data); },
                             &TPackageFileDownloader::onDecompressFinished);
        break;
    case EStage::Verify:
        qInfo() << "processDownloadedData verify " << url << " Thread: " << threadId();
        runStage<QByteArray>(url, [this, chunk, data] { return verifyDownloadedData(chunk, data); },
                             &TPackageFileDownloader::onVerifyFinished);
        break;
    case EStage::Save:
        qInfo() << "processDownloadedData save " << url << " Thread: " << threadId();
        runStage<bool>(url, [this, chunk, data] { return saveDownloadedData(chunk, data); },
                       &TPackageFileDownloader::onSaveFinished);
        break;
    }
}

TPackageFileDownloader::TTaskResult<QByteArray>
TPackageFileDownloader::decompressDownloadedData(TChunkToDownload chunk, QByteArray data) const
{
    const QUrl& url = chunk.chunkData().fileUrl();
    try
    {
        qDebug() << "decompressDownloadedData " << url << "started";
        QByteArray unpacked = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(data);
        qDebug() << "decompressDownloadedData " << url << "finished";
        return {std::move(unpacked), QString()};
    }
    catch (const std::exception& error)
    {
        return {QByteArray(), QString::fromUtf8(error.what())};
    }
    catch (...)
    {
        return {QByteArray(), QStringLiteral("unknown exception")};
    }
}

TPackageFileDownloader::TTaskResult<QByteArray>
TPackageFileDownloader::verifyDownloadedData(TChunkToDownload chunk, QByteArray data) const
{
    const QUrl& url = chunk.chunkData().fileUrl();
    try
    {
        qDebug() << "verifyDownloadedData " << url << "started";
        if (shared::sha256(data) != chunk.chunkData().unpackedFileMetadata().fileHash())
        {
            qInfo() << "saveDownloadedData failed: invalid hash";
            return {QByteArray(), QStringLiteral("verify of url '%1' failed").arg(url.toString())};
        }
        qDebug() << "verifyDownloadedData " << url << "finished";
        return {std::move(data), QString()};
    }
    catch (const std::exception& error)
    {
        return {QByteArray(), QString::fromUtf8(error.what())};
    }
    catch (...)
    {
        return {QByteArray(), QStringLiteral("unknown exception")};
    }
}

void TPackageFileDownloader::onDecompressFinished(const QUrl& url, const TTaskResult<QByteArray>& result)
{
    qInfo() << "processDownloadedData decompress finished " << url << " Thread: " << threadId();
    if (result.error.isEmpty())
    {
        processDownloadedData(url, result.value, true, false);
        return;
    }
    qWarning() << "Failed to decompress file downloaded from" << url << " Error: " << result.error
               << " Thread: " << threadId();
    // A container that does not decode was damaged on its way, like one whose hash is wrong
    // (almost any damaged byte breaks an LZMA stream): it shares the re-download budget.
    downloadAgainOrFail(url, "Decompression of ");
}

void TPackageFileDownloader::onVerifyFinished(const QUrl& url, const TTaskResult<QByteArray>& result)
{
    qInfo() << "processDownloadedData verify finished " << url << " Thread: " << threadId();
    if (result.error.isEmpty())
    {
        processDownloadedData(url, result.value, true, true);
        return;
    }
    qWarning() << "Failed to verify downloaded from" << url << " Error: " << result.error << " Thread: " << threadId();
    downloadAgainOrFail(url, "Verify of ");
}

void TPackageFileDownloader::downloadAgainOrFail(const QUrl& url, const char* what)
{
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(url);

    auto it = m_OutstandingChunks.findByUrlWhenSortedByUrl(url);
    if (it != m_OutstandingChunks.end() && m_Stopping)
    {
        // Not fetched again while stopping: the next run downloads it.
        qInfo() << what << url << "failed while stopping; left for the next run.";
        m_OutstandingChunks.erase(it);
        ++m_ChunksLeftForLater;
    }
    else if (it != m_OutstandingChunks.end())
    {
        if (it->getRetries() > MaxVerificationRetries)
        {
            qCritical() << what << url << "failed.";
            m_OutstandingChunks.erase(it);
            AtLeastOneDownloadFailed = true;
        }
        else
        {
            qInfo() << "Retry " << url << " Thread: " << threadId();
            it->increaseRetries();
            submitToPool(url);
        }
    }
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onSaveFinished(const QUrl& url, const TTaskResult<bool>& result)
{
    qInfo() << "processDownloadedData save completed " << url << " Thread: " << threadId();
    if (result.value && result.error.isEmpty())
    {
        processFinishedData(url);
        return;
    }
    qWarning() << "Failed to save file downloaded from" << url << " Error: " << result.error << " Thread: " << threadId();
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(url);
    removeOutstanding(url);
    // A write that failed is a disk problem (full disk, unwritable folder), not a download one.
    // The first failure's cause picks the message the player reads.
    AtLeastOneSavingOperationFailed = true;
    if (m_SavingFailureText.isEmpty())
    {
        m_SavingFailureText = result.error;
        m_SavingFailure = result.diskFailure;
    }
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

bool TPackageFileDownloader::removeOutstanding(const QUrl& url)
{
    auto it = m_OutstandingChunks.findByUrlWhenSortedByUrl(url);
    if (it == m_OutstandingChunks.end())
        return false;
    m_OutstandingChunks.erase(it);
    return true;
}

void TPackageFileDownloader::processFinishedData(const QUrl& url)
{
    qInfo() << "processFinishedData: " << url << " Thread: " << threadId();
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(url);
    auto it = m_OutstandingChunks.findByUrlWhenSortedByUrl(url);
    if (it != m_OutstandingChunks.end())
    {
        qInfo() << "processFinishedData found: " << url << " Thread: " << threadId();
        try
        {
            m_OutstandingChunks.erase(it);
        }
        catch (const std::exception& error)
        {
            qCritical() << "processFinishedData: " << url << " error " << error.what() << " Thread: " << threadId();
            removeOutstanding(url);
            AtLeastOneSavingOperationFailed = true;
        }
    }
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code,
                                              const QString& ErrorString)
{
    Q_UNUSED(Code)
    qInfo() << "onDownloadFailed " << Url << " Thread: " << threadId();
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(Url);
    if (removeOutstanding(Url))
    {
        qCritical() << "Download of " << Url << "failed:" << ErrorString;
        AtLeastOneDownloadFailed = true;
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
    }
}

void TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding()
{
    qInfo() << "emitFinishedSignalWhenNoMoreFilesAreOutstanding ActiveDownloads: "
            << (m_pDownloadPool ? m_pDownloadPool->GetActiveDownloads() : 0)
            << " FilesInProgress: " << m_OutstandingChunks.size() << " AtLeastOneDownloadFailed "
            << boolText(AtLeastOneDownloadFailed) << " AtLeastOneSavingOperationFailed "
            << boolText(AtLeastOneSavingOperationFailed) << " Thread: " << threadId();
    if (!m_OutstandingChunks.empty() || m_FinishedSignalEmitted)
        return;
    m_FinishedSignalEmitted = true;

    m_DownloadStatistics.count = 0;
    m_WriteStatistics.count = 0;
    m_ProgressTimer.stop();

    emit progress(downloadSizeInBytes(), totalSizeToDownloadInBytes(), writtenSizeInBytes(), totalSizeToWriteInBytes());

    if (AtLeastOneDownloadFailed)
        emit downloadFailed(EPackageDownloaderError::DownloadFailed);
    else if (AtLeastOneSavingOperationFailed)
        emit downloadFailed(EPackageDownloaderError::SavingFailed);
    else if (m_Stopping && m_ChunksLeftForLater > 0)
        emit downloadStopped();
    else
        emit downloadCompleted();
}

void TPackageFileDownloader::onDownloadProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    if (m_OutstandingChunks.findByUrlWhenSortedByUrl(Url) != m_OutstandingChunks.end())
        m_DownloadedBytes[Url] = DownloadedBytes;
}

void TPackageFileDownloader::onWriteProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    auto it = m_ChunksNotYetWritten.findByUrlWhenSortedByUrl(Url);
    if (it == m_ChunksNotYetWritten.end())
        return;
    m_WrittenBytes[Url] = DownloadedBytes;
    m_ChunksNotYetWritten.erase(it);
}

void TPackageFileDownloader::onProgressTick()
{
    const quint64 downloaded = downloadSizeInBytes();
    m_DownloadStatistics.add(downloaded >= m_LastTotalDownloaded ? downloaded - m_LastTotalDownloaded : 0);
    m_LastTotalDownloaded = downloaded;

    const quint64 written = writtenSizeInBytes();
    m_WriteStatistics.add(written >= m_LastTotalWritten ? written - m_LastTotalWritten : 0);
    m_LastTotalWritten = written;
    m_TimeLeft.addSample(shared::TMilliseconds{m_DownloadClock.elapsed()}, downloaded, totalSizeToDownloadInBytes());

    emit progress(downloaded, totalSizeToDownloadInBytes(), written, totalSizeToWriteInBytes());
}

// ---------------------------------------------------------------------------------------------
// Writer

void TPackageFileDownloader::saveChunkData(QFileDevice& file, const QByteArray& data) const
{
    if (!file.open(QIODevice::WriteOnly))
        throwDiskError(file, QStringLiteral("couldn't open chunk file"), errno);
    if (file.write(data) != data.size())
    {
        const int systemError = errno;
        file.close();
        throwDiskError(file, QStringLiteral("couldn't write chunk file"), systemError);
    }
    file.close();
}

TPackageFileDownloader::TTaskResult<bool> TPackageFileDownloader::saveDownloadedData(TChunkToDownload chunk,
                                                                                     QByteArray data)
{
    const QUrl& url = chunk.chunkData().fileUrl();
    qInfo() << "saveDownloadedData chunk " << url << " Thread: " << threadId();
    const QByteArray& hash = chunk.chunkData().unpackedFileMetadata().fileHash();
    bool putAside = false;
    try
    {
        for (const auto& pFile : chunk.files())
        {
            TLock fileLocker(pFile->fileLock());
            writeIntoFile(*pFile, url, hash, data, putAside);
        }
    }
    catch (const TDiskError& error)
    {
        return {false, QString::fromUtf8(error.what()), error.cause()};
    }
    catch (const std::exception& error)
    {
        return {false, QString::fromUtf8(error.what())};
    }
    catch (...)
    {
        return {false, QStringLiteral("unknown exception")};
    }
    return {true, QString()};
}

void TPackageFileDownloader::prepareTargetFile(TChunkedFileState& file)
{
    const QString& fullPath = file.fullPath();
    const QFileInfo existing(fullPath);
    if (existing.isDir() && !existing.isSymLink() && !folderHoldsNoFiles(fullPath))
        throw std::runtime_error(QStringLiteral("The folder '%1' stands where a file of the package belongs and holds "
                                                "files; it was left alone.")
                                     .arg(QDir::toNativeSeparators(fullPath))
                                     .toStdString());
    if (file.remainingChunks().size() == file.fileData().chunks().size())
    {
        // Nothing of the old file can be reused: it goes before the new one is written in place.
        try
        {
            m_pLauncherFilesystemHelper->removeFileOrDirectory(fullPath);
        }
        catch (const std::exception&)
        {
            if (m_FileRemovalStrategy != EFileRemovalStrategy::RemoveOrMoveToBackup)
                throw;
            m_pLauncherFilesystemHelper->moveFileOrDirectory(fullPath,
                                                             m_pLauncherFilesystemHelper->getFileBackupPath(fullPath));
            // The move reports nothing; writing over an old file that stayed would leave its tail.
            if (QFileInfo::exists(fullPath))
                throw;
        }
    }
    createFolderWithRetries(QFileInfo(fullPath).absolutePath());
    // Only now: a failed preparation is tried again by the next writer of this file.
    file.setPrepared(true);
}

void TPackageFileDownloader::createFolderWithRetries(const QString& folder) const
{
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            if (QFileInfo(folder).isDir())
                return;
            errno = 0;
            const bool made = QDir().mkpath(folder);
            const int systemError = errno;
            if (!made && !QFileInfo(folder).isDir())
                throw TDiskError(
                    QStringLiteral("Failed to create folder: '%1'.").arg(QDir::toNativeSeparators(folder)).toStdString(),
                    diskFailureFromSystemError(systemError));
            return;
        }
        catch (const std::exception& error)
        {
            if (attempt >= FolderCreationAttempts)
            {
                qCritical() << "All" << FolderCreationAttempts << "attempts failed. Rethrowing error:" << error.what();
                throw;
            }
            qWarning() << "Attempt" << attempt << "failed. Retrying in" << FolderCreationPauseMs << "ms. Error:"
                       << error.what();
        }
        catch (...)
        {
            if (attempt >= FolderCreationAttempts)
            {
                qCritical() << "All attempts failed with unknown error.";
                throw;
            }
            qWarning() << "Attempt" << attempt << "failed with unknown error. Retrying...";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FolderCreationPauseMs));
    }
}

namespace {

void appendLine(QFile& log, const QString& line)
{
    log.write(line.toUtf8());
    log.write("\n");
    log.flush();
}

} // namespace

void TPackageFileDownloader::checkReusedChunks(TChunkedFileState& file, QFile& log, quint64 offset) const
{
    // Reads back every chunk that lies between the current position and the one about to be
    // written: they were kept from the old installation and must still be intact.
    QFile& target = file.targetFile();
    const auto& chunks = file.fileData().chunks();
    quint64 end = 0;
    for (const auto& entry : chunks)
    {
        const quint64 current = static_cast<quint64>(target.pos());
        if (current >= offset)
            break;
        const quint64 size = entry.unpackedFileMetadata().fileSize();
        end += size;
        if (end <= current)
            continue;
        const QByteArray bytes = target.read(static_cast<qint64>(size));
        if (static_cast<quint64>(bytes.size()) != size)
            throw std::runtime_error("invalid old chunk");
        if (shared::sha256(bytes) != entry.unpackedFileMetadata().fileHash())
        {
            appendLine(log, QStringLiteral("%1: check failed").arg(current));
            throw std::runtime_error("invalid hash");
        }
        appendLine(log, QStringLiteral("%1: check succeeded").arg(current));
    }
}

void TPackageFileDownloader::writeIntoFile(TChunkedFileState& file, const QUrl& url, const QByteArray& hash,
                                           const QByteArray& data, bool& putAside)
{
    Q_UNUSED(url)
    if (!file.prepared())
        prepareTargetFile(file);

    const auto& chunks = file.fileData().chunks();
    QFile& target = file.targetFile();
    const QString logPath = file.fullPath() + QStringLiteral(".log");
    auto& remaining = file.remainingChunks();

    auto it = remaining.begin();
    while (it != remaining.end())
    {
        const int position = *it;
        const TChunkInPackage& entry = chunks[static_cast<std::size_t>(position)];
        const QByteArray& entryHash = entry.unpackedFileMetadata().fileHash();
        const quint64 entrySize = entry.unpackedFileMetadata().fileSize();

        enum class ESource
        {
            Task,
            Memory,
            TemporaryFile
        } source = ESource::Task;
        QByteArray bytes;
        std::shared_ptr<TPendingChunk> pPending;

        if (entryHash == hash)
        {
            bytes = data;
        }
        else
        {
            // Temporary files are read under the pending lock: two writers of different files
            // may need the same kept chunk at once.
            TLock pendingLocker(m_PendingLock);
            auto pendingIt = m_PendingChunks.find(entryHash);
            const auto loadType =
                pendingIt == m_PendingChunks.end() ? TPendingChunk::NotLoaded : (*pendingIt)->loadType();
            if (loadType == TPendingChunk::NotLoaded)
            {
                pendingLocker.unlock();
                qInfo() << "saveDownloadedData chunk " << entry.fileUrl() << " not found for " << file.fullPath()
                        << ". => Wait for chunk" << " Thread: " << threadId();
                break;
            }
            pPending = *pendingIt;
            if (loadType == TPendingChunk::InMemory)
            {
                source = ESource::Memory;
                bytes = pPending->data();
            }
            else
            {
                source = ESource::TemporaryFile;
                QTemporaryFile& chunkFile = pPending->file();
                if (!static_cast<QFileDevice&>(chunkFile).open(QIODevice::ReadWrite))
                    throwDiskError(chunkFile, QStringLiteral("couldn't open chunk file"), errno);
                bytes = chunkFile.readAll();
                chunkFile.close();
                pPending->removeUsage();
                if (!pPending->used())
                {
                    chunkFile.remove();
                    m_PendingChunks.erase(pendingIt);
                }
                pendingLocker.unlock();
                if (static_cast<quint64>(bytes.size()) != entrySize)
                    shared::throwRuntimeError(chunkFile, QStringLiteral("couldn't read chunk file"));
            }
        }

        if (!target.isOpen())
        {
            if (m_ChunkVerification)
                QFile::remove(logPath);
            // Unbuffered, so that a full disk shows in the write itself and not at some later flush.
            if (!target.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
                throwDiskError(target, QStringLiteral("couldn't open target file"), errno);
        }

        const quint64 offset = file.offsetOfPosition(position);
        QFile log(logPath);
        if (m_ChunkVerification)
        {
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
                shared::throwRuntimeError(log, QStringLiteral("couldn't open log file"));
            checkReusedChunks(file, log, offset);
        }
        if (!target.seek(static_cast<qint64>(offset)))
            throwDiskError(target, QStringLiteral("couldn't write chunk file"), errno);

        const char* logText = " to ";
        if (source == ESource::Memory)
            logText = " from cache to ";
        else if (source == ESource::TemporaryFile)
            logText = " from temp file to ";
        qInfo() << "saveDownloadedData chunk " << entry.fileUrl() << logText << target.fileName() << " offset: " << offset
                << " Thread: " << threadId();

        if (m_ChunkVerification)
        {
            const bool correct = shared::sha256(bytes) == entryHash;
            QString outcome;
            switch (source)
            {
            case ESource::Task:
                outcome = correct ? QStringLiteral(": write succeeded") : QStringLiteral(": write failed");
                break;
            case ESource::Memory:
                outcome = correct ? QStringLiteral(": write cache correct") : QStringLiteral(": write cache invalid");
                break;
            case ESource::TemporaryFile:
                outcome = correct ? QStringLiteral(": write tmp file correct") : QStringLiteral(": write tmp file invalid");
                break;
            }
            appendLine(log, QString::number(offset) + outcome);
            if (source == ESource::TemporaryFile && !correct)
                throw std::runtime_error("invalid hash");
        }

        errno = 0;
        const qint64 written = target.write(bytes);
        if (written < 0 || static_cast<quint64>(written) < entrySize)
            throwDiskError(target, QStringLiteral("couldn't write chunk file"), errno);

        if (source == ESource::Memory)
        {
            TLock pendingLocker(m_PendingLock);
            pPending->removeUsage();
            if (!pPending->used())
            {
                pPending->setData(QByteArray());
                --m_ChunksHeldInMemory;
                m_PendingChunks.remove(entryHash);
            }
        }

        emit writeProgress(entry.fileUrl(), entrySize);
        it = remaining.erase(it);
    }

    if (remaining.empty())
    {
        target.close();
        if (file.fileData().isExecutable())
            m_pLauncherFilesystemHelper->setExecutableBits(file.fullPath());
        return;
    }

    if (putAside)
        return;
    for (int position : remaining)
    {
        if (chunks[static_cast<std::size_t>(position)].unpackedFileMetadata().fileHash() == hash)
        {
            putChunkAside(hash, data);
            putAside = true;
            return;
        }
    }
}

void TPackageFileDownloader::putChunkAside(const QByteArray& hash, const QByteArray& data)
{
    TLock pendingLocker(m_PendingLock);
    auto it = m_PendingChunks.find(hash);
    if (it == m_PendingChunks.end())
        throw std::runtime_error("couldn't find pending chunk");
    TPendingChunk& pending = **it;
    // Another URL with the same content may have put it aside already.
    if (pending.loadType() != TPendingChunk::NotLoaded)
        return;
    if (m_ChunksHeldInMemory > m_MaxCachedChunks)
    {
        // Written under the pending lock, so that no reader and no second writer of this chunk
        // touches the temporary file meanwhile.
        saveChunkData(pending.file(), data);
        pending.setLoadType(TPendingChunk::InTemporaryFile);
    }
    else
    {
        ++m_ChunksHeldInMemory;
        pending.setData(data);
        pending.setLoadType(TPendingChunk::InMemory);
    }
}

} // namespace vessa::launcher
