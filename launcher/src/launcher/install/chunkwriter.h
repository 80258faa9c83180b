// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The worker-side half of a chunk download run: writes checked chunks into their target files,
// front to back, and keeps the chunks that arrive before their position can be written.
//
// Thread safety: writeChunk() may run on any thread, several calls at once; everything else is
// called from the thread that owns the writer while no write is running.

#include "launcher/install/chunkdownloadplan.h"
#include "launcher/install/fileremovalstrategy.h"
#include "shared/types.h"

#include <QByteArray>
#include <QDir>
#include <QFileDevice>
#include <QMap>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace vessa::launcher {

class TLauncherFilesystemHelper;

class TChunkWriter
{
public:
    // Called from the writing thread for every position written, with the chunk's URL and its
    // unpacked size.
    using TWriteProgress = std::function<void(const QUrl& url, TFileSize bytes)>;

    // Reads the settings "maxCachedChunks", "maxCachedChunkBytes" and "chunkVerification" through the
    // helper, once.
    explicit TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper);
    TChunkWriter(const TChunkWriter&) = delete;
    TChunkWriter& operator=(const TChunkWriter&) = delete;

    void setDownloadDirectory(const QDir& directory) { m_downloadDirectory = directory; }
    void setFileRemovalStrategy(EFileRemovalStrategy strategy) { m_fileRemovalStrategy = strategy; }
    void setWriteProgress(TWriteProgress progress) { m_writeProgress = std::move(progress); }

    // Builds the plan for `files`: one entry per distinct chunk URL, in offset order, each with the
    // file states it feeds. Forgets the chunks kept from an earlier plan.
    TChunksToDownloadVector plan(const TFileToDownloadVector& files);

    // Writes the unpacked, checked bytes of `chunk` into every position that can be written now
    // and keeps them when a later position still needs them. Throws std::runtime_error (TDiskError
    // for failures the system explained); positions written before the error stay written.
    // A chunk kept for later is staged first: written to the staging folder under its hash and
    // synced, so that it counts as received for this run and for any later one. `staged`: the
    // bytes were read (and checked) from that staged copy, which stays as it is.
    void writeChunk(const TChunkToDownload& chunk, const QByteArray& data, bool staged = false);

    // The staging folder of the download directory, and the staged copy of a chunk by its
    // unpacked hash.
    QString stagingFolder() const;
    QString stagedChunkPath(const QByteArray& unpackedHash) const;
    // Whether a staged copy of that size lies there (its bytes are not read).
    bool hasStagedChunk(const QByteArray& unpackedHash, quint64 size) const;

    // Bytes of the planned positions that are neither written nor staged. Starts at the sum of
    // every planned position's size; may be read from any thread.
    TFileSize bytesMissing() const { return m_bytesMissing.load(); }

    // Opens `file` for writing, writes `data` and closes it; throws on failure.
    void saveChunkData(QFileDevice& file, const QByteArray& data) const;

    // Flushes to the disk every file this writer finished, then every folder in which it created
    // a file or a folder, through the helper's syncFile/syncFolder. Called once after the last
    // write, before anything vouches for the files; throws on the first failure. Files left
    // unfinished by a failed run are not synced: nothing will vouch for them.
    void syncWrittenFiles();

    // Chunks kept for later positions, by unpacked hash. Not to be read while writes run.
    const QMap<QByteArray, std::shared_ptr<TPendingChunk>>& pendingChunks() const { return m_pendingChunks; }
    int chunksHeldInMemory() const;
    // Their bytes; never above the setting "maxCachedChunkBytes".
    TFileSize bytesHeldInMemory() const;

private:
    void prepareTargetFile(TChunkedFileState& file);
    void createFolderWithRetries(const QString& folder);
    void writeIntoFile(TChunkedFileState& file, const QByteArray& hash, const QByteArray& data, bool& putAside,
                       bool staged);
    void putChunkAside(const QByteArray& hash, const QByteArray& data, bool staged);
    // Writes `data` to the staged copy of `hash` through a file of its own, synced before the
    // rename and the folder synced after it.
    void stageChunk(const QByteArray& hash, const QByteArray& data);
    // One position of `hash` was written into `target`; the last one removes the staged copy,
    // after syncing the target so that the bytes are on the disk in one place at least.
    void releaseOneUse(const QByteArray& hash, QFileDevice& target, quint64 size);
    void checkReusedChunks(TChunkedFileState& file, QFile& log, quint64 offset) const;
    void syncEach(const std::vector<QString>& paths, void (TLauncherFilesystemHelper::*sync)(const QString&) const);
    void recordFileToSync(const QString& path);
    // Before `folder` is made: the folders whose entries its missing parts will change.
    void recordNewFolders(const QString& folder);

    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    QDir m_downloadDirectory;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::Remove;
    TWriteProgress m_writeProgress;

    // Copied from the settings at construction; the write tasks read them without locks.
    int m_maxCachedChunks = 100;
    TFileSize m_maxCachedChunkBytes = 32ULL << 20;
    bool m_chunkVerification = false;

    // Guards the pending chunks and the count and bytes held in memory. A file lock, when held too, is
    // always taken first.
    mutable QMutex m_pendingLock;
    QMap<QByteArray, std::shared_ptr<TPendingChunk>> m_pendingChunks;
    int m_chunksHeldInMemory = 0;
    TFileSize m_bytesHeldInMemory = 0;
    std::atomic<TFileSize> m_bytesMissing{0};
    // Hashes whose remaining positions were taken off the missing bytes when they were staged.
    std::set<QByteArray> m_countedAsStaged;

    // What syncWrittenFiles() flushes: finished files, and folders whose entries changed.
    // Taken on its own, never together with another lock.
    std::mutex m_syncLock;
    std::vector<QString> m_filesToSync;
    std::set<QString> m_foldersToSync;
};

} // namespace vessa::launcher
