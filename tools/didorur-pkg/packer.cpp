// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer.h"

#include "shared/chunker.h"
#include "shared/packedcontainer.h"
#include "shared/sha256.h"
#include "shared/usablecores.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace didorurpkg {

namespace {

// Turns a source folder, and optionally an asset folder, into blobs named by the hash of their
// content plus JSON documents that say how to rebuild each file. pack() lists and cuts the files
// on its own thread and hands the pieces to TWorkers, whose threads encode and write them through
// one TBlobStore. The store's map is keyed by the unpacked hash, so equal pieces share one entry.
// Failures on the worker threads are kept as one error text. The workers must therefore be
// finished before that error is checked, and both must happen before blobs are looked up and
// documents written.
struct TSourceFile
{
    QString relativePath;
    QString absolutePath;
    std::uint64_t size = 0;
    bool executable = false;
    std::vector<std::size_t> pieces; // indices into the piece results, in file order
    QByteArray hash;
};

// What is left of a piece once its bytes are dropped; the hash is the key that finds its TBlob
// again.
struct TPieceResult
{
    QByteArray unpackedHash;
    std::uint64_t length = 0;
};

// A default-constructed TBlob also serves as a claim in the store's map while one task is still
// encoding the piece; the finished one replaces it.
struct TBlob
{
    QString fileName;
    std::uint64_t packedSize = 0;
    QByteArray packedHash;
    std::uint64_t unpackedSize = 0;
    QString codec;               // named in the document only when packing variants
    std::vector<TBlob> variants; // the piece's other encodings, in the publisher's order
};

// Reads the codec from the container's own header instead of relying on the requested one, because
// an encoder may have fallen back to another. An unreadable header or another algorithm number
// counts as raw.
QString algorithmName(const QByteArray& container)
{
    const auto header =
        shared::readPackedContainerHeader(container.constData(), static_cast<std::size_t>(container.size()));
    const int algorithm = header ? header->algorithm : -1;
    if (algorithm == static_cast<int>(shared::EPackedAlgorithm::Lzma20)) {
        return QStringLiteral("lzma");
    }
    if (algorithm == static_cast<int>(shared::EPackedAlgorithm::Miniz)) {
        return QStringLiteral("deflate");
    }
    return QStringLiteral("raw");
}

// Decoding speed rank: lower decodes faster.
int decodeRank(const QString& codec)
{
    // Any name other than raw and deflate ranks as slowest, together with lzma.
    return codec == QLatin1String("raw") ? 0 : codec == QLatin1String("deflate") ? 1 : 2;
}

// State shared by the packing tasks; guarded by m_mutex.
class TBlobStore
{
public:
    TBlobStore(QString folder, ECodec codec, std::vector<ECodec> variants, int level, const TCostModel& costModel)
        : m_folder(std::move(folder))
        , m_codec(codec)
        , m_variants(std::move(variants))
        , m_level(level)
        , m_costModel(costModel)
    {}

    // Runs on several threads at once. The lock is held only to claim the hash and to record the
    // outcome; encoding and disk work happen between the two, so pieces are compressed in
    // parallel. The hash is returned even when the piece is a duplicate or failed, since the
    // caller stores it by index.
    TPieceResult store(const QByteArray& piece)
    {
        TPieceResult result{shared::sha256(piece), static_cast<std::uint64_t>(piece.size())};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // emplace() succeeds only for the first task with this hash, so two equal pieces can
            // never write the same file at once. After an error the remaining pieces are skipped,
            // which can leave empty entries in the map.
            if (!m_blobs.emplace(result.unpackedHash, TBlob{}).second || !m_error.isEmpty()) {
                return result; // another task has it
            }
        }
        try {
            // A non-empty variant list takes the place of m_codec altogether.
            if (!m_variants.empty()) {
                storeVariants(piece, result);
                return result;
            }
            TBlob blob;
            bool reused = false;
            // The suffix is the same whatever codec the container holds. blob.codec stays empty on
            // this path, which keeps "codec" out of the document.
            blob.fileName = QString::fromLatin1(result.unpackedHash.toHex()) + QStringLiteral(".lzma");
            blob.unpackedSize = result.length;
            const QString path = m_folder + QLatin1Char('/') + blob.fileName;
            // The name carries only the hash, so a matching blob from an earlier run is taken
            // whatever codec or level it was packed with.
            QByteArray container = reusableBlob(path, result.unpackedHash);
            if (!container.isEmpty()) {
                reused = true;
            } else {
                const auto size = static_cast<std::size_t>(piece.size());
                // Only Auto weighs the cost model; a fixed codec needs just the level.
                container = m_codec == ECodec::Auto
                                ? encodeCheapestContainer(piece.constData(), size, m_level, m_costModel)
                                : encodeContainer(piece.constData(), size, m_codec, m_level);
                writeAtomically(path, container);
            }
            blob.packedSize = static_cast<std::uint64_t>(container.size());
            blob.packedHash = shared::sha256(container);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_blobs[result.unpackedHash] = blob;
            (reused ? m_reused : m_written) += 1;
            if (!reused) {
                countWritten(container);
            }
        } catch (const std::exception& error) {
            // An exception must not leave the thread function, as that would end the process. Only
            // the first message is kept, for pack() to throw on the calling thread.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error.isEmpty()) {
                m_error = QString::fromUtf8(error.what());
            }
        }
        return result;
    }

    QString error() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

    // Reads the three values under one lock, so they belong to the same moment even while tasks
    // are running.
    void counts(std::uint64_t& written, std::uint64_t& reused, std::uint64_t& bytesWritten) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        written = m_written;
        reused = m_reused;
        bytesWritten = m_bytesWritten;
    }

    struct TStoredCounts
    {
        std::uint64_t lzma = 0;
        std::uint64_t deflate = 0;
        std::uint64_t raw = 0;
    };

    TStoredCounts stored() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stored;
    }

    // Only after every task has finished.
    const TBlob& blob(const QByteArray& unpackedHash) const { return m_blobs.at(unpackedHash); }

private:
    // Caller holds m_mutex.
    void countWritten(const QByteArray& container)
    {
        // Only newly written containers get here, so the byte and codec totals leave out reused
        // blobs.
        m_bytesWritten += static_cast<std::uint64_t>(container.size());
        const QString codec = algorithmName(container);
        ++(codec == QLatin1String("lzma")      ? m_stored.lzma
           : codec == QLatin1String("deflate") ? m_stored.deflate
                                               : m_stored.raw);
    }

    // Every listed codec's encoding of the piece, kept where it is worth a choice. Blobs are named
    // by the piece's hash and their stored codec, so an earlier run's are found again.
    void storeVariants(const QByteArray& piece, const TPieceResult& result)
    {
        struct TEncoding
        {
            QString codec;
            QByteArray container;
            bool reused = false;
            int order = 0; // position in the publisher's list
        };
        std::vector<TEncoding> encodings;
        const QString hash = QString::fromLatin1(result.unpackedHash.toHex());
        for (std::size_t i = 0; i < m_variants.size(); ++i) {
            const QString wanted = m_variants[i] == ECodec::Lzma      ? QStringLiteral("lzma")
                                   : m_variants[i] == ECodec::Deflate ? QStringLiteral("deflate")
                                                                      : QStringLiteral("raw");
            TEncoding encoding;
            encoding.order = static_cast<int>(i);
            // The three-argument arg() substitutes in one pass, so a folder path that happens to
            // contain "%2" is left as it is. A deflate encoding is looked for as
            // "<hash>.deflate.lzma".
            encoding.container =
                reusableBlob(QStringLiteral("%1/%2.%3.lzma").arg(m_folder, hash, wanted), result.unpackedHash);
            encoding.reused = !encoding.container.isEmpty();
            if (!encoding.reused) {
                encoding.container =
                    encodeContainer(piece.constData(), static_cast<std::size_t>(piece.size()), m_variants[i], m_level);
            }
            // From here on the codec is the one found in the container, which may differ from the
            // wanted one.
            encoding.codec = algorithmName(encoding.container);
            if (!encoding.reused && encoding.codec != wanted) {
                // Fell back to another codec (RAW): its blob may be in place under that name.
                const QByteArray existing = reusableBlob(
                    QStringLiteral("%1/%2.%3.lzma").arg(m_folder, hash, encoding.codec), result.unpackedHash);
                if (!existing.isEmpty()) {
                    encoding.container = existing;
                    encoding.reused = true;
                }
            }
            // A codec that fell back to RAW (or was listed twice) adds nothing new.
            const bool seen = std::any_of(encodings.begin(), encodings.end(),
                                          [&](const TEncoding& other) { return other.codec == encoding.codec; });
            if (!seen) {
                encodings.push_back(std::move(encoding));
            }
        }
        // From the fastest decoder to the slowest: each must beat every faster one kept by the margin.
        std::sort(encodings.begin(), encodings.end(),
                  [](const TEncoding& a, const TEncoding& b) { return decodeRank(a.codec) < decodeRank(b.codec); });
        // Example with a margin of 10 and the list lzma, deflate, raw: containers of 1000 (raw),
        // 700 (deflate) and 650 (lzma) bytes. Raw is kept; deflate passes with 70000 <= 90000;
        // lzma fails with 65000 > 63000. After the sort back to list order, deflate is the main
        // blob and raw its variant.
        std::vector<TEncoding> kept;
        for (TEncoding& encoding : encodings) {
            const auto size = static_cast<std::uint64_t>(encoding.container.size());
            // Both sides are multiplied by 100 to stay in integers and avoid rounding.
            const bool worthIt = std::all_of(kept.begin(), kept.end(), [&](const TEncoding& faster) {
                return size * 100
                       <= static_cast<std::uint64_t>(faster.container.size()) * (100 - VARIANT_MARGIN_PERCENT);
            });
            // The fastest encoding is kept without a contest. As the variant list is not empty
            // here, kept and blobs hold at least one entry, which blobs.front() below depends on.
            if (kept.empty() || worthIt) {
                kept.push_back(std::move(encoding));
            }
        }
        // The first entry is the publisher's first listed codec that was kept.
        std::sort(kept.begin(), kept.end(), [](const TEncoding& a, const TEncoding& b) { return a.order < b.order; });

        std::vector<TBlob> blobs;
        for (const TEncoding& encoding : kept) {
            TBlob blob;
            blob.fileName = QStringLiteral("%1.%2.lzma").arg(hash, encoding.codec);
            blob.packedSize = static_cast<std::uint64_t>(encoding.container.size());
            blob.packedHash = shared::sha256(encoding.container);
            blob.unpackedSize = result.length;
            blob.codec = encoding.codec;
            // Encodings that lost the comparison are never written; a reused one is already on
            // disk under this very name.
            if (!encoding.reused) {
                writeAtomically(m_folder + QLatin1Char('/') + blob.fileName, encoding.container);
            }
            blobs.push_back(std::move(blob));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts are per encoding, so one piece can add several to the written and reused totals.
        for (const TEncoding& encoding : kept) {
            (encoding.reused ? m_reused : m_written) += 1;
            if (!encoding.reused) {
                countWritten(encoding.container);
            }
        }
        // The document has one chunk per piece: the first blob describes it, and the others hang
        // below it as variants.
        TBlob first = blobs.front();
        first.variants.assign(blobs.begin() + 1, blobs.end());
        m_blobs[result.unpackedHash] = std::move(first);
    }

    // The bytes of a blob left by an earlier run when they really decode to this piece.
    static QByteArray reusableBlob(const QString& path, const QByteArray& unpackedHash)
    {
        // An empty result means "encode it again". A missing file, a foreign format, a failed
        // decode and a hash mismatch all end that way, so a damaged blob is replaced instead of
        // stopping the run.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray container = file.readAll();
        if (!shared::isPackedContainer(container)) {
            return {};
        }
        const std::optional<QByteArray> decoded = shared::decodePackedContainer(container);
        if (!decoded || shared::sha256(*decoded) != unpackedHash) {
            return {};
        }
        return container;
    }

    static void writeAtomically(const QString& path, const QByteArray& bytes)
    {
        // QSaveFile writes to a temporary file and renames it in commit(), so an interrupted run
        // leaves no half-written blob under the final name. If open or write fails, commit() is
        // not reached and the old file stays.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            throw TPackError(QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString()));
        }
    }

    // The settings from here to m_costModel are const, so tasks read them without the lock.
    const QString m_folder;
    const ECodec m_codec;
    const std::vector<ECodec> m_variants;
    const int m_level;
    const TCostModel m_costModel;
    // Mutable so that the const getters can lock it while tasks are still running.
    mutable std::mutex m_mutex;
    // The mere presence of a key means that some task has taken the piece; the value is complete
    // only once that task has succeeded.
    std::map<QByteArray, TBlob> m_blobs;
    std::uint64_t m_written = 0;
    std::uint64_t m_reused = 0;
    std::uint64_t m_bytesWritten = 0;
    TStoredCounts m_stored;
    // Once this is set, store() takes up no further pieces.
    QString m_error;
};

// Packing threads fed from the cutting thread; at most a few pieces per thread wait in memory.
class TWorkers
{
public:
    // With 8 threads, up to 16 pieces wait in the queue while 8 more are being packed. This bounds
    // memory when cutting is faster than compressing.
    TWorkers(TBlobStore& store, int threads)
        : m_store(store)
        , m_maximumWaiting(static_cast<std::size_t>(threads) * 2)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { work(); });
        }
    }

    // Also runs when pack() leaves by an exception. Pieces already queued are still packed before
    // the threads are joined.
    ~TWorkers() { stop(); }

    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    // Queues a piece; blocks while enough are waiting. Returns the piece's index in finish().
    std::size_t submit(QByteArray piece)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < m_maximumWaiting; });
        // The result slot is reserved at submission, so results keep the cutting order whichever
        // thread finishes first.
        const std::size_t index = m_results.size();
        m_results.emplace_back();
        m_queue.emplace_back(index, std::move(piece));
        m_changed.notify_all();
        return index;
    }

    // Counts every piece a worker has dealt with, including duplicates and those skipped after an
    // error.
    std::uint64_t piecesDone() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }

    // Waits for every piece; the results in submission order.
    std::vector<TPieceResult> finish()
    {
        // Joining the threads is what makes the results complete. A piece submitted after this
        // point would find no thread to pack it.
        stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    void work()
    {
        while (true) {
            std::pair<std::size_t, QByteArray> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
                // Stopping ends a thread only when the queue is empty, so finish() loses no queued
                // piece.
                if (m_queue.empty()) {
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
                // Workers and the submitting thread wait on the same condition variable. Waking
                // just one could pick an idle worker and leave a blocked submit() asleep.
                m_changed.notify_all();
            }
            TPieceResult result = m_store.store(job.second);
            // Frees the piece's bytes before waiting for the lock.
            job.second.clear();
            std::lock_guard<std::mutex> lock(m_mutex);
            // The lock is needed even though each slot has a single writer, because submit() may
            // reallocate the vector at the same time.
            m_results[job.first] = std::move(result);
            ++m_done;
        }
    }

    // May be called twice, by finish() and then by the destructor: joined threads are no longer
    // joinable and are passed over.
    void stop()
    {
        {
            // Setting the flag under the lock keeps a worker from testing it, missing the
            // notification and then sleeping forever.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    TBlobStore& m_store;
    const std::size_t m_maximumWaiting;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::size_t, QByteArray>> m_queue;
    std::vector<TPieceResult> m_results;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    // Declared last so that the mutex, condition variable and queue exist before the first thread
    // uses them.
    std::vector<std::thread> m_threads;
};

// Compares cleaned absolute paths, and the folder itself counts as inside. The added slash keeps
// "/data/output" from matching "/data/out".
bool isInside(const QString& path, const QString& folder)
{
    const QString cleanPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

std::vector<TSourceFile> listFiles(const QString& folder)
{
    const QDir root(folder);
    std::vector<TSourceFile> files;
    // Hidden files are packed too. Linked folders are not entered, and an empty folder leaves no
    // trace because only files are listed.
    QDirIterator iterator(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        iterator.next();
        const QFileInfo info = iterator.fileInfo();
        TSourceFile file;
        file.absolutePath = info.absoluteFilePath();
        file.relativePath = root.relativeFilePath(file.absolutePath);
        // The size at listing time; pack() later compares it with the number of bytes really cut.
        file.size = static_cast<std::uint64_t>(info.size());
        file.executable = info.isExecutable();
        files.push_back(std::move(file));
    }
    // Gives the documents an order independent of the file system, and pack()'s binary search for
    // clashes requires it.
    std::sort(files.begin(), files.end(),
              [](const TSourceFile& a, const TSourceFile& b) { return a.relativePath < b.relativePath; });
    return files;
}

// Runs before anything is created, so bad options leave the output folder untouched.
void checkOptions(const TPackOptions& options)
{
    if (options.sourceDirectory.isEmpty() || !QFileInfo(options.sourceDirectory).isDir()) {
        throw TPackError(QStringLiteral("Source folder '%1' does not exist.").arg(options.sourceDirectory));
    }
    if (options.outputDirectory.isEmpty()) {
        throw TPackError(QStringLiteral("No output folder given (--output)."));
    }
    if (options.version.isEmpty()) {
        throw TPackError(QStringLiteral("No package version given (--version)."));
    }
    // The empty string is accepted and means "not given"; pack() then leaves the key out. The
    // variant list below works the same way.
    static const QStringList generations{QString(), QStringLiteral("first"), QStringLiteral("second")};
    if (!generations.contains(options.generation)) {
        throw TPackError(QStringLiteral("Unknown generation '%1' (first, second).").arg(options.generation));
    }
    static const QStringList variants{QString(), QStringLiteral("regular"), QStringLiteral("preview"),
                                      QStringLiteral("beta"), QStringLiteral("test")};
    if (!variants.contains(options.variant)) {
        throw TPackError(QStringLiteral("Unknown variant '%1' (regular, preview, beta, test).").arg(options.variant));
    }
    // True when exactly one of the two is given.
    if (options.assetDirectory.isEmpty() != options.assetVersion.isEmpty()) {
        throw TPackError(QStringLiteral("--assets and --asset-version go together."));
    }
    if (!options.assetDirectory.isEmpty() && !QFileInfo(options.assetDirectory).isDir()) {
        throw TPackError(QStringLiteral("Asset folder '%1' does not exist.").arg(options.assetDirectory));
    }
    // Auto is a way of choosing a codec, not a stored format, so it cannot stand for one variant.
    for (const ECodec codec : options.variants) {
        if (codec == ECodec::Auto) {
            throw TPackError(QStringLiteral("--variants lists stored codecs: lzma, deflate, raw."));
        }
    }
    if (options.level < 0 || options.level > 9) {
        throw TPackError(QStringLiteral("Level must be between 0 and 9."));
    }
    const TCostModel& model = options.costModel;
    for (const double rate :
         {model.linkBitsPerSecond, model.lzmaDecodeBytesPerSecond, model.deflateDecodeBytesPerSecond}) {
        // NaN would pass the comparison with zero, hence the separate isfinite() test.
        if (!std::isfinite(rate) || rate <= 0.0) {
            throw TPackError(QStringLiteral("Link speed and decode rates must be positive."));
        }
    }
    // Otherwise a later run would list the blobs and documents of this one as source files.
    for (const QString& folder : {options.sourceDirectory, options.assetDirectory}) {
        if (!folder.isEmpty() && isInside(options.outputDirectory, folder)) {
            throw TPackError(QStringLiteral("The output folder must not lie inside '%1'.").arg(folder));
        }
    }
}

QJsonObject chunkObject(const TBlob& blob, const QByteArray& unpackedHash)
{
    QJsonObject chunk;
    chunk.insert(QStringLiteral("url"), QStringLiteral("%1/%2").arg(QLatin1String(BLOB_FOLDER), blob.fileName));
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53, far beyond the
    // size of a piece.
    chunk.insert(QStringLiteral("packedsize"), static_cast<double>(blob.packedSize));
    chunk.insert(QStringLiteral("packedhash"), QString::fromLatin1(blob.packedHash.toHex()));
    chunk.insert(QStringLiteral("unpackedsize"), static_cast<double>(blob.unpackedSize));
    chunk.insert(QStringLiteral("unpackedhash"), QString::fromLatin1(unpackedHash.toHex()));
    chunk.insert(QStringLiteral("unpack"), true);
    if (!blob.codec.isEmpty()) {
        chunk.insert(QStringLiteral("codec"), blob.codec);
    }
    if (!blob.variants.empty()) {
        QJsonArray variants;
        // Variants carry no unpacked size or hash, since every encoding decodes to the same piece
        // and the chunk already states both.
        for (const TBlob& variant : blob.variants) {
            QJsonObject entry;
            entry.insert(QStringLiteral("codec"), variant.codec);
            entry.insert(QStringLiteral("url"),
                         QStringLiteral("%1/%2").arg(QLatin1String(BLOB_FOLDER), variant.fileName));
            entry.insert(QStringLiteral("packedsize"), static_cast<double>(variant.packedSize));
            entry.insert(QStringLiteral("packedhash"), QString::fromLatin1(variant.packedHash.toHex()));
            variants.append(entry);
        }
        chunk.insert(QStringLiteral("variants"), variants);
    }
    return chunk;
}

// Fills "chunks" and "files" of one document; chunk indices start at `firstIndex`.
int addFilesAndChunks(QJsonObject& document, const std::vector<TSourceFile>& files,
                      const std::vector<TPieceResult>& pieces, const TBlobStore& store, int firstIndex)
{
    QJsonArray chunks;
    QJsonArray fileArray;
    // Lists each piece once per document. With firstIndex 10, a file cut into A, B, A gets the
    // indices 10, 11, 10 and adds two chunks. The map is local, so a piece found in both package
    // and assets is described in both documents while its blob is stored once.
    std::map<QByteArray, int> indexOfHash;
    for (const TSourceFile& file : files) {
        QJsonArray indices;
        for (std::size_t piece : file.pieces) {
            const QByteArray& hash = pieces[piece].unpackedHash;
            auto found = indexOfHash.find(hash);
            if (found == indexOfHash.end()) {
                // The index must be taken before the append below, while the array's size is still
                // the new chunk's position.
                found = indexOfHash.emplace(hash, firstIndex + chunks.size()).first;
                chunks.append(chunkObject(store.blob(hash), hash));
            }
            indices.append(found->second);
        }
        QJsonObject entry;
        entry.insert(QStringLiteral("localfile"), file.relativePath);
        entry.insert(QStringLiteral("unpackedsize"), static_cast<double>(file.size));
        entry.insert(QStringLiteral("unpackedhash"), QString::fromLatin1(file.hash.toHex()));
        entry.insert(QStringLiteral("executable"), file.executable);
        entry.insert(QStringLiteral("chunks"), indices);
        fileArray.append(entry);
    }
    document.insert(QStringLiteral("chunks"), chunks);
    document.insert(QStringLiteral("files"), fileArray);
    // The number of distinct chunks added, which the caller uses as the offset for the next
    // document.
    return chunks.size();
}

// Goes through QSaveFile like the blobs, so readers see either the old document or the complete
// new one.
void writeDocument(const QString& path, const QJsonObject& document)
{
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw TPackError(QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString()));
    }
}

} // namespace

TPackResult pack(const TPackOptions& options)
{
    checkOptions(options);
    std::vector<TSourceFile> packageFiles = listFiles(options.sourceDirectory);
    std::vector<TSourceFile> assetFiles;
    if (!options.assetDirectory.isEmpty()) {
        assetFiles = listFiles(options.assetDirectory);
        for (const TSourceFile& asset : assetFiles) {
            // Relies on the order made by listFiles() and must use the same comparison.
            const bool clash = std::binary_search(
                packageFiles.begin(), packageFiles.end(), asset,
                [](const TSourceFile& a, const TSourceFile& b) { return a.relativePath < b.relativePath; });
            if (clash) {
                throw TPackError(
                    QStringLiteral("'%1' is both a package file and an asset file.").arg(asset.relativePath));
            }
        }
    }
    if (!options.executable.isEmpty()) {
        // Brings "./bin/app" into the form "bin/app" used by relativePath.
        const QString executable = QDir::cleanPath(options.executable);
        const auto found = std::find_if(packageFiles.begin(), packageFiles.end(),
                                        [&](const TSourceFile& file) { return file.relativePath == executable; });
        if (found == packageFiles.end()) {
            throw TPackError(
                QStringLiteral("Executable '%1' is not a file of the source folder.").arg(options.executable));
        }
        // Sets the flag even if the source file system does not mark the file as executable.
        found->executable = true;
    }

    const QString blobFolder = QDir(options.outputDirectory).filePath(QLatin1String(BLOB_FOLDER));
    if (!QDir().mkpath(blobFolder)) {
        throw TPackError(QStringLiteral("Cannot create folder '%1'.").arg(blobFolder));
    }

    TPackProgress progress;
    // The total is known before cutting starts, so the first progress report can already show a
    // share of it.
    for (const auto* list : {&packageFiles, &assetFiles}) {
        for (const TSourceFile& file : *list) {
            progress.bytesTotal += file.size;
        }
    }

    TBlobStore store(blobFolder, options.codec, options.variants, options.level, options.costModel);
    const int threads = options.threads > 0 ? options.threads : shared::usableCores();
    // Must be declared after the store: it is then destroyed first and joins the threads that
    // still use the store.
    TWorkers workers(store, threads);

    // Called from the cutting side and not from the workers, so the callback needs no locking
    // against itself. piecesDone trails piecesCut while pieces wait.
    const auto report = [&] {
        if (options.onProgress) {
            std::uint64_t ignored = 0;
            progress.piecesDone = workers.piecesDone();
            store.counts(progress.blobsWritten, progress.blobsReused, ignored);
            options.onProgress(progress);
        }
    };

    for (auto* list : {&packageFiles, &assetFiles}) {
        for (TSourceFile& file : *list) {
            // Opened only to get a clear reason for an unreadable file before the chunker, which
            // opens it by name, takes over.
            QFile probe(file.absolutePath);
            if (!probe.open(QIODevice::ReadOnly)) {
                throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(file.absolutePath, probe.errorString()));
            }
            probe.close();
            shared::TSha256 fileHash;
            std::uint64_t seen = 0;
            shared::splitIntoChunks(options.average, QFile::encodeName(file.absolutePath).toStdString(),
                                    [&](unsigned char* data, unsigned long length) {
                                        const char* bytes = reinterpret_cast<const char*>(data);
                                        fileHash.addData(bytes, length);
                                        // QByteArray copies the bytes, so the worker does not
                                        // depend on the chunker's buffer after this callback
                                        // returns. submit() may block here, which slows reading
                                        // down to the speed of packing.
                                        file.pieces.push_back(
                                            workers.submit(QByteArray(bytes, static_cast<int>(length))));
                                        ++progress.piecesCut;
                                        seen += length;
                                        progress.bytesRead += length;
                                        report();
                                    });
            file.hash = fileHash.result();
            // Catches a file that grew, shrank or broke off since it was listed; its recorded size
            // would not match its pieces.
            if (seen != file.size) {
                throw TPackError(
                    QStringLiteral("'%1' changed or could not be read while packing.").arg(file.absolutePath));
            }
            report();
        }
    }
    // Has to come before the error check, because a piece still queued could fail later.
    const std::vector<TPieceResult> pieces = workers.finish();
    report();
    const QString error = store.error();
    // Thrown before any document is written. Blobs already finished stay in the folder, where the
    // next run can reuse them.
    if (!error.isEmpty()) {
        throw TPackError(error);
    }

    TPackResult result;
    result.files = static_cast<int>(packageFiles.size() + assetFiles.size());
    result.bytesRead = progress.bytesRead;
    store.counts(result.blobsWritten, result.blobsReused, result.bytesWritten);
    const TBlobStore::TStoredCounts stored = store.stored();
    result.blobsLzma = stored.lzma;
    result.blobsDeflate = stored.deflate;
    result.blobsRaw = stored.raw;

    QJsonObject package;
    package.insert(QStringLiteral("version"), options.version);
    if (!options.executable.isEmpty()) {
        package.insert(QStringLiteral("executable"), QDir::cleanPath(options.executable));
    }
    if (!options.generation.isEmpty()) {
        package.insert(QStringLiteral("generation"), options.generation);
    }
    if (!options.variant.isEmpty()) {
        package.insert(QStringLiteral("variant"), options.variant);
    }
    package.insert(QStringLiteral("parameters"), QJsonArray::fromStringList(options.parameters));
    // The package's chunks start at 0, and the asset document continues the numbering.
    result.packageChunks = addFilesAndChunks(package, packageFiles, pieces, store, 0);
    writeDocument(QDir(options.outputDirectory).filePath(QStringLiteral("package.json")), package);

    if (!options.assetDirectory.isEmpty()) {
        QJsonObject assets;
        bool isNumber = false;
        // A version that is a whole number is stored as a JSON number, any other text as a string:
        // "26" becomes 26, while "1.19" stays "1.19".
        const int number = options.assetVersion.toInt(&isNumber);
        assets.insert(QStringLiteral("version"), isNumber ? QJsonValue(number) : QJsonValue(options.assetVersion));
        // With 120 package chunks the first asset chunk has index 120, so an index is never used
        // by both documents.
        result.assetChunks = addFilesAndChunks(assets, assetFiles, pieces, store, result.packageChunks);
        writeDocument(QDir(options.outputDirectory).filePath(QStringLiteral("assets.json")), assets);
    }
    return result;
}

} // namespace didorurpkg
