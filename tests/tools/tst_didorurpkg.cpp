// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"
#include "configwriter.h"
#include "containerwriter.h"
#include "packer.h"
#include "support/testdata.h"

#include "launcher/config/packageconfigurationreader.h"
#include "shared/compressionhelper.h"
#include "shared/documentsignature.h"
#include "shared/packedcontainer.h"
#include "shared/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdio>
#include <random>
#include <unistd.h>

using namespace didorurpkg;

namespace {

// The average piece size in bytes that pack aims for: a file of 80000 bytes gives around 20 pieces
// instead of a single one.
constexpr unsigned long SMALL_AVERAGE = 4096; // many pieces from small fixtures

using testsupport::randomBytes;

// Compressible text drawn from six words. The same size and seed give the same bytes again, so
// tests call it a second time for the expected content instead of keeping a copy.
QByteArray text(int size, unsigned seed)
{
    static const char* const words[] = {"sword ", "shield ", "dragon ", "castle ", "potion ", "quest\n"};
    std::mt19937 generator(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        bytes += words[generator() % 6];
    }
    // The last word can run past the requested size, so the tail is cut to hit it exactly.
    bytes.resize(size);
    return bytes;
}

// Creates the folders on the way and replaces an existing file, since WriteOnly alone truncates. A
// failed check is recorded against the running test function.
void writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Closing flushes the content before the mode is changed and before another reader opens the
    // file.
    file.close();
    if (executable) {
        // The execute bit is added to the permissions the file already has, so it stays readable
        // and writable for its owner.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
}

// A file that cannot be read looks like an empty one; tests that care about the difference check
// for existence separately.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing file or a document that is no JSON object gives an empty object, so the checks on its
// keys fail rather than the read itself.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Runs the command line and captures what it prints.
struct TRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Calls runCommandLine inside the test process, with two memory streams in place of standard
// output and standard error, so status and messages can be checked without starting a program.
TRun run(const QStringList& arguments)
{
    TRun result;
    char* outBuffer = nullptr;
    char* errBuffer = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    // open_memstream allocates the buffer and updates pointer and size when the stream is flushed
    // or closed; until then outBuffer and outSize must not be used.
    std::FILE* out = open_memstream(&outBuffer, &outSize);
    std::FILE* err = open_memstream(&errBuffer, &errSize);
    result.status = runCommandLine(arguments, out, err);
    // Closing comes before the copies below because it brings the buffers and their sizes up to
    // date.
    std::fclose(out);
    std::fclose(err);
    // The size is passed along, so output that contains zero bytes is copied whole.
    result.out = QByteArray(outBuffer, static_cast<int>(outSize));
    result.err = QByteArray(errBuffer, static_cast<int>(errSize));
    // The buffers of open_memstream belong to the caller and outlive fclose, so they are released
    // here after the copy.
    std::free(outBuffer);
    std::free(errBuffer);
    return result;
}

// Rebuilds every file of a packed output folder through the launcher's document reader and the
// throwing decoder, checking every size and hash on the way; returns path -> bytes.
QMap<QString, QByteArray> installFromDocuments(const QString& outputFolder, QStringList* executables = nullptr)
{
    // The slash at the end matters when relative URLs are resolved: "chunks/a.lzma" against
    // "/tmp/out/" is "/tmp/out/chunks/a.lzma", but against "/tmp/out" it would be
    // "/tmp/chunks/a.lzma".
    const QUrl base = QUrl::fromLocalFile(QDir(outputFolder).absolutePath() + QLatin1Char('/'));
    // Without assets there is no assets.json, and readFile passes an empty document for it. Both
    // documents resolve their URLs against the same folder.
    const vessa::launcher::TPackageConfigurationReader reader(readFile(outputFolder + "/package.json"),
                                                              readFile(outputFolder + "/assets.json"), base, base);
    QMap<QString, QByteArray> files;
    if (!reader.initializedSuccessfully()) {
        // This and the failures below warn and return an empty map, so the caller's comparison of
        // contents fails and the warning in the log tells why.
        qWarning("documents not readable");
        return files;
    }
    // One list holds the chunks of both documents, and the files' indices count through it; asset
    // chunks follow those of the package.
    const auto& chunks = reader.containedChunks();
    for (const auto& file : reader.containedFiles()) {
        QByteArray content;
        for (int index : file.chunks()) {
            // The sign is tested before the cast, because a negative index would turn into a huge
            // unsigned one.
            if (index < 0 || static_cast<std::size_t>(index) >= chunks.size()) {
                qWarning("chunk index out of range");
                return {};
            }
            const auto& chunk = chunks[static_cast<std::size_t>(index)];
            const QByteArray blob = readFile(chunk.fileUrl().toLocalFile());
            // The blob is checked as downloaded, before decoding: a wrong size or hash here means
            // that the document and the file on disk disagree. The chunk must also be marked for
            // unpacking, since blobs are stored as containers.
            if (static_cast<unsigned long long>(blob.size()) != chunk.packedFileMetadata().fileSize()
                || shared::sha256(blob) != chunk.packedFileMetadata().fileHash() || !chunk.unpackAfterDownload()) {
                qWarning("packed blob does not match its document entry");
                return {};
            }
            // Despite its name the decoder also takes deflate and raw containers, going by the
            // container's header. It throws on bytes it cannot decode, which ends the test
            // function.
            const QByteArray unpacked = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(blob);
            if (static_cast<unsigned long long>(unpacked.size()) != chunk.unpackedFileMetadata().fileSize()
                || shared::sha256(unpacked) != chunk.unpackedFileMetadata().fileHash()) {
                qWarning("unpacked chunk does not match its document entry");
                return {};
            }
            // Pieces are joined in the order of the file's index list; the same chunk may occur
            // more than once, as for repeated content.
            content += unpacked;
        }
        // Correct chunks can still be listed in the wrong order or be incomplete, which only the
        // size and hash of the joined file reveal.
        if (static_cast<unsigned long long>(content.size()) != file.unpackedFileMetadata().fileSize()
            || shared::sha256(content) != file.unpackedFileMetadata().fileHash()) {
            qWarning("file does not match its document entry");
            return {};
        }
        files.insert(file.relativeLocalPath(), content);
        if (executables != nullptr && file.isExecutable()) {
            executables->append(file.relativeLocalPath());
        }
    }
    return files;
}

// Reads the codec number from a blob's header. A file that is missing or no container gives -1,
// which matches none of the numbers the tests expect.
int algorithmOf(const QString& blobPath)
{
    const QByteArray blob = readFile(blobPath);
    const auto header = shared::readPackedContainerHeader(blob.constData(), static_cast<std::size_t>(blob.size()));
    return header ? header->algorithm : -1;
}

} // namespace

Q_DECLARE_METATYPE(didorurpkg::ECodec)

class TstDidorurPkg : public QObject
{
    Q_OBJECT

private slots:
    void encodeContainerChoosesRawForIncompressible_data();
    void encodeContainerChoosesRawForIncompressible();
    void packRoundTrip_data();
    void packRoundTrip();
    void packVariants_data();
    void packVariants();
    void secondVersionReusesBlobsOfUnchangedPieces();
    void damagedLeftoverBlobIsRewritten();
    void packRejectsBadInput_data();
    void packRejectsBadInput();
    void commandLineErrors_data();
    void commandLineErrors();
    void helpListsEveryCommand_data();
    void helpListsEveryCommand();
    void unpackCommand();
    void chunksCommandMatchesGoldenFile();
    void configDocument();
    void configErrors_data();
    void configErrors();
    void keygenWritesAPrivateKeyOnce();
    void signedOutputs_data();
    void signedOutputs();
    void signErrors_data();
    void signErrors();
};

// The algorithm column is the number in the container's header: the rows expect 5 for LZMA, 3 for
// deflate and 0 for raw. It differs from the requested codec where packing does not pay off.
void TstDidorurPkg::encodeContainerChoosesRawForIncompressible_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<ECodec>("codec");
    QTest::addColumn<int>("algorithm");
    QTest::newRow("text, lzma") << text(100000, 1) << ECodec::Lzma << 5;
    QTest::newRow("text, deflate") << text(100000, 1) << ECodec::Deflate << 3;
    QTest::newRow("text, raw") << text(100000, 1) << ECodec::Raw << 0;
    QTest::newRow("random, lzma falls back to raw") << randomBytes(100000, 2) << ECodec::Lzma << 0;
    QTest::newRow("random, deflate falls back to raw") << randomBytes(100000, 2) << ECodec::Deflate << 0;
    // A single byte cannot get smaller by packing, so it is stored raw although LZMA is asked for.
    QTest::newRow("one byte") << QByteArray("x") << ECodec::Lzma << 0;
    // 2 << 20 is 2097152 bytes, 2 MiB, against the 100000 bytes of the small rows.
    QTest::newRow("large random piece, probed as incompressible") << randomBytes(2 << 20, 3) << ECodec::Lzma << 0;
    // The first 100000 bytes are random and the other 1997152 are text. A judgement by the start
    // alone would store the piece raw; the row demands that it is packed.
    QTest::newRow("large piece, random start, text after: packed")
        << (randomBytes(100000, 4) + text((2 << 20) - 100000, 5)) << ECodec::Lzma << 5;
}

void TstDidorurPkg::encodeContainerChoosesRawForIncompressible()
{
    QFETCH(QByteArray, data);
    QFETCH(ECodec, codec);
    QFETCH(int, algorithm);
    const QByteArray container = encodeContainer(data.constData(), static_cast<std::size_t>(data.size()), codec, 6);
    const auto header =
        shared::readPackedContainerHeader(container.constData(), static_cast<std::size_t>(container.size()));
    // The header is optional and is dereferenced below, so this check has to come first.
    QVERIFY(header);
    QCOMPARE(header->algorithm, algorithm);
    // The unpacked length is stated for raw containers as well.
    QCOMPARE(header->unpackedLength, static_cast<std::uint64_t>(data.size()));
    QCOMPARE(shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(container), data);
    // Where a codec was kept, the whole container with its header must be below nine tenths of the
    // input: under 90000 bytes for 100000. Raw containers save nothing and are left out.
    if (algorithm != 0) {
        QVERIFY(container.size() < data.size() * 9 / 10);
    }
}

void TstDidorurPkg::packRoundTrip_data()
{
    QTest::addColumn<ECodec>("codec");
    QTest::newRow("lzma") << ECodec::Lzma;
    QTest::newRow("deflate") << ECodec::Deflate;
    QTest::newRow("raw") << ECodec::Raw;
    QTest::newRow("auto") << ECodec::Auto;
}

// Packs a package and an asset folder with one codec, reinstalls both through the launcher's
// reader, and then checks the documents themselves: fields, chunk lists, index ranges and the
// codecs of the blobs.
void TstDidorurPkg::packRoundTrip()
{
    QFETCH(ECodec, codec);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("source");
    const QString assets = dir.filePath("assets");
    QMap<QString, QByteArray> expected;
    expected["bin/game"] = text(30000, 3);
    // The same 60000 bytes stand on both sides of 40000 random ones, so pieces of the second copy
    // can repeat those of the first, and the middle does not compress.
    expected["data/world.dat"] = text(60000, 4) + randomBytes(40000, 5) + text(60000, 4); // repeated pieces
    // An empty file has no bytes to cut into pieces but must still be listed and installed.
    expected["data/empty.bin"] = QByteArray();
    expected[".hidden"] = QByteArray("dot file");
    expected["Maps/a b.txt"] = text(5000, 6);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        writeFile(source + '/' + it.key(), it.value(), it.key() == "tools/helper.sh");
    }
    // This file carries its execute bit on disk, the one way for it to be listed as executable,
    // since no option names it.
    writeFile(source + "/tools/helper.sh", "#!/bin/sh\n", true);
    expected["tools/helper.sh"] = "#!/bin/sh\n";
    writeFile(assets + "/textures/stone.png", randomBytes(20000, 7));
    // Although these bytes also occur in the package, the asset document has to list chunks of its
    // own for them, as the index check below demands.
    writeFile(assets + "/textures/copy.png", text(60000, 4)); // shares pieces with data/world.dat
    expected["textures/stone.png"] = randomBytes(20000, 7);
    expected["textures/copy.png"] = text(60000, 4);

    TPackOptions options;
    options.sourceDirectory = source;
    options.outputDirectory = dir.filePath("cdn/client");
    options.version = "1.0.3";
    // bin/game is written without an execute bit, so it counts as executable because of this
    // option alone.
    options.executable = "bin/game";
    options.parameters = QStringList{"--fullscreen", "-windowed"};
    options.generation = "second";
    options.variant = "beta";
    options.assetDirectory = assets;
    options.assetVersion = "42";
    options.codec = codec;
    // The package has about 135000 distinct bytes, which at an average of 4096 makes some 33
    // pieces; the check for more than 20 leaves room for uneven cuts.
    options.average = SMALL_AVERAGE;
    options.threads = 2;
    const TPackResult result = pack(options);
    QCOMPARE(result.files, expected.size());
    QVERIFY(result.packageChunks > 20);
    // The output folder is new. Repeats within one run do not count as reused; the number stands
    // for blobs left by an earlier run.
    QCOMPARE(result.blobsReused, std::uint64_t{0});

    QStringList executables;
    const QMap<QString, QByteArray> installed = installFromDocuments(options.outputDirectory, &executables);
    // The names are compared first, because value() gives an empty array for a missing file, and
    // that would pass for data/empty.bin.
    QCOMPARE(installed.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(installed.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    // Sorting makes the check independent of the order in which the document lists the files.
    executables.sort();
    QCOMPARE(executables, (QStringList{"bin/game", "tools/helper.sh"}));

    const QJsonObject package = readJson(options.outputDirectory + "/package.json");
    QCOMPARE(package["version"].toString(), QStringLiteral("1.0.3"));
    QCOMPARE(package["executable"].toString(), QStringLiteral("bin/game"));
    QCOMPARE(package["generation"].toString(), QStringLiteral("second"));
    QCOMPARE(package["variant"].toString(), QStringLiteral("beta"));
    // Parameters keep their order and their one or two dashes.
    QCOMPARE(package["parameters"].toArray().toVariantList(), (QVariantList{"--fullscreen", "-windowed"}));
    const int packageChunks = package["chunks"].toArray().size();
    QCOMPARE(packageChunks, result.packageChunks);
    // Each distinct piece is listed once per document; blob URLs are relative.
    QSet<QString> urls;
    for (const QJsonValue& chunk : package["chunks"].toArray()) {
        const QString url = chunk.toObject()["url"].toString();
        QVERIFY2(url.startsWith("chunks/") && url.endsWith(".lzma"), qPrintable(url));
        QVERIFY(!urls.contains(url));
        urls.insert(url);
        // With the raw codec asked for, each listed blob must be stored raw, text included.
        if (codec == ECodec::Raw) {
            QCOMPARE(algorithmOf(options.outputDirectory + '/' + url), 0);
        }
    }
    // Asset chunk indices count after the package's chunks.
    const QJsonObject assetDocument = readJson(options.outputDirectory + "/assets.json");
    // The asset version is given as text but stands as a number in the document, unlike the
    // package version, which stays a string.
    QCOMPARE(assetDocument["version"].toInt(), 42);
    for (const QJsonValue& file : assetDocument["files"].toArray()) {
        for (const QJsonValue& index : file.toObject()["chunks"].toArray()) {
            // With 30 package chunks and 5 asset chunks, for example, asset files may refer to 30
            // up to 34 only.
            QVERIFY(index.toInt() >= packageChunks);
            QVERIFY(index.toInt() < packageChunks + assetDocument["chunks"].toArray().size());
        }
    }
    if (codec == ECodec::Auto) {
        // Each blob holds one of the three codecs the launcher reads; the random bytes stay RAW.
        QSet<int> algorithms;
        for (const QString& url : urls) {
            algorithms.insert(algorithmOf(options.outputDirectory + '/' + url));
        }
        QVERIFY(algorithms.contains(0));
        // More than one codec must occur: an automatic choice that stored everything raw would
        // pass the other two checks.
        QVERIFY(algorithms.size() > 1);
        // Taking away the three known numbers must leave nothing; a -1 from an unreadable blob
        // would remain and fail.
        QVERIFY((algorithms - QSet<int>{0, 3, 5}).isEmpty());
    }
    if (codec == ECodec::Lzma) {
        // The incompressible middle of world.dat is stored raw, its text pieces packed.
        QSet<int> algorithms;
        for (const QString& url : urls) {
            algorithms.insert(algorithmOf(options.outputDirectory + '/' + url));
        }
        // The set is compared exactly: the text must not fall back to raw, and the random bytes
        // must not be kept as LZMA.
        QCOMPARE(algorithms, (QSet<int>{0, 5}));
    }
}

// Each row gives the list for --variants and the codecs expected for a text piece, where packing
// pays off: the chunk's own entry first, then its variants in document order.
void TstDidorurPkg::packVariants_data()
{
    QTest::addColumn<QString>("list");            // empty: pack's default
    QTest::addColumn<QString>("firstOfText");     // codec of a text piece's first entry
    QTest::addColumn<QStringList>("otherOfText"); // codecs of its other entries

    QTest::newRow("lzma,deflate") << "lzma,deflate"
                                  << "lzma" << QStringList{"deflate"};
    // The chunk's own entry follows the order of the list, not the size of the encodings; LZMA is
    // second here although it is the smaller one.
    QTest::newRow("deflate,lzma: the publisher's first stays first") << "deflate,lzma"
                                                                     << "deflate" << QStringList{"lzma"};
    QTest::newRow("lzma,deflate,raw") << "lzma,deflate,raw"
                                      << "lzma" << QStringList{"deflate", "raw"};
    QTest::newRow("one codec: no choice") << "deflate"
                                          << "deflate" << QStringList{};
    // An empty list makes the test leave out the option altogether, so this row covers the
    // default.
    QTest::newRow("nothing given: lzma,deflate") << ""
                                                 << "lzma" << QStringList{"deflate"};
}

// Packs one compressible and one random file with several encodings per chunk. It checks the
// install by first entries, then each variant blob by itself, and last that a second run changes
// nothing in the chunk list.
void TstDidorurPkg::packVariants()
{
    QFETCH(QString, list);
    QFETCH(QString, firstOfText);
    QFETCH(QStringList, otherOfText);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("source");
    writeFile(source + "/story.txt", text(40000, 21));
    writeFile(source + "/noise.bin", randomBytes(20000, 22));
    const QString output = dir.filePath("cdn");
    // An empty list adds no arguments, because "--variants" followed by an empty string would be a
    // different command line.
    const QStringList choice = list.isEmpty() ? QStringList() : QStringList{"--variants", list};
    const TRun packed =
        run(QStringList{"pack", "--output", output, "--version", "1"} + choice + QStringList{"--threads", "2", source});
    QVERIFY2(packed.status == 0, packed.err.constData());

    // A launcher that knows nothing of the encodings installs from each chunk's first entry.
    const QMap<QString, QByteArray> installed = installFromDocuments(output);
    QCOMPARE(installed.value("story.txt"), text(40000, 21));
    QCOMPARE(installed.value("noise.bin"), randomBytes(20000, 22));

    const QUrl base = QUrl::fromLocalFile(output + '/');
    const vessa::launcher::TPackageConfigurationReader reader(readFile(output + "/package.json"), QByteArray(), base,
                                                              base);
    QVERIFY(reader.initializedSuccessfully());
    const auto& chunks = reader.containedChunks();
    // The lookup is dereferenced at once. The content checks above have already shown that the
    // document lists both files.
    const auto fileChunks = [&](const QString& path) { return reader.findFileByRelativePath(path)->chunks(); };
    for (int index : fileChunks("story.txt")) {
        const auto& chunk = chunks[static_cast<std::size_t>(index)];
        QCOMPARE(chunk.codec(), firstOfText);
        QStringList others;
        for (const auto& variant : chunk.variants()) {
            others << variant.codec;
            // Every encoding is its own blob of the declared size and yields the chunk's bytes.
            const QByteArray blob = readFile(variant.fileUrl.toLocalFile());
            QCOMPARE(static_cast<unsigned long long>(blob.size()), variant.packedFileMetadata.fileSize());
            QCOMPARE(shared::sha256(blob), variant.packedFileMetadata.fileHash());
            // A variant that shared its URL with the first entry would give the launcher no
            // choice.
            QVERIFY(variant.fileUrl != chunk.fileUrl());
            const QByteArray unpacked = shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(blob);
            QCOMPARE(shared::sha256(unpacked), chunk.unpackedFileMetadata().fileHash());
            // Each slower encoding is worth its place: at least the margin smaller than the faster ones.
            if (variant.codec == "lzma" || (variant.codec == "deflate" && chunk.codec() == "raw")) {
                // Multiplying both sides keeps the comparison in whole numbers. For a first entry
                // of 10000 bytes and a margin of M percent, the variant may have at most 100 *
                // (100 - M) bytes. Among the rows above, "deflate,lzma" is the one that gets here.
                QVERIFY(variant.packedFileMetadata.fileSize() * 100
                        <= chunk.packedFileMetadata().fileSize() * (100 - VARIANT_MARGIN_PERCENT));
            }
        }
        // The lists are compared with their order, so a missing, extra or swapped variant fails.
        QCOMPARE(others, otherOfText);
    }
    // Incompressible pieces fall back to RAW in every codec: one blob, nothing to choose.
    for (int index : fileChunks("noise.bin")) {
        // All encodings of such a piece would be the same raw container, so the list of variants
        // stays empty even in rows that name several codecs.
        QCOMPARE(chunks[static_cast<std::size_t>(index)].codec(), QStringLiteral("raw"));
        QVERIFY(chunks[static_cast<std::size_t>(index)].variants().empty());
    }

    // Packed again into the same folder, every blob is found in place and listed as before.
    const QJsonValue firstChunks = readJson(output + "/package.json")["chunks"];
    const TRun again =
        run(QStringList{"pack", "--output", output, "--version", "2"} + choice + QStringList{"--threads", "2", source});
    QVERIFY2(again.status == 0, again.err.constData());
    // The "; " in front pins the number: without it, "10 blobs written" would match as well.
    QVERIFY2(again.out.contains("; 0 blobs written"), again.out.constData());
    // The version differs between the runs, so just the chunk arrays are compared; they must agree
    // in order, sizes, hashes and URLs.
    QCOMPARE(readJson(output + "/package.json")["chunks"], firstChunks);
}

// Packs two versions into one folder. Pieces are found again by content, so a small change must
// cost a few blobs while the other files keep their URLs.
void TstDidorurPkg::secondVersionReusesBlobsOfUnchangedPieces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("source");
    writeFile(source + "/unchanged.dat", text(80000, 10));
    writeFile(source + "/changed.dat", text(80000, 11));
    TPackOptions options;
    options.sourceDirectory = source;
    options.outputDirectory = dir.filePath("out");
    options.version = "1";
    options.average = SMALL_AVERAGE;
    const TPackResult first = pack(options);
    // Two files of 80000 bytes make about 40 pieces at this average. More than ten are enough for
    // the counts below to mean something.
    QVERIFY(first.blobsWritten > 10);
    const QJsonObject firstDocument = readJson(options.outputDirectory + "/package.json");

    // Version 2: one file changes near its end, one file is new.
    QByteArray changed = text(80000, 11);
    // Ten bytes replace ten others, so the file keeps its length and the bytes around the change
    // stay as they were.
    changed.replace(70000, 10, "CHANGED!!!");
    writeFile(source + "/changed.dat", changed);
    writeFile(source + "/new.dat", "brand new");
    options.version = "2";
    const TPackResult second = pack(options);
    // The nine bytes of new.dat need a blob of their own, which leaves three for the pieces around
    // the change, since altered bytes can also move a cut.
    QVERIFY2(second.blobsWritten <= 4, qPrintable(QString::number(second.blobsWritten)));
    // The counts are unsigned; the earlier check for more than ten keeps this subtraction from
    // wrapping around.
    QVERIFY(second.blobsReused >= first.blobsWritten - 4);

    const QJsonObject secondDocument = readJson(options.outputDirectory + "/package.json");
    QCOMPARE(secondDocument["version"].toString(), QStringLiteral("2"));
    // Lists the blob URLs of one file in piece order by following its indices into the document's
    // chunks. A path that the document does not contain gives an empty list.
    const auto urlsOf = [](const QJsonObject& document, const QString& path) {
        const QJsonArray chunks = document["chunks"].toArray();
        QStringList urls;
        for (const QJsonValue& file : document["files"].toArray()) {
            if (file.toObject()["localfile"].toString() == path) {
                for (const QJsonValue& index : file.toObject()["chunks"].toArray()) {
                    urls << chunks[index.toInt()].toObject()["url"].toString();
                }
            }
        }
        return urls;
    };
    // Two empty lists would be equal, so this check keeps the next one from passing when the file
    // is missing from both documents.
    QVERIFY(!urlsOf(firstDocument, "unchanged.dat").isEmpty());
    QCOMPARE(urlsOf(secondDocument, "unchanged.dat"), urlsOf(firstDocument, "unchanged.dat"));
    QVERIFY(urlsOf(secondDocument, "changed.dat") != urlsOf(firstDocument, "changed.dat"));
    // The change lies at byte 70000, far behind the first piece, whose blob must therefore stay
    // the same.
    QCOMPARE(urlsOf(secondDocument, "changed.dat").first(), urlsOf(firstDocument, "changed.dat").first());

    const QMap<QString, QByteArray> installed = installFromDocuments(options.outputDirectory);
    QCOMPARE(installed.value("changed.dat"), changed);
    QCOMPARE(installed.value("unchanged.dat"), text(80000, 10));
    QCOMPARE(installed.value("new.dat"), QByteArray("brand new"));
}

// A blob's file name alone does not prove its content: pack must notice a leftover that was cut
// short and write it again instead of counting it as reused.
void TstDidorurPkg::damagedLeftoverBlobIsRewritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("source/file.txt"), text(3000, 20));
    TPackOptions options;
    options.sourceDirectory = dir.filePath("source");
    options.outputDirectory = dir.filePath("out");
    options.version = "1";
    // With the default average the 3000 bytes form a single piece. The count of one also makes
    // sure that first() below picks the right file.
    QCOMPARE(pack(options).blobsWritten, std::uint64_t{1});
    const QString blob = QDir(dir.filePath("out/chunks")).entryInfoList(QDir::Files).first().absoluteFilePath();
    // The name stays while the content shrinks to its first 20 bytes, so a check for mere
    // existence would be fooled.
    writeFile(blob, readFile(blob).left(20)); // as after a crash of some other tool
    const TPackResult again = pack(options);
    QCOMPARE(again.blobsWritten, std::uint64_t{1});
    QCOMPARE(again.blobsReused, std::uint64_t{0});
    // The install recomputes sizes and hashes, so it would fail if the damaged bytes were still in
    // place.
    QCOMPARE(installFromDocuments(options.outputDirectory).value("file.txt"), text(3000, 20));
}

// The first column names the one setting that packRejectsBadInput spoils; the second is a part of
// the error text that must come out.
void TstDidorurPkg::packRejectsBadInput_data()
{
    QTest::addColumn<QString>("mistake");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing source") << "source"
                                    << "does not exist";
    QTest::newRow("executable not in source") << "executable"
                                              << "is not a file of the source folder";
    QTest::newRow("output inside source") << "output"
                                          << "must not lie inside";
    QTest::newRow("unknown generation") << "generation"
                                        << "Unknown generation";
    QTest::newRow("assets without version") << "assets"
                                            << "go together";
    QTest::newRow("asset file clashes with package file") << "clash"
                                                          << "both a package file and an asset file";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "Cannot read";
}

// Starts from options that would work and spoils one of them per row, so the error can be traced
// to that mistake.
void TstDidorurPkg::packRejectsBadInput()
{
    QFETCH(QString, mistake);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("source/a.txt"), "a");
    // Both folders hold an a.txt on purpose. The names meet when the asset folder is given
    // together with its version, as in the "clash" row.
    writeFile(dir.filePath("assets/a.txt"), "a");
    TPackOptions options;
    options.sourceDirectory = dir.filePath("source");
    options.outputDirectory = dir.filePath("out");
    options.version = "1";
    if (mistake == "source") {
        options.sourceDirectory = dir.filePath("nothing");
    } else if (mistake == "executable") {
        options.executable = "b.exe";
    } else if (mistake == "output") {
        options.outputDirectory = dir.filePath("source/out");
    } else if (mistake == "generation") {
        options.generation = "third";
    } else if (mistake == "assets") {
        // The asset version stays unset here, which is the mistake itself: one of the pair without
        // the other.
        options.assetDirectory = dir.filePath("assets");
    } else if (mistake == "clash") {
        options.assetDirectory = dir.filePath("assets");
        options.assetVersion = "1";
    } else if (mistake == "unreadable") {
        // Root is not bound by permission bits, so the file could be read and no error would come.
        if (geteuid() == 0) {
            QSKIP("root reads every file");
        }
        // The owner keeps just the right to write. The temporary folder can still be removed, as
        // that depends on the folder's permissions and not on the file's.
        QFile::setPermissions(dir.filePath("source/a.txt"), QFileDevice::WriteOwner);
    }
    try {
        pack(options);
        // Reached if pack returns normally. QFAIL then leaves the test function, so a missing
        // error cannot pass as success.
        QFAIL("no error");
    } catch (const TPackError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
    }
    // No document may be left in this folder after an error, since a launcher could take it for a
    // finished package.
    QVERIFY(!QFile::exists(dir.filePath("out/package.json")));
}

// Two kinds of failure are told apart by status: EXIT_USAGE for a command line that is wrong in
// itself, EXIT_FAILED for a well-formed one whose work cannot be done.
void TstDidorurPkg::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no arguments") << QStringList{} << EXIT_USAGE << "Usage: didorur-pkg";
    QTest::newRow("unknown command") << QStringList{"repack"} << EXIT_USAGE << "Unknown command 'repack'";
    QTest::newRow("pack without version") << QStringList{"pack", "--output", "x", "src"} << EXIT_USAGE << "--version";
    QTest::newRow("pack unknown option") << QStringList{"pack", "--fast", "src"} << EXIT_USAGE
                                         << "Unknown option '--fast'";
    // The option stands last, so there is no argument after it to serve as its value.
    QTest::newRow("pack option without value")
        << QStringList{"pack", "src", "--output"} << EXIT_USAGE << "--output needs a value";
    QTest::newRow("pack unknown codec") << QStringList{"pack", "--codec", "zstd", "src"} << EXIT_USAGE
                                        << "Unknown codec 'zstd'";
    QTest::newRow("pack link speed with a fixed codec")
        << QStringList{"pack", "--codec", "lzma", "--link-speed", "1G", "src"} << EXIT_USAGE
        << "--link-speed only applies to --codec auto";
    // Both options are written with an equals sign here, so that form is covered along with the
    // separate one used in the row before.
    QTest::newRow("pack decode rate with a fixed codec")
        << QStringList{"pack", "--lzma-decode-rate=50", "--codec=deflate", "src"} << EXIT_USAGE
        << "--lzma-decode-rate only applies";
    QTest::newRow("pack link speed without a number")
        << QStringList{"pack", "--link-speed", "fast", "src"} << EXIT_USAGE << "--link-speed expects bits per second";
    QTest::newRow("pack zero decode rate") << QStringList{"pack", "--deflate-decode-rate", "0", "src"} << EXIT_USAGE
                                           << "--deflate-decode-rate expects a positive number";
    QTest::newRow("pack unknown codec in the variants")
        << QStringList{"pack", "--variants", "lzma,zstd", "src"} << EXIT_USAGE << "Unknown codec 'zstd' in --variants";
    QTest::newRow("pack variants with a codec")
        << QStringList{"pack", "--variants", "lzma,deflate", "--codec", "lzma", "src"} << EXIT_USAGE
        << "--variants and --codec do not go together";
    // --variants excludes the automatic choice just as a fixed codec does, so a link speed has
    // nothing to act on and is refused instead of ignored.
    QTest::newRow("pack variants with a link speed")
        << QStringList{"pack", "--variants", "lzma,deflate", "--link-speed", "1G", "src"} << EXIT_USAGE
        << "--link-speed only applies to --codec auto";
    QTest::newRow("pack level out of range")
        << QStringList{"pack", "--level=12", "src"} << EXIT_USAGE << "--level expects";
    // All required options are present, so the command line is accepted and the failure comes from
    // the folder that does not exist.
    QTest::newRow("pack missing source") << QStringList{"pack",      "--output", "/nonexistent/out",
                                                        "--version", "1",        "/nonexistent/src"}
                                         << EXIT_FAILED << "does not exist";
    QTest::newRow("chunks missing file") << QStringList{"chunks", "/nonexistent/file"} << EXIT_FAILED
                                         << "Cannot read '/nonexistent/file'";
    // /dev/null can be read and is empty, so the average is the one thing wrong in this row and
    // the next.
    QTest::newRow("chunks average too small")
        << QStringList{"chunks", "--average", "255", "/dev/null"} << EXIT_USAGE << "average < AVERAGE_MIN";
    QTest::newRow("chunks average not a number")
        << QStringList{"chunks", "--average", "big", "/dev/null"} << EXIT_USAGE << "--average expects a number";
    QTest::newRow("unpack one argument") << QStringList{"unpack", "in"} << EXIT_USAGE << "unpack needs IN and OUT";
    QTest::newRow("unpack missing input") << QStringList{"unpack", "/nonexistent/in", "/nonexistent/out"} << EXIT_FAILED
                                          << "Cannot read '/nonexistent/in'";
}

void TstDidorurPkg::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    const TRun result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    // Messages belong on standard error alone; a script that reads standard output must not take
    // them for a result.
    QVERIFY(result.out.isEmpty());
}

void TstDidorurPkg::helpListsEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    // Regression: install and verify had a parser and usage text of their own that --help missed.
    for (const char* command : {"pack", "config", "keygen", "sign", "install", "verify", "unpack", "chunks", "survey"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// Checks three things per command: that the general help lists it, that its own help is the same
// text, and that a bad option points the user there.
void TstDidorurPkg::helpListsEveryCommand()
{
    QFETCH(QString, command);
    const TRun help = run({"--help"});
    QCOMPARE(help.status, EXIT_OK);
    // The line break and indent before the name keep "pack" from matching inside "unpack", and the
    // blank or line break after it keeps a longer word from matching.
    QVERIFY2(help.out.contains("\n  " + command.toLatin1() + ' ')
                 || help.out.contains("\n  " + command.toLatin1() + '\n'),
             help.out.constData());
    QVERIFY(help.out.contains("Exit status"));
    // The command's own help is its part of the same text.
    const TRun own = run({command, "--help"});
    QCOMPARE(own.status, EXIT_OK);
    // The first line of a command's own help is its heading and is not part of the general text.
    // Without any line break, indexOf gives -1 and the whole text is kept.
    const QByteArray part = own.out.mid(own.out.indexOf('\n') + 1);
    // Each text contains the empty string, so an empty part would make the next check pass without
    // proving anything.
    QVERIFY(!part.isEmpty());
    QVERIFY2(help.out.contains(part), own.out.constData());
    // A bad option names the command and points at its help.
    const TRun bad = run({command, "--no-such-option"});
    if (command != QLatin1String("survey")) { // survey makes its own application: the program runs it
        QCOMPARE(bad.status, EXIT_USAGE);
        QVERIFY2(bad.err.contains("didorur-pkg " + command.toLatin1() + " --help"), bad.err.constData());
    }
}

// Covers three kinds of input: a container is decoded, a file that is no container is copied as it
// is, and a container with an unsupported codec is an error.
void TstDidorurPkg::unpackCommand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray data = text(50000, 30);
    writeFile(dir.filePath("packed.lzma"),
              encodeContainer(data.constData(), static_cast<std::size_t>(data.size()), ECodec::Lzma, 6));
    writeFile(dir.filePath("plain.txt"), "not a container");
    // The literal is split because a hex escape takes in all hex digits that follow, and a, b and
    // c are such digits. The length of 7 is the four header bytes plus these three letters.
    QByteArray undecodable("\x70\x09\x03\x03"
                           "abc",
                           7); // ZSTD, unsupported
    writeFile(dir.filePath("zstd.bin"), undecodable);

    TRun result = run({"unpack", dir.filePath("packed.lzma"), dir.filePath("packed.out")});
    QCOMPARE(result.status, EXIT_OK);
    QCOMPARE(readFile(dir.filePath("packed.out")), data);

    result = run({"unpack", dir.filePath("plain.txt"), dir.filePath("plain.out")});
    QCOMPARE(result.status, EXIT_OK);
    // Bytes without a container header pass through unchanged, and the status is still success.
    QCOMPARE(readFile(dir.filePath("plain.out")), QByteArray("not a container"));

    result = run({"unpack", dir.filePath("zstd.bin"), dir.filePath("zstd.out")});
    QCOMPARE(result.status, EXIT_FAILED);
    // The whole message is compared, so the decoder's exception must arrive as one plain line
    // behind the program's name.
    QCOMPARE(result.err, QByteArray("didorur-pkg: Invalid input data could not be decompressed\n"));
    // A failed run must not leave an output file, not even an empty one.
    QVERIFY(!QFile::exists(dir.filePath("zstd.out")));
}

// Compares the printed pieces with a stored list. Cuts that move would give new blobs to unchanged
// files, so a difference here matters to published packages.
void TstDidorurPkg::chunksCommandMatchesGoldenFile()
{
    // The environment variable names the source folder at run time; the path built into the test
    // is used when it is unset.
    const QString data = qEnvironmentVariable("DIDORUR_SOURCE_DIR", QStringLiteral(DIDORUR_SOURCE_DIR_FALLBACK))
                         + QStringLiteral("/tests/shared/data/");
    const TRun result = run({"chunks", "--average", "512", data + "chunker_golden.bin"});
    QCOMPARE(result.status, EXIT_OK);
    QByteArray expected;
    for (const QByteArray& line : readFile(data + "chunker_golden.txt").split('\n')) {
        // The stored list may hold comments and blank lines, which the command does not print. The
        // rest gets back the line break that split() removed.
        if (!line.isEmpty() && !line.startsWith('#')) {
            expected += line + '\n';
        }
    }
    QCOMPARE(result.out, expected);

    QTemporaryDir dir;
    writeFile(dir.filePath("empty"), QByteArray());
    // An empty file has no pieces: the command prints nothing and still succeeds.
    const TRun empty = run({"chunks", dir.filePath("empty")});
    QCOMPARE(empty.status, EXIT_OK);
    QCOMPARE(empty.out, QByteArray());
}

// Builds one configuration from nearly the full set of options and checks where each value ends
// up. Options of a package apply to the --launcher or --package before them, and --assets-url to
// the --build before it.
void TstDidorurPkg::configDocument()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath("launchermetadata.json");
    // Every option of the document once; the last package gets its build in the second run.
    const QStringList arguments{"config",
                                "--output",
                                output,
                                "--hints=https://cdn.example.invalid/hints.json",
                                "--show-package-names",
                                "--launcher",
                                "Didorur Launcher",
                                "--build",
                                "macos/x86_64=launcher/macos/",
                                "--package",
                                "Didorur Online",
                                "--directory",
                                "Didorur",
                                "--install-automatically",
                                "--logo-link",
                                "https://example.invalid/",
                                "--build",
                                "MACOS/X86_64=client/macos/",
                                "--assets-url",
                                "client/macos/assets.json",
                                "--build",
                                "linux/x86_64=https://other.example.invalid/linux/package.json",
                                "--package",
                                "Didorur Test"};
    // "Didorur Test" is still without a build here, so the command is refused although the other
    // entries are complete.
    const TRun result = run(arguments);
    QCOMPARE(result.status, EXIT_USAGE); // the last package has no build
    QVERIFY(result.err.contains("'Didorur Test' has no --build"));

    // An option appended at the end belongs to the last package, which completes "Didorur Test"
    // and leaves the others alone.
    const TRun ok = run(arguments + QStringList{"--build", "windows/i386=test/"});
    QCOMPARE(ok.status, EXIT_OK);
    const QJsonObject root = readJson(output);
    QCOMPARE(root["hints"].toString(), QStringLiteral("https://cdn.example.invalid/hints.json"));
    QCOMPARE(root["showpackagenames"].toBool(), true);
    // A missing key would read as false too; what matters is that the document does not turn the
    // setting on.
    QCOMPARE(root["preventdefaultautostart"].toBool(), false);
    // Options that were not given leave no key behind, instead of an empty value.
    QVERIFY(!root.contains("funnel"));
    QVERIFY(!root.contains("mirrors"));
    const QJsonObject launcher = root["launcher"].toObject();
    QCOMPARE(launcher["name"].toString(), QStringLiteral("Didorur Launcher"));
    // No --directory was given for the launcher, so the folder name comes from its name without
    // the blank.
    QCOMPARE(launcher["directoryname"].toString(), QStringLiteral("DidorurLauncher"));
    // A build URL that ends in a slash names a folder, and "package.json" is added:
    // "launcher/macos/" becomes "launcher/macos/package.json".
    QCOMPARE(launcher["builds"].toArray().first().toObject()["url"].toString(),
             QStringLiteral("launcher/macos/package.json"));
    const QJsonArray packages = root["packages"].toArray();
    QCOMPARE(packages.size(), 2);
    const QJsonObject client = packages[0].toObject();
    QCOMPARE(client["directoryname"].toString(), QStringLiteral("Didorur"));
    QCOMPARE(client["installautomatically"].toBool(), true);
    QCOMPARE(client["logolinktarget"].toString(), QStringLiteral("https://example.invalid/"));
    const QJsonArray builds = client["builds"].toArray();
    QCOMPARE(builds.size(), 2);
    // The argument was "MACOS/X86_64"; system and architecture are stored in lower case.
    QCOMPARE(builds[0].toObject()["os"].toString(), QStringLiteral("macos"));
    QCOMPARE(builds[0].toObject()["architecture"].toString(), QStringLiteral("x86_64"));
    QCOMPARE(builds[0].toObject()["url"].toString(), QStringLiteral("client/macos/package.json"));
    QCOMPARE(builds[0].toObject()["assetsurl"].toString(), QStringLiteral("client/macos/assets.json"));
    // The assets URL was given between the two builds, so it belongs to the first and must not
    // carry over to the second.
    QVERIFY(!builds[1].toObject().contains("assetsurl"));
    QCOMPARE(packages[1].toObject()["builds"].toArray().first().toObject()["os"].toString(), QStringLiteral("windows"));

    // Without --output the document goes to standard output, so it must parse as JSON with nothing
    // else printed around it.
    const TRun toStdout = run({"config", "--package", "P", "--build", "linux/x86_64=p/", "--mirror",
                               "https://m1.example.invalid/didorur/", "--mirror", "http://127.0.0.1:8081/"});
    QCOMPARE(toStdout.status, EXIT_OK);
    const QJsonObject printed = QJsonDocument::fromJson(toStdout.out).object();
    QCOMPARE(printed["packages"].toArray().size(), 1);
    // Repeated --mirror options add up, and their order is kept.
    QCOMPARE(printed["mirrors"].toArray(),
             (QJsonArray{"https://m1.example.invalid/didorur/", "http://127.0.0.1:8081/"}));
}

// Each row is a command line that config must refuse with EXIT_USAGE; the message column holds the
// part that tells the user what to correct.
void TstDidorurPkg::configErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // There is no launcher or package yet that the folder name could apply to.
    QTest::newRow("package option before any package") << QStringList{"--directory", "X"} << "must follow --launcher";
    QTest::newRow("assets-url before any build")
        << QStringList{"--package", "P", "--assets-url", "a.json"} << "must follow a --build";
    QTest::newRow("unknown system") << QStringList{"--package", "P", "--build", "beos/x86_64=p/"}
                                    << "Unknown system 'beos'";
    QTest::newRow("unknown architecture")
        << QStringList{"--package", "P", "--build", "linux/arm64=p/"} << "Unknown architecture 'arm64'";
    QTest::newRow("malformed build") << QStringList{"--package", "P", "--build", "linux-x86_64"}
                                     << "OS/ARCHITECTURE=URL";
    // "linux" and "Linux" are the same system after lower-casing, so this counts as a duplicate.
    QTest::newRow("two builds for one system")
        << QStringList{"--package", "P", "--build", "linux/x86_64=a/", "--build", "Linux/x86_64=b/"}
        << "two builds for linux/x86_64";
    // The builds alone would be allowed; the repeated name is what makes this an error.
    QTest::newRow("two packages of one name")
        << QStringList{"--package", "P", "--build", "linux/x86_64=a/", "--package", "P", "--build", "linux/x86_64=b/"}
        << "Two client packages are named 'P'";
    QTest::newRow("two launchers") << QStringList{"--launcher", "L", "--launcher", "M"} << "Only one --launcher";
    // A name with ".." would put the package outside the launcher's packages folder, so
    // --directory must be a plain folder name.
    QTest::newRow("directory leaving the packages folder")
        << QStringList{"--package", "P", "--directory", "../x", "--build", "linux/x86_64=a/"} << "plain --directory";
    QTest::newRow("unknown option") << QStringList{"--colour", "red"} << "Unknown argument '--colour'";
    QTest::newRow("mirror that is no http(s) URL") << QStringList{"--mirror", "ftp://m.example.invalid/"}
                                                   << "--mirror 'ftp://m.example.invalid/' is not an http or https URL";
}

void TstDidorurPkg::configErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const TRun result = run(QStringList{"config"} + arguments);
    QCOMPARE(result.status, EXIT_USAGE);
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
}

// The printed key is the one the file holds; the file is the owner's alone and never replaced.
void TstDidorurPkg::keygenWritesAPrivateKeyOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyFile = dir.filePath("publisher.pem");
    const TRun first = run({"keygen", keyFile});
    QCOMPARE(first.status, EXIT_OK);
    // trimmed() removes the final line break; otherwise the last piece of the split would be empty
    // instead of the key line.
    const QList<QByteArray> lines = first.out.trimmed().split('\n');
    QVERIFY(lines.last().startsWith("publisher key: "));
    const QByteArray secret = readFile(keyFile);
    // "publisher key: " has 15 characters, so mid(15) is the encoded key. It is compared with the
    // public key computed anew from the secret file.
    QCOMPARE(lines.last().mid(15), shared::publicKeyOfSecretKey(secret).toBase64());
    // Masking with the group and other bits must leave nothing; what the owner may do is not
    // checked here.
    QCOMPARE(
        QFileInfo(keyFile).permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
        QFileDevice::Permissions());

    // A second run on the same path has to fail, because replacing the key would make it
    // impossible to sign further documents with the one launchers already know.
    const TRun second = run({"keygen", keyFile});
    QCOMPARE(second.status, EXIT_FAILED);
    QCOMPARE(readFile(keyFile), secret);
}

// Every way of signing leaves a ".sig" beside each document it wrote, of the document's type,
// which the launcher's check accepts with the printed key.
void TstDidorurPkg::signedOutputs_data()
{
    // KEY may also stand inside an argument, as in "--sign-key=KEY", since the test replaces text
    // and not whole arguments.
    QTest::addColumn<QStringList>("arguments"); // KEY and DIR stand for the key file and the folder
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<qint64>("serial");     // -1: about now
    QTest::addColumn<int>("expiresInDays"); // 0: no expiry
    // One pack run writes two documents, and each needs a signature of its own type: "package" and
    // "assets".
    QTest::newRow("pack with assets") << QStringList{"pack", "--output", "DIR/out",    "--version",
                                                     "1",    "--assets", "DIR/assets", "--asset-version",
                                                     "2",    "--codec",  "raw",        "--sign-key",
                                                     "KEY",  "DIR/game"}
                                      << QStringList{"out/package.json", "out/assets.json"}
                                      << QStringList{"package", "assets"} << qint64(-1) << 0;
    QTest::newRow("config") << QStringList{"config", "--sign-key=KEY", "--output",       "DIR/main.json", "--package",
                                           "P",      "--build",        "linux/x86_64=p/"}
                            << QStringList{"main.json"} << QStringList{"main-configuration"} << qint64(-1) << 0;
    // Several documents share one command, one serial number and one expiry, but each gets its own
    // signature file.
    QTest::newRow("sign two hints documents")
        << QStringList{"sign", "--key",     "KEY", "--type",      "hints",      "--serial",
                       "42",   "--expires", "30",  "DIR/h1.json", "DIR/h2.json"}
        << QStringList{"h1.json", "h2.json"} << QStringList{"hints", "hints"} << qint64(42) << 30;
}

void TstDidorurPkg::signedOutputs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, documents);
    QFETCH(QStringList, types);
    QFETCH(qint64, serial);
    QFETCH(int, expiresInDays);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The files for all rows are created in each run, so a row can use what it needs: a game and
    // an asset folder for pack, two small documents for sign.
    writeFile(dir.filePath("game/bin/game"), randomBytes(5000, 1), true);
    writeFile(dir.filePath("assets/a.dat"), text(3000, 2));
    writeFile(dir.filePath("h1.json"), "[]");
    writeFile(dir.filePath("h2.json"), "[{}]");
    const QString keyFile = dir.filePath("k.pem");
    QCOMPARE(run({"keygen", keyFile}).status, EXIT_OK);
    // The public key is derived from the file instead of being read from the output of keygen,
    // which keygenWritesAPrivateKeyOnce covers.
    const QByteArray publicKey = shared::publicKeyOfSecretKey(readFile(keyFile));
    for (QString& argument : arguments)
        argument.replace("KEY", keyFile).replace("DIR", dir.path());

    // Taken before the command runs, as the lower bound for a serial number that comes from the
    // clock.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const TRun result = run(arguments);
    QVERIFY2(result.status == EXIT_OK, result.err.constData());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < documents.size(); ++i) {
        const QByteArray document = readFile(dir.filePath(documents[i]));
        // The signature lies beside its document, with ".sig" added to the full name:
        // "out/package.json.sig".
        const QByteArray signature = readFile(dir.filePath(documents[i] + ".sig"));
        const auto type = shared::documentTypeFromName(types[i]);
        // An unknown type name gives no value, and the next statement dereferences it.
        QVERIFY(type);
        const shared::TSignatureCheck check =
            shared::checkDocumentSignature(document, signature, *type, {publicKey}, now, 0);
        QVERIFY2(check.accepted(), qPrintable(documents[i] + ": " + check.reason()));
        // A given serial must come back exactly. Without one, the serial is the time of signing in
        // seconds, so it must lie between the start of the command and the present moment.
        if (serial >= 0)
            QCOMPARE(check.serial, serial);
        else
            QVERIFY(check.serial >= before && check.serial <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(check.expiresAt.isValid(), expiresInDays != 0);
        if (expiresInDays != 0)
            QVERIFY(qAbs(now.secsTo(check.expiresAt) - expiresInDays * 86400LL) < 3600);
    }
}

// KEY and DIR are replaced as in signedOutputs. A wrong command line gives EXIT_USAGE, and a key
// or document that cannot be used gives EXIT_FAILED.
void TstDidorurPkg::signErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown type") << QStringList{"sign", "--key", "KEY", "--type", "launcher", "DIR/d.json"}
                                  << EXIT_USAGE << "Unknown type 'launcher'";
    QTest::newRow("no document") << QStringList{"sign", "--key", "KEY", "--type", "package"} << EXIT_USAGE
                                 << "at least one DOCUMENT";
    QTest::newRow("negative serial") << QStringList{"sign",    "--key",    "KEY", "--type",
                                                    "package", "--serial", "-1",  "DIR/d.json"}
                                     << EXIT_USAGE << "--serial expects";
    // The document serves as its own key file: it exists and can be read, so the error must come
    // from its content.
    QTest::newRow("key that is no key") << QStringList{"sign", "--key", "DIR/d.json", "--type", "package", "DIR/d.json"}
                                        << EXIT_FAILED << "not an Ed25519 secret key";
    QTest::newRow("missing document") << QStringList{"sign", "--key", "KEY", "--type", "package", "DIR/none.json"}
                                      << EXIT_FAILED << "Cannot read";
    // Without --output there is no file name to which ".sig" could be added, so signing is refused
    // before anything is printed.
    QTest::newRow("config signed to standard output")
        << QStringList{"config", "--sign-key", "KEY", "--package", "P", "--build", "linux/x86_64=p/"} << EXIT_USAGE
        << "--sign-key needs --output";
    // The output folder also lies inside the source here, which pack refuses as well; the row
    // still demands the message about the key.
    QTest::newRow("pack with a key that is no key")
        << QStringList{"pack", "--output", "DIR/out", "--version", "1", "--sign-key", "DIR/d.json", "DIR"}
        << EXIT_FAILED << "not an Ed25519 secret key";
}

void TstDidorurPkg::signErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("d.json"), "{}");
    QCOMPARE(run({"keygen", dir.filePath("k.pem")}).status, EXIT_OK);
    for (QString& argument : arguments)
        argument.replace("KEY", dir.filePath("k.pem")).replace("DIR", dir.path());
    const TRun result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    // Whatever the mistake was, no signature and no package document may remain. For pack this
    // means that an unusable key stops it before the document is written.
    QVERIFY(!QFileInfo::exists(dir.filePath("d.json.sig")));
    QVERIFY(!QFileInfo::exists(dir.filePath("out/package.json")));
}

// The tests need an event loop and files but no windows, so the main function creates no GUI
// application and runs without a display.
QTEST_GUILESS_MAIN(TstDidorurPkg)
#include "tst_didorurpkg.moc"
