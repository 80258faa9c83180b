// SPDX-License-Identifier: GPL-3.0-or-later
// Chunker throughput, SHA-256 helper against QCryptographicHash, container decoding against a
// bare liblzma raw decoder on the same pieces, and the signature checks of a release against
// hashing the bytes it installs.
#include "bench_common.h"

#include "shared/chunker.h"
#include "shared/compressionhelper.h"
#include "shared/documentsignature.h"
#include "shared/packedcontainer.h"
#include "shared/sha256.h"

#include "containerwriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

namespace {

// Measures the shared library's own operations beside plain library calls that do the same work.
// Inputs are built before the timed loop, so the loop holds the measured operation alone, and
// DoNotOptimize keeps the compiler from dropping unused results. The decoding benchmarks share
// lazily built data: each container is encoded from the piece of the same index, and the game data
// is read and packed once for both codecs. Throughput figures for decoding count unpacked bytes.
constexpr std::size_t MiB = 1024 * 1024;

// --- chunker ---------------------------------------------------------------------------------

void BM_ChunkerRandom256MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random.bin"));
    {
        // The inner scope closes the file, and with that flushes Qt's write buffer, before the
        // chunker is given its name.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the input file");
            return;
        }
        // 16 blocks of 16 MiB make the 256 MiB while holding just one block in memory. Each block
        // has its own seed, so the content does not repeat from block to block.
        for (unsigned block = 0; block < 16; ++block) {
            file.write(bench::randomBytes(16 * MiB, block));
        }
    }
    const std::string file = QFile::encodeName(path).toStdString();
    std::size_t pieces = 0;
    for (auto _ : state) {
        // Reset in each pass, so the counter reports the pieces of one pass and not the sum over
        // the passes.
        pieces = 0;
        // The callback just counts and keeps its arguments alive, so the time measured is that of
        // the splitting itself, reading the file included.
        shared::splitIntoChunks(8388608, file, [&](unsigned char* data, unsigned long length) {
            benchmark::DoNotOptimize(data);
            benchmark::DoNotOptimize(length);
            ++pieces;
        });
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * static_cast<std::int64_t>(MiB));
}
// Wall-clock time is what counts here, because time spent waiting for the disk does not show up as
// CPU time.
BENCHMARK(BM_ChunkerRandom256MiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// --- hashing ---------------------------------------------------------------------------------

void BM_Sha256Helper(benchmark::State& state)
{
    const QByteArray data = bench::randomBytes(static_cast<std::size_t>(state.range(0)), 1);
    // One hasher serves all iterations, so its setup is paid once and outside the timing.
    shared::TSha256 hasher;
    for (auto _ : state) {
        hasher.addData(data);
        benchmark::DoNotOptimize(hasher.result());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
// The small size shows the fixed cost per digest, the large one the bulk rate. The two benchmarks
// below use the same sizes and the same seed, so the figures compare like with like.
BENCHMARK(BM_Sha256Helper)->Arg(4096)->Arg(8 * MiB)->MinTime(1.0);

// libcrypto's older one-shot interface, to show that the reused EVP context costs nothing.
void BM_Sha256LowLevelOneShot(benchmark::State& state)
{
    const QByteArray data = bench::randomBytes(static_cast<std::size_t>(state.range(0)), 1);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA256(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_Sha256LowLevelOneShot)->Arg(4096)->Arg(8 * MiB)->MinTime(1.0);

// Qt's one-shot call hands back a new QByteArray each time, and that allocation is part of the
// figure.
void BM_Sha256QCryptographicHash(benchmark::State& state)
{
    const QByteArray data = bench::randomBytes(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_Sha256QCryptographicHash)->Arg(4096)->Arg(8 * MiB)->MinTime(1.0);

// --- decoding --------------------------------------------------------------------------------

const QByteArray& piece(int kind)
{
    // Function-local statics are built on the first call and shared by later ones. Benchmarks must
    // therefore touch them before their timed loop, or the first iteration would pay for
    // generating the data.
    static const QByteArray mixed = bench::mixedBytes(8 * MiB, 7);
    static const QByteArray text = [] {
        QByteArray bytes = bench::mixedBytes(8 * MiB, 8);
        // Maps each byte to one of the letters 'a' to 'p' by its low four bits: 't' is 116, 116 %
        // 16 is 4, which gives 'e'. The cast to unsigned char keeps the remainder from going
        // negative where char is signed.
        for (char& c : bytes) {
            c = static_cast<char>('a' + (static_cast<unsigned char>(c) % 16));
        }
        return bytes;
    }();
    return kind == 0 ? mixed : text;
}

// Both containers are encoded on the first call, whichever kind is asked for. The kind is used as
// an index, so it must be 0 or 1.
const QByteArray& container(int kind)
{
    static const QByteArray containers[2] = {
        didorurpkg::encodeContainer(piece(0).constData(), static_cast<std::size_t>(piece(0).size()),
                                    didorurpkg::ECodec::Lzma, 6),
        didorurpkg::encodeContainer(piece(1).constData(), static_cast<std::size_t>(piece(1).size()),
                                    didorurpkg::ECodec::Lzma, 6)};
    return containers[kind];
}

void BM_DecodeContainer(benchmark::State& state)
{
    const QByteArray& input = container(static_cast<int>(state.range(0)));
    // Checked once before timing, since a decoder that returned wrong or short data could still
    // post a good rate. The call also builds the shared piece and container ahead of the loop.
    if (shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input)
        != piece(static_cast<int>(state.range(0)))) {
        state.SkipWithError("round trip failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input));
    }
    // Unpacked over packed size, so a larger figure means better compression.
    state.counters["ratio"] = static_cast<double>(8 * MiB) / static_cast<double>(input.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * static_cast<std::int64_t>(MiB));
}
BENCHMARK(BM_DecodeContainer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same stream straight through liblzma: set up the raw LZMA1 decoder from the properties and
// decode into a fresh buffer of the piece's size.
void BM_DecodeBareLiblzma(benchmark::State& state)
{
    const QByteArray& input = container(static_cast<int>(state.range(0)));
    const auto header = shared::readPackedContainerHeader(input.constData(), static_cast<std::size_t>(input.size()));
    const auto* payload = reinterpret_cast<const std::uint8_t*>(input.constData()) + header->payloadOffset;
    const std::size_t outputSize = static_cast<std::size_t>(header->unpackedLength);
    for (auto _ : state) {
        // A plain new[] leaves the buffer uninitialised; std::make_unique would zero it first and
        // charge that to liblzma.
        std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[outputSize]);
        // liblzma expects a filter chain to end with an LZMA_VLI_UNKNOWN entry.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The first five payload bytes are the LZMA1 properties. With a null allocator liblzma
        // allocates the options with malloc, which is why they are released with free below.
        if (lzma_properties_decode(&filters[0], nullptr, payload, 5) != LZMA_OK) {
            state.SkipWithError("bad properties");
            break;
        }
        lzma_stream stream = LZMA_STREAM_INIT;
        const lzma_ret initStatus = lzma_raw_decoder(&stream, filters);
        // The options are needed just for the setup. Freeing them before the status is looked at
        // covers the failure path as well.
        std::free(filters[0].options);
        if (initStatus != LZMA_OK) {
            state.SkipWithError("decoder setup failed");
            break;
        }
        stream.next_in = payload + shared::LZMA_PAYLOAD_STREAM_OFFSET;
        // The packed length counts from the start of the payload, so the bytes in front of the
        // stream are taken off.
        stream.avail_in = static_cast<std::size_t>(header->packedLength) - shared::LZMA_PAYLOAD_STREAM_OFFSET;
        stream.next_out = output.get();
        stream.avail_out = outputSize;
        // One call is enough, because the whole input and room for the whole output are there from
        // the start.
        const lzma_ret status = lzma_code(&stream, LZMA_RUN);
        lzma_end(&stream);
        // A raw LZMA1 stream without an end marker stops at LZMA_OK once the output is full; with
        // a marker it ends in LZMA_STREAM_END. Both count as success.
        if (status != LZMA_STREAM_END && status != LZMA_OK) {
            state.SkipWithError("liblzma failed");
            break;
        }
        benchmark::DoNotOptimize(output.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * static_cast<std::int64_t>(MiB));
}
BENCHMARK(BM_DecodeBareLiblzma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- decode rates on game-like data ---------------------------------------------------------

// Every file below $BENCH_GAME_DATA (bench/downloader_data.py), cut into 8 MiB pieces and packed
// with each codec; pieces the codec stores RAW are left out, as the launcher copies those. The
// rates, unpacked bytes per CPU second of one thread, back the decode-rate defaults of
// "didorur-pkg pack --codec auto".
struct TGamePieces
{
    // The index is the benchmark's argument: 0 for LZMA, 1 for deflate. The byte sums below use
    // the same index.
    std::vector<QByteArray> containers[2]; // LZMA, deflate
    std::int64_t unpacked[2] = {0, 0};
    std::int64_t packed[2] = {0, 0};
};

// Built once, on the first call, and shared by both codec runs. Without the environment variable
// the result stays empty and the benchmark reports itself as skipped.
const TGamePieces& gamePieces()
{
    static const TGamePieces pieces = [] {
        TGamePieces result;
        const QString folder = qEnvironmentVariable("BENCH_GAME_DATA");
        if (folder.isEmpty()) {
            return result;
        }
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            while (!file.atEnd()) {
                // Pieces do not cross file borders, so the last one of a file may be shorter: 20
                // MiB gives 8, 8 and 4. An empty file gives none.
                const QByteArray piece = file.read(8 * static_cast<qint64>(MiB));
                const didorurpkg::ECodec codecs[2] = {didorurpkg::ECodec::Lzma, didorurpkg::ECodec::Deflate};
                for (int i = 0; i < 2; ++i) {
                    const QByteArray container = didorurpkg::encodeContainer(
                        piece.constData(), static_cast<std::size_t>(piece.size()), codecs[i], 6);
                    const auto header = shared::readPackedContainerHeader(container.constData(),
                                                                          static_cast<std::size_t>(container.size()));
                    // The header tells what the encoder really stored, which may differ from the
                    // codec asked for. The test is made per codec, so the two lists need not cover
                    // the same pieces, and the sums count just what was kept.
                    if (header && header->algorithm != static_cast<int>(shared::EPackedAlgorithm::Raw)) {
                        result.containers[i].push_back(container);
                        result.unpacked[i] += piece.size();
                        result.packed[i] += container.size();
                    }
                }
            }
        }
        return result;
    }();
    return pieces;
}

void BM_DecodeGameData(benchmark::State& state)
{
    const int codec = static_cast<int>(state.range(0));
    const TGamePieces& pieces = gamePieces();
    if (pieces.containers[codec].empty()) {
        state.SkipWithError("set BENCH_GAME_DATA to a folder written by bench/downloader_data.py");
        return;
    }
    // One iteration decodes the whole set, so the time per iteration grows with the folder; the
    // byte rate is the figure to compare.
    for (auto _ : state) {
        for (const QByteArray& container : pieces.containers[codec]) {
            benchmark::DoNotOptimize(
                shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(container));
        }
    }
    state.SetLabel(codec == 0 ? "lzma" : "deflate");
    // Packed over unpacked size, the inverse of the ratio in BM_DecodeContainer: 6 MiB stored for
    // 8 MiB gives 0.75.
    state.counters["ratio"] = static_cast<double>(pieces.packed[codec]) / static_cast<double>(pieces.unpacked[codec]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pieces.unpacked[codec]);
}
BENCHMARK(BM_DecodeGameData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// --- signature checks ------------------------------------------------------------------------

// The documents of a 1 GiB release as the package tool writes them: 128 pieces of 8 MiB and 2000
// files, each file with its hash and the pieces it is made of; the asset document half of that.
QByteArray releaseDocument(int chunks, int files)
{
    QByteArray document = "{\"version\":\"1.4.0\",\"executable\":\"bin/didorur\",\"chunks\":[";
    for (int i = 0; i < chunks; ++i) {
        // Digests of the running number stand in for content hashes, so each entry has a different
        // one of the real length.
        const QByteArray hash = shared::sha256(QByteArray::number(i)).toHex();
        document += (i ? "," : "") + QByteArray("{\"url\":\"chunks/") + hash
                    + ".lzma\",\"packedsize\":6291456,"
                      "\"unpackedsize\":8388608,\"sha256\":\""
                    + hash + "\"}";
    }
    document += "],\"files\":[";
    for (int i = 0; i < files; ++i) {
        // Files are dealt out over the chunks in turn: with 128 chunks, file 130 names chunk 2.
        // The chunk count must not be zero.
        document += (i ? "," : "") + QByteArray("{\"localfile\":\"data/pack") + QByteArray::number(i)
                    + ".dat\",\"size\":536870,\"sha256\":\"" + shared::sha256(QByteArray::number(-i)).toHex()
                    + "\",\"chunks\":[" + QByteArray::number(i % chunks) + "]}";
    }
    return document + "]}";
}

// What a player's launcher does for the documents of one release: the main configuration, the
// package and the asset document, each hashed and its Ed25519 signature verified.
void BM_SignatureChecksOfA1GiBRelease(benchmark::State& state)
{
    const QByteArray key = shared::generateSecretKeyPem();
    const QList<QByteArray> keys{shared::publicKeyOfSecretKey(key)};
    // Far enough ahead that the signatures cannot expire while the benchmark runs.
    const QDateTime expires = QDateTime::currentDateTimeUtc().addDays(30);
    struct TSigned
    {
        QByteArray document;
        QByteArray signature;
        shared::EDocumentType type;
    };
    std::vector<TSigned> documents;
    const QByteArray main = "{\"packages\":[{\"name\":\"Didorur Online\",\"builds\":[{\"os\":\"linux\","
                            "\"architecture\":\"x86_64\",\"url\":\"client/linux/\"}]}]}";
    for (const auto& [document, type] : {std::pair{main, shared::EDocumentType::MainConfiguration},
                                         std::pair{releaseDocument(128, 2000), shared::EDocumentType::Package},
                                         std::pair{releaseDocument(64, 1000), shared::EDocumentType::Assets}})
        documents.push_back({document, shared::signDocument(key, type, 1765700000, expires, document), type});
    qint64 bytes = 0;
    for (const TSigned& document : documents)
        bytes += document.document.size();
    // Taken once, so reading the clock is not part of the measured checks.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        for (const TSigned& document : documents) {
            const shared::TSignatureCheck check =
                shared::checkDocumentSignature(document.document, document.signature, document.type, keys, now, 0);
            // A refused document may be turned down early and look fast, so a refusal invalidates
            // the run.
            if (!check.accepted())
                state.SkipWithError("a signature did not verify");
        }
    }
    // Reported as a size and not as a rate, to be held against the 1 GiB of the benchmark below.
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignatureChecksOfA1GiBRelease)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The baseline of the same run: hashing the 1 GiB the release installs, which every install does
// on top of fetching, decoding and writing it; a lower bound of the install's cost.
void BM_Sha256Of1GiB(benchmark::State& state)
{
    // The same 8 MiB piece is fed in 128 times, which hashes 1 GiB into one digest without keeping
    // 1 GiB in memory.
    const QByteArray piece = bench::randomBytes(8 * MiB, 3);
    shared::TSha256 hasher;
    for (auto _ : state) {
        for (int i = 0; i < 128; ++i)
            hasher.addData(piece);
        benchmark::DoNotOptimize(hasher.result());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128 * piece.size());
}
// The count is fixed, as a single pass is already long enough to time.
BENCHMARK(BM_Sha256Of1GiB)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
