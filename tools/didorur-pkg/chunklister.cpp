// SPDX-License-Identifier: GPL-3.0-or-later
#include "chunklister.h"

#include "packer.h"

#include "shared/chunker.h"
#include "shared/sha256.h"

#include <QFile>

#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace didorurpkg {

namespace {

// Small blocks stay in the cache between reading, cutting and hashing; hashing straight from a
// mapping of the file ran a third slower than from the cache.
constexpr std::size_t BLOCK_SIZE = 256U << 10;
// Sixteen blocks of 256 KiB limit the file data in flight to 4 MiB. When all are in use, the
// reader waits in takeFree until the hashing thread returns one.
constexpr std::size_t BLOCKS = 16;

// A stretch of the file with the cuts the reader found in it. A piece may span several blocks, so
// `cuts` can be empty, and bytes after the last cut belong to a piece that may go on in the next
// block.
struct TBlock
{
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[BLOCK_SIZE]};
    std::size_t size = 0;
    std::vector<std::size_t> cuts; // offsets in the block where a piece ends
    bool last = false;             // end of the file; the block may be empty
};

// Blocks travel from the reading thread to the hashing thread and back.
class TBlockChannel
{
public:
    // The whole pool starts out free and no block is added later. A block is owned by one queue or
    // one thread at a time, so its contents need no lock of their own.
    TBlockChannel()
    {
        for (std::size_t i = 0; i < BLOCKS; ++i) {
            m_free.push_back(std::make_unique<TBlock>());
        }
    }

    std::unique_ptr<TBlock> takeFree() { return take(m_free); }
    void giveFree(std::unique_ptr<TBlock> block) { give(m_free, std::move(block)); }
    std::unique_ptr<TBlock> takeFilled() { return take(m_filled); }
    void giveFilled(std::unique_ptr<TBlock> block) { give(m_filled, std::move(block)); }

private:
    using TQueue = std::deque<std::unique_ptr<TBlock>>;

    std::unique_ptr<TBlock> take(TQueue& queue)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Both queues share one condition variable, so a wakeup may concern the other queue; the
        // predicate checks the right one.
        m_changed.wait(lock, [&] { return !queue.empty(); });
        std::unique_ptr<TBlock> block = std::move(queue.front());
        queue.pop_front();
        return block;
    }

    void give(TQueue& queue, std::unique_ptr<TBlock> block)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            queue.push_back(std::move(block));
        }
        // Signalled after the lock is released, so a woken thread does not run straight into a
        // held mutex.
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    TQueue m_free;
    TQueue m_filled;
};

void printPiece(std::FILE* out, std::uint64_t offset, std::uint64_t length, const QByteArray& hash)
{
    static const char digits[] = "0123456789abcdef";
    char hex[2 * shared::TSha256::DIGEST_SIZE + 1];
    for (int i = 0; i < shared::TSha256::DIGEST_SIZE; ++i) {
        const auto byte = static_cast<unsigned char>(hash[i]);
        // High half first: a byte of 0xa7 is printed as "a7".
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 0xf];
    }
    hex[sizeof hex - 1] = '\0';
    std::fprintf(out, "%" PRIu64 " %" PRIu64 " %s\n", offset, length, hex);
}

// Runs on the second thread until it has handled the block marked last. The hash and `length`
// carry over between blocks, while `offset` moves only when a piece is complete. With a cut at
// 100000 in the first block of 262144 bytes and one at 40000 in the second, the second piece has
// offset 100000 and length 162144 + 40000 = 202144.
void hashBlocks(TBlockChannel& channel, std::FILE* out)
{
    shared::TSha256 hasher;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    while (true) {
        std::unique_ptr<TBlock> block = channel.takeFilled();
        std::size_t start = 0;
        for (std::size_t cut : block->cuts) {
            hasher.addData(reinterpret_cast<const char*>(block->bytes.get() + start), cut - start);
            length += cut - start;
            // There is no explicit reset, so the loop relies on result() leaving the hasher ready
            // for the next piece.
            printPiece(out, offset, length, hasher.result());
            offset += length;
            length = 0;
            start = cut;
        }
        // The rest after the last cut, or the whole block when it has none, opens or continues a
        // piece.
        hasher.addData(reinterpret_cast<const char*>(block->bytes.get() + start), block->size - start);
        length += block->size - start;
        // Copied before the block is given back, since the reader may refill it at once.
        const bool last = block->last;
        channel.giveFree(std::move(block));
        if (last) {
            // Zero when the file is empty or ends exactly on a cut; then there is no final piece
            // to print.
            if (length > 0) {
                printPiece(out, offset, length, hasher.result());
            }
            return;
        }
    }
}

class TFileDescriptor
{
public:
    explicit TFileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {}
    ~TFileDescriptor()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    // A copy would close the same descriptor twice.
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

[[noreturn]] void throwUnreadable(const QString& path, int error)
{
    throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

void listChunks(const QString& path, unsigned long average, std::FILE* out)
{
    shared::TChunkBoundaryFinder finder(average); // checks the average before anything is opened
    const QByteArray nativePath = QFile::encodeName(path);
    TFileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throwUnreadable(path, errno);
    }
    struct stat status
    {};
    if (::fstat(file.get(), &status) != 0) {
        throwUnreadable(path, errno);
    }
    // A directory can be opened read-only without error, so it is refused here, before the second
    // thread starts.
    if (S_ISDIR(status.st_mode)) {
        throwUnreadable(path, EISDIR);
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    // This thread reads and cuts; the hashing thread hashes and prints. Cutting costs about half
    // of what hashing does, so a second core hides it.
    TBlockChannel channel;
    std::thread hasher(hashBlocks, std::ref(channel), out);
    int readError = 0;
    while (true) {
        std::unique_ptr<TBlock> block = channel.takeFree();
        block->cuts.clear();
        block->size = 0;
        ssize_t got = 0;
        // A pipe may deliver less than asked for, so reading goes on until the block is full, the
        // input ends or an error other than an interruption occurs.
        do {
            got = ::read(file.get(), block->bytes.get() + block->size, BLOCK_SIZE - block->size);
            if (got > 0) {
                block->size += static_cast<std::size_t>(got);
            }
        } while ((got > 0 && block->size < BLOCK_SIZE) || (got < 0 && errno == EINTR));
        if (got < 0) {
            // Kept for later: throwing now would destroy a std::thread that is still joinable,
            // which ends the program. The block still goes out marked last, so that the hashing
            // thread stops.
            readError = errno;
        }
        // `got` is still positive when the block filled up. A file of exactly 262144 bytes
        // therefore gives one full block, then an empty one marked last.
        block->last = got <= 0;
        for (std::size_t start = 0; start < block->size;) {
            std::size_t consumed = 0;
            // `consumed` counts from `start`, so the sum is the offset in the block: 1000 and then
            // 3000 bytes give cuts at 1000 and 4000. The finder is shared by all blocks, which
            // lets a piece cross their borders.
            const bool cut = finder.findCut(block->bytes.get() + start, block->size - start, consumed);
            start += consumed;
            if (cut) {
                block->cuts.push_back(start);
            }
        }
        const bool last = block->last;
        channel.giveFilled(std::move(block));
        if (last) {
            break;
        }
    }
    hasher.join();
    if (readError != 0) {
        throwUnreadable(path, readError);
    }
}

} // namespace didorurpkg
