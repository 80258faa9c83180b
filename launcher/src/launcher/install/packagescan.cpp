// SPDX-License-Identifier: GPL-3.0-or-later
// The local scan (what an installation must download and delete, reusing what the disk holds)
// and the verification of an installation. Both run one task on the global thread pool that
// spreads the files over six workers.

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/filerecord.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/install/pathidentity.h"
#include "shared/chunker.h"
#include "shared/printabletext.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <utility>
#include <vector>

namespace vessa::launcher {

namespace {

// Block size of the whole-file check.
// Files are read in blocks that stay in the processor's cache between the read and the hash.
constexpr qint64 WHOLE_FILE_READ_BLOCK = 256 * 1024;

// A server document the scan cannot act on (as opposed to a local failure).
class TDocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A run that does not fit on the disk, found before the scan changed anything.
class TNotEnoughSpace : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws TNotEnoughSpace when the planned changes need more than the installation's file system
// has free. Unknown figures let the run go ahead: a failed write still stops it then.
void checkFreeSpace(const TFreeSpaceSource& source, const QDir& installationDirectory,
                    const std::shared_ptr<TLauncherFilesystemHelper>& pHelper, const TPlannedScanChanges& planned,
                    const TFileInPackageVector& filesToRemove, quint64 documentBytes)
{
    if (!source)
        return;
    const std::optional<TFreeSpace> space = source(installationDirectory.absolutePath());
    if (!space) {
        qWarning() << "free space of " << installationDirectory.absolutePath() << " unknown, not checked"
                   << " Thread: " << QThread::currentThreadId();
        return;
    }
    QHash<const TFileToDownload*, quint64> localSizes;
    for (std::size_t i = 0; i < planned.filesToDownload.size(); ++i)
        localSizes.insert(&planned.filesToDownload[i], planned.localSizes.at(i));

    TDiskSpaceContext context;
    context.localSize = [&localSizes](const TFileToDownload& file) { return localSizes.value(&file); };
    for (const TFileInPackage& file : filesToRemove) {
        const QFileInfo info(pHelper->getFullPath(installationDirectory, file.relativeLocalPath()));
        if (info.isFile())
            context.obsoleteFileSizes.push_back(static_cast<quint64>(info.size()));
    }
    // The relocation's temporaries count only where they take from the same disk.
    const std::optional<TFreeSpace> temporary = source(QDir::tempPath());
    if (!temporary || temporary->fileSystemId.isEmpty() || temporary->fileSystemId == space->fileSystemId)
        context.relocationTemporaries = planned.relocationTemporaries;
    context.concurrentRelocations = TPackageInstallation::WORKER_COUNT;
    context.allocationUnit = space->allocationUnit;
    context.documentBytes = documentBytes;
    // Chunks that arrive before the earlier ones of their files are staged beside the files until
    // the writer reaches them. A file written whole is filled front to back, so its staged chunks
    // and its written part never take more than its final size, which is counted already. A file
    // written in place keeps its old bytes meanwhile: every chunk it downloads after its first one
    // may be staged on top (each content once).
    std::set<QByteArray> staged;
    for (const TFileToDownload& file : planned.filesToDownload) {
        const auto& chunks = file.fileData().chunks();
        if (file.chunksToDownload().size() >= chunks.size())
            continue;
        bool first = true;
        for (int position : file.chunksToDownload()) {
            if (position < 0 || static_cast<std::size_t>(position) >= chunks.size())
                continue;
            if (std::exchange(first, false))
                continue;
            const auto& unpacked = chunks[static_cast<std::size_t>(position)].unpackedFileMetadata();
            if (staged.insert(unpacked.fileHash()).second)
                context.stagingBytes += unpacked.fileSize();
        }
    }

    const TDiskSpaceNeed need = EstimateDiskSpaceNeed(planned.filesToDownload, context);
    qInfo() << "free space of " << installationDirectory.absolutePath() << ": " << space->bytesAvailable
            << " needed: " << need.required() << " written: " << need.bytesWritten << " freed: " << need.bytesFreed
            << " temporary: " << need.temporaryBytes << " Thread: " << QThread::currentThreadId();
    if (need.required() > space->bytesAvailable)
        throw TNotEnoughSpace(
            notEnoughSpaceText(installationDirectory.absolutePath(), need.required(), space->bytesAvailable)
                .toStdString());
}

// What the read loops of a scan or verification answer to after every block: closing the
// launcher during the read of a multi-gigabyte file must not wait for the rest of the file.
struct TReadControl
{
    const installtask::TCancellation* pCancellation = nullptr;
    TScanProbe* pProbe = nullptr;
    const TLauncherFilesystemHelper* pHelper = nullptr;

    qint64 read(QFileDevice& file, char* data, qint64 maxSize) const
    {
        return pHelper != nullptr ? pHelper->readFromFile(file, data, maxSize) : file.read(data, maxSize);
    }

    // Throws TCancelledError once the run was cancelled: a read stopped early must not pass for a
    // short file, which the scan would delete and download again.
    void afterBlock(const QString& path) const
    {
        if (pProbe != nullptr)
            pProbe->blockRead(path);
        if (pCancellation != nullptr && pCancellation->isCancelled())
            throw installtask::TCancelledError();
    }
};

QByteArray hashWholeFile(const QString& path, const TReadControl& control)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    shared::TSha256 hasher;
    QByteArray buffer(static_cast<int>(WHOLE_FILE_READ_BLOCK), Qt::Uninitialized);
    for (;;) {
        const qint64 read = control.read(file, buffer.data(), WHOLE_FILE_READ_BLOCK);
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        control.afterBlock(path);
        hasher.addData(buffer.constData(), static_cast<std::size_t>(read));
        // A file reads short only at its end.
        if (read < WHOLE_FILE_READ_BLOCK)
            break;
    }
    return hasher.result();
}

// Hands (hash, length) of every content-defined piece of the file to `onPiece`, in file order: the
// cuts of splitIntoChunks with the publisher's average, found while the file streams through the
// hash once in small blocks (no piece-sized buffer). A missing file has no pieces; a read error
// ends the pieces early (what follows is then downloaded).
void forEachContentDefinedPiece(const QString& path, const TReadControl& control,
                                const std::function<void(const QByteArray&, qint64)>& onPiece)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    shared::TChunkBoundaryFinder finder(TPackageInstallation::CHUNKER_AVERAGE);
    shared::TSha256 hasher;
    qint64 pieceLength = 0;
    QByteArray buffer(static_cast<int>(WHOLE_FILE_READ_BLOCK), Qt::Uninitialized);
    for (;;) {
        const qint64 read = control.read(file, buffer.data(), WHOLE_FILE_READ_BLOCK);
        if (read <= 0)
            break;
        control.afterBlock(path);
        const auto* pData = reinterpret_cast<const unsigned char*>(buffer.constData());
        std::size_t left = static_cast<std::size_t>(read);
        while (left > 0) {
            std::size_t consumed = 0;
            const bool cut = finder.findCut(pData, left, consumed);
            hasher.addData(reinterpret_cast<const char*>(pData), consumed);
            pieceLength += static_cast<qint64>(consumed);
            pData += consumed;
            left -= consumed;
            if (cut) {
                onPiece(hasher.result(), pieceLength);
                pieceLength = 0;
            }
        }
    }
    if (pieceLength > 0)
        onPiece(hasher.result(), pieceLength);
}

QByteArray readAt(const TLauncherFilesystemHelper& helper, QFileDevice& file, qint64 offset, qint64 size)
{
    if (!file.seek(offset))
        shared::throwRuntimeError(file, QStringLiteral("seek failed"));
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 read = helper.readFromFile(file, data.data() + done, size - done);
        if (read <= 0)
            shared::throwRuntimeError(file, QStringLiteral("short read"));
        done += read;
    }
    return data;
}

void writeAt(const TLauncherFilesystemHelper& helper, QFileDevice& file, qint64 offset, const QByteArray& data)
{
    if (!file.seek(offset) || helper.writeToFile(file, data.constData(), data.size()) != data.size())
        shared::throwRuntimeError(file, file.errorString());
}

// Where a chunk of a multi-chunk file was found in the local file.
struct TChunkMatch
{
    enum EState
    {
        NotFound = 0,
        InPlace = 1,
        Elsewhere = 2,
    };

    int state = NotFound;
    qint64 sourceOffset = 0;
    qint64 targetOffset = 0;
    qint64 size = 0;
    bool saved = false;
};

bool rangesOverlap(qint64 startA, qint64 sizeA, qint64 startB, qint64 sizeB)
{
    return startA < startB + sizeB && startB < startA + sizeA;
}

// Progress goes out once per this many bytes (and once at the end), not once per file: the
// receiver is woken for every report, thousands of times for a package of small files.
constexpr qulonglong PROGRESS_STEP = static_cast<qulonglong>(TPackageInstallation::VERIFICATION_BLOCK_SIZE);
// What a scan worker takes from the list at once: one large file, or small ones up to these.
constexpr std::size_t MAX_FILES_PER_CLAIM = 64;
constexpr quint64 MAX_BYTES_PER_CLAIM = 1 << 20;

// A file of the server's documents waiting for the scan, and what one stat found at its path.
struct TScanItem
{
    const TFileInPackage* pEntry = nullptr;
    TPathStatus status;
};

struct TScanContext
{
    TPackageInstallation* pRun = nullptr;
    TReadControl readControl;
    std::mutex mutex;
    qulonglong scannedBytes = 0;
    qulonglong reportedBytes = 0;
    qulonglong totalBytes = 0;
    std::vector<TScanItem> workList;
    std::size_t nextItem = 0;
    // Sorted by path.
    const TFileInPackageVector* pInstalledFiles = nullptr;
    const TChunkInPackageVector* pInstalledChunks = nullptr;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    QDir installationDirectory;
    const TChunkInPackageVector* pServerChunks = nullptr;
    // Files the launcher installed and nobody changed since: their content is known unread.
    TFileRecord record;
    bool fastScan = false;
    QStringList takenOnTrust;
    // Files kept as they are whose content the scan established, with what its stat found.
    TFileRecord kept;
    int keptFiles = 0;
    bool failed = false;
    QString error;
    TFileToDownloadVector result; // the files of finished workers, worker by worker

    void addScanned(qulonglong bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        scannedBytes += bytes;
        if (scannedBytes - reportedBytes >= PROGRESS_STEP)
            reportLocked();
    }
    // The figures not yet reported, if any.
    void reportRest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (scannedBytes != reportedBytes)
            reportLocked();
    }

private:
    void reportLocked()
    {
        reportedBytes = scannedBytes;
        emit pRun->scanProgress(scannedBytes, totalBytes);
    }
};

// The file cannot be reused: it is downloaded whole, as one blob when there is one.
TFileToDownload wholeFilePlan(const TFileInPackage& entry, TChunkedFileInPackage chunked)
{
    if (!entry.fullChunk().fileUrl().isEmpty())
        chunked = TChunkedFileInPackage(entry);
    TFileToDownload result(chunked);
    for (int position = 0; position < static_cast<int>(chunked.chunks().size()); ++position)
        result.addChunk(position);
    return result;
}

// Deletes the old file of a file that is downloaded whole.
void removeForWholeDownload(const TFileInPackage& entry, const TFileToDownload& plan, const QString& path)
{
    QFile::remove(path);
    if (plan.fileData().chunks().empty() && entry.unpackedFileMetadata().fileSize() == 0) {
        // An empty file has nothing to download, so nobody else would create it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            shared::throwRuntimeError(file, file.errorString());
    }
}

TFileToDownload downloadWhole(const TFileInPackage& entry, const TChunkedFileInPackage& chunked, const QString& path)
{
    TFileToDownload result = wholeFilePlan(entry, chunked);
    removeForWholeDownload(entry, result, path);
    return result;
}

// Bytes relocate() will save in its temporary file: the sources a move would overwrite.
quint64 relocationTemporaryBytes(std::vector<TChunkMatch> matches)
{
    quint64 saved = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i].state != TChunkMatch::Elsewhere)
            continue;
        for (std::size_t j = i + 1; j < matches.size(); ++j) {
            TChunkMatch& later = matches[j];
            if (later.state != TChunkMatch::Elsewhere || later.saved
                || !rangesOverlap(later.sourceOffset, later.size, matches[i].targetOffset, matches[i].size))
                continue;
            later.saved = true;
            saved += static_cast<quint64>(later.size);
        }
    }
    return saved;
}

// Moves the chunks found elsewhere to their offsets, saving sources that a move would overwrite
// in a temporary file first, and cuts the file to its new size. Throws on I/O errors. True when
// the file was changed.
bool relocate(const TLauncherFilesystemHelper& helper, const QString& path, const TChunkedFileInPackage& chunked,
              std::vector<TChunkMatch>& matches, unsigned long long finalSize, TFileToDownload& result)
{
    QFile file(path);
    QTemporaryFile temporary;
    qint64 temporaryEnd = 0;
    const auto openFile = [&file]() {
        if (!file.isOpen() && !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            shared::throwRuntimeError(file, file.errorString());
    };
    const std::vector<TChunkInPackage>& chunks = chunked.chunks();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        TChunkMatch& match = matches[i];
        if (match.state == TChunkMatch::NotFound) {
            result.addChunk(static_cast<int>(i));
            continue;
        }
        if (match.state != TChunkMatch::Elsewhere)
            continue;
        openFile();
        for (std::size_t j = i + 1; j < matches.size(); ++j) {
            TChunkMatch& later = matches[j];
            if (later.state != TChunkMatch::Elsewhere || later.saved
                || !rangesOverlap(later.sourceOffset, later.size, match.targetOffset, match.size))
                continue;
            if (!temporary.isOpen() && !temporary.open())
                shared::throwRuntimeError(temporary, temporary.errorString());
            writeAt(helper, temporary, temporaryEnd, readAt(helper, file, later.sourceOffset, later.size));
            later.sourceOffset = temporaryEnd;
            later.saved = true;
            temporaryEnd += later.size;
        }
        const auto size = static_cast<qint64>(chunks[i].unpackedFileMetadata().fileSize());
        const QByteArray bytes = match.saved ? readAt(helper, temporary, match.sourceOffset, size)
                                             : readAt(helper, file, match.sourceOffset, size);
        writeAt(helper, file, match.targetOffset, bytes);
        match.state = TChunkMatch::InPlace;
    }
    if (QFileInfo(path).size() > static_cast<qint64>(finalSize)) {
        openFile();
        if (!file.resize(static_cast<qint64>(finalSize)))
            shared::throwRuntimeError(file, file.errorString());
    }
    if (!file.isOpen())
        return false;
    file.close();
    if (file.error() != QFileDevice::NoError)
        shared::throwRuntimeError(file, file.errorString());
    return true;
}

// What the read-only pass found for one file, and what the editing pass must do to it.
struct TScannedFile
{
    enum EAction
    {
        Keep = 0,          // reused as it is
        DownloadWhole = 1, // delete, then download every position
        Relocate = 2,      // move the reused chunks into place, then download the rest
    };

    EAction action = Keep;
    const TFileInPackage* pEntry = nullptr;
    QString path;
    TChunkedFileInPackage chunked{TFileInPackage()};
    std::vector<TChunkMatch> matches;
    // What the download will need once the edits are done.
    TFileToDownload plan{TChunkedFileInPackage(TFileInPackage())};
    quint64 localSize = 0;
    // What the scan's stat found at the path, before anything was read.
    std::optional<TFileIdentity> identity;
    quint64 temporaryBytes = 0;
    // False when the file was kept, or its pieces taken, on the installed document's word alone
    // (a fast scan without a record): nothing vouches for its content afterwards.
    bool contentKnown = true;
};

// The content the record gives for the file at the item's path, when that is still the file the
// launcher wrote; nothing without a record or a match. One look-up, nothing read.
std::optional<QByteArray> recordedContent(const TScanContext& context, const TScanItem& item)
{
    if (context.record.isEmpty())
        return std::nullopt;
    return context.record.unchangedContent(item.pEntry->relativeLocalPath(), item.status.file);
}

// Whether that content is what the item's entry lists: the launcher wrote the file and nobody
// changed it since. The common case of an update, and nothing of the file is read or planned then.
bool recordVouchesFor(const std::optional<QByteArray>& recorded, const TScanItem& item)
{
    const TFileMetadata& listed = item.pEntry->unpackedFileMetadata();
    return recorded && item.status.file && *recorded == listed.fileHash()
           && item.status.file->size == listed.fileSize();
}

// The read-only pass over one file the record does not vouch for (`recorded`: what the record gives
// for it): reads and hashes, changes nothing.
TScannedFile surveyFile(TScanContext& context, const TScanItem& item, const std::optional<QByteArray>& recorded)
{
    const TFileInPackage& entry = *item.pEntry;
    const QString path = context.pHelper->getFullPath(context.installationDirectory, entry.relativeLocalPath());
    TScannedFile scanned;
    scanned.pEntry = &entry;
    scanned.path = path;
    scanned.localSize = item.status.file ? item.status.file->size : 0;
    scanned.identity = item.status.file;

    // The installed entry whose pieces the file holds at the offsets it lists, if known unread.
    const TFileInPackage* pInstalled = nullptr;

    const TChunkedFileInPackage chunked(entry, *context.pServerChunks);
    scanned.chunked = chunked;
    const auto wholeDownload = [&]() {
        scanned.action = TScannedFile::DownloadWhole;
        scanned.plan = wholeFilePlan(entry, chunked);
        return scanned;
    };

    const auto keep = [&]() {
        context.addScanned(entry.unpackedFileMetadata().fileSize());
        scanned.plan = TFileToDownload(chunked);
        return scanned;
    };

    const auto installedEntry = [&]() -> const TFileInPackage* {
        const auto installed = context.pInstalledFiles->findByFilenameWhenSortedByFilename(entry.relativeLocalPath());
        return installed == context.pInstalledFiles->end() ? nullptr : &*installed;
    };
    if (recorded) {
        // Its content is known all the same: another version of it.
        if (entry.chunks().size() < 2)
            return wholeDownload();
        const TFileInPackage* pRecorded = installedEntry();
        if (pRecorded != nullptr && pRecorded->unpackedFileMetadata().fileHash() == *recorded)
            pInstalled = pRecorded;
    } else if (context.fastScan) {
        // For a fast scan (an update of a complete installation) the installed document tells
        // what the disk holds, as long as the file is still there at the size it lists.
        const TFileInPackage* pListed = installedEntry();
        if (pListed != nullptr && item.status.file
            && item.status.file->size == pListed->unpackedFileMetadata().fileSize()) {
            pInstalled = pListed;
            scanned.contentKnown = false;
        }
    }

    if (entry.chunks().size() < 2) {
        if (pInstalled != nullptr && pInstalled->unpackedFileMetadata() == entry.unpackedFileMetadata())
            return keep();
        scanned.contentKnown = true;
        const QByteArray localHash = hashWholeFile(path, context.readControl);
        context.addScanned(scanned.localSize);
        if (item.status.file && TFileMetadata(scanned.localSize, localHash) == entry.unpackedFileMetadata()) {
            scanned.plan = TFileToDownload(chunked);
            return scanned;
        }
        return wholeDownload();
    }

    const std::vector<TChunkInPackage>& chunks = chunked.chunks();
    std::vector<TChunkMatch> matches(chunks.size());
    qint64 currentSource = 0;
    bool foundAny = false;
    const auto matchPiece = [&](const QByteArray& hash, qint64 size) {
        context.addScanned(static_cast<qulonglong>(size));
        qint64 target = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            TChunkMatch& match = matches[i];
            const auto chunkSize = static_cast<qint64>(chunks[i].unpackedFileMetadata().fileSize());
            const bool considered = match.state != TChunkMatch::InPlace
                                    && (match.state != TChunkMatch::Elsewhere || target == currentSource);
            if (considered && chunks[i].unpackedFileMetadata().fileHash() == hash) {
                if (target == currentSource) {
                    match.state = TChunkMatch::InPlace;
                    qInfo() << "reuseable chunk on correct position found " << chunks[i].fileUrl() << " file: " << path
                            << " offset: " << target << " Thread: " << QThread::currentThreadId();
                } else if (match.state == TChunkMatch::NotFound) {
                    match.state = TChunkMatch::Elsewhere;
                    match.sourceOffset = currentSource;
                    match.targetOffset = target;
                    match.size = chunkSize;
                    qInfo() << "reuseable chunk on wrong position found " << chunks[i].fileUrl() << " file: " << path
                            << " source offset: " << currentSource << " target offset: " << target
                            << " Thread: " << QThread::currentThreadId();
                }
                foundAny = true;
            }
            target += chunkSize;
        }
        currentSource += size;
    };

    bool piecesFromDocument = false;
    {
        if (pInstalled != nullptr && pInstalled->chunks().size() >= 2) {
            const std::vector<int> indices = pInstalled->chunks();
            // An index outside the installed chunk list leaves the offsets of the later pieces
            // unknown; then the file itself is read instead.
            piecesFromDocument = std::all_of(indices.begin(), indices.end(), [&](int index) {
                return index >= 0 && static_cast<std::size_t>(index) < context.pInstalledChunks->size();
            });
            if (piecesFromDocument) {
                for (int index : indices) {
                    const TFileMetadata& metadata =
                        (*context.pInstalledChunks)[static_cast<std::size_t>(index)].unpackedFileMetadata();
                    matchPiece(metadata.fileHash(), static_cast<qint64>(metadata.fileSize()));
                }
            }
        }
    }
    if (!piecesFromDocument) {
        scanned.contentKnown = true;
        forEachContentDefinedPiece(path, context.readControl, matchPiece);
    }

    if (!foundAny)
        return wholeDownload();

    scanned.action = TScannedFile::Relocate;
    scanned.plan = TFileToDownload(chunked);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i].state == TChunkMatch::NotFound)
            scanned.plan.addChunk(static_cast<int>(i));
    }
    scanned.temporaryBytes = relocationTemporaryBytes(matches);
    scanned.matches = std::move(matches);
    return scanned;
}

// The editing pass over one file: deletes it or moves its reused chunks into place. Returns what
// is left to download.
TFileToDownload applyScannedFile(TScannedFile& scanned, TLauncherFilesystemHelper& helper)
{
    switch (scanned.action) {
    case TScannedFile::Keep:
        return scanned.plan;
    case TScannedFile::DownloadWhole:
        removeForWholeDownload(*scanned.pEntry, scanned.plan, scanned.path);
        return scanned.plan;
    case TScannedFile::Relocate:
        break;
    }
    TFileToDownload result(scanned.chunked);
    try {
        // A file finished by the moves alone is written by no one else, so nobody else syncs it.
        if (relocate(helper, scanned.path, scanned.chunked, scanned.matches,
                     scanned.pEntry->unpackedFileMetadata().fileSize(), result)
            && result.chunksToDownload().empty())
            helper.syncFile(scanned.path);
    } catch (const std::runtime_error& error) {
        // Half-moved data must not be taken for a finished file: start this file over.
        qWarning() << "moving reuseable chunks failed, downloading the whole file " << scanned.path
                   << " error: " << error.what() << " Thread: " << QThread::currentThreadId();
        return downloadWhole(*scanned.pEntry, scanned.chunked, scanned.path);
    }
    return result;
}

struct TVerificationContext
{
    TPackageInstallation* pRun = nullptr;
    TReadControl readControl;
    std::mutex mutex;
    qulonglong verifiedBytes = 0;
    qulonglong reportedBytes = 0;
    qulonglong totalBytes = 0;
    // Largest first; taken in this order.
    std::vector<const TFileInPackage*> workList;
    std::size_t nextItem = 0;
    bool result = true;
    // Files that are missing or differ from their entries; the others are still checked.
    QStringList damaged;
    // The files that hashed to their entries, with their identities taken before the read.
    std::vector<std::pair<const TFileInPackage*, TFileIdentity>> sound;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    QDir installationDirectory;

    void fail()
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = false;
    }

    // Adds a worker's bytes; reported when `report` (at least PROGRESS_STEP bytes were added).
    void addVerified(qulonglong& unreported, bool report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        verifiedBytes += unreported;
        unreported = 0;
        if (report)
            reportLocked();
    }
    void reportRest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (verifiedBytes != reportedBytes)
            reportLocked();
    }

private:
    void reportLocked()
    {
        reportedBytes = verifiedBytes;
        emit pRun->verificationProgress(verifiedBytes, totalBytes);
    }
};

// The work of one verification worker: its hasher, read buffer and the bytes it has not yet
// added to the progress.
struct TVerificationWorker
{
    shared::TSha256 hasher;
    QByteArray buffer{static_cast<int>(WHOLE_FILE_READ_BLOCK), Qt::Uninitialized};
    qulonglong unreported = 0;
    // The worker's share of TVerificationContext::sound, handed over when it ends.
    std::vector<std::pair<const TFileInPackage*, TFileIdentity>> sound;
};

// Hashes one file against its entry; false when it is missing or differs.
bool verifyFile(TVerificationContext& context, const TFileInPackage& entry, TVerificationWorker& worker)
{
    const QString path = context.pHelper->getFullPath(context.installationDirectory, entry.relativeLocalPath());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        qWarning() << "verification of file " << path << " failed"
                   << " (" << file.errorString() << ")";
        return false;
    }
    // Taken before the read: a change while the file is read shows as another identity later,
    // never as the one that was hashed.
    const std::optional<TFileIdentity> identity = openFileIdentity(file.handle());
    worker.hasher.reset();
    for (;;) {
        const qint64 read = context.readControl.read(file, worker.buffer.data(), WHOLE_FILE_READ_BLOCK);
        if (read < 0) {
            qWarning() << "verification of file " << path << " failed"
                       << " (" << file.errorString() << ")";
            return false;
        }
        if (read > 0) {
            context.readControl.afterBlock(path);
            worker.hasher.addData(worker.buffer.constData(), static_cast<std::size_t>(read));
            worker.unreported += static_cast<qulonglong>(read);
        }
        if (worker.unreported >= PROGRESS_STEP)
            context.addVerified(worker.unreported, true);
        // A file reads short only at its end: no further call to find that out.
        if (read < WHOLE_FILE_READ_BLOCK)
            break;
    }
    if (worker.hasher.result() != entry.unpackedFileMetadata().fileHash()) {
        qWarning() << "verification of file " << path << " failed";
        return false;
    }
    // No line per sound file: a package of many small files would spend its time in the log.
    if (identity)
        worker.sound.emplace_back(&entry, *identity);
    return true;
}

} // namespace

TPackageDifference TPackageInstallation::FindDifferencesBetweenLocalPackageAndServerPackage(
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
    TPackageConfigurationReader server, TPackageConfigurationReader installed, bool fastScan)
{
    TPackageDifference difference;
    try {
        if (!server.initializedSuccessfully())
            throw TDocumentError(server.errorText().isEmpty()
                                     ? std::string("The package document of the build could not be used.")
                                     : server.errorText().toStdString());
        // By path identity: "a//b" and "a/b", or "Data" and "data" where case does not count, are
        // one file, which the scan below keeps; deleting it afterwards would lose it.
        const EPathCase pathCase = detectPathCase(installationDirectory);
        QSet<QString> serverPaths;
        for (const TFileInPackage& file : server.containedFiles())
            serverPaths.insert(pathIdentity(file.relativeLocalPath(), pathCase));
        for (const TFileInPackage& file : installed.containedFiles()) {
            if (!serverPaths.contains(pathIdentity(file.relativeLocalPath(), pathCase)))
                difference.filesToRemove.push_back(file);
        }
        const quint64 documentBytes =
            static_cast<quint64>(server.rawPackageJsonData().size() + server.rawAssetJsonData().size());
        const QString recordPath = TFileRecord::path(*pHelper, installationDirectory);
        m_scanFileRecord = TFileRecord::read(recordPath);
        const auto beforeChanges = [&](const TPlannedScanChanges& planned) {
            checkFreeSpace(m_freeSpaceSource, installationDirectory, pHelper, planned, difference.filesToRemove,
                           documentBytes);
            // The files about to change leave the record first, durably: a power cut in the middle
            // of an edit must not leave an entry that vouches for the file.
            bool pruned = false;
            for (const QString& path : planned.changedFiles)
                pruned = m_scanFileRecord.remove(path) || pruned;
            for (const TFileInPackage& file : difference.filesToRemove)
                pruned = m_scanFileRecord.remove(file.relativeLocalPath()) || pruned;
            if (pruned)
                m_scanFileRecord.write(*pHelper, recordPath);
        };
        m_scanTakenOnTrust.clear();
        m_scanKeptFiles = TFileRecord();
        difference.filesToDownload = FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
            server.containedFiles(), server.containedChunks(), installed.containedFiles(), installed.containedChunks(),
            fastScan, installationDirectory, pHelper, beforeChanges);
        difference.filesTakenOnTrust = std::move(m_scanTakenOnTrust);
        difference.filesKeptAsChecked = std::move(m_scanKeptFiles);
    } catch (const TNotEnoughSpace& error) {
        difference.filesToDownload.clear();
        difference.filesToRemove.clear();
        difference.failure = EPackageDownloaderError::SavingFailed;
        difference.diskFailure = EDiskFailure::OutOfSpace;
        difference.nothingChanged = true;
        difference.errorText = QString::fromUtf8(error.what());
        qWarning() << "installation in " << installationDirectory << " refused: " << difference.errorText
                   << " Thread: " << QThread::currentThreadId();
    } catch (const std::exception& error) {
        // Nothing of a failed scan is acted on: no deletion, no download.
        difference.filesToDownload.clear();
        difference.filesToRemove.clear();
        difference.failure = dynamic_cast<const TDocumentError*>(&error) != nullptr
                                 ? EPackageDownloaderError::InvalidPackageDocument
                                 : EPackageDownloaderError::SavingFailed;
        difference.errorText = QString::fromUtf8(error.what());
        qWarning() << "scan of " << installationDirectory << " failed: " << difference.errorText
                   << " Thread: " << QThread::currentThreadId();
    } catch (...) {
        difference.filesToDownload.clear();
        difference.filesToRemove.clear();
        difference.failure = EPackageDownloaderError::SavingFailed;
        difference.errorText = QStringLiteral("The scan of the installation failed.");
        qWarning() << "scan of " << installationDirectory << " failed"
                   << " Thread: " << QThread::currentThreadId();
    }
    {
        std::lock_guard<std::mutex> lock(m_scanEndMutex);
    }
    return difference;
}

TFileToDownloadVector TPackageInstallation::FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
    const TFileInPackageVector& serverFiles, const TChunkInPackageVector& serverChunks,
    const TFileInPackageVector& installedFiles, const TChunkInPackageVector& installedChunks, bool fastScan,
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
    const std::function<void(const TPlannedScanChanges&)>& beforeChanges)
{
    TScanContext context;
    context.pRun = this;
    context.readControl = TReadControl{m_pCancellation.get(), m_pScanProbe.get(), pHelper.get()};
    context.pHelper = pHelper;
    context.installationDirectory = installationDirectory;
    context.pServerChunks = &serverChunks;

    // One worker per file: a path listed twice would have two workers edit one file. Identical
    // duplicates are scanned once; different contents for one path cannot be installed.
    const EPathCase pathCase = detectPathCase(installationDirectory);
    QString duplicate;
    QHash<QString, TFileMetadata> seen;
    seen.reserve(static_cast<int>(serverFiles.size()));
    context.workList.reserve(serverFiles.size());
    TFileInPackageVector foldersInPlace;
    for (const TFileInPackage& file : serverFiles) {
        const QString key = pathIdentity(file.relativeLocalPath(), pathCase);
        const auto previous = seen.constFind(key);
        if (previous != seen.constEnd()) {
            if (previous.value() != file.unpackedFileMetadata() && duplicate.isEmpty())
                duplicate = QStringLiteral("The package document lists the file '%1' twice with different contents.")
                                .arg(shared::printableText(file.relativeLocalPath()));
            continue;
        }
        seen.insert(key, file.unpackedFileMetadata());
        // One stat per file for everything the scan needs to know before it reads.
        TScanItem item{&file, pathStatus(pHelper->getFullPath(installationDirectory, file.relativeLocalPath()))};
        if (item.status.file)
            context.totalBytes += item.status.file->size;
        if (item.status.folder)
            foldersInPlace.push_back(file);
        context.workList.push_back(std::move(item));
    }
    // Before any worker edits a file: a file must not take the place of a folder of the player's.
    if (!foldersInPlace.empty()) {
        const QString folderInTheWay =
            findFolderInTheWay(installationDirectory, foldersInPlace, installedFiles, pathCase);
        if (!folderInTheWay.isEmpty())
            throw TDocumentError(folderInTheWay.toStdString());
    }
    if (!duplicate.isEmpty())
        throw TDocumentError(duplicate.toStdString());
    std::stable_sort(context.workList.begin(), context.workList.end(), [](const TScanItem& a, const TScanItem& b) {
        return a.pEntry->unpackedFileMetadata().fileSize() > b.pEntry->unpackedFileMetadata().fileSize();
    });
    context.fastScan = fastScan;
    context.record = m_scanFileRecord;
    // The installed entries are looked up by path; a reader's list is sorted already.
    TFileInPackageVector sortedInstalledFiles;
    context.pInstalledFiles = &installedFiles;
    if (!std::is_sorted(installedFiles.begin(), installedFiles.end(), FileInPackageComparisonByLocalFilename)) {
        sortedInstalledFiles = installedFiles;
        sortedInstalledFiles.sortByLocalFilename();
        context.pInstalledFiles = &sortedInstalledFiles;
    }
    context.pInstalledChunks = &installedChunks;

    // First pass: read and hash only, so that a run that cannot go on leaves the files as they are.
    std::vector<TScannedFile> scanned;
    const auto surveyor = [&context, &scanned]() {
        std::vector<TScannedFile> processed;
        // Files the record vouches for take a look-up each: no plan, nothing read.
        std::vector<const TScanItem*> vouched;
        qulonglong vouchedBytes = 0;
        bool stop = false;
        while (!stop) {
            // Small files are taken a few at a time: one lock each would be most of their cost.
            std::size_t begin = 0;
            std::size_t end = 0;
            {
                std::lock_guard<std::mutex> lock(context.mutex);
                if (context.nextItem >= context.workList.size() || context.failed
                    || context.readControl.pCancellation->isCancelled())
                    break;
                begin = context.nextItem;
                end = begin + 1;
                quint64 claimed = context.workList[begin].pEntry->unpackedFileMetadata().fileSize();
                while (end < context.workList.size() && end - begin < MAX_FILES_PER_CLAIM) {
                    claimed += context.workList[end].pEntry->unpackedFileMetadata().fileSize();
                    if (claimed > MAX_BYTES_PER_CLAIM)
                        break;
                    ++end;
                }
                context.nextItem = end;
            }
            for (std::size_t index = begin; index < end && !stop; ++index) {
                const TScanItem& item = context.workList[index];
                const std::optional<QByteArray> recorded = recordedContent(context, item);
                if (recordVouchesFor(recorded, item)) {
                    vouched.push_back(&item);
                    vouchedBytes += item.pEntry->unpackedFileMetadata().fileSize();
                    continue;
                }
                const TFileInPackage& entry = *item.pEntry;
                try {
                    processed.push_back(surveyFile(context, item, recorded));
                } catch (const installtask::TCancelledError&) {
                    // The file stays as it was found; the scan reports the cancellation below.
                    stop = true;
                } catch (const std::exception& error) {
                    qWarning() << "scan of files crashed in file: " << entry.relativeLocalPath()
                               << " exception: " << error.what();
                    std::lock_guard<std::mutex> lock(context.mutex);
                    context.failed = true;
                    context.error = QStringLiteral("Scanning '%1' failed: %2")
                                        .arg(entry.relativeLocalPath(), QString::fromUtf8(error.what()));
                    stop = true;
                } catch (...) {
                    qWarning() << "scan of files crashed in file: " << entry.relativeLocalPath();
                    std::lock_guard<std::mutex> lock(context.mutex);
                    context.failed = true;
                    context.error =
                        QStringLiteral("Scanning '%1' failed.").arg(shared::printableText(entry.relativeLocalPath()));
                    stop = true;
                }
            }
            if (vouchedBytes >= PROGRESS_STEP) {
                context.addScanned(vouchedBytes);
                vouchedBytes = 0;
            }
        }
        if (vouchedBytes != 0)
            context.addScanned(vouchedBytes);
        std::lock_guard<std::mutex> lock(context.mutex);
        context.keptFiles += static_cast<int>(vouched.size());
        for (const TScanItem* pItem : vouched)
            context.kept.insert(pItem->pEntry->relativeLocalPath(), *pItem->status.file,
                                pItem->pEntry->unpackedFileMetadata().fileHash());
        for (TScannedFile& file : processed) {
            if (!file.contentKnown)
                context.takenOnTrust.append(file.pEntry->relativeLocalPath());
            if (file.action != TScannedFile::Keep) {
                scanned.push_back(std::move(file));
                continue;
            }
            ++context.keptFiles;
            // Nothing of the run writes a kept file: what the stat found before the scan read it
            // still names the content the scan established.
            if (file.contentKnown && file.identity)
                context.kept.insert(file.pEntry->relativeLocalPath(), *file.identity,
                                    file.pEntry->unpackedFileMetadata().fileHash());
        }
    };
    {
        // Everything set up so far reaches the workers through this mutex.
        std::lock_guard<std::mutex> lock(context.mutex);
    }
    installtask::runWorkers(WORKER_COUNT, surveyor);
    context.reportRest();
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        if (context.failed)
            throw std::runtime_error(context.error.toStdString());
        if (m_pCancellation->isCancelled())
            throw std::runtime_error("The scan was cancelled.");
        // One line for the files kept as they are, however many.
        qInfo() << "scan: " << context.keptFiles << " files kept, " << scanned.size() << " to change, record of "
                << context.record.size() << " files, " << context.scannedBytes << " bytes scanned"
                << " Thread: " << QThread::currentThreadId();
        // Not looked at any more: without this share, pruning the run's record below edits it in
        // place instead of copying thousands of entries first.
        context.record = TFileRecord();
    }

    if (beforeChanges) {
        TPlannedScanChanges planned;
        for (const TScannedFile& file : scanned) {
            if (!file.plan.chunksToDownload().empty()) {
                planned.filesToDownload.push_back(file.plan);
                planned.localSizes.push_back(file.localSize);
            }
            if (file.action == TScannedFile::Relocate)
                planned.relocationTemporaries.push_back(file.temporaryBytes);
            planned.changedFiles.append(file.pEntry->relativeLocalPath());
        }
        beforeChanges(planned);
    }

    // Second pass: delete what is downloaded whole, move reused chunks into place.
    std::size_t next = 0;
    const auto editor = [&context, &scanned, &next]() {
        TFileToDownloadVector processed;
        for (;;) {
            TScannedFile* pFile = nullptr;
            {
                std::lock_guard<std::mutex> lock(context.mutex);
                if (next >= scanned.size() || context.failed || context.readControl.pCancellation->isCancelled())
                    break;
                pFile = &scanned[next++];
            }
            try {
                processed.push_back(applyScannedFile(*pFile, *context.pHelper));
            } catch (const std::exception& error) {
                qWarning() << "scan of files crashed in file: " << pFile->pEntry->relativeLocalPath()
                           << " exception: " << error.what();
                std::lock_guard<std::mutex> lock(context.mutex);
                context.failed = true;
                context.error = QStringLiteral("Scanning '%1' failed: %2")
                                    .arg(pFile->pEntry->relativeLocalPath(), QString::fromUtf8(error.what()));
                break;
            } catch (...) {
                qWarning() << "scan of files crashed in file: " << pFile->pEntry->relativeLocalPath();
                std::lock_guard<std::mutex> lock(context.mutex);
                context.failed = true;
                context.error = QStringLiteral("Scanning '%1' failed.")
                                    .arg(shared::printableText(pFile->pEntry->relativeLocalPath()));
                break;
            }
        }
        std::lock_guard<std::mutex> lock(context.mutex);
        for (TFileToDownload& file : processed) {
            if (!file.chunksToDownload().empty())
                context.result.push_back(std::move(file));
        }
    };
    {
        std::lock_guard<std::mutex> lock(context.mutex);
    }
    installtask::runWorkers(WORKER_COUNT, editor);

    std::lock_guard<std::mutex> lock(context.mutex);
    if (context.failed)
        throw std::runtime_error(context.error.toStdString());
    if (m_pCancellation->isCancelled())
        throw std::runtime_error("The scan was cancelled.");
    m_scanTakenOnTrust = std::move(context.takenOnTrust);
    m_scanKeptFiles = std::move(context.kept);
    return std::move(context.result);
}

bool TPackageInstallation::VerifyPackage(const QDir& installationDirectory,
                                         const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
                                         const TFileInPackageVector& files)
{
    qInfo() << "VerifyPackage: " << installationDirectory << " Thread: " << QThread::currentThreadId();
    TVerificationContext context;
    context.pRun = this;
    context.readControl = TReadControl{m_pCancellation.get(), m_pScanProbe.get(), pHelper.get()};
    context.pHelper = pHelper;
    context.installationDirectory = installationDirectory;
    // Largest files first: a big file taken last would leave the other workers idle at the end.
    context.workList.reserve(files.size());
    for (const TFileInPackage& file : files) {
        context.workList.push_back(&file);
        context.totalBytes += file.unpackedFileMetadata().fileSize();
    }
    std::stable_sort(context.workList.begin(), context.workList.end(),
                     [](const TFileInPackage* pLeft, const TFileInPackage* pRight) {
                         return pLeft->unpackedFileMetadata().fileSize() > pRight->unpackedFileMetadata().fileSize();
                     });

    const auto worker = [&context]() {
        std::unique_ptr<TVerificationWorker> pWorker;
        for (;;) {
            const TFileInPackage* pEntry = nullptr;
            {
                std::lock_guard<std::mutex> lock(context.mutex);
                if (context.nextItem >= context.workList.size() || !context.result
                    || context.readControl.pCancellation->isCancelled())
                    break;
                pEntry = context.workList[context.nextItem++];
            }
            try {
                if (!pWorker)
                    pWorker = std::make_unique<TVerificationWorker>();
                if (!verifyFile(context, *pEntry, *pWorker)) {
                    // A damaged file is named, and the check goes on to find every other one.
                    std::lock_guard<std::mutex> lock(context.mutex);
                    context.damaged.append(pEntry->relativeLocalPath());
                }
            } catch (const installtask::TCancelledError&) {
                context.fail();
                break;
            } catch (const std::exception& error) {
                qWarning() << "verification of files crashed in file: " << pEntry->relativeLocalPath()
                           << " exception: " << error.what();
                context.fail();
                break;
            } catch (...) {
                qWarning() << "verification of files crashed ";
                context.fail();
                break;
            }
        }
        if (pWorker && pWorker->unreported > 0)
            context.addVerified(pWorker->unreported, false);
        if (pWorker && !pWorker->sound.empty()) {
            std::lock_guard<std::mutex> lock(context.mutex);
            context.sound.insert(context.sound.end(), pWorker->sound.begin(), pWorker->sound.end());
        }
    };
    {
        std::lock_guard<std::mutex> lock(context.mutex);
    }
    installtask::runWorkers(WORKER_COUNT, worker);
    context.reportRest();
    std::lock_guard<std::mutex> lock(context.mutex);
    qInfo() << "VerifyPackage: " << files.size() << " files, " << context.verifiedBytes << " bytes verified, "
            << context.damaged.size() << " damaged"
            << " Thread: " << QThread::currentThreadId();
    context.damaged.sort();
    TFileRecord sound;
    for (const auto& [pEntry, identity] : context.sound)
        sound.insert(pEntry->relativeLocalPath(), identity, pEntry->unpackedFileMetadata().fileHash());
    {
        std::lock_guard<std::mutex> damagedLock(m_damagedFilesMutex);
        m_damagedFiles = context.damaged;
        m_verifiedFiles = std::move(sound);
    }
    return context.result && context.damaged.isEmpty() && !m_pCancellation->isCancelled();
}

} // namespace vessa::launcher
