// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The chunk download plan: which chunk URLs to fetch, which files (and positions) each one
// feeds, and the chunks that arrive before their position can be written.

#include "launcher/config/packageconfigurationreader.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace vessa::launcher {

// One file that still needs data: its chunk list and the positions in that list to download.
class TFileToDownload
{
public:
    explicit TFileToDownload(const TChunkedFileInPackage& file);

    const TChunkedFileInPackage& fileData() const { return m_file; }
    void addChunk(int position) { m_chunksToDownload.push_back(position); }
    const std::vector<int>& chunksToDownload() const { return m_chunksToDownload; }

private:
    TChunkedFileInPackage m_file;
    std::vector<int> m_chunksToDownload;
};

using TFileToDownloadVector = std::vector<TFileToDownload>;

bool FileToDownloadComparisonByLocalFilename(const TFileToDownload& a, const TFileToDownload& b);

// Run-time state of one file being written. Shared by every chunk that feeds the file; everything
// but the immutable parts (file data, full path, offsets) is touched only under fileLock().
class TChunkedFileState
{
public:
    TChunkedFileState(const TChunkedFileInPackage& file, const std::list<int>& positions, const QString& fullPath);
    TChunkedFileState(const TChunkedFileState&) = delete;
    TChunkedFileState& operator=(const TChunkedFileState&) = delete;

    const TChunkedFileInPackage& fileData() const { return m_file; }
    QMutex& fileLock() { return m_fileLock; }
    std::list<int>& remainingChunks() { return m_remainingChunks; }
    const std::list<int>& remainingChunks() const { return m_remainingChunks; }
    bool prepared() const { return m_prepared; }
    void setPrepared(bool prepared) { m_prepared = prepared; }
    QFile& targetFile() { return m_targetFile; }
    // Where the last write of this run ended: the debug read-back check goes on from there.
    quint64 writtenEnd() const { return m_writtenEnd; }
    void setWrittenEnd(quint64 offset) { m_writtenEnd = offset; }
    const QString& fullPath() const { return m_fullPath; }
    // Byte offset of a chunk list position: the unpacked sizes of the entries before it.
    quint64 offsetOfPosition(int position) const { return m_offsets.at(static_cast<std::size_t>(position)); }

private:
    TChunkedFileInPackage m_file;
    QMutex m_fileLock;
    std::list<int> m_remainingChunks;
    bool m_prepared = false;
    QFile m_targetFile;
    quint64 m_writtenEnd = 0;
    QString m_fullPath;
    std::vector<quint64> m_offsets; // one more entry than chunks: the last one is the file's end
};

// One chunk URL to download and every file that needs its content.
class TChunkToDownload
{
public:
    explicit TChunkToDownload(const TChunkInPackage& chunk);

    const TChunkInPackage& chunkData() const { return m_chunk; }
    // The chunk's URL rendered as text (QUrl::toString()), the key of the URL order: rendered
    // once, as a run looks chunks up by URL many times each.
    const QString& urlText() const { return m_urlText; }
    void addFile(std::shared_ptr<TChunkedFileState> file) { m_files.push_back(std::move(file)); }
    const std::vector<std::shared_ptr<TChunkedFileState>>& files() const { return m_files; }
    void increaseRetries() { ++m_retries; }
    int getRetries() const { return m_retries; }

private:
    TChunkInPackage m_chunk;
    std::vector<std::shared_ptr<TChunkedFileState>> m_files;
    int m_retries = 0;
    QString m_urlText;
};

// Less-than by the smallest byte offset at which the chunk's content occurs in any of its files.
bool ChunkToDownloadComparisonByOffset(const TChunkToDownload& a, const TChunkToDownload& b);
// Less-than by the URLs rendered as text.
bool ChunkToDownloadComparisonByUrl(const TChunkToDownload& a, const TChunkToDownload& b);
// The offset used by ChunkToDownloadComparisonByOffset; 2^64 - 1 when no file holds the content.
quint64 ChunkToDownloadOffset(const TChunkToDownload& chunk);

class TChunksToDownloadVector : public std::vector<TChunkToDownload>
{
public:
    using std::vector<TChunkToDownload>::vector;

    void sortByUrl();
    void sortByOffset();
    // Binary search; only valid after sortByUrl(). Returns end() when the URL is not present.
    iterator findByUrlWhenSortedByUrl(const QUrl& url);
    const_iterator findByUrlWhenSortedByUrl(const QUrl& url) const;
};

// The chunks of a run still to finish, looked up by URL. An entry that leaves is marked, not
// erased: erasing it from the sorted list moved every entry behind it, so a run of many small
// files spent time in the square of their number.
class TOutstandingChunks
{
public:
    TOutstandingChunks() = default;
    // Keeps the chunks sorted by URL.
    explicit TOutstandingChunks(TChunksToDownloadVector chunks);

    // The entry with that URL, or null when there is none or it has left.
    TChunkToDownload* find(const QUrl& url);
    const TChunkToDownload* find(const QUrl& url) const;
    bool contains(const QUrl& url) const { return find(url) != nullptr; }
    // The entry (one find() gave) leaves.
    void remove(const TChunkToDownload* pChunk);
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The entries that have not left, in URL order.
    template <typename TVisit>
    void forEach(TVisit visit) const
    {
        for (std::size_t i = 0; i < m_chunks.size(); ++i)
            if (!m_left[i])
                visit(m_chunks[i]);
    }

private:
    TChunksToDownloadVector m_chunks;
    std::vector<bool> m_left;
    std::size_t m_count = 0;
};

// What a run will take from the installation's file system, worked out from its plan before
// anything is changed.
struct TDiskSpaceNeed
{
    // Bytes the run writes: files written whole at their full size, files written in place by
    // what they grow.
    quint64 bytesWritten = 0;
    // Bytes deleted before the first chunk is written: files that are replaced whole, the part
    // cut off files that shrink, and obsolete files.
    quint64 bytesFreed = 0;
    // Growth of the files written in place (part of bytesWritten); relocating reused chunks may
    // already need it while the deletions are still to come.
    quint64 bytesGrownInPlace = 0;
    // Temporary files of the relocation at their peak, when they lie on the same file system.
    quint64 temporaryBytes = 0;

    // Free bytes the run needs when it starts: enough for the relocation, and for everything
    // written once the deletions are done.
    quint64 required() const
    {
        const quint64 relocation = temporaryBytes + bytesGrownInPlace;
        const quint64 download = bytesWritten > bytesFreed ? bytesWritten - bytesFreed : 0;
        return relocation > download ? relocation : download;
    }
};

// Everything around the plan that changes the estimate.
struct TDiskSpaceContext
{
    // Bytes a file of the plan holds on disk now (0 when it is missing). Called once per file.
    std::function<quint64(const TFileToDownload&)> localSize;
    // Sizes of the installed files the run deletes as obsolete.
    std::vector<quint64> obsoleteFileSizes;
    // Bytes each relocated file saves in a temporary file; empty when temporaries lie on another
    // file system.
    std::vector<quint64> relocationTemporaries;
    // How many files are relocated at once (the scan's workers).
    int concurrentRelocations = 1;
    // Files occupy whole blocks: sizes are rounded up to this (1: exact).
    quint64 allocationUnit = 1;
    // Documents the run writes into the installation folder afterwards (markers, asset document).
    quint64 documentBytes = 0;
    // Chunks staged at once while earlier chunks of their files are still on their way.
    quint64 stagingBytes = 0;
};

// The space the plan needs. A file whose every position is downloaded is written whole (the
// writer deletes what is there first); any other file is written in place and needs only what it
// grows by. Chunks put aside are staged inside the installation: `stagingBytes` is the room
// reserved for them.
TDiskSpaceNeed EstimateDiskSpaceNeed(const TFileToDownloadVector& files, const TDiskSpaceContext& context);

// One distinct chunk content (by unpacked hash) that some positions still need. Guarded by the
// downloader's pending lock.
class TPendingChunk
{
public:
    enum ELoadType
    {
        NotLoaded = 0,
        InMemory = 1,
        InTemporaryFile = 2,
    };

    TPendingChunk() = default;
    // Leaves the staged copy, if one is kept, for a later run.
    ~TPendingChunk();
    TPendingChunk(const TPendingChunk&) = delete;
    TPendingChunk& operator=(const TPendingChunk&) = delete;

    ELoadType loadType() const { return m_loadType; }
    void setLoadType(ELoadType loadType) { m_loadType = loadType; }
    // The staged copy of a chunk put aside, kept by name only: an open descriptor per kept chunk
    // would run into the process's limit of open files.
    const QString& temporaryFilePath() const { return m_temporaryFilePath; }
    void setTemporaryFilePath(const QString& path) { m_temporaryFilePath = path; }
    void setData(QByteArray data) { m_data = std::move(data); }
    const QByteArray& data() const { return m_data; }
    void addUsage() { ++m_usage; }
    void removeUsage() { --m_usage; }
    bool used() const { return m_usage > 0; }
    int usage() const { return m_usage; }

private:
    int m_usage = 0;
    QByteArray m_data;
    QString m_temporaryFilePath;
    ELoadType m_loadType = NotLoaded;
};

} // namespace vessa::launcher
