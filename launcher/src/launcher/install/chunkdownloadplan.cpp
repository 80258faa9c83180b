// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/chunkdownloadplan.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace vessa::launcher {

// Holds the bookkeeping of a chunked download: byte offsets within target files, two orders over
// the chunk list, the set of chunks still to finish, and an estimate of the disk space needed. A
// file's chunk sizes are summed into offsets, and a chunk's smallest offset over its files gives
// its place in the offset order. The URL order serves binary search, which TOutstandingChunks
// relies on, so it sorts once on construction and then marks entries instead of moving them. The
// space estimate stands apart from this: it reads the files and a context and changes neither.
TFileToDownload::TFileToDownload(const TChunkedFileInPackage& file)
    : m_file(file)
{}

bool FileToDownloadComparisonByLocalFilename(const TFileToDownload& a, const TFileToDownload& b)
{
    return a.fileData().relativeLocalPath() < b.fileData().relativeLocalPath();
}

TChunkedFileState::TChunkedFileState(const TChunkedFileInPackage& file, const std::list<int>& positions,
                                     const QString& fullPath)
    : m_file(file)
    , m_remainingChunks(positions)
    , m_targetFile(fullPath)
    , m_fullPath(fullPath)
{
    const auto& chunks = m_file.chunks();
    // One extra slot for the end of the file: chunks of 10, 20 and 5 bytes give 0, 10, 30, 35, so
    // position 2 starts at byte 30.
    m_offsets.reserve(chunks.size() + 1);
    quint64 offset = 0;
    m_offsets.push_back(offset);
    for (const auto& chunk : chunks) {
        offset += chunk.unpackedFileMetadata().fileSize();
        m_offsets.push_back(offset);
    }
}

// A staged copy outlives the plan on purpose: the next run takes it instead of a download.
TPendingChunk::~TPendingChunk() = default;

TChunkToDownload::TChunkToDownload(const TChunkInPackage& chunk)
    : m_chunk(chunk)
    , m_urlText(chunk.fileUrl().toString())
{}

namespace {

constexpr quint64 NO_OFFSET = std::numeric_limits<quint64>::max();

} // namespace

quint64 ChunkToDownloadOffset(const TChunkToDownload& chunk)
{
    // Matched by unpacked content, not by URL, so an entry with the same bytes under another URL
    // counts as well.
    const QByteArray& hash = chunk.chunkData().unpackedFileMetadata().fileHash();
    // Stays at the maximum when nothing matches, which sorts such a chunk behind the others.
    quint64 smallest = NO_OFFSET;
    for (const auto& pFile : chunk.files()) {
        quint64 offset = 0;
        for (const auto& entry : pFile->fileData().chunks()) {
            // Nothing further in this file can beat what another file already gave.
            if (offset >= smallest)
                break;
            if (entry.unpackedFileMetadata().fileHash() == hash) {
                // No minimum is needed here: the check above has already left the loop unless this
                // offset is smaller. Later matches in the same file can't lie further forward.
                smallest = offset;
                break;
            }
            offset += entry.unpackedFileMetadata().fileSize();
        }
        // Offset 0 can't be beaten, so the remaining files are skipped.
        if (smallest == 0)
            break;
    }
    return smallest;
}

bool ChunkToDownloadComparisonByOffset(const TChunkToDownload& a, const TChunkToDownload& b)
{
    return ChunkToDownloadOffset(a) < ChunkToDownloadOffset(b);
}

bool ChunkToDownloadComparisonByUrl(const TChunkToDownload& a, const TChunkToDownload& b)
{
    return a.urlText() < b.urlText();
}

namespace {

// Sorts by a key computed once per entry (rendering a URL or walking the files for an offset is too
// dear to repeat in every comparison); the order equals that of the matching comparison function.
template <typename TKeyOf>
void sortByKey(std::vector<TChunkToDownload>& chunks, TKeyOf keyOf)
{
    using TKey = decltype(keyOf(chunks.front()));
    std::vector<std::pair<TKey, std::size_t>> keys;
    keys.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i)
        keys.emplace_back(keyOf(chunks[i]), i);
    // Compares keys alone and isn't stable: chunks with equal offsets, such as the first chunks of
    // several files, end up in no particular order.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<TChunkToDownload> sorted;
    sorted.reserve(chunks.size());
    // Each index occurs once in the keys, so no entry is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(chunks[key.second]));
    chunks = std::move(sorted);
}

} // namespace

void TChunksToDownloadVector::sortByUrl()
{
    std::stable_sort(begin(), end(), ChunkToDownloadComparisonByUrl);
}

void TChunksToDownloadVector::sortByOffset()
{
    sortByKey(*this, [](const TChunkToDownload& chunk) { return ChunkToDownloadOffset(chunk); });
}

TChunksToDownloadVector::iterator TChunksToDownloadVector::findByUrlWhenSortedByUrl(const QUrl& url)
{
    // Must be rendered just as urlText() is, or the search would run against a different order.
    const QString text = url.toString();
    auto it = std::lower_bound(begin(), end(), text, [](const TChunkToDownload& chunk, const QString& value) {
        return chunk.urlText() < value;
    });
    // lower_bound gives the first entry not less than the text, which may be a different URL or
    // the end.
    if (it != end() && it->chunkData().fileUrl() == url)
        return it;
    return end();
}

TChunksToDownloadVector::const_iterator TChunksToDownloadVector::findByUrlWhenSortedByUrl(const QUrl& url) const
{
    return const_cast<TChunksToDownloadVector*>(this)->findByUrlWhenSortedByUrl(url);
}

// m_left takes its size from m_chunks, which is declared first and so already filled. The flags go
// by index, so the order must not change after the sort in the body.
TOutstandingChunks::TOutstandingChunks(TChunksToDownloadVector chunks)
    : m_chunks(std::move(chunks))
    , m_left(m_chunks.size(), false)
    , m_count(m_chunks.size())
{
    m_chunks.sortByUrl();
}

TChunkToDownload* TOutstandingChunks::find(const QUrl& url)
{
    const auto it = m_chunks.findByUrlWhenSortedByUrl(url);
    // The flag has the same index as the entry; one that has left is still found by the search but
    // reported as absent.
    if (it == m_chunks.end() || m_left[static_cast<std::size_t>(it - m_chunks.begin())])
        return nullptr;
    return &*it;
}

const TChunkToDownload* TOutstandingChunks::find(const QUrl& url) const
{
    return const_cast<TOutstandingChunks*>(this)->find(url);
}

void TOutstandingChunks::remove(const TChunkToDownload* pChunk)
{
    // The pointer must point into m_chunks, as one from find() does; its distance from the start
    // is the index.
    const auto index = static_cast<std::size_t>(pChunk - m_chunks.data());
    // Removing an entry twice must not lower the count twice.
    if (index >= m_chunks.size() || m_left[index])
        return;
    m_left[index] = true;
    --m_count;
}

namespace {

quint64 roundUp(quint64 bytes, quint64 unit)
{
    // Also keeps a unit of 0 from reaching the modulo.
    if (unit <= 1 || bytes % unit == 0)
        return bytes;
    // With a unit of 4096, 5000 bytes leave a remainder of 904, so 3192 are added to reach 8192.
    return bytes + (unit - bytes % unit);
}

} // namespace

TDiskSpaceNeed EstimateDiskSpaceNeed(const TFileToDownloadVector& files, const TDiskSpaceContext& context)
{
    const quint64 unit = context.allocationUnit;
    TDiskSpaceNeed need;
    for (const TFileToDownload& file : files) {
        const quint64 finalSize = roundUp(file.fileData().unpackedFileMetadata().fileSize(), unit);
        // Without a localSize callback, the file counts as missing.
        const quint64 localSize = roundUp(context.localSize ? context.localSize(file) : 0, unit);
        // A file with an empty chunk list also counts as written whole.
        const bool writtenWhole = file.chunksToDownload().size() >= file.fileData().chunks().size();
        if (writtenWhole) {
            need.bytesWritten += finalSize;
            need.bytesFreed += localSize;
        } else if (finalSize > localSize) {
            // Growing from 8192 to 12288 adds 4096 here and to the in-place growth, which
            // required() also weighs against the relocation.
            need.bytesWritten += finalSize - localSize;
            need.bytesGrownInPlace += finalSize - localSize;
        } else {
            need.bytesFreed += localSize - finalSize;
        }
    }
    for (quint64 size : context.obsoleteFileSizes)
        need.bytesFreed += roundUp(size, unit);
    // Rounded as one sum, not per document.
    need.bytesWritten += roundUp(context.documentBytes, unit);
    need.temporaryBytes += roundUp(context.stagingBytes, unit);

    // Each worker holds one temporary at a time: the peak is the largest ones side by side.
    std::vector<quint64> temporaries = context.relocationTemporaries;
    std::sort(temporaries.begin(), temporaries.end(), std::greater<quint64>());
    // At least one worker is assumed, even for a count of zero or less. With two workers,
    // temporaries of 9, 5 and 2 blocks add 14 blocks.
    const std::size_t concurrent = static_cast<std::size_t>(std::max(1, context.concurrentRelocations));
    for (std::size_t i = 0; i < temporaries.size() && i < concurrent; ++i)
        need.temporaryBytes += roundUp(temporaries[i], unit);
    return need;
}

} // namespace vessa::launcher
