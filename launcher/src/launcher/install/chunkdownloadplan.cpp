// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/chunkdownloadplan.h"

#include <algorithm>
#include <limits>

namespace vessa::launcher {

TFileToDownload::TFileToDownload(const TChunkedFileInPackage& file)
    : m_File(file)
{
}

bool FileToDownloadComparisonByLocalFilename(const TFileToDownload& a, const TFileToDownload& b)
{
    return a.fileData().relativeLocalPath() < b.fileData().relativeLocalPath();
}

TChunkedFileState::TChunkedFileState(const TChunkedFileInPackage& file, const std::list<int>& positions,
                                     const QString& fullPath)
    : m_File(file)
    , m_RemainingChunks(positions)
    , m_TargetFile(fullPath)
    , m_FullPath(fullPath)
{
    const auto& chunks = m_File.chunks();
    m_Offsets.reserve(chunks.size() + 1);
    quint64 offset = 0;
    m_Offsets.push_back(offset);
    for (const auto& chunk : chunks)
    {
        offset += chunk.unpackedFileMetadata().fileSize();
        m_Offsets.push_back(offset);
    }
}

TChunkToDownload::TChunkToDownload(const TChunkInPackage& chunk)
    : m_Chunk(chunk)
{
}

namespace {

constexpr quint64 NoOffset = std::numeric_limits<quint64>::max();

} // namespace

quint64 ChunkToDownloadOffset(const TChunkToDownload& chunk)
{
    const QByteArray& hash = chunk.chunkData().unpackedFileMetadata().fileHash();
    quint64 smallest = NoOffset;
    for (const auto& pFile : chunk.files())
    {
        quint64 offset = 0;
        for (const auto& entry : pFile->fileData().chunks())
        {
            // Nothing further in this file can beat what another file already gave.
            if (offset >= smallest)
                break;
            if (entry.unpackedFileMetadata().fileHash() == hash)
            {
                smallest = offset;
                break;
            }
            offset += entry.unpackedFileMetadata().fileSize();
        }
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
    return a.chunkData().fileUrl().toString() < b.chunkData().fileUrl().toString();
}

void TChunksToDownloadVector::sortByUrl()
{
    // Render every URL once instead of twice per comparison.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        keys.emplace_back((*this)[i].chunkData().fileUrl().toString(), i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<TChunkToDownload> sorted;
    sorted.reserve(size());
    for (const auto& key : keys)
        sorted.push_back(std::move((*this)[key.second]));
    static_cast<std::vector<TChunkToDownload>&>(*this) = std::move(sorted);
}

void TChunksToDownloadVector::sortByOffset()
{
    // Same order as ChunkToDownloadComparisonByOffset, with each offset computed once.
    std::vector<std::pair<quint64, std::size_t>> keys;
    keys.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        keys.emplace_back(ChunkToDownloadOffset((*this)[i]), i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<TChunkToDownload> sorted;
    sorted.reserve(size());
    for (const auto& key : keys)
        sorted.push_back(std::move((*this)[key.second]));
    static_cast<std::vector<TChunkToDownload>&>(*this) = std::move(sorted);
}

TChunksToDownloadVector::iterator TChunksToDownloadVector::findByUrlWhenSortedByUrl(const QUrl& url)
{
    const QString text = url.toString();
    auto it = std::lower_bound(begin(), end(), text, [](const TChunkToDownload& chunk, const QString& value) {
        return chunk.chunkData().fileUrl().toString() < value;
    });
    if (it != end() && it->chunkData().fileUrl() == url)
        return it;
    return end();
}

TChunksToDownloadVector::const_iterator TChunksToDownloadVector::findByUrlWhenSortedByUrl(const QUrl& url) const
{
    return const_cast<TChunksToDownloadVector*>(this)->findByUrlWhenSortedByUrl(url);
}

} // namespace vessa::launcher
