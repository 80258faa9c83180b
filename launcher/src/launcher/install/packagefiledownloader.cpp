// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/packagefiledownloader.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/diskfailure.h"
#include "launcher/install/memorybudget.h"
#include "launcher/install/rememberedspeeds.h"
#include "shared/compressionhelper.h"
#include "shared/downloadpool.h"
#include "shared/packedcontainer.h"
#include "shared/sha256.h"
#include "shared/transferlog.h"
#include "shared/usablecores.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

namespace vessa::launcher {

namespace {

// Fetches a plan's chunks through a download pool and takes them through background stages
// (decompress, verify, save) into the target files. startDownload() fills the outstanding set and
// feeds the pool; a received body waits in m_waitingToUnpack until startWaitingChunks() finds a
// decoder and memory for it. The handler of a finished stage starts the next stage, a new download
// or the chunk's end. Bookkeeping goes by the chunk's own URL, even when another encoding is
// fetched from another address. The removal that empties the outstanding set leads to the run's
// closing report.
constexpr int MAX_VERIFICATION_RETRIES = 2; // above this, a damaged chunk is final: four downloads in all
// At one sample per 100 ms this is a window of about three seconds, after which TStatistics::add()
// restarts from the mean.
constexpr quint64 MAX_STATISTICS_SAMPLES = 30;
// Below this a run's own link figure is the latency of its first requests more than its speed.
constexpr quint64 LEAST_BYTES_FOR_A_LINK_SPEED = 1024 * 1024;
// Until a run has fetched this much, the encodings are chosen at the last run's link speed, when
// there is one: the figure of the first megabytes still grows with every request's slow start
// (on loopback it read a sixth of the link after 1 MiB, a half after 4 MiB).
constexpr quint64 BYTES_BEFORE_THE_RUNS_OWN_LINK_SPEED = 16 * 1024 * 1024;

Qt::HANDLE threadId()
{
    return QThread::currentThreadId();
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Registers the types that cross threads in queued signals, once per process.
const int registeredTypes = [] {
    // Qt can carry an argument through a queued connection only when its type is registered, and
    // it looks the type up by the name used in the signal's signature, hence the qualified
    // spelling.
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<vessa::launcher::EPackageDownloaderError>("vessa::launcher::EPackageDownloaderError");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    return 0;
}();

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and plan

TPackageFileDownloader::TPackageFileDownloader(
    std::shared_ptr<shared::TDownloadPool> pDownloadPool,
    const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : m_pDownloadPool(std::move(pDownloadPool))
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
    , m_chunkWriter(pLauncherFilesystemHelper)
{
    (void)registeredTypes;
    // TStatistics::perSecond() multiplies by ten because of this interval; the two have to change
    // together.
    m_progressTimer.setInterval(100);

    // Without a helper or its settings the budget keeps its built-in byte limits, and only the
    // decoder count, which defaults to 1, is raised to the number of cores.
    if (m_pLauncherFilesystemHelper && m_pLauncherFilesystemHelper->launcherSettings()) {
        const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
        m_retries = pSettings->retries();
        m_chunkTransportTimeout = pSettings->chunkTransportTimeOut();
        m_memoryBudget = TMemoryBudget::fromSettings(*pSettings);
        // When speeds are not to be remembered the path stays empty, and that empty path is what
        // turns off both the reading in startDownload() and the writing in rememberSpeeds().
        if (pSettings->rememberSpeeds())
            m_speedsPath = m_pLauncherFilesystemHelper->getWritableBaseDirectory().filePath(rememberedSpeedsFileName());
    } else {
        m_memoryBudget.concurrentDecodes = shared::usableCores();
    }

    // The pool asks admitDownload() before it starts a URL, which is how the packed-byte budget
    // holds downloads back. The callback captures this object, so the destructor has to take it
    // out again.
    if (m_pDownloadPool) {
        // The pool knows the URL it fetches; everything here goes by the chunk's own URL.
        m_pDownloadPool->SetAdmission([this](const QUrl& url) { return admitDownload(chunkUrl(url)); });
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
                [this](const QUrl& url, const QByteArray& data) { onDownloadCompleted(chunkUrl(url), data); });
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
                [this](const QUrl& url, QNetworkReply::NetworkError code, const QString& text) {
                    onDownloadFailed(chunkUrl(url), code, text);
                });
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::progress, this, [this](const QUrl& url, qint64 bytes) {
            onDownloadProgress(chunkUrl(url), bytes < 0 ? 0 : static_cast<TFileSize>(bytes));
        });
    }
    // The writer calls this from a write task, so it does nothing but emit. The queued connection
    // below brings the report to this object's thread, where the byte counts can be changed
    // without a lock.
    m_chunkWriter.setWriteProgress([this](const QUrl& url, TFileSize bytes) { emit writeProgress(url, bytes); });
    // Emitted by the write tasks, delivered here through the event loop. The byte count is the
    // chunk's unpacked size, taken from the plan on this thread rather than from the worker's copy.
    connect(
        this, &TPackageFileDownloader::writeProgress, this,
        [this](const QUrl& url, const TFileSize&) {
            // A chunk already counted is no longer in this set, so a second report for it is
            // dropped here.
            if (const TChunkToDownload* pChunk = m_chunksNotYetWritten.find(url))
                onWriteProgress(url, pChunk->chunkData().unpackedFileMetadata().fileSize());
        },
        Qt::QueuedConnection);
    connect(&m_progressTimer, &QTimer::timeout, this, &TPackageFileDownloader::onProgressTick);
}

// Ends the run's ties in order: no more ticks, no more admission calls from the pool, then a wait
// for each stage that is still working. The stages use members such as m_chunkWriter, so those
// must not be destroyed before the last stage has returned.
TPackageFileDownloader::~TPackageFileDownloader()
{
    m_progressTimer.stop();
    if (m_pDownloadPool)
        m_pDownloadPool->SetAdmission(nullptr);
    const auto watchers = findChildren<QFutureWatcherBase*>(QString(), Qt::FindDirectChildrenOnly);
    for (QFutureWatcherBase* pWatcher : watchers) {
        // Disconnected before the wait, so that a stage ending now does not call its handler on an
        // object that is being torn down.
        pWatcher->disconnect(this);
        pWatcher->waitForFinished();
    }
    // Every stage has ended: what they wrote into this object comes before its destruction.
    installtask::announceAcquire(this);
}

void TPackageFileDownloader::setDownloadDirectory(const QDir& directory)
{
    m_chunkWriter.setDownloadDirectory(directory);
}

void TPackageFileDownloader::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_chunkWriter.setFileRemovalStrategy(strategy);
}

void TPackageFileDownloader::submitFiles(const TFileToDownloadVector& files)
{
    // The plan stays unchanged during the run and serves the totals; what is still to do is
    // tracked in the copies made by startDownload().
    m_chunksToDownload = m_chunkWriter.plan(files);
}

// ---------------------------------------------------------------------------------------------
// Queries

TFileSize TPackageFileDownloader::writtenSizeInBytes() const
{
    // The map holds one entry per written chunk with its unpacked size, so this figure moves in
    // whole chunks, not in single writes.
    TFileSize sum = 0;
    for (const auto& entry : m_writtenBytes)
        sum += entry.second;
    return sum;
}

TFileSize TPackageFileDownloader::downloadSizeInBytes() const
{
    TFileSize sum = 0;
    for (const auto& entry : m_downloadedBytes)
        sum += entry.second;
    return sum;
}

TFileSize TPackageFileDownloader::totalSizeToDownloadInBytes() const
{
    // Staged chunks are left out because they are not fetched. The total can move during a run: it
    // shrinks when a smaller encoding is chosen, and grows when a staged copy turns out damaged
    // and its chunk has to be downloaded after all.
    TFileSize sum = 0;
    for (const auto& chunk : m_chunksToDownload)
        if (m_stagedUrls.count(chunk.chunkData().fileUrl()) == 0)
            sum += packedSizeOf(chunk);
    return sum;
}

TFileSize TPackageFileDownloader::totalSizeToWriteInBytes() const
{
    // Staged chunks count here, unlike in the download total, since their bytes still have to be
    // written into the target files.
    TFileSize sum = 0;
    for (const auto& chunk : m_chunksToDownload)
        sum += chunk.chunkData().unpackedFileMetadata().fileSize();
    return sum;
}

TFileSize TPackageFileDownloader::downloadedBytesPerSecond() const
{
    return m_downloadStatistics.perSecond();
}

TFileSize TPackageFileDownloader::writtenBytesPerSecond() const
{
    return m_writeStatistics.perSecond();
}

bool TPackageFileDownloader::downloadRunning() const
{
    return m_pDownloadPool && m_pDownloadPool->GetActiveDownloads() > 0;
}

TFileSize TPackageFileDownloader::bytesHeldInMemory() const
{
    return m_chunkWriter.bytesHeldInMemory();
}

int TPackageFileDownloader::chunksHeldInMemory() const
{
    return m_chunkWriter.chunksHeldInMemory();
}

// Keeps a running mean without storing the samples. With a mean of 100 over 2 samples, a new
// sample of 400 gives (2 * 100 + 400) / 3 = 200.
void TPackageFileDownloader::TStatistics::add(quint64 sample)
{
    if (count == 0) {
        mean = static_cast<double>(sample);
        smallest = sample;
        largest = sample;
        count = 1;
        return;
    }
    // The sample that would be the 31st is not added. The count falls back to 1, so the following
    // sample weighs as much as the whole past: a mean of 200 and a sample of 400 then give 300.
    if (count + 1 > MAX_STATISTICS_SAMPLES) {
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
    // A mean of 50000 bytes per sample reads as 500000 bytes per second.
    return static_cast<TFileSize>(mean) * 10; // samples are taken every 100 ms
}

// ---------------------------------------------------------------------------------------------
// Pipeline

void TPackageFileDownloader::startDownload()
{
    qInfo() << "start download of " << m_chunksToDownload.size() << " files Thread: " << threadId();

    // Two sets with different ends: a chunk leaves m_outstandingChunks when its whole path is
    // over, for better or worse, and m_chunksNotYetWritten when its write is reported. Keeping
    // them apart lets a write report that arrives after the chunk's end still be counted.
    m_outstandingChunks = TOutstandingChunks(m_chunksToDownload);
    m_chunksNotYetWritten = m_outstandingChunks;

    AtLeastOneDownloadFailed = false;
    AtLeastOneSavingOperationFailed = false;
    m_downloadedBytes.clear();
    m_writtenBytes.clear();
    m_progressTimer.start();
    m_downloadStatistics.count = 0;
    m_writeStatistics.count = 0;
    m_lastTotalDownloaded = 0;
    m_lastTotalWritten = 0;
    m_timeLeft = TTimeLeftEstimate();
    m_downloadClock.start();

    // The counters and the maps they sum up are reset together. A byte count without its map entry
    // could never be released again and would narrow the budget for the whole run.
    m_waitingToUnpack.clear();
    m_unpackedInFlight.clear();
    m_unpackedBytesInFlight = 0;
    m_packedInFlight.clear();
    m_packedBytesInFlight = 0;
    m_downloadHeldBack = false;
    m_decoding = 0;
    m_notYetQueued.clear();
    m_notYetQueuedBytes = 0;
    m_chosenEncoding.clear();
    m_chunkOfFetchUrl.clear();
    m_decodeTally.clear();
    m_decodeStarted.clear();
    // Read once at the start: these figures stand in for the link and decoder speeds until this
    // run has measured its own, and rememberSpeeds() starts from them at the end.
    m_remembered = m_speedsPath.isEmpty() ? TRememberedSpeeds() : readRememberedSpeeds(m_speedsPath);
    m_fetching.clear();
    m_linkBusyNs = 0;

    // The plan is in offset order, so the pool's queue fetches files front to back. A URL the
    // pool rejects at once fails inside Submit; the plan itself is not touched by that.
    const TChunksToDownloadVector plan = m_chunksToDownload;
    bool refused = false;
    // Chunks an earlier run received and staged are read from there, checked like a download.
    m_stagedUrls.clear();
    // The whole staged set is known before anything starts, because totalSizeToDownloadInBytes()
    // and the save stage both consult it.
    for (const auto& chunk : plan) {
        const auto& unpacked = chunk.chunkData().unpackedFileMetadata();
        if (m_chunkWriter.hasStagedChunk(unpacked.fileHash(), unpacked.fileSize()))
            m_stagedUrls.insert(chunk.chunkData().fileUrl());
    }
    if (!m_stagedUrls.empty())
        qInfo() << "start download: " << m_stagedUrls.size()
                << " chunks staged by an earlier run Thread: " << threadId();
    // The third field marks the arrival as staged: it carries no bytes, and the load stage reads
    // them from the disk once there is room.
    for (const QUrl& url : m_stagedUrls)
        m_waitingToUnpack.push_back({url, QByteArray(), true});
    startWaitingChunks();
    for (const auto& chunk : plan) {
        if (m_stagedUrls.count(chunk.chunkData().fileUrl()) != 0)
            continue;
        // Never fetched: it could not be held once it arrived.
        const QString problem = chunkBeyondBudget(chunk.chunkData(), m_memoryBudget);
        // A refused chunk is taken out but does not stop the loop: the other chunks are still
        // fetched, so the next run has less to do. The run itself will end as a failed download.
        if (!problem.isEmpty()) {
            qCritical().noquote() << problem;
            removeOutstanding(chunk.chunkData().fileUrl());
            AtLeastOneDownloadFailed = true;
            refused = true;
            continue;
        }
        // Which encoding will be fetched is not decided yet, so the queue is valued at the least
        // it can cost: a chunk of 10 MB with variants of 7 MB and 12 MB counts as 7 MB.
        quint64 smallest = chunk.chunkData().packedFileMetadata().fileSize();
        for (const TChunkVariant& variant : chunk.chunkData().variants())
            smallest = std::min(smallest, variant.packedFileMetadata.fileSize());
        m_notYetQueued.push_back({chunk.chunkData().fileUrl(), smallest});
        m_notYetQueuedBytes += smallest;
    }
    feedPool();
    // A refused chunk brings no later event. If every chunk was refused, this call is what ends
    // the run.
    if (refused)
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

// Lets chunks that are inside a stage finish and drops the others, including bodies that have
// arrived but still wait for a decoder or memory. The end is reported once the last stage is
// through; a second call, or one after the end, changes nothing.
void TPackageFileDownloader::stop()
{
    qInfo() << "stop download, chunks outstanding: " << m_outstandingChunks.size()
            << " in the pipeline: " << m_urlsInStages.size() << " Thread: " << threadId();
    if (m_stopping || m_finishedSignalEmitted)
        return;
    // Set before anything is released: from here on feedPool() and submitToPool() hand nothing
    // more to the pool, whatever the steps below set off.
    m_stopping = true;
    m_notYetQueued.clear();
    m_notYetQueuedBytes = 0;
    // Collected first and removed afterwards, because removing a chunk inside forEach() would
    // change the set while it is being walked.
    std::vector<QUrl> notReceived;
    m_outstandingChunks.forEach([&](const TChunkToDownload& chunk) {
        const QUrl& url = chunk.chunkData().fileUrl();
        if (m_urlsInStages.count(url) != 0)
            return;
        notReceived.push_back(url);
        // Out of the queue first: releasing a running one would start the next queued URL.
        if (m_pDownloadPool)
            m_pDownloadPool->RemoveIfEnqueued(poolUrl(url));
    });
    // This count decides between a stopped and a completed run: when it stays 0, every chunk was
    // dealt with and the run completes in spite of the stop.
    m_chunksLeftForLater += notReceived.size();
    for (const QUrl& url : notReceived) {
        if (m_pDownloadPool)
            m_pDownloadPool->MarkDownloadAsFinished(poolUrl(url));
        // Also gives back the packed bytes. An arrival of this URL still in the waiting queue is
        // discarded when its turn comes, since the chunk is no longer outstanding.
        removeOutstanding(url);
    }
    // Always from the event loop, so that the caller of stop() is never re-entered.
    QMetaObject::invokeMethod(this, &TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding,
                              Qt::QueuedConnection);
}

void TPackageFileDownloader::submitToPool(const QUrl& url)
{
    if (m_stopping)
        return;
    // A body past the chunk's declared packed size is damaged: the pool cuts it off early.
    const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
    // The limit follows the encoding that was chosen, so chooseEncoding() has to run before the
    // URL is submitted. The pool gets the fetch URL, which may differ from the chunk's own.
    if (m_pDownloadPool)
        m_pDownloadPool->Submit(poolUrl(url), m_retries, m_chunkTransportTimeout,
                                pChunk == nullptr ? shared::NO_BODY_LIMIT
                                                  : shared::MaximumBodySizeForDeclaredSize(packedSizeOf(*pChunk)));
}

void TPackageFileDownloader::onDownloadCompleted(const QUrl& Url, const QByteArray& Data)
{
    qCInfo(shared::lcTransfers) << "onDownloadCompleted " << Url << " Thread: " << threadId();
    // Ended before the wait for a decoder begins, so that this wait is not counted as time on the
    // link.
    fetchEnded(Url);
    // Every byte is in, whether or not the pool reported the last progress step.
    if (m_outstandingChunks.contains(Url))
        m_downloadedBytes[Url] = static_cast<quint64>(Data.size());
    // Waits with its packed bytes, keeping its pool slot, until decoding and memory allow it on.
    m_waitingToUnpack.push_back({Url, Data});
    startWaitingChunks();
}

// Moves arrivals on while there is room. It is called whenever something frees up: a new arrival,
// a finished decode or released unpacked bytes. It can also be entered again from within its own
// loop, through releaseUnpackedBytes().
void TPackageFileDownloader::startWaitingChunks()
{
    // In arrival order: a later chunk does not overtake one that waits for room.
    while (!m_waitingToUnpack.empty()) {
        TArrival& next = m_waitingToUnpack.front();
        const TChunkToDownload* pChunk = m_outstandingChunks.find(next.url);
        if (pChunk != nullptr) {
            const quint64 size = pChunk->chunkData().unpackedFileMetadata().fileSize();
            // Only downloads that must be unpacked need a decoder. Staged chunks are already
            // unpacked and go on even when all decoders are busy.
            if (!next.staged && pChunk->chunkData().unpackAfterDownload()
                && m_decoding >= m_memoryBudget.concurrentDecodes)
                return;
            // An empty run takes any chunk, so that none can wait for ever.
            if (m_unpackedBytesInFlight > 0 && m_unpackedBytesInFlight + size > m_memoryBudget.unpackedBytesInFlight)
                return;
            // The room is taken before the stage starts and held until the chunk is written or
            // given up. emplace() adds nothing for a URL already present, so its size is counted
            // once. With a limit of 64 MiB and 60 MiB in flight, a chunk of 10 MiB waits; one of 4
            // MiB goes on.
            if (m_unpackedInFlight.emplace(next.url, size).second)
                m_unpackedBytesInFlight += size;
        }
        // Moved out and popped before any further step: the calls below may enter this function
        // again, which has to find the next arrival at the front, and the reference ends with the
        // pop.
        const TArrival arrival = std::move(next);
        m_waitingToUnpack.pop_front();
        if (arrival.staged) {
            if (pChunk != nullptr)
                startStage(EStage::LoadStaged, *pChunk, QByteArray());
            else
                releaseUnpackedBytes(arrival.url);
            continue;
        }
        // A chunk that is gone (pChunk is null) is passed on too: processDownloadedData() then
        // gives its pool slot and its bytes back.
        processDownloadedData(arrival.url, arrival.data, false, false);
    }
}

// May be called more than once for a chunk, as the second call finds no entry and returns. A real
// release wakes the arrivals that wait for room.
void TPackageFileDownloader::releaseUnpackedBytes(const QUrl& url)
{
    const auto it = m_unpackedInFlight.find(url);
    if (it == m_unpackedInFlight.end())
        return;
    m_unpackedBytesInFlight -= it->second;
    m_unpackedInFlight.erase(it);
    startWaitingChunks();
}

// Called by the pool before it starts a URL; false leaves the URL queued. A URL that is not
// outstanding, or is already counted, is let through without being counted again, so a repeated
// request for the same chunk does not take budget twice.
bool TPackageFileDownloader::admitDownload(const QUrl& url)
{
    const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
    if (pChunk == nullptr || m_packedInFlight.count(url) != 0)
        return true;
    const quint64 size = packedSizeOf(*pChunk);
    // With nothing in flight any chunk goes, so that none can wait for ever.
    if (m_packedBytesInFlight > 0 && m_packedBytesInFlight + size > m_memoryBudget.packedBytesInFlight) {
        // Remembered so that releasePackedBytes() wakes the pool when room appears; otherwise the
        // refused URL could stay queued with nothing left to start it.
        m_downloadHeldBack = true;
        return false;
    }
    // The size is stored with the URL, and the release subtracts this stored figure. The sum
    // therefore stays right even if the chunk's encoding is changed in between.
    m_packedInFlight.emplace(url, size);
    m_packedBytesInFlight += size;
    fetchStarted(url);
    // The pool's queue moves on: the next chunk may be queued, from the event loop, as the pool
    // is inside its own bookkeeping now.
    if (!m_feedScheduled && !m_notYetQueued.empty()) {
        // One queued call is enough however many downloads are admitted before the event loop
        // runs; feedPool() clears the flag.
        m_feedScheduled = true;
        QMetaObject::invokeMethod(this, &TPackageFileDownloader::feedPool, Qt::QueuedConnection);
    }
    return true;
}

// The counterpart of admitDownload(). Several paths reach it for the same chunk (decoding,
// verifying, removal), and only the first finds an entry to subtract.
void TPackageFileDownloader::releasePackedBytes(const QUrl& url)
{
    const auto it = m_packedInFlight.find(url);
    if (it == m_packedInFlight.end())
        return;
    m_packedBytesInFlight -= it->second;
    m_packedInFlight.erase(it);
    if (!m_downloadHeldBack || !m_pDownloadPool)
        return;
    m_downloadHeldBack = false;
    // From the event loop: starting a download must not re-enter the caller's bookkeeping.
    shared::TDownloadPool* pPool = m_pDownloadPool.get();
    // The pool is the context object of the queued call, so Qt drops the call if the pool is
    // destroyed before it runs.
    QMetaObject::invokeMethod(
        pPool, [pPool] { pPool->StartMoreDownloads(); }, Qt::QueuedConnection);
}

// Picks the next stage from what has been done to the data. A packed chunk comes through with
// (false, false) for Decompress, (true, false) for Verify and (true, true) for Save; a chunk that
// is not unpacked goes from (false, false) to Verify and then to Save.
void TPackageFileDownloader::processDownloadedData(const QUrl& url, const QByteArray& data, bool decompressed,
                                                   bool verified)
{
    const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
    // The chunk was removed while its data waited. Nobody else will clean up after it, so the slot
    // and both kinds of bytes are given back here.
    if (pChunk == nullptr) {
        if (m_pDownloadPool)
            m_pDownloadPool->MarkDownloadAsFinished(poolUrl(url));
        releasePackedBytes(url);
        releaseUnpackedBytes(url);
        return;
    }

    const bool unpack = pChunk->chunkData().unpackAfterDownload();
    EStage stage;
    if (verified)
        stage = (decompressed || !unpack) ? EStage::Save : EStage::Decompress;
    else if (decompressed)
        stage = EStage::Verify;
    else
        stage = unpack ? EStage::Decompress : EStage::Verify;

    startStage(stage, *pChunk, data);
}

// Runs one piece of work in the background and passes its result to a member handler. While the
// work runs, the URL is in m_urlsInStages; stop() relies on that to tell chunks it must let finish
// from those it can drop.
template <typename T, typename TWork>
void TPackageFileDownloader::runStage(const QUrl& url, TWork work,
                                      void (TPackageFileDownloader::*handler)(const QUrl&, const TStageResult<T>&))
{
    // A stage whose work threw fails like any other failed stage, with the exception's text.
    m_urlsInStages.insert(url);
    // The destructor waits for the stage through Qt, which the race checker does not see: the
    // stage announces its end to it, thrown or not.
    auto announcedWork = [this, work = std::move(work)]() {
        // A local object whose destructor runs on a normal return and on an exception alike, after
        // the work's result has been made.
        struct TEnd
        {
            void* pDownloader;
            ~TEnd() { installtask::announceRelease(pDownloader); }
        } end{this};
        return work();
    };
    installtask::runInBackground<TStageResult<T>>(
        this, QStringLiteral("stage task of %1").arg(url.toString()), std::move(announcedWork),
        [this, url, handler](installtask::TTaskOutcome<TStageResult<T>> outcome) {
            // Erased before the handler runs, because the handler may start the chunk's next
            // stage, which enters the same URL again; erasing afterwards would remove that new
            // entry.
            m_urlsInStages.erase(url);
            if (outcome.failed())
                outcome.value = TStageResult<T>{T{}, outcome.errorText};
            (this->*handler)(url, outcome.value);
        });
}

void TPackageFileDownloader::startStage(EStage stage, const TChunkToDownload& chunk, const QByteArray& data)
{
    const QUrl url = chunk.chunkData().fileUrl();
    switch (stage) {
    case EStage::Decompress:
        qCInfo(shared::lcTransfers) << "processDownloadedData decompress " << url << " Thread: " << threadId();
        // Raised when the stage is started, not when a thread picks it up, so the limit in
        // startWaitingChunks() covers decodes still waiting for a thread. onDecompressFinished()
        // lowers it on success and failure alike.
        ++m_decoding;
        {
            // Only a look at the header, to file the decoding time under the codec that was really
            // sent. Without a readable header the codec stays empty and the decode is left out of
            // the speed figures.
            const auto header =
                shared::readPackedContainerHeader(data.constData(), static_cast<std::size_t>(data.size()));
            m_decodeStarted[url] = {
                !header                                                                   ? QString()
                : header->algorithm == static_cast<int>(shared::EPackedAlgorithm::Lzma20) ? QStringLiteral("lzma")
                : header->algorithm == static_cast<int>(shared::EPackedAlgorithm::Miniz)  ? QStringLiteral("deflate")
                                                                                          : QStringLiteral("raw"),
                std::make_shared<std::atomic<qint64>>(-1)};
        }
        // The clock starts inside the task, so the time a task waits for a thread does not make
        // the decoder look slow. The worker shares ownership of the result cell and does not touch
        // the map; -1 stands until a time has been stored.
        runStage<QByteArray>(
            url,
            [this, chunk, data, workNs = m_decodeStarted[url].workNs] {
                QElapsedTimer work;
                work.start();
                TStageResult<QByteArray> result = decompressDownloadedData(chunk, data);
                workNs->store(work.nsecsElapsed());
                return result;
            },
            &TPackageFileDownloader::onDecompressFinished);
        break;
    case EStage::Verify:
        qCInfo(shared::lcTransfers) << "processDownloadedData verify " << url << " Thread: " << threadId();
        runStage<QByteArray>(
            url, [this, chunk, data] { return verifyDownloadedData(chunk, data); },
            &TPackageFileDownloader::onVerifyFinished);
        break;
    case EStage::Save: {
        qCInfo(shared::lcTransfers) << "processDownloadedData save " << url << " Thread: " << threadId();
        // Looked up before the task starts: the worker gets a plain bool and need not read
        // m_stagedUrls, which the handlers change.
        const bool staged = m_stagedUrls.count(url) != 0;
        runStage<bool>(
            url, [this, chunk, data, staged] { return saveDownloadedData(chunk, data, staged); },
            &TPackageFileDownloader::onSaveFinished);
        break;
    }
    case EStage::LoadStaged:
        qCInfo(shared::lcTransfers) << "processDownloadedData load staged " << url << " Thread: " << threadId();
        runStage<QByteArray>(
            url, [this, chunk] { return loadStagedData(chunk); }, &TPackageFileDownloader::onLoadStagedFinished);
        break;
    }
}

// Runs on a worker thread with its own copies of the chunk and the data. Failures come back as
// text rather than as exceptions, and the handler treats any text as a failed decode.
TPackageFileDownloader::TStageResult<QByteArray>
TPackageFileDownloader::decompressDownloadedData(TChunkToDownload chunk, QByteArray data) const
{
    const QUrl& url = chunk.chunkData().fileUrl();
    try {
        qCDebug(shared::lcTransfers) << "decompressDownloadedData " << url << "started";
        if (m_decodeHook)
            m_decodeHook(url);
        // The decoder makes room for what the header claims at once: a claim beyond the chunk's
        // own size is damage (or malice) and must not cost that memory.
        const quint64 expected = chunk.chunkData().unpackedFileMetadata().fileSize();
        const auto header = shared::readPackedContainerHeader(data.constData(), static_cast<std::size_t>(data.size()));
        // A claim below the expected size is let through, since it costs little memory and the
        // wrong length is found by the hash check. For a chunk of 1 MiB, a header claiming 4 GiB
        // ends here before the decoder allocates anything.
        if (header && header->unpackedLength > expected)
            return {QByteArray(),
                    QStringLiteral("the container declares %1 bytes unpacked, more than the %2 bytes of its chunk")
                        .arg(header->unpackedLength)
                        .arg(expected)};
        QByteArray unpacked = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(data);
        qCDebug(shared::lcTransfers) << "decompressDownloadedData " << url << "finished";
        return {std::move(unpacked), QString()};
    } catch (...) {
        return {QByteArray(), installtask::currentExceptionText()};
    }
}

TPackageFileDownloader::TStageResult<QByteArray> TPackageFileDownloader::verifyDownloadedData(TChunkToDownload chunk,
                                                                                              QByteArray data) const
{
    const QUrl& url = chunk.chunkData().fileUrl();
    try {
        qCDebug(shared::lcTransfers) << "verifyDownloadedData " << url << "started";
        // The hash is that of the unpacked content. For a chunk that is not unpacked after
        // download, the received bytes are themselves that content, so the same comparison serves
        // both.
        if (shared::sha256(data) != chunk.chunkData().unpackedFileMetadata().fileHash()) {
            qInfo() << "saveDownloadedData failed: invalid hash";
            return {QByteArray(), QStringLiteral("verify of url '%1' failed").arg(url.toString())};
        }
        qCDebug(shared::lcTransfers) << "verifyDownloadedData " << url << "finished";
        return {std::move(data), QString()};
    } catch (...) {
        return {QByteArray(), installtask::currentExceptionText()};
    }
}

// Reads back a chunk that an earlier run left in the staging folder. Its content is stored
// unpacked, so a matching hash is all it needs before it can be saved.
TPackageFileDownloader::TStageResult<QByteArray> TPackageFileDownloader::loadStagedData(TChunkToDownload chunk) const
{
    const QString path = m_chunkWriter.stagedChunkPath(chunk.chunkData().unpackedFileMetadata().fileHash());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QByteArray(), QStringLiteral("couldn't open chunk file")};
    // No more than the chunk's size: a staged file is only trusted as far as its hash.
    QByteArray data = file.read(static_cast<qint64>(chunk.chunkData().unpackedFileMetadata().fileSize()) + 1);
    if (shared::sha256(data) != chunk.chunkData().unpackedFileMetadata().fileHash()) {
        // Closed first because Windows does not delete a file that is open. The damaged copy is
        // removed so that a later run does not pick it up again.
        file.close();
        QFile::remove(path);
        return {QByteArray(), QStringLiteral("the staged copy %1 is damaged").arg(path)};
    }
    return {std::move(data), QString()};
}

void TPackageFileDownloader::onLoadStagedFinished(const QUrl& url, const TStageResult<QByteArray>& result)
{
    if (result.errorText.isEmpty()) {
        // Counts as decompressed and verified, so the chunk goes straight to Save.
        processDownloadedData(url, result.value, true, true);
        return;
    }
    // Not received after all: fetched like any other chunk.
    qWarning() << "staged chunk of " << url << " not used: " << result.errorText << " Thread: " << threadId();
    // From here on it is an ordinary chunk: the download total includes it, and the save stage no
    // longer treats it as staged. Its unpacked room is given back too, as it will be taken again
    // when the download arrives.
    m_stagedUrls.erase(url);
    releaseUnpackedBytes(url);
    if (!m_outstandingChunks.contains(url))
        return;
    // A stopping run fetches nothing more, so the chunk is counted as left over. The check for the
    // end is needed here because this may have been the last chunk the run was waiting for.
    if (m_stopping) {
        removeOutstanding(url);
        ++m_chunksLeftForLater;
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    // Submitted directly, past feedPool() and the choice of encoding, so the chunk's own entry is
    // fetched. The packed-byte budget still applies through admitDownload().
    submitToPool(url);
}

void TPackageFileDownloader::onDecompressFinished(const QUrl& url, const TStageResult<QByteArray>& result)
{
    qCInfo(shared::lcTransfers) << "processDownloadedData decompress finished " << url << " Thread: " << threadId();
    // The decoder slot and the packed bytes are given back before the outcome is looked at, so a
    // damaged chunk does not keep them.
    --m_decoding;
    releasePackedBytes(url);
    const auto started = m_decodeStarted.find(url);
    if (started != m_decodeStarted.end()) {
        const qint64 workNs = started->second.workNs->load();
        // Failed decodes are left out, as they stop at an arbitrary point and would distort the
        // speed. The tally counts unpacked bytes: 40 MB produced in 2 seconds of work reads as 20
        // MB per second.
        if (result.errorText.isEmpty() && !started->second.codec.isEmpty() && workNs >= 0) {
            TDecodeTally& tally = m_decodeTally[started->second.codec];
            tally.bytes += static_cast<double>(result.value.size());
            tally.seconds += static_cast<double>(workNs) / 1e9;
        }
        m_decodeStarted.erase(started);
    }
    if (result.errorText.isEmpty()) {
        processDownloadedData(url, result.value, true, false);
        // A decoder has become free. On the failure path below, the queue is woken by
        // releaseUnpackedBytes() instead.
        startWaitingChunks();
        return;
    }
    qWarning() << "Failed to decompress file downloaded from" << url << " Error: " << result.errorText
               << " Thread: " << threadId();
    // A container that does not decode was damaged on its way, like one whose hash is wrong
    // (almost any damaged byte breaks an LZMA stream): it shares the re-download budget.
    downloadAgainOrFail(url, "Decompression of ");
}

void TPackageFileDownloader::onVerifyFinished(const QUrl& url, const TStageResult<QByteArray>& result)
{
    qCInfo(shared::lcTransfers) << "processDownloadedData verify finished " << url << " Thread: " << threadId();
    // For a chunk that was not decompressed this is where its received bytes stop counting; for
    // the others the decompress handler has already done it and the call finds nothing.
    releasePackedBytes(url);
    if (result.errorText.isEmpty()) {
        processDownloadedData(url, result.value, true, true);
        return;
    }
    qWarning() << "Failed to verify downloaded from" << url << " Error: " << result.errorText
               << " Thread: " << threadId();
    downloadAgainOrFail(url, "Verify of ");
}

// The common end of a failed decode and a failed hash check: fetch the chunk again, give it up, or
// leave it for the next run. The slot is returned to the pool first, so that the same URL can be
// submitted anew.
void TPackageFileDownloader::downloadAgainOrFail(const QUrl& url, const char* what)
{
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(poolUrl(url));

    TChunkToDownload* pChunk = m_outstandingChunks.find(url);
    if (pChunk != nullptr && m_stopping) {
        // Not fetched again while stopping: the next run downloads it.
        qInfo() << what << url << "failed while stopping; left for the next run.";
        // Taken out without setting a failure flag, so that the run can still end as stopped
        // rather than failed.
        m_outstandingChunks.remove(pChunk);
        ++m_chunksLeftForLater;
    } else if (pChunk != nullptr) {
        // A retry count of 0, 1 or 2 leads to another download, and 3 ends the chunk. The retry
        // asks for the same encoding as before, since the choice is kept.
        if (pChunk->getRetries() > MAX_VERIFICATION_RETRIES) {
            qCritical() << what << url << "failed.";
            m_outstandingChunks.remove(pChunk);
            AtLeastOneDownloadFailed = true;
        } else {
            qInfo() << "Retry " << url << " Thread: " << threadId();
            pChunk->increaseRetries();
            submitToPool(url);
        }
    }
    // Given back in each of the cases above: a retried chunk takes its room anew when the new body
    // arrives, and holding it meanwhile would block other chunks.
    releaseUnpackedBytes(url);
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onSaveFinished(const QUrl& url, const TStageResult<bool>& result)
{
    qCInfo(shared::lcTransfers) << "processDownloadedData save completed " << url << " Thread: " << threadId();
    if (result.value && result.errorText.isEmpty()) {
        processFinishedData(url);
        return;
    }
    qWarning() << "Failed to save file downloaded from" << url << " Error: " << result.errorText
               << " Thread: " << threadId();
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(poolUrl(url));
    // Not tried again: a fresh download would not cure a disk error. The remaining chunks go on,
    // and the failure is reported when the run ends.
    removeOutstanding(url);
    // A write that failed is a disk problem (full disk, unwritable folder), not a download one.
    // The first failure's cause picks the message the player reads.
    AtLeastOneSavingOperationFailed = true;
    // Text and cause are stored together from the same failure, so the message and its category
    // match even when several writes fail.
    if (m_savingFailureText.isEmpty()) {
        m_savingFailureText = result.errorText;
        m_savingFailure = result.diskFailure;
    }
    releaseUnpackedBytes(url);
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

// Tells whether the chunk was still outstanding, which onDownloadFailed() uses to ignore a failure
// of a chunk that is already gone. The packed bytes are released in either case.
bool TPackageFileDownloader::removeOutstanding(const QUrl& url)
{
    releasePackedBytes(url);
    const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
    if (pChunk == nullptr)
        return false;
    m_outstandingChunks.remove(pChunk);
    return true;
}

void TPackageFileDownloader::processFinishedData(const QUrl& url)
{
    qCInfo(shared::lcTransfers) << "processFinishedData: " << url << " Thread: " << threadId();
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(poolUrl(url));
    if (const TChunkToDownload* pChunk = m_outstandingChunks.find(url)) {
        qCInfo(shared::lcTransfers) << "processFinishedData found: " << url << " Thread: " << threadId();
        // Removed before the check for the end below, which looks for an empty set; the other way
        // round, the last chunk would not end the run.
        m_outstandingChunks.remove(pChunk);
    }
    releaseUnpackedBytes(url);
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code,
                                              const QString& ErrorString)
{
    Q_UNUSED(Code)
    qInfo() << "onDownloadFailed " << Url << " Thread: " << threadId();
    fetchEnded(Url);
    // Has to come before the chosen encoding is erased below: poolUrl() needs that entry to name
    // the URL the pool really fetched.
    if (m_pDownloadPool)
        m_pDownloadPool->MarkDownloadAsFinished(poolUrl(Url));
    // Another encoding that could not be fetched: the chunk's first entry is tried before it fails.
    const auto chosen = m_chosenEncoding.find(Url);
    // Applies once per chunk, since the choice is erased here and the new submission does not
    // choose again. A failure of the chunk's own entry then falls through to the final case.
    if (chosen != m_chosenEncoding.end() && !m_stopping && m_outstandingChunks.contains(Url)) {
        qWarning() << "Download of " << chosen->second.fetchUrl << "failed:" << ErrorString << "; fetching " << Url;
        // Released at the size of the abandoned encoding, so that the next admission counts the
        // size of the chunk's own entry. The partial byte count goes too, as those bytes belong to
        // a body that is not used.
        releasePackedBytes(Url);
        m_downloadedBytes.erase(Url);
        m_chunkOfFetchUrl.erase(chosen->second.fetchUrl);
        m_chosenEncoding.erase(chosen);
        submitToPool(Url);
        return;
    }
    if (removeOutstanding(Url)) {
        qCritical() << "Download of " << Url << "failed:" << ErrorString;
        // The first error text is kept; later ones often only follow from the same cause.
        if (m_downloadFailureText.isEmpty())
            m_downloadFailureText = ErrorString;
        AtLeastOneDownloadFailed = true;
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
    }
}

void TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding()
{
    // Called for every chunk that ends; the end of the run is always told.
    const bool end = m_outstandingChunks.empty() && !m_finishedSignalEmitted;
    // Building the record is left to a function so that its cost is paid only when one of the two
    // log targets below wants it.
    const auto describe = [this](QDebug record) {
        record << "emitFinishedSignalWhenNoMoreFilesAreOutstanding ActiveDownloads: "
               << (m_pDownloadPool ? m_pDownloadPool->GetActiveDownloads() : 0)
               << " FilesInProgress: " << m_outstandingChunks.size() << " AtLeastOneDownloadFailed "
               << boolText(AtLeastOneDownloadFailed) << " AtLeastOneSavingOperationFailed "
               << boolText(AtLeastOneSavingOperationFailed) << " Thread: " << threadId();
    };
    if (end)
        describe(qInfo());
    else if (shared::lcTransfers().isInfoEnabled())
        describe(
            QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).info(shared::lcTransfers()));
    if (!end)
        return;
    // Set before any signal is emitted: a receiver may call back into this object, and a second
    // pass must not report the end again.
    m_finishedSignalEmitted = true;
    // Before the statistics are cleared, because the link speed may be taken from them when no
    // busy time was measured.
    rememberSpeeds();

    m_downloadStatistics.count = 0;
    m_writeStatistics.count = 0;
    m_progressTimer.stop();

    // The timer has stopped, so without this last report the figures shown could be up to one
    // interval old.
    emit progress(downloadSizeInBytes(), totalSizeToDownloadInBytes(), writtenSizeInBytes(), totalSizeToWriteInBytes());

    // The order is a ranking. A failed download outranks a failed write, and both outrank a stop.
    // A stopped run that left no chunk behind goes on to the sync and completes like any other.
    if (AtLeastOneDownloadFailed)
        emit downloadFailed(EPackageDownloaderError::DownloadFailed);
    else if (AtLeastOneSavingOperationFailed)
        emit downloadFailed(EPackageDownloaderError::SavingFailed);
    else if (m_stopping && m_chunksLeftForLater > 0)
        emit downloadStopped();
    else
        syncAndComplete();
}

// The last step of a run without failures, and itself able to fail. It runs as a stage with an
// empty URL, which belongs to no chunk, so the handler receives just the result.
void TPackageFileDownloader::syncAndComplete()
{
    // The files must be on the disk before the run reports them complete: after that, the markers
    // vouch for them, and a fast scan trusts the markers. Off the main thread: this waits for
    // the disk.
    qInfo() << "syncing the written files Thread: " << threadId();
    runStage<bool>(
        QUrl(),
        [this]() -> TStageResult<bool> {
            try {
                QElapsedTimer clock;
                clock.start();
                m_chunkWriter.syncWrittenFiles();
                qInfo() << "synced the written files in " << clock.elapsed() << " ms Thread: " << threadId();
                return {true, QString()};
            } catch (const std::exception& error) {
                return {false, QString::fromUtf8(error.what())};
            }
        },
        &TPackageFileDownloader::onSyncFinished);
}

void TPackageFileDownloader::onSyncFinished(const QUrl&, const TStageResult<bool>& result)
{
    if (result.value && result.errorText.isEmpty()) {
        emit downloadCompleted();
        return;
    }
    qCritical() << "Failed to flush the written files to disk. Error: " << result.errorText
                << " Thread: " << threadId();
    // An earlier save failure would have kept the run from reaching the sync, so no first cause is
    // overwritten here.
    AtLeastOneSavingOperationFailed = true;
    m_savingFailureText = result.errorText;
    m_savingFailure = result.diskFailure;
    emit downloadFailed(EPackageDownloaderError::SavingFailed);
}

void TPackageFileDownloader::onDownloadProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    // Steps that come in after the chunk was removed are ignored, so its last count stands.
    if (m_outstandingChunks.contains(Url))
        m_downloadedBytes[Url] = DownloadedBytes;
}

void TPackageFileDownloader::onWriteProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    const TChunkToDownload* pChunk = m_chunksNotYetWritten.find(Url);
    if (pChunk == nullptr)
        return;
    m_writtenBytes[Url] = DownloadedBytes;
    // Taken out once counted, which keeps a repeated report from being booked a second time.
    m_chunksNotYetWritten.remove(pChunk);
}

void TPackageFileDownloader::onProgressTick()
{
    const quint64 downloaded = downloadSizeInBytes();
    // The sum can fall when a chunk is downloaded again and its count restarts. A drop from
    // 5000000 to 4200000 gives a sample of 0; the unsigned difference would be a huge number. The
    // lower figure becomes the base for the next tick.
    m_downloadStatistics.add(downloaded >= m_lastTotalDownloaded ? downloaded - m_lastTotalDownloaded : 0);
    m_lastTotalDownloaded = downloaded;

    const quint64 written = writtenSizeInBytes();
    m_writeStatistics.add(written >= m_lastTotalWritten ? written - m_lastTotalWritten : 0);
    m_lastTotalWritten = written;
    // Uses the clock's reading rather than a count of ticks, since ticks can come late when the
    // event loop is busy.
    m_timeLeft.addSample(shared::TMilliseconds{m_downloadClock.elapsed()}, downloaded, totalSizeToDownloadInBytes());

    emit progress(downloaded, totalSizeToDownloadInBytes(), written, totalSizeToWriteInBytes());
}

// ---------------------------------------------------------------------------------------------
// Choice of encoding

void TPackageFileDownloader::feedPool()
{
    m_feedScheduled = false;
    // Hands out chunks until one stays in the pool's queue. Keeping the rest back lets the
    // encoding be chosen late, from the newest measurements, while the pool still has a next URL
    // at hand.
    while (!m_notYetQueued.empty() && !m_stopping && m_pDownloadPool && m_pDownloadPool->queuedUrls().isEmpty()) {
        const QUrl url = m_notYetQueued.front().url;
        // Subtracted before the choice is made, so that m_notYetQueuedBytes describes just the
        // chunks that come after this one.
        m_notYetQueuedBytes -= m_notYetQueued.front().smallestPackedSize;
        m_notYetQueued.pop_front();
        const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
        if (pChunk == nullptr)
            continue;
        chooseEncoding(*pChunk, m_notYetQueued.empty());
        qCInfo(shared::lcTransfers) << "start download of " << url << " Thread: " << threadId();
        submitToPool(url);
    }
}

// Settles which encoding a chunk is fetched in. Doing nothing means the chunk's own entry, and a
// choice already made is kept. It has to run before submission, as the fetch URL, the body limit
// and the budget all follow from it.
void TPackageFileDownloader::chooseEncoding(const TChunkToDownload& chunk, bool last)
{
    const TChunkInPackage& data = chunk.chunkData();
    if (data.variants().empty() || m_chosenEncoding.count(data.fileUrl()) != 0)
        return;
    // The chunk's own entry is option 0 and the variants follow, so an index is one ahead of its
    // place in variants(): a result of 2 means variants()[1].
    std::vector<TVariantOption> options{{data.codec(), data.packedFileMetadata().fileSize()}};
    for (const TChunkVariant& variant : data.variants())
        options.push_back({variant.codec, variant.packedFileMetadata.fileSize()});
    const int index = chooseVariant(options, data.unpackedFileMetadata().fileSize(), pipelineMeasurements(), last);
    if (index <= 0 || static_cast<std::size_t>(index) > data.variants().size())
        return;
    const TChunkVariant& variant = data.variants()[static_cast<std::size_t>(index) - 1];
    // A URL that is already another chunk's (or another encoding's) would mix up their outcomes.
    if (m_outstandingChunks.contains(variant.fileUrl) || m_chunkOfFetchUrl.count(variant.fileUrl) != 0)
        return;
    qInfo() << "encoding of " << data.fileUrl() << ": " << variant.codec << variant.fileUrl
            << " Thread: " << threadId();
    // The two maps mirror each other: one leads from chunk to fetch URL, the other back. An entry
    // in just one of them would send the pool's reports to the wrong chunk, so they are also
    // erased together.
    m_chosenEncoding[data.fileUrl()] = {variant.fileUrl, variant.codec, variant.packedFileMetadata.fileSize()};
    m_chunkOfFetchUrl[variant.fileUrl] = data.fileUrl();
}

// Collects what chooseVariant() needs: the speed of the link, the speed of the decoders per codec,
// and the work already admitted ahead of the chunk.
TPipelineMeasurements TPackageFileDownloader::pipelineMeasurements() const
{
    TPipelineMeasurements measurements;
    // The last run's link until this one has fetched enough to measure its own.
    measurements.linkBytesPerSecond = measuredLinkBytesPerSecond();
    // With 5 MiB fetched and a remembered link speed the remembered one is used; from 16 MiB on,
    // the run's own. When neither is known the value stays 0.
    if (!(measurements.linkBytesPerSecond > 0.0)
        || (downloadSizeInBytes() < BYTES_BEFORE_THE_RUNS_OWN_LINK_SPEED && m_remembered.linkBytesPerSecond > 0.0))
        measurements.linkBytesPerSecond = m_remembered.linkBytesPerSecond;

    // Speed of one decoder per codec: what this run measured, starting from what the last run
    // kept (decoderSpeed). Without a kept figure the start is estimated from a codec that was
    // decoded, by their usual ratio (deflate about ten times as fast as LZMA), or is that ratio's
    // base while nothing was decoded.
    const std::map<QString, double> usual{{QStringLiteral("lzma"), 20e6}, {QStringLiteral("deflate"), 200e6}};
    // How this machine compares with the usual figures, from the first measured codec found. If
    // LZMA ran at 40 MB per second the scale is 2, and a codec without a figure of its own starts
    // at twice its usual speed.
    double scale = 0.0;
    for (const auto& [codec, tally] : m_decodeTally)
        if (tally.seconds > 0.0 && usual.count(codec) != 0 && scale == 0.0)
            scale = (tally.bytes / tally.seconds) / usual.at(codec);
    const int decoders = std::max(1, m_memoryBudget.concurrentDecodes);
    measurements.decoders = decoders;
    measurements.packedBytesQueuedAfter = m_notYetQueuedBytes;
    measurements.packedBytesBudget = m_memoryBudget.packedBytesInFlight;
    for (const auto& [codec, rate] : usual) {
        const auto tally = m_decodeTally.find(codec);
        const auto remembered = m_remembered.decodeBytesPerSecond.find(codec);
        const double prior = remembered != m_remembered.decodeBytesPerSecond.end() ? remembered->second
                                                                                   : rate * (scale > 0.0 ? scale : 1.0);
        const double perDecoder =
            tally == m_decodeTally.end() ? prior : decoderSpeed(tally->second.bytes, tally->second.seconds, prior);
        // Taken as all decoders working at once: 20 MB per second for one becomes 160 MB per
        // second for eight.
        measurements.decodeBytesPerSecond[codec] = perDecoder * decoders;
    }

    // Lists the admitted chunks whose packed bytes are still counted, with what each has left to
    // download. Decoded chunks have left this map and do not appear.
    for (const auto& [url, packedSize] : m_packedInFlight) {
        const TChunkToDownload* pChunk = m_outstandingChunks.find(url);
        if (pChunk == nullptr)
            continue;
        const auto chosen = m_chosenEncoding.find(url);
        const auto received = m_downloadedBytes.find(url);
        const quint64 got = received == m_downloadedBytes.end() ? 0 : received->second;
        // A body that waits or is in a stage has nothing left on the link, whatever its byte count
        // says.
        const bool arrived = std::any_of(m_waitingToUnpack.begin(), m_waitingToUnpack.end(),
                                         [&url](const TArrival& arrival) { return arrival.url == url; })
                             || m_urlsInStages.count(url) != 0;
        // A chunk of 10000 packed bytes with 4000 received has 6000 to go. The comparison with the
        // packed size also keeps the subtraction from wrapping when more bytes came in than
        // declared.
        measurements.pending.push_back(
            {chosen != m_chosenEncoding.end() ? chosen->second.codec : pChunk->chunkData().codec(),
             pChunk->chunkData().unpackedFileMetadata().fileSize(), arrived || got >= packedSize ? 0 : packedSize - got,
             packedSize});
    }
    if (m_measurementHook)
        m_measurementHook(measurements);
    return measurements;
}

// Average speed of the link in bytes per second, or 0 when there is nothing to derive it from;
// callers test for a value above 0.
double TPackageFileDownloader::measuredLinkBytesPerSecond() const
{
    // Over the time a chunk was on its way only: while the decoders hold the next download back
    // the link idles, and a rate over the whole run would take a fast link for a slow one (and
    // then choose the smaller encoding, which holds the decoders up further).
    const quint64 downloaded = downloadSizeInBytes();
    // Adds the stretch still running to the finished ones. With 2 seconds booked, 1 second running
    // and 30 MB received, the result is 10 MB per second.
    const qint64 busyNs = m_linkBusyNs + (m_fetching.empty() ? 0 : m_linkBusySince.nsecsElapsed());
    if (downloaded > 0 && busyNs > 0)
        return static_cast<double>(downloaded) * 1e9 / static_cast<double>(busyNs);
    if (m_downloadStatistics.count > 0 && m_downloadStatistics.perSecond() > 0)
        return static_cast<double>(m_downloadStatistics.perSecond());
    return 0.0;
}

// Downloads that overlap count once, as the clock runs from the first start to the last end. One
// from second 0 to 4 and another from 2 to 6 make 6 busy seconds, not 8.
void TPackageFileDownloader::fetchStarted(const QUrl& url)
{
    if (m_fetching.empty())
        m_linkBusySince.start();
    m_fetching.insert(url);
}

void TPackageFileDownloader::fetchEnded(const QUrl& url)
{
    // The stretch is booked when the last running fetch ends. Checking that the URL was really
    // removed keeps a repeated end from adding the time again.
    if (m_fetching.erase(url) != 0 && m_fetching.empty())
        m_linkBusyNs += m_linkBusySince.nsecsElapsed();
}

void TPackageFileDownloader::rememberSpeeds()
{
    if (m_speedsPath.isEmpty())
        return;
    // A run that fetched little measured its latency rather than its link: the last figure stays.
    TRememberedSpeeds speeds = m_remembered;
    // Starting from the remembered figures means that whatever this run did not measure is written
    // back unchanged.
    if (downloadSizeInBytes() >= LEAST_BYTES_FOR_A_LINK_SPEED) {
        const double link = measuredLinkBytesPerSecond();
        if (link > 0.0)
            speeds.linkBytesPerSecond = link;
    }
    // Stored as the speed of one decoder, because the seconds are summed over the tasks;
    // pipelineMeasurements() multiplies by the number of decoders when it reads the figure back.
    for (const auto& [codec, tally] : m_decodeTally)
        if (tally.seconds > 0.0 && tally.bytes > 0.0)
            speeds.decodeBytesPerSecond[codec] = tally.bytes / tally.seconds;
    // A failure here is only logged: the figures improve later choices, and the outcome of this
    // run does not depend on them.
    if (!writeRememberedSpeeds(m_speedsPath, speeds))
        qWarning() << "could not keep the measured speeds in " << m_speedsPath;
}

// Translates a chunk's URL into the one the pool fetches, and chunkUrl() does the reverse. Calls
// to the pool go through the first and its reports through the second; both return the URL
// unchanged when no other encoding was chosen.
QUrl TPackageFileDownloader::poolUrl(const QUrl& chunkUrl) const
{
    const auto it = m_chosenEncoding.find(chunkUrl);
    return it == m_chosenEncoding.end() ? chunkUrl : it->second.fetchUrl;
}

QUrl TPackageFileDownloader::chunkUrl(const QUrl& poolUrl) const
{
    const auto it = m_chunkOfFetchUrl.find(poolUrl);
    return it == m_chunkOfFetchUrl.end() ? poolUrl : it->second;
}

// The size that will really be downloaded. The budget, the body limit and the download total all
// use it, so they agree with each other about a chunk whose encoding was changed.
quint64 TPackageFileDownloader::packedSizeOf(const TChunkToDownload& chunk) const
{
    const auto it = m_chosenEncoding.find(chunk.chunkData().fileUrl());
    return it == m_chosenEncoding.end() ? chunk.chunkData().packedFileMetadata().fileSize() : it->second.packedSize;
}

// ---------------------------------------------------------------------------------------------
// Write stage

TPackageFileDownloader::TStageResult<bool> TPackageFileDownloader::saveDownloadedData(TChunkToDownload chunk,
                                                                                      QByteArray data, bool staged)
{
    qCInfo(shared::lcTransfers) << "saveDownloadedData chunk " << chunk.chunkData().fileUrl()
                                << " Thread: " << threadId();
    // The disk error is caught first because it carries a cause, which onSaveFinished() keeps
    // along with the text. Other exceptions leave just their text.
    try {
        m_chunkWriter.writeChunk(chunk, data, staged);
    } catch (const TDiskError& error) {
        return {false, QString::fromUtf8(error.what()), error.cause()};
    } catch (...) {
        return {false, installtask::currentExceptionText()};
    }
    return {true, QString()};
}

} // namespace vessa::launcher
