// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/chunkwriter.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/install/backgroundtask.h"
#include "launcher/install/diskfailure.h"
#include "launcher/install/memorybudget.h"
#include "launcher/install/pathidentity.h"
#include "shared/filesystemhelper.h"
#include "shared/sha256.h"
#include "shared/transferlog.h"

#include <QDebug>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace vessa::launcher {

namespace {

using installtask::TLock;

constexpr int FOLDER_CREATION_ATTEMPTS = 6;
constexpr int FOLDER_CREATION_PAUSE_MS = 10;
constexpr std::size_t SYNC_WORKERS = 8;

Qt::HANDLE threadId()
{
    return QThread::currentThreadId();
}

// Closes a file when the scope ends, error or not.
class TCloseOnExit
{
public:
    explicit TCloseOnExit(QFileDevice& file)
        : m_file(file)
    {}
    ~TCloseOnExit() { m_file.close(); }
    TCloseOnExit(const TCloseOnExit&) = delete;
    TCloseOnExit& operator=(const TCloseOnExit&) = delete;

private:
    QFileDevice& m_file;
};

// Lets the kernel start writing a finished file back now, so that the sync before the run's end
// finds little left to do. Only a hint: errors show in that sync.
void startWriteBack(QFileDevice& file)
{
#if defined(__linux__)
    ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file)
#endif
}

} // namespace

TChunkWriter::TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper)
    : m_pLauncherFilesystemHelper(std::move(pLauncherFilesystemHelper))
{
    if (m_pLauncherFilesystemHelper && m_pLauncherFilesystemHelper->launcherSettings()) {
        const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
        m_maxCachedChunks = pSettings->maxCachedChunks();
        m_maxCachedChunkBytes = TMemoryBudget::fromSettings(*pSettings).cachedChunkBytes;
        m_chunkVerification = pSettings->chunkVerification();
    }
}

int TChunkWriter::chunksHeldInMemory() const
{
    TLock pendingLocker(m_pendingLock);
    return m_chunksHeldInMemory;
}

TFileSize TChunkWriter::bytesHeldInMemory() const
{
    TLock pendingLocker(m_pendingLock);
    return m_bytesHeldInMemory;
}

TChunksToDownloadVector TChunkWriter::plan(const TFileToDownloadVector& files)
{
    {
        TLock pendingLocker(m_pendingLock);
        m_pendingChunks.clear();
        m_countedAsStaged.clear();
        m_chunksHeldInMemory = 0;
        m_bytesHeldInMemory = 0;
    }
    TFileSize missing = 0;

    std::map<QUrl, TChunkToDownload> chunksByUrl;
    for (const TFileToDownload& file : files) {
        const auto& chunks = file.fileData().chunks();
        std::list<int> positions;
        for (int position : file.chunksToDownload()) {
            // A position outside the chunk list can never be filled; keep it out of the plan.
            if (position < 0 || static_cast<std::size_t>(position) >= chunks.size()) {
                qCritical() << "submitFiles: position" << position << "outside the chunk list of"
                            << file.fileData().relativeLocalPath();
                continue;
            }
            positions.push_back(position);
        }

        const QString fullPath =
            m_pLauncherFilesystemHelper->getFullPath(m_downloadDirectory, file.fileData().relativeLocalPath());
        auto pState = std::make_shared<TChunkedFileState>(file.fileData(), positions, fullPath);

        std::set<QByteArray> hashesOfFile;
        for (int position : positions) {
            const TChunkInPackage& chunk = chunks[static_cast<std::size_t>(position)];
            const QByteArray& hash = chunk.unpackedFileMetadata().fileHash();
            missing += chunk.unpackedFileMetadata().fileSize();

            auto& pPending = m_pendingChunks[hash];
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

    m_bytesMissing = missing;

    TChunksToDownloadVector plan;
    plan.reserve(chunksByUrl.size());
    for (auto& entry : chunksByUrl)
        plan.push_back(std::move(entry.second));
    plan.sortByOffset();
    return plan;
}

void TChunkWriter::saveChunkData(QFileDevice& file, const QByteArray& data) const
{
    if (!file.open(QIODevice::WriteOnly))
        throwDiskError(file, QStringLiteral("couldn't open chunk file"), errno);
    if (file.write(data) != data.size()) {
        const int systemError = errno;
        file.close();
        throwDiskError(file, QStringLiteral("couldn't write chunk file"), systemError);
    }
    file.close();
}

void TChunkWriter::recordFileToSync(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::lock_guard<std::mutex> lock(m_syncLock);
    m_filesToSync.push_back(path);
    // The file's own entry: a file made anew, or one that replaced an old one.
    m_foldersToSync.insert(folder);
}

void TChunkWriter::recordNewFolders(const QString& folder)
{
    std::vector<QString> parents;
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(current).isDir()) {
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        parents.push_back(parent);
        current = parent;
    }
    std::lock_guard<std::mutex> lock(m_syncLock);
    m_foldersToSync.insert(parents.begin(), parents.end());
}

void TChunkWriter::syncWrittenFiles()
{
    std::vector<QString> files;
    std::set<QString> folders;
    {
        std::lock_guard<std::mutex> lock(m_syncLock);
        files.swap(m_filesToSync);
        folders.swap(m_foldersToSync);
    }
    qInfo() << "syncWrittenFiles files: " << files.size() << " folders: " << folders.size()
            << " Thread: " << threadId();
    // Data first, then the entries that point at it.
    syncEach(files, &TLauncherFilesystemHelper::syncFile);
    syncEach(std::vector<QString>(folders.begin(), folders.end()), &TLauncherFilesystemHelper::syncFolder);
}

void TChunkWriter::syncEach(const std::vector<QString>& paths,
                            void (TLauncherFilesystemHelper::*sync)(const QString&) const)
{
    // A sync waits for the disk, not for the processor: several at once let the file system
    // commit them together instead of one journal commit per file.
    std::atomic<std::size_t> next{0};
    std::mutex errorLock;
    std::string error;
    const auto worker = [&]() {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            try {
                (m_pLauncherFilesystemHelper.get()->*sync)(paths[i]);
            } catch (const std::exception& exception) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (error.empty())
                    error = exception.what();
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (error.empty())
                    error = "unknown exception";
            }
        }
    };
    if (paths.empty())
        return;
    installtask::runWorkers(static_cast<int>(std::min<std::size_t>(paths.size(), SYNC_WORKERS)), worker);
    if (!error.empty())
        throw std::runtime_error(error);
}

void TChunkWriter::writeChunk(const TChunkToDownload& chunk, const QByteArray& data, bool staged)
{
    const QByteArray& hash = chunk.chunkData().unpackedFileMetadata().fileHash();
    bool putAside = false;
    for (const auto& pFile : chunk.files()) {
        TLock fileLocker(pFile->fileLock());
        writeIntoFile(*pFile, hash, data, putAside, staged);
    }
}

QString TChunkWriter::stagingFolder() const
{
    return m_downloadDirectory.absoluteFilePath(stagingFolderName());
}

QString TChunkWriter::stagedChunkPath(const QByteArray& unpackedHash) const
{
    return stagingFolder() + QLatin1Char('/') + QString::fromLatin1(unpackedHash.toHex());
}

bool TChunkWriter::hasStagedChunk(const QByteArray& unpackedHash, quint64 size) const
{
    const QFileInfo info(stagedChunkPath(unpackedHash));
    return info.isFile() && static_cast<quint64>(info.size()) == size;
}

void TChunkWriter::stageChunk(const QByteArray& hash, const QByteArray& data)
{
    const QString folder = stagingFolder();
    if (!QFileInfo(folder).isDir()) {
        createFolderWithRetries(folder);
        m_pLauncherFilesystemHelper->syncFolder(m_downloadDirectory.absolutePath());
    }
    // A name of its own: two URLs of one content may be staged at once; the rename makes the
    // staged copy appear whole or not at all.
    QTemporaryFile part(folder + QLatin1Char('/') + QString::fromLatin1(hash.toHex()) + QStringLiteral(".XXXXXX.part"));
    saveChunkData(part, data);
    m_pLauncherFilesystemHelper->syncFile(part.fileName());
    const QString staged = stagedChunkPath(hash);
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(staged).constData()) != 0)
        throwDiskError(part, QStringLiteral("couldn't write chunk file"), errno);
    part.setAutoRemove(false);
    m_pLauncherFilesystemHelper->syncFolder(folder);
}

void TChunkWriter::prepareTargetFile(TChunkedFileState& file)
{
    const QString& fullPath = file.fullPath();
    const QFileInfo existing(fullPath);
    if (existing.isDir() && !existing.isSymLink() && !folderHoldsNoFiles(fullPath))
        throw std::runtime_error(QStringLiteral("The folder '%1' stands where a file of the package belongs and holds "
                                                "files; it was left alone.")
                                     .arg(QDir::toNativeSeparators(fullPath))
                                     .toStdString());
    if (file.remainingChunks().size() == file.fileData().chunks().size()) {
        // Nothing of the old file can be reused: it goes before the new one is written in place.
        try {
            m_pLauncherFilesystemHelper->removeFileOrDirectory(fullPath);
        } catch (const std::exception&) {
            if (m_fileRemovalStrategy != EFileRemovalStrategy::RemoveOrMoveToBackup)
                throw;
            m_pLauncherFilesystemHelper->moveFileOrDirectory(fullPath,
                                                             m_pLauncherFilesystemHelper->getFileBackupPath(fullPath));
            // The move reports nothing; writing over an old file that stayed would leave its tail.
            if (QFileInfo::exists(fullPath))
                throw;
        }
    }
    createFolderWithRetries(QFileInfo(fullPath).absolutePath());
    if (m_chunkVerification)
        QFile::remove(fullPath + QStringLiteral(".log")); // the log describes this run's writes only
    // Only now: a failed preparation is tried again by the next writer of this file.
    file.setPrepared(true);
}

void TChunkWriter::createFolderWithRetries(const QString& folder)
{
    for (int attempt = 1;; ++attempt) {
        try {
            if (QFileInfo(folder).isDir())
                return;
            recordNewFolders(folder);
            errno = 0;
            const bool made = QDir().mkpath(folder);
            const int systemError = errno;
            if (!made && !QFileInfo(folder).isDir())
                throw TDiskError(QStringLiteral("Failed to create folder: '%1'.")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString(),
                                 diskFailureFromSystemError(systemError));
            return;
        } catch (const std::exception& error) {
            if (attempt >= FOLDER_CREATION_ATTEMPTS) {
                qCritical() << "All" << FOLDER_CREATION_ATTEMPTS
                            << "attempts failed. Rethrowing error:" << error.what();
                throw;
            }
            qWarning() << "Attempt" << attempt << "failed. Retrying in" << FOLDER_CREATION_PAUSE_MS
                       << "ms. Error:" << error.what();
        } catch (...) {
            if (attempt >= FOLDER_CREATION_ATTEMPTS) {
                qCritical() << "All attempts failed with unknown error.";
                throw;
            }
            qWarning() << "Attempt" << attempt << "failed with unknown error. Retrying...";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FOLDER_CREATION_PAUSE_MS));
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

void TChunkWriter::checkReusedChunks(TChunkedFileState& file, QFile& log, quint64 offset) const
{
    // Reads back every chunk that lies between the current position and the one about to be
    // written: they were kept from the old installation and must still be intact.
    QFile& target = file.targetFile();
    const auto& chunks = file.fileData().chunks();
    quint64 end = 0;
    for (const auto& entry : chunks) {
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
        if (shared::sha256(bytes) != entry.unpackedFileMetadata().fileHash()) {
            appendLine(log, QStringLiteral("%1: check failed").arg(current));
            throw std::runtime_error("invalid hash");
        }
        appendLine(log, QStringLiteral("%1: check succeeded").arg(current));
    }
}

void TChunkWriter::writeIntoFile(TChunkedFileState& file, const QByteArray& hash, const QByteArray& data,
                                 bool& putAside, bool staged)
{
    if (file.remainingChunks().empty())
        return; // finished by an earlier task
    if (!file.prepared())
        prepareTargetFile(file);

    const auto& chunks = file.fileData().chunks();
    QFile& target = file.targetFile();
    // The target is open only while this task writes it. The plan goes by offset across all files,
    // so keeping every started file open would hold one descriptor per file of the package.
    const TCloseOnExit closeTarget(target);
    const QString logPath = file.fullPath() + QStringLiteral(".log");
    auto& remaining = file.remainingChunks();

    auto it = remaining.begin();
    while (it != remaining.end()) {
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

        if (entryHash == hash) {
            bytes = data;
        } else {
            // Staged copies are read under the pending lock: two writers of different files
            // may need the same kept chunk at once, and the last one removes it.
            TLock pendingLocker(m_pendingLock);
            auto pendingIt = m_pendingChunks.find(entryHash);
            const auto loadType =
                pendingIt == m_pendingChunks.end() ? TPendingChunk::NotLoaded : (*pendingIt)->loadType();
            if (loadType == TPendingChunk::NotLoaded) {
                pendingLocker.unlock();
                qInfo() << "saveDownloadedData chunk " << entry.fileUrl() << " not found for " << file.fullPath()
                        << ". => Wait for chunk"
                        << " Thread: " << threadId();
                break;
            }
            pPending = *pendingIt;
            if (loadType == TPendingChunk::InMemory) {
                source = ESource::Memory;
                bytes = pPending->data();
            } else {
                source = ESource::TemporaryFile;
                QFile chunkFile(pPending->temporaryFilePath());
                if (!chunkFile.open(QIODevice::ReadOnly))
                    throwDiskError(chunkFile, QStringLiteral("couldn't open chunk file"), errno);
                bytes = chunkFile.readAll();
                chunkFile.close();
                pendingLocker.unlock();
                if (static_cast<quint64>(bytes.size()) != entrySize)
                    shared::throwRuntimeError(chunkFile, QStringLiteral("couldn't read chunk file"));
            }
        }

        if (!target.isOpen()) {
            // Unbuffered, so that a full disk shows in the write itself and not at some later flush.
            if (!target.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
                throwDiskError(target, QStringLiteral("couldn't open target file"), errno);
        }

        const quint64 offset = file.offsetOfPosition(position);
        QFile log(logPath);
        if (m_chunkVerification) {
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
                shared::throwRuntimeError(log, QStringLiteral("couldn't open log file"));
            // The target was opened anew for this task: what this run wrote is not read back.
            if (!target.seek(static_cast<qint64>(file.writtenEnd())))
                throwDiskError(target, QStringLiteral("couldn't open target file"), errno);
            checkReusedChunks(file, log, offset);
        }
        if (!target.seek(static_cast<qint64>(offset)))
            throwDiskError(target, QStringLiteral("couldn't write chunk file"), errno);

        // A chunk written as it arrives is the common case, told among the transfers; one that
        // waited in memory or in a file is always told.
        if (source == ESource::Memory || source == ESource::TemporaryFile)
            qInfo() << "saveDownloadedData chunk " << entry.fileUrl()
                    << (source == ESource::Memory ? " from cache to " : " from temp file to ") << target.fileName()
                    << " offset: " << offset << " Thread: " << threadId();
        else
            qCInfo(shared::lcTransfers) << "saveDownloadedData chunk " << entry.fileUrl() << " to " << target.fileName()
                                        << " offset: " << offset << " Thread: " << threadId();

        if (m_chunkVerification) {
            const bool correct = shared::sha256(bytes) == entryHash;
            QString outcome;
            switch (source) {
            case ESource::Task:
                outcome = correct ? QStringLiteral(": write succeeded") : QStringLiteral(": write failed");
                break;
            case ESource::Memory:
                outcome = correct ? QStringLiteral(": write cache correct") : QStringLiteral(": write cache invalid");
                break;
            case ESource::TemporaryFile:
                outcome =
                    correct ? QStringLiteral(": write tmp file correct") : QStringLiteral(": write tmp file invalid");
                break;
            }
            appendLine(log, QString::number(offset) + outcome);
            if (source == ESource::TemporaryFile && !correct)
                throw std::runtime_error("invalid hash");
        }

        errno = 0;
        const qint64 written = m_pLauncherFilesystemHelper->writeToFile(target, bytes.constData(), bytes.size());
        if (written < 0 || static_cast<quint64>(written) < entrySize)
            throwDiskError(target, QStringLiteral("couldn't write chunk file"), errno);
        file.setWrittenEnd(offset + entrySize);

        releaseOneUse(entryHash, target, entrySize);

        if (m_writeProgress)
            m_writeProgress(entry.fileUrl(), entrySize);
        it = remaining.erase(it);
    }

    if (remaining.empty()) {
        if (target.isOpen())
            startWriteBack(target);
        target.close();
        if (file.fileData().isExecutable())
            m_pLauncherFilesystemHelper->setExecutableBits(file.fullPath());
        recordFileToSync(file.fullPath());
        return;
    }

    if (putAside)
        return;
    for (int position : remaining) {
        if (chunks[static_cast<std::size_t>(position)].unpackedFileMetadata().fileHash() == hash) {
            putChunkAside(hash, data, staged);
            putAside = true;
            return;
        }
    }
}

void TChunkWriter::releaseOneUse(const QByteArray& hash, QFileDevice& target, quint64 size)
{
    // Every written position counts, whatever its bytes came from: a kept copy goes with the last
    // position that needs it, even when that one was written straight from a download.
    QString stagedCopy;
    {
        TLock pendingLocker(m_pendingLock);
        if (m_countedAsStaged.count(hash) == 0)
            m_bytesMissing -= std::min<TFileSize>(size, m_bytesMissing.load());
        auto it = m_pendingChunks.find(hash);
        if (it == m_pendingChunks.end())
            return;
        TPendingChunk& pending = **it;
        pending.removeUsage();
        if (pending.used())
            return;
        if (pending.loadType() == TPendingChunk::InMemory) {
            m_bytesHeldInMemory -= static_cast<TFileSize>(pending.data().size());
            --m_chunksHeldInMemory;
            pending.setData(QByteArray());
        }
        stagedCopy = pending.temporaryFilePath();
        pending.setTemporaryFilePath(QString());
        m_countedAsStaged.erase(hash);
        m_pendingChunks.erase(it);
    }
    if (stagedCopy.isEmpty())
        return;
    // The staged copy was the chunk's durable place; the target takes that over first.
    if (target.isOpen() && ::fdatasync(target.handle()) != 0)
        throwDiskError(target, QStringLiteral("couldn't write chunk file"), errno);
    QFile::remove(stagedCopy);
}

void TChunkWriter::putChunkAside(const QByteArray& hash, const QByteArray& data, bool staged)
{
    {
        TLock pendingLocker(m_pendingLock);
        auto it = m_pendingChunks.find(hash);
        if (it == m_pendingChunks.end())
            throw std::runtime_error("couldn't find pending chunk");
        // Another URL with the same content may have put it aside already.
        if ((*it)->loadType() != TPendingChunk::NotLoaded)
            return;
    }
    // Staged and synced outside the pending lock: other writers go on meanwhile. This task holds
    // the file's lock, so no later writer of this file passes the position unseen.
    if (!staged)
        stageChunk(hash, data);

    TLock pendingLocker(m_pendingLock);
    auto it = m_pendingChunks.find(hash);
    if (it == m_pendingChunks.end())
        throw std::runtime_error("couldn't find pending chunk");
    TPendingChunk& pending = **it;
    if (pending.loadType() != TPendingChunk::NotLoaded)
        return;
    const auto size = static_cast<TFileSize>(data.size());
    // Received for good: every position it still has counts as in place.
    if (m_countedAsStaged.insert(hash).second)
        m_bytesMissing -= std::min<TFileSize>(size * static_cast<TFileSize>(pending.usage()), m_bytesMissing.load());
    pending.setTemporaryFilePath(stagedChunkPath(hash));
    // The staged copy is where the chunk lives; a copy in memory, within the bounds, only saves
    // reading it back.
    const bool room = m_chunksHeldInMemory <= m_maxCachedChunks && m_bytesHeldInMemory + size <= m_maxCachedChunkBytes;
    if (!room) {
        pending.setLoadType(TPendingChunk::InTemporaryFile);
    } else {
        ++m_chunksHeldInMemory;
        m_bytesHeldInMemory += size;
        pending.setData(data);
        pending.setLoadType(TPendingChunk::InMemory);
    }
}

} // namespace vessa::launcher
