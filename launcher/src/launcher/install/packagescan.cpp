// SPDX-License-Identifier: GPL-3.0-or-later
// The local scan (what an installation must download and delete, reusing what the disk holds)
// and the verification of an installation. Both run one task on the global thread pool that
// spreads the files over six workers.

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/install/pathidentity.h"
#include "shared/chunker.h"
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
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vessa::launcher {

namespace {

// Block size of the whole-file check.
// Files are read in blocks that stay in the processor's cache between the read and the hash.
constexpr qint64 WholeFileReadBlock = 256 * 1024;

// A server document the scan cannot act on (as opposed to a local failure).
class TDocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QByteArray hashWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    shared::TSha256 hasher;
    QByteArray buffer(static_cast<int>(WholeFileReadBlock), Qt::Uninitialized);
    for (;;)
    {
        const qint64 read = file.read(buffer.data(), WholeFileReadBlock);
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        hasher.addData(buffer.constData(), static_cast<std::size_t>(read));
    }
    return hasher.result();
}

// Hands (hash, length) of every content-defined piece of the file to `onPiece`, in file order: the
// cuts of splitIntoChunks with the publisher's average, found while the file streams through the
// hash once in small blocks (no piece-sized buffer). A missing file has no pieces; a read error
// ends the pieces early (what follows is then downloaded).
void forEachContentDefinedPiece(const QString& path, const std::function<void(const QByteArray&, qint64)>& onPiece)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    shared::TChunkBoundaryFinder finder(TPackageInstallation::ChunkerAverage);
    shared::TSha256 hasher;
    qint64 pieceLength = 0;
    QByteArray buffer(static_cast<int>(WholeFileReadBlock), Qt::Uninitialized);
    for (;;)
    {
        const qint64 read = file.read(buffer.data(), WholeFileReadBlock);
        if (read <= 0)
            break;
        const auto* pData = reinterpret_cast<const unsigned char*>(buffer.constData());
        std::size_t left = static_cast<std::size_t>(read);
        while (left > 0)
        {
            std::size_t consumed = 0;
            const bool cut = finder.findCut(pData, left, consumed);
            hasher.addData(reinterpret_cast<const char*>(pData), consumed);
            pieceLength += static_cast<qint64>(consumed);
            pData += consumed;
            left -= consumed;
            if (cut)
            {
                onPiece(hasher.result(), pieceLength);
                pieceLength = 0;
            }
        }
    }
    if (pieceLength > 0)
        onPiece(hasher.result(), pieceLength);
}

QByteArray readAt(QFileDevice& file, qint64 offset, qint64 size)
{
    if (!file.seek(offset))
        shared::throwRuntimeError(file, QStringLiteral("seek failed"));
    QByteArray data = file.read(size);
    if (data.size() != size)
        shared::throwRuntimeError(file, QStringLiteral("short read"));
    return data;
}

void writeAt(QFileDevice& file, qint64 offset, const QByteArray& data)
{
    if (!file.seek(offset) || file.write(data) != data.size())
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

struct TScanContext
{
    TPackageInstallation* pRun = nullptr;
    const std::atomic<bool>* pCancelled = nullptr;
    std::mutex mutex;
    qulonglong scannedBytes = 0;
    qulonglong totalBytes = 0;
    QList<TFileInPackage> workList;
    TFileInPackageVector installedFiles;
    TChunkInPackageVector installedChunks;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    QDir installationDirectory;
    TChunkInPackageVector serverChunks;
    bool failed = false;
    QString error;
    TFileToDownloadVector result; // the files of finished workers, worker by worker

    void addScanned(qulonglong bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        scannedBytes += bytes;
        emit pRun->scanProgress(scannedBytes, totalBytes);
    }
};

// The file cannot be reused: delete it and download it whole, as one blob when there is one.
TFileToDownload downloadWhole(const TFileInPackage& entry, TChunkedFileInPackage chunked, const QString& path)
{
    QFile::remove(path);
    if (!entry.fullChunk().fileUrl().isEmpty())
        chunked = TChunkedFileInPackage(entry);
    TFileToDownload result(chunked);
    for (int position = 0; position < static_cast<int>(chunked.chunks().size()); ++position)
        result.addChunk(position);
    if (chunked.chunks().empty() && entry.unpackedFileMetadata().fileSize() == 0)
    {
        // An empty file has nothing to download, so nobody else would create it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            shared::throwRuntimeError(file, file.errorString());
    }
    return result;
}

// Moves the chunks found elsewhere to their offsets, saving sources that a move would overwrite
// in a temporary file first, and cuts the file to its new size. Throws on I/O errors. True when
// the file was changed.
bool relocate(const QString& path, const TChunkedFileInPackage& chunked, std::vector<TChunkMatch>& matches,
              unsigned long long finalSize, TFileToDownload& result)
{
    QFile file(path);
    QTemporaryFile temporary;
    qint64 temporaryEnd = 0;
    const auto openFile = [&file]() {
        if (!file.isOpen() && !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            shared::throwRuntimeError(file, file.errorString());
    };
    const std::vector<TChunkInPackage>& chunks = chunked.chunks();
    for (std::size_t i = 0; i < matches.size(); ++i)
    {
        TChunkMatch& match = matches[i];
        if (match.state == TChunkMatch::NotFound)
        {
            result.addChunk(static_cast<int>(i));
            continue;
        }
        if (match.state != TChunkMatch::Elsewhere)
            continue;
        openFile();
        for (std::size_t j = i + 1; j < matches.size(); ++j)
        {
            TChunkMatch& later = matches[j];
            if (later.state != TChunkMatch::Elsewhere || later.saved
                || !rangesOverlap(later.sourceOffset, later.size, match.targetOffset, match.size))
                continue;
            if (!temporary.isOpen() && !temporary.open())
                shared::throwRuntimeError(temporary, temporary.errorString());
            writeAt(temporary, temporaryEnd, readAt(file, later.sourceOffset, later.size));
            later.sourceOffset = temporaryEnd;
            later.saved = true;
            temporaryEnd += later.size;
        }
        const auto size = static_cast<qint64>(chunks[i].unpackedFileMetadata().fileSize());
        const QByteArray bytes = match.saved ? readAt(temporary, match.sourceOffset, size)
                                             : readAt(file, match.sourceOffset, size);
        writeAt(file, match.targetOffset, bytes);
        match.state = TChunkMatch::InPlace;
    }
    if (QFileInfo(path).size() > static_cast<qint64>(finalSize))
    {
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

TFileToDownload scanFile(TScanContext& context, const TFileInPackage& entry)
{
    const QString path = context.pHelper->getFullPath(context.installationDirectory, entry.relativeLocalPath());
    const TChunkedFileInPackage chunked(entry, context.serverChunks);

    // For a fast scan (an update of a complete installation) the installed document tells what
    // the disk holds, as long as the file is still there at the size it lists.
    const TFileInPackage* pInstalled = nullptr;
    if (!context.installedFiles.empty())
    {
        const auto installed = context.installedFiles.findByFilenameWhenSortedByFilename(entry.relativeLocalPath());
        const QFileInfo local(path);
        if (installed != context.installedFiles.end() && local.isFile()
            && static_cast<unsigned long long>(local.size()) == installed->unpackedFileMetadata().fileSize())
            pInstalled = &*installed;
    }

    if (entry.chunks().size() < 2)
    {
        if (pInstalled != nullptr && pInstalled->unpackedFileMetadata() == entry.unpackedFileMetadata())
        {
            context.addScanned(entry.unpackedFileMetadata().fileSize());
            qInfo() << "reuseable file found " << entry.relativeLocalPath() << " Thread: " << QThread::currentThreadId();
            return TFileToDownload(chunked);
        }
        const qint64 localSize = QFileInfo(path).size();
        const QByteArray localHash = hashWholeFile(path);
        context.addScanned(static_cast<qulonglong>(std::max<qint64>(0, localSize)));
        if (TFileMetadata(static_cast<unsigned long long>(localSize), localHash) == entry.unpackedFileMetadata())
        {
            qInfo() << "reuseable file found " << entry.relativeLocalPath() << " Thread: " << QThread::currentThreadId();
            return TFileToDownload(chunked);
        }
        return downloadWhole(entry, chunked, path);
    }

    const std::vector<TChunkInPackage>& chunks = chunked.chunks();
    std::vector<TChunkMatch> matches(chunks.size());
    qint64 currentSource = 0;
    bool foundAny = false;
    const auto matchPiece = [&](const QByteArray& hash, qint64 size) {
        context.addScanned(static_cast<qulonglong>(size));
        qint64 target = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i)
        {
            TChunkMatch& match = matches[i];
            const auto chunkSize = static_cast<qint64>(chunks[i].unpackedFileMetadata().fileSize());
            const bool considered = match.state != TChunkMatch::InPlace
                                    && (match.state != TChunkMatch::Elsewhere || target == currentSource);
            if (considered && chunks[i].unpackedFileMetadata().fileHash() == hash)
            {
                if (target == currentSource)
                {
                    match.state = TChunkMatch::InPlace;
                    qInfo() << "reuseable chunk on correct position found " << chunks[i].fileUrl() << " file: " << path
                            << " offset: " << target << " Thread: " << QThread::currentThreadId();
                }
                else if (match.state == TChunkMatch::NotFound)
                {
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
        if (pInstalled != nullptr && pInstalled->chunks().size() >= 2)
        {
            const std::vector<int> indices = pInstalled->chunks();
            // An index outside the installed chunk list leaves the offsets of the later pieces
            // unknown; then the file itself is read instead.
            piecesFromDocument = std::all_of(indices.begin(), indices.end(), [&](int index) {
                return index >= 0 && static_cast<std::size_t>(index) < context.installedChunks.size();
            });
            if (piecesFromDocument)
            {
                for (int index : indices)
                {
                    const TFileMetadata& metadata =
                        context.installedChunks[static_cast<std::size_t>(index)].unpackedFileMetadata();
                    matchPiece(metadata.fileHash(), static_cast<qint64>(metadata.fileSize()));
                }
            }
        }
    }
    if (!piecesFromDocument)
        forEachContentDefinedPiece(path, matchPiece);

    if (!foundAny)
        return downloadWhole(entry, chunked, path);

    TFileToDownload result(chunked);
    try
    {
        // A file finished by the moves alone is written by no one else, so nobody else syncs it.
        if (relocate(path, chunked, matches, entry.unpackedFileMetadata().fileSize(), result)
            && result.chunksToDownload().empty())
            context.pHelper->syncFile(path);
    }
    catch (const std::runtime_error& error)
    {
        // Half-moved data must not be taken for a finished file: start this file over.
        qWarning() << "moving reuseable chunks failed, downloading the whole file " << path << " error: " << error.what()
                   << " Thread: " << QThread::currentThreadId();
        return downloadWhole(entry, chunked, path);
    }
    return result;
}

struct TVerificationContext
{
    TPackageInstallation* pRun = nullptr;
    const std::atomic<bool>* pCancelled = nullptr;
    std::mutex mutex;
    qulonglong verifiedBytes = 0;
    qulonglong totalBytes = 0;
    QList<TFileInPackage> workList;
    bool result = true;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    QDir installationDirectory;

    void fail()
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = false;
    }
};

// Hashes one file against its entry; false stops the worker.
bool verifyFile(TVerificationContext& context, const TFileInPackage& entry, QByteArray& buffer)
{
    const QString path = context.pHelper->getFullPath(context.installationDirectory, entry.relativeLocalPath());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly))
    {
        qWarning() << "verification of file " << path << " failed" << " (" << file.errorString() << ")";
        return false;
    }
    shared::TSha256 hasher;
    qulonglong unreported = 0;
    for (;;)
    {
        const qint64 read = file.read(buffer.data(), WholeFileReadBlock);
        if (read < 0)
        {
            qWarning() << "verification of file " << path << " failed" << " (" << file.errorString() << ")";
            return false;
        }
        if (read > 0)
        {
            hasher.addData(buffer.constData(), static_cast<std::size_t>(read));
            unreported += static_cast<qulonglong>(read);
        }
        // Progress once per verification block and at the end of the file.
        if (unreported > 0 && (read == 0 || unreported >= TPackageInstallation::VerificationBlockSize))
        {
            std::lock_guard<std::mutex> lock(context.mutex);
            context.verifiedBytes += unreported;
            emit context.pRun->verificationProgress(context.verifiedBytes, context.totalBytes);
            unreported = 0;
        }
        if (read == 0)
            break;
    }
    if (hasher.result() != entry.unpackedFileMetadata().fileHash())
    {
        qWarning() << "verification of file " << path << " failed";
        return false;
    }
    qInfo() << "verification of file " << path << " successfully" << " Thread: " << QThread::currentThreadId();
    return true;
}

} // namespace

TPackageDifference TPackageInstallation::FindDifferencesBetweenLocalPackageAndServerPackage(
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
    TPackageConfigurationReader server, TPackageConfigurationReader installed, bool fastScan)
{
    TPackageDifference difference;
    try
    {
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
        for (const TFileInPackage& file : installed.containedFiles())
        {
            if (!serverPaths.contains(pathIdentity(file.relativeLocalPath(), pathCase)))
                difference.filesToRemove.push_back(file);
        }
        difference.filesToDownload = FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
            server.containedFiles(), server.containedChunks(), installed.containedFiles(), installed.containedChunks(),
            fastScan, installationDirectory, pHelper);
    }
    catch (const std::exception& error)
    {
        // Nothing of a failed scan is acted on: no deletion, no download.
        difference.filesToDownload.clear();
        difference.filesToRemove.clear();
        difference.failure = dynamic_cast<const TDocumentError*>(&error) != nullptr
                                 ? EPackageDownloaderError::InvalidPackageDocument
                                 : EPackageDownloaderError::SavingFailed;
        difference.errorText = QString::fromUtf8(error.what());
        qWarning() << "scan of " << installationDirectory << " failed: " << difference.errorText
                   << " Thread: " << QThread::currentThreadId();
    }
    catch (...)
    {
        difference.filesToDownload.clear();
        difference.filesToRemove.clear();
        difference.failure = EPackageDownloaderError::SavingFailed;
        difference.errorText = QStringLiteral("The scan of the installation failed.");
        qWarning() << "scan of " << installationDirectory << " failed" << " Thread: " << QThread::currentThreadId();
    }
    return difference;
}

TFileToDownloadVector TPackageInstallation::FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
    const TFileInPackageVector& serverFiles, const TChunkInPackageVector& serverChunks,
    const TFileInPackageVector& installedFiles, const TChunkInPackageVector& installedChunks, bool fastScan,
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& pHelper)
{
    TScanContext context;
    context.pRun = this;
    context.pCancelled = &m_Cancelled;
    context.pHelper = pHelper;
    context.installationDirectory = installationDirectory;
    context.serverChunks = serverChunks;

    // Before any worker edits a file: a file must not take the place of a folder of the player's.
    const EPathCase pathCase = detectPathCase(installationDirectory);
    const QString folderInTheWay = findFolderInTheWay(installationDirectory, serverFiles, installedFiles, pathCase);
    if (!folderInTheWay.isEmpty())
        throw TDocumentError(folderInTheWay.toStdString());

    // One worker per file: a path listed twice would have two workers edit one file. Identical
    // duplicates are scanned once; different contents for one path cannot be installed.
    QHash<QString, TFileMetadata> seen;
    for (const TFileInPackage& file : serverFiles)
    {
        const QString fullPath = pHelper->getFullPath(installationDirectory, file.relativeLocalPath());
        const QString key = pathIdentity(file.relativeLocalPath(), pathCase);
        const auto previous = seen.constFind(key);
        if (previous != seen.constEnd())
        {
            if (previous.value() != file.unpackedFileMetadata())
                throw TDocumentError(QStringLiteral("The package document lists the file '%1' twice with different contents.")
                                         .arg(file.relativeLocalPath())
                                         .toStdString());
            continue;
        }
        seen.insert(key, file.unpackedFileMetadata());
        if (QFile::exists(fullPath))
            context.totalBytes += static_cast<qulonglong>(QFileInfo(fullPath).size());
        context.workList.append(file);
    }
    std::stable_sort(context.workList.begin(), context.workList.end(),
                     [](const TFileInPackage& a, const TFileInPackage& b) {
                         return a.unpackedFileMetadata().fileSize() > b.unpackedFileMetadata().fileSize();
                     });
    if (fastScan)
    {
        context.installedFiles = installedFiles;
        context.installedFiles.sortByLocalFilename();
        context.installedChunks = installedChunks;
    }

    const auto worker = [&context]() {
        TFileToDownloadVector processed;
        for (;;)
        {
            TFileInPackage entry;
            {
                std::lock_guard<std::mutex> lock(context.mutex);
                if (context.workList.isEmpty() || context.failed || context.pCancelled->load())
                    break;
                entry = context.workList.takeFirst();
            }
            try
            {
                processed.push_back(scanFile(context, entry));
            }
            catch (const std::exception& error)
            {
                qWarning() << "scan of files crashed in file: " << entry.relativeLocalPath()
                           << " exception: " << error.what();
                std::lock_guard<std::mutex> lock(context.mutex);
                context.failed = true;
                context.error = QStringLiteral("Scanning '%1' failed: %2")
                                    .arg(entry.relativeLocalPath(), QString::fromUtf8(error.what()));
                break;
            }
            catch (...)
            {
                qWarning() << "scan of files crashed in file: " << entry.relativeLocalPath();
                std::lock_guard<std::mutex> lock(context.mutex);
                context.failed = true;
                context.error = QStringLiteral("Scanning '%1' failed.").arg(entry.relativeLocalPath());
                break;
            }
        }
        std::lock_guard<std::mutex> lock(context.mutex);
        for (TFileToDownload& file : processed)
        {
            if (!file.chunksToDownload().empty())
                context.result.push_back(std::move(file));
        }
    };
    {
        // Everything set up so far reaches the workers through this mutex.
        std::lock_guard<std::mutex> lock(context.mutex);
    }
    installtask::runWorkers(WorkerCount, worker);

    std::lock_guard<std::mutex> lock(context.mutex);
    if (context.failed)
        throw std::runtime_error(context.error.toStdString());
    if (m_Cancelled.load())
        throw std::runtime_error("The scan was cancelled.");
    return std::move(context.result);
}

bool TPackageInstallation::VerifyPackage(const QDir& installationDirectory,
                                         const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
                                         TFileInPackageVector files)
{
    qInfo() << "VerifyPackage: " << installationDirectory << " Thread: " << QThread::currentThreadId();
    TVerificationContext context;
    context.pRun = this;
    context.pCancelled = &m_Cancelled;
    context.pHelper = pHelper;
    context.installationDirectory = installationDirectory;
    // Largest files first: a big file taken last would leave the other workers idle at the end.
    std::stable_sort(files.begin(), files.end(), [](const TFileInPackage& left, const TFileInPackage& right) {
        return left.unpackedFileMetadata().fileSize() > right.unpackedFileMetadata().fileSize();
    });
    for (const TFileInPackage& file : files)
    {
        context.workList.append(file);
        context.totalBytes += file.unpackedFileMetadata().fileSize();
    }

    const auto worker = [&context]() {
        QByteArray buffer;
        for (;;)
        {
            TFileInPackage entry;
            {
                std::lock_guard<std::mutex> lock(context.mutex);
                if (context.workList.isEmpty() || !context.result || context.pCancelled->load())
                    break;
                entry = context.workList.takeFirst();
            }
            try
            {
                if (buffer.isEmpty())
                    buffer = QByteArray(static_cast<int>(WholeFileReadBlock), '\0');
                if (!verifyFile(context, entry, buffer))
                {
                    context.fail();
                    break;
                }
            }
            catch (const std::exception& error)
            {
                qWarning() << "verification of files crashed in file: " << entry.relativeLocalPath()
                           << " exception: " << error.what();
                context.fail();
                break;
            }
            catch (...)
            {
                qWarning() << "verification of files crashed ";
                context.fail();
                break;
            }
        }
    };
    {
        std::lock_guard<std::mutex> lock(context.mutex);
    }
    installtask::runWorkers(WorkerCount, worker);
    std::lock_guard<std::mutex> lock(context.mutex);
    return context.result && !m_Cancelled.load();
}

} // namespace vessa::launcher
