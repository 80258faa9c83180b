// SPDX-License-Identifier: GPL-3.0-or-later
#include "chunklister.h"

#include "packer.h"

#include "shared/chunker.h"
#include "shared/sha256.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace didorurpkg {

namespace {

struct TPiece
{
    std::uint64_t offset = 0;
    unsigned long length = 0;
    unsigned char hash[shared::TSha256::DigestSize] = {};
};

void printPiece(std::FILE* out, std::uint64_t offset, unsigned long length, const unsigned char* hash)
{
    static const char digits[] = "0123456789abcdef";
    char hex[2 * shared::TSha256::DigestSize + 1];
    for (int i = 0; i < shared::TSha256::DigestSize; ++i) {
        hex[2 * i] = digits[hash[i] >> 4];
        hex[2 * i + 1] = digits[hash[i] & 0xf];
    }
    hex[sizeof hex - 1] = '\0';
    std::fprintf(out, "%" PRIu64 " %lu %s\n", offset, length, hex);
}

[[noreturn]] void throwUnreadable(const QString& path, const QString& reason)
{
    throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(path, reason));
}

class TFileDescriptor
{
public:
    explicit TFileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~TFileDescriptor()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Cutting is cheaper than hashing: the cutter publishes pieces, the hashers take them in order.
void cutAndHashInParallel(unsigned long average, const unsigned char* data, std::size_t size, std::FILE* out,
                          int threads)
{
    // Every piece but the last has at least average / 2 bytes: this never reallocates.
    std::vector<TPiece> pieces(size / std::max<std::size_t>(1, average / 2) + 2);
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> next{0};
    bool cuttingDone = false;
    std::mutex mutex;
    std::condition_variable pieceAvailable;

    const auto hashPieces = [&] {
        shared::TSha256 hasher;
        while (true) {
            const std::size_t index = next.fetch_add(1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                pieceAvailable.wait(lock, [&] { return index < published.load() || cuttingDone; });
                if (index >= published.load()) {
                    return;
                }
            }
            TPiece& piece = pieces[index];
            hasher.addData(reinterpret_cast<const char*>(data + piece.offset), piece.length);
            const QByteArray digest = hasher.result();
            std::memcpy(piece.hash, digest.constData(), sizeof piece.hash);
        }
    };
    std::vector<std::thread> hashers;
    const unsigned available = std::max(1U, std::thread::hardware_concurrency());
    const unsigned count = threads > 0 ? static_cast<unsigned>(threads) : std::min(available, 8U);
    for (unsigned i = 0; i < count; ++i) {
        hashers.emplace_back(hashPieces);
    }
    const auto stopHashers = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cuttingDone = true;
        }
        pieceAvailable.notify_all();
        for (std::thread& hasher : hashers) {
            hasher.join();
        }
    };
    try {
        shared::splitMemoryIntoChunks(average, data, size, [&](const unsigned char* start, unsigned long length) {
            TPiece& piece = pieces[published.load()];
            piece.offset = static_cast<std::uint64_t>(start - data);
            piece.length = length;
            {
                std::lock_guard<std::mutex> lock(mutex);
                published.fetch_add(1);
            }
            pieceAvailable.notify_one();
        });
    } catch (...) {
        stopHashers();
        throw;
    }
    stopHashers();
    for (std::size_t i = 0; i < published.load(); ++i) {
        printPiece(out, pieces[i].offset, pieces[i].length, pieces[i].hash);
    }
}

} // namespace

void listChunks(const QString& path, unsigned long average, std::FILE* out, int threads)
{
    const QByteArray nativePath = QFile::encodeName(path);
    TFileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throwUnreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throwUnreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISDIR(status.st_mode)) {
        throwUnreadable(path, QStringLiteral("is a folder"));
    }
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
        flags |= MAP_POPULATE;
#endif
        void* mapping = ::mmap(nullptr, size, PROT_READ, flags, file.get(), 0);
        if (mapping != MAP_FAILED) {
            ::madvise(mapping, size, MADV_SEQUENTIAL);
            try {
                cutAndHashInParallel(average, static_cast<const unsigned char*>(mapping), size, out, threads);
            } catch (...) {
                ::munmap(mapping, size);
                throw;
            }
            ::munmap(mapping, size);
            return;
        }
    }
    // Not mappable (empty, a device, a pipe): the chunker reads it itself.
    shared::TSha256 hasher;
    std::uint64_t offset = 0;
    shared::splitIntoChunks(average, nativePath.toStdString(), [&](unsigned char* data, unsigned long length) {
        hasher.addData(reinterpret_cast<const char*>(data), length);
        const QByteArray digest = hasher.result();
        printPiece(out, offset, length, reinterpret_cast<const unsigned char*>(digest.constData()));
        offset += length;
    });
}

} // namespace didorurpkg
