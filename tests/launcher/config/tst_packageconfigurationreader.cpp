// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/packageconfigurationreader.h"

#include <QJsonDocument>
#include <QtTest>

#include <thread>

using namespace vessa::launcher;

namespace {

// The two bases have different hosts, so a resolved URL shows which of the two documents its entry
// came from.
const QUrl kPackageBase(QStringLiteral("https://cdn.example/builds/7/"));
const QUrl kAssetBase(QStringLiteral("https://assets.example/a/3/"));

// Builds a reader from the bytes of the package document and, if given, the asset document.
// Without the second argument the asset bytes are empty, which the reader takes as "no assets" and
// not as an error.
TPackageConfigurationReader makeReader(const QByteArray& package, const QByteArray& assets = QByteArray())
{
    return TPackageConfigurationReader(package, assets, kPackageBase, kAssetBase);
}

// Returns the paths in the order of the vector, so comparing the result with a list also checks
// the sorting.
QStringList paths(const TFileInPackageVector& files)
{
    QStringList result;
    for (const TFileInPackage& file : files) {
        result << file.relativeLocalPath();
    }
    return result;
}

// Gives an entry in which just the path matters; the other arguments are fillers for
// sortAndBinarySearch().
TFileInPackage fileNamed(const QString& path)
{
    return TFileInPackage(QUrl(), path, TFileMetadata(), TFileMetadata(), true, false);
}

} // namespace

// The tests give the reader JSON text and look at what it made of it. A document is either used,
// with missing or mistyped optional values replaced by defaults, or refused as a whole: then
// initializedSuccessfully() is false, errorText() has a reason, and the file and chunk lists are
// empty. The _data slots fill the tables for the tests of the same name. Further tests cover the
// types the reader hands out, such as TFileInPackageVector and TChunkedFileInPackage.
class TestPackageConfigurationReader : public QObject
{
    Q_OBJECT

private slots:
    void documentValuesAndDefaults_data();
    void documentValuesAndDefaults();
    void parametersKeepOrderAndBlankNonStrings();
    void chunkFieldsAndDefaults_data();
    void chunkFieldsAndDefaults();
    void chunkVariants_data();
    void chunkVariants();
    void fileFieldsAndFullChunk();
    void patchesAreParsed();
    void urlResolution_data();
    void urlResolution();
    void filesOfBothDocumentsSortedByPath();
    void assetChunkIndicesCountAfterPackageChunks();
    void copiesReadTheirPiecesOnceOnAnyThread();
    void malformedDocumentsAreNotUsed_data();
    void malformedDocumentsAreNotUsed();
    void acceptedUnusualPaths_data();
    void acceptedUnusualPaths();
    void hostileDocumentsAreRejected_data();
    void hostileDocumentsAreRejected();
    void soundDocumentsPass();
    void sortAndBinarySearch_data();
    void sortAndBinarySearch();
    void chunkedFileNeverReadsOutOfBounds();
    void fileMetadataEquality_data();
    void fileMetadataEquality();
};

// generation and variant are the numeric values of the enums. 0 stands for a missing or unknown
// code, "first" and "second" are 1 and 2, and "regular", "preview", "beta" and "test" are 1 to 4.
// A version that cannot be given appears as "?", also in the combined text.
void TestPackageConfigurationReader::documentValuesAndDefaults_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("assets");
    QTest::addColumn<QString>("packageVersion");
    QTest::addColumn<QString>("assetVersion");
    QTest::addColumn<QString>("combined");
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("executable");

    // No value is required: an empty object is a valid document, in contrast to empty bytes.
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray() << "?"
                                  << "?"
                                  << "P? A?" << 0 << 0 << "";
    QTest::newRow("all values") << QByteArray(R"({"version":"12","executable":"bin/client","generation":"second",)"
                                              R"("variant":"preview"})")
                                << QByteArray(R"({"version":"40"})") << "12"
                                << "40"
                                << "P12 A40" << 2 << 2 << "bin/client";
    QTest::newRow("first regular") << QByteArray(R"({"generation":"first","variant":"regular"})") << QByteArray() << "?"
                                   << "?"
                                   << "P? A?" << 1 << 1 << "";
    QTest::newRow("beta") << QByteArray(R"({"variant":"beta"})") << QByteArray() << "?"
                          << "?"
                          << "P? A?" << 0 << 3 << "";
    QTest::newRow("test") << QByteArray(R"({"variant":"test"})") << QByteArray() << "?"
                          << "?"
                          << "P? A?" << 0 << 4 << "";
    // Codes must match exactly. An unknown one gives 0 and does not make the document fail.
    QTest::newRow("codes are case-sensitive")
        << QByteArray(R"({"generation":"First","variant":"Beta"})") << QByteArray() << "?"
        << "?"
        << "P? A?" << 0 << 0 << "";
    // The package version must be a JSON string, while the asset version may also be a number, as
    // the next row shows.
    QTest::newRow("numeric package version counts as absent") << QByteArray(R"({"version":7})") << QByteArray() << "?"
                                                              << "?"
                                                              << "P? A?" << 0 << 0 << "";
    QTest::newRow("numeric asset version") << QByteArray("{}") << QByteArray(R"({"version":7})") << "?"
                                           << "7"
                                           << "P? A7" << 0 << 0 << "";
    // A number that is not a whole one still counts as present, so the result is "0" and neither
    // "7" nor "?".
    QTest::newRow("fractional asset version is 0") << QByteArray("{}") << QByteArray(R"({"version":7.5})") << "?"
                                                   << "0"
                                                   << "P? A0" << 0 << 0 << "";
    // 4294967296 is 2^32 and does not fit into an int, so it is treated like the fraction above
    // and not cut to its lower bits.
    QTest::newRow("asset version beyond 32 bits is 0")
        << QByteArray("{}") << QByteArray(R"({"version":4294967296})") << "?"
        << "0"
        << "P? A0" << 0 << 0 << "";
    QTest::newRow("asset version of another type") << QByteArray("{}") << QByteArray(R"({"version":true})") << "?"
                                                   << "?"
                                                   << "P? A?" << 0 << 0 << "";
    // Empty bytes are allowed for the assets alone; malformedDocumentsAreNotUsed_data() expects an
    // empty package document to fail.
    QTest::newRow("empty asset document means no assets") << QByteArray(R"({"version":"1"})") << QByteArray("") << "1"
                                                          << "?"
                                                          << "P1 A?" << 0 << 0 << "";
    QTest::newRow("wrong types count as absent")
        << QByteArray(R"({"version":["1"],"executable":3,"generation":{},"variant":null})") << QByteArray() << "?"
        << "?"
        << "P? A?" << 0 << 0 << "";
}

void TestPackageConfigurationReader::documentValuesAndDefaults()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, assets);
    const TPackageConfigurationReader reader = makeReader(package, assets);
    QVERIFY(reader.initializedSuccessfully());
    // QTEST compares with the column of that name in the current row, so these expected values
    // need no QFETCH.
    QTEST(reader.packageVersion(), "packageVersion");
    QTEST(reader.assetVersion(), "assetVersion");
    QTEST(reader.combinedPackageAndAssetVersion(), "combined");
    // The enum is cast to int because the column holds an int, and QTEST needs the same type on
    // both sides.
    QTEST(static_cast<int>(reader.clientGeneration()), "generation");
    QTEST(static_cast<int>(reader.clientVariant()), "variant");
    QTEST(reader.relativeExecutablePath(), "executable");
    // The documents must come back byte for byte, not as JSON written out again.
    QCOMPARE(reader.rawPackageJsonData(), package);
    QCOMPARE(reader.rawAssetJsonData(), assets);
    QCOMPARE(reader.packageBaseUrl(), kPackageBase);
    QCOMPARE(reader.assetBaseUrl(), kAssetBase);
}

void TestPackageConfigurationReader::parametersKeepOrderAndBlankNonStrings()
{
    const auto reader = makeReader(R"({"parameters":["-a","--b=1",5,"c"]})");
    // The number 5 is replaced by an empty string and not left out, so "c" stays the fourth
    // argument.
    QCOMPARE(reader.executableParameters(), QStringList({"-a", "--b=1", "", "c"}));
    // A single string is not taken as a list with one entry: parameters of the wrong type count as
    // none.
    QVERIFY(makeReader(R"({"parameters":"-a"})").executableParameters().isEmpty());
}

// Sizes may be numbers, decimal strings or null. For the hashes, the flag and the URL a wrong type
// counts as absent, but a size of a wrong type makes the whole document fail, as
// hostileDocumentsAreRejected_data() shows.
void TestPackageConfigurationReader::chunkFieldsAndDefaults_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<qulonglong>("packedSize");
    QTest::addColumn<QByteArray>("packedHash");
    QTest::addColumn<qulonglong>("unpackedSize");
    QTest::addColumn<QByteArray>("unpackedHash");
    QTest::addColumn<bool>("unpack");
    QTest::addColumn<QUrl>("url");

    const QByteArray digest = QByteArray::fromHex("00ff10ab");
    // The two hashes are written in different letter case and must give the same four bytes.
    QTest::newRow("full entry") << QByteArray(R"({"packedsize":10,"packedhash":"00FF10ab","unpackedsize":20,)"
                                              R"("unpackedhash":"00ff10ab","unpack":false,"url":"c/1.lzma"})")
                                << qulonglong(10) << digest << qulonglong(20) << digest << false
                                << QUrl("https://cdn.example/builds/7/c/1.lzma");
    QTest::newRow("defaults") << QByteArray("{}") << qulonglong(0) << QByteArray() << qulonglong(0) << QByteArray()
                              << true << QUrl();
    // 18446744073709551615 is 2^64 - 1. A JSON number held as a double is exact only up to 2^53,
    // so a size this large needs the string form.
    QTest::newRow("sizes as decimal strings")
        << QByteArray(R"({"packedsize":"18446744073709551615","unpackedsize":"1234"})")
        << qulonglong(18446744073709551615ULL) << QByteArray() << qulonglong(1234) << QByteArray() << true << QUrl();
    QTest::newRow("null sizes read as 0") << QByteArray(R"({"packedsize":null,"unpackedsize":null})") << qulonglong(0)
                                          << QByteArray() << qulonglong(0) << QByteArray() << true << QUrl();
    // 67108864 bytes are 64 * 1024 * 1024, the largest size accepted for an unpacked chunk. One
    // byte more is refused in hostileDocumentsAreRejected_data().
    QTest::newRow("largest chunk") << QByteArray(R"({"unpackedsize":67108864})") << qulonglong(0) << QByteArray()
                                   << qulonglong(67108864) << QByteArray() << true << QUrl();
    // The 64 MiB limit is not applied to the packed size here; the row checks that 5000000000 is
    // not cut to 32 bits.
    QTest::newRow("size beyond 32 bits") << QByteArray(R"({"packedsize":5000000000})") << qulonglong(5000000000ULL)
                                         << QByteArray() << qulonglong(0) << QByteArray() << true << QUrl();
    QTest::newRow("wrong types") << QByteArray(R"({"packedhash":12,"unpack":"no","url":7})") << qulonglong(0)
                                 << QByteArray() << qulonglong(0) << QByteArray() << true << QUrl();
    // An empty "url" has to stay empty and must not be resolved, because resolving an empty text
    // gives the base URL itself.
    QTest::newRow("empty url stays empty") << QByteArray(R"({"url":""})") << qulonglong(0) << QByteArray()
                                           << qulonglong(0) << QByteArray() << true << QUrl();
    // An entry that is no object becomes a chunk with default values and is not skipped, so the
    // chunks after it keep their indices. A file entry of this kind makes the document fail
    // instead.
    QTest::newRow("not an object") << QByteArray("17") << qulonglong(0) << QByteArray() << qulonglong(0) << QByteArray()
                                   << true << QUrl();
}

void TestPackageConfigurationReader::chunkFieldsAndDefaults()
{
    QFETCH(QByteArray, chunk);
    const auto reader = makeReader("{\"chunks\":[" + chunk + "]}");
    QVERIFY(reader.initializedSuccessfully());
    QCOMPARE(reader.containedChunks().size(), std::size_t(1));
    // The reference points into the reader's own list, so the reader has to outlive it.
    const TChunkInPackage& parsed = reader.containedChunks().front();
    QTEST(qulonglong(parsed.packedFileMetadata().fileSize()), "packedSize");
    QTEST(parsed.packedFileMetadata().fileHash(), "packedHash");
    QTEST(qulonglong(parsed.unpackedFileMetadata().fileSize()), "unpackedSize");
    QTEST(parsed.unpackedFileMetadata().fileHash(), "unpackedHash");
    QTEST(parsed.unpackAfterDownload(), "unpack");
    QTEST(parsed.fileUrl(), "url");
}

// A chunk can list other encodings of the same data under "variants". The chunk's own codec and
// URL stay separate from them, and the variants keep the order of the document.
void TestPackageConfigurationReader::chunkVariants_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QStringList>("variants"); // "codec size url" each

    QTest::newRow("none") << QByteArray(R"({"url":"c/1"})") << QString() << QStringList();
    // The first variant has its size as text and a relative URL, the second a number and an
    // absolute URL; both forms are read like those of the chunk itself.
    QTest::newRow("two encodings") << QByteArray(
        R"({"url":"c/1.lzma","codec":"lzma","packedsize":50,"unpackedsize":100,)"
        R"("variants":[{"codec":"deflate","packedsize":"60","packedhash":"ab","url":"c/1.deflate.lzma"},)"
        R"({"codec":"raw","packedsize":116,"url":"https://mirror.example/1"}]})")
                                   << QStringLiteral("lzma")
                                   << QStringList{
                                          QStringLiteral("deflate 60 https://cdn.example/builds/7/c/1.deflate.lzma"),
                                          QStringLiteral("raw 116 https://mirror.example/1")};
    // Of the four entries the first has no URL, the second has size 0 and the third is no object.
    // They are left out without an error, and only "c/3" remains. A malformed size or a file URL
    // in a variant is refused instead.
    QTest::newRow("entries without URL or size are skipped")
        << QByteArray(R"({"url":"c/1","variants":[{"codec":"deflate","packedsize":6},{"packedsize":0,"url":"c/2"},)"
                      R"(7,{"codec":"deflate","packedsize":6,"url":"c/3"}]})")
        << QString() << QStringList{QStringLiteral("deflate 6 https://cdn.example/builds/7/c/3")};
    QTest::newRow("not an array") << QByteArray(R"({"url":"c/1","variants":{"url":"c/2","packedsize":1}})") << QString()
                                  << QStringList();
    // With "unpack" set to false the variants are ignored, even an entry that has both a URL and a
    // size.
    QTest::newRow("a blob stored as it is has no encodings to choose")
        << QByteArray(R"({"url":"c/1","unpack":false,"variants":[{"packedsize":6,"url":"c/3"}]})") << QString()
        << QStringList();
    // Builds a list that is three entries too long. With a limit of 8, the URLs v/0 to v/10 are
    // written and v/0 to v/7 are expected, so the surplus is cut off at the end and the document
    // stays valid.
    QByteArray many = R"({"url":"c/1","variants":[)";
    QStringList kept;
    for (int i = 0; i < MAX_CHUNK_VARIANTS + 3; ++i) {
        // The comma goes before each entry but the first, because JSON allows none after the last
        // one.
        many += QByteArray(i > 0 ? "," : "") + R"({"codec":"deflate","packedsize":1,"url":"v/)" + QByteArray::number(i)
                + "\"}";
        if (i < MAX_CHUNK_VARIANTS)
            kept << QStringLiteral("deflate 1 https://cdn.example/builds/7/v/%1").arg(i);
    }
    QTest::newRow("at most eight") << QByteArray(many + "]}") << QString() << kept;
}

void TestPackageConfigurationReader::chunkVariants()
{
    QFETCH(QByteArray, chunk);
    const auto reader = makeReader("{\"chunks\":[" + chunk + "]}");
    QVERIFY2(reader.initializedSuccessfully(), qPrintable(reader.errorText()));
    const TChunkInPackage& parsed = reader.containedChunks().front();
    QTEST(parsed.codec(), "codec");
    // Each variant is joined into one text, so a failure shows codec, size and URL together and a
    // difference in number or order is noticed too.
    QStringList variants;
    for (const TChunkVariant& variant : parsed.variants())
        variants << QStringLiteral("%1 %2 %3")
                        .arg(variant.codec)
                        .arg(variant.packedFileMetadata.fileSize())
                        .arg(variant.fileUrl.toString());
    QTEST(variants, "variants");
}

void TestPackageConfigurationReader::fileFieldsAndFullChunk()
{
    // The sizes are chosen to match: the chunks 2, 0, 2, 1 hold 1 + 40 + 1 + 9 = 51 bytes, the
    // size of the file. With another sum the document would be refused.
    const auto reader = makeReader(
        R"({"chunks":[{"unpackedsize":40},{"unpackedsize":9},{"unpackedsize":1}],"files":[)"
        R"({"localfile":"bin/run","unpackedsize":"51","unpackedhash":"abcd","executable":true,"chunks":[2,0,2,1],)"
        R"( "packedsize":40,"packedhash":"0102","url":"https://other.example/full/run.lzma?sig=1","unpack":false},)"
        R"({"localfile":"data/plain.txt"}]})");
    QVERIFY(reader.initializedSuccessfully());
    const auto run = reader.findFileByRelativePath(QStringLiteral("bin/run"));
    // The search returns the end iterator when nothing matches, so this check has to come before
    // run is used.
    QVERIFY(run != reader.containedFiles().end());
    QCOMPARE(run->unpackedFileMetadata(), TFileMetadata(51, QByteArray::fromHex("abcd")));
    QVERIFY(run->isExecutable());
    // The order and the repeated index 2 must be kept, since the list tells how the file is put
    // together.
    QCOMPARE(run->chunks(), std::vector<int>({2, 0, 2, 1}));
    // The full chunk is the file itself as one blob, with the file's unpacked values.
    QCOMPARE(run->fullChunk().unpackedFileMetadata(), run->unpackedFileMetadata());
    QCOMPARE(run->fullChunk().packedFileMetadata(), TFileMetadata(40, QByteArray::fromHex("0102")));
    // An absolute URL keeps its query, in contrast to a relative one, whose query is dropped.
    QCOMPARE(run->fullChunk().fileUrl(), QUrl("https://other.example/full/run.lzma?sig=1"));
    QVERIFY(!run->fullChunk().unpackAfterDownload());

    const auto plain = reader.findFileByRelativePath(QStringLiteral("data/plain.txt"));
    QVERIFY(plain != reader.containedFiles().end());
    QVERIFY(!plain->isExecutable());
    // Without an "unpack" value the full chunk is unpacked after the download, the same default as
    // for a listed chunk.
    QVERIFY(plain->fullChunk().unpackAfterDownload());
    QVERIFY(plain->fullChunk().fileUrl().isEmpty());
    // Neither chunks nor a URL are needed here, because the file has no size given and so counts
    // as empty.
    QVERIFY(plain->chunks().empty());

    // The search distinguishes upper and lower case, so "Bin/run" does not find "bin/run".
    QVERIFY(reader.findFileByRelativePath(QStringLiteral("Bin/run")) == reader.containedFiles().end());
}

void TestPackageConfigurationReader::patchesAreParsed()
{
    const auto reader = makeReader(R"({"files":[{"localfile":"a","patches":[)"
                                   R"({"url":"p/a%20b.patch?x=1","fromversion":3,"toversion":4,"size":77},{}]}]})");
    QVERIFY(reader.initializedSuccessfully());
    const auto& patches = reader.containedFiles().front().patches();
    QCOMPARE(patches.size(), std::size_t(2));
    // The query of a relative URL is dropped, while "%20" stays encoded.
    QCOMPARE(patches[0].patchFileUrl(), QUrl("https://cdn.example/builds/7/p/a%20b.patch"));
    // The local name is the last part of the URL path with its encoding undone: "a%20b.patch"
    // becomes "a b.patch".
    QCOMPARE(patches[0].relativeLocalPath(), QStringLiteral("a b.patch"));
    // The document has the versions as integers; the patch returns them as text.
    QCOMPARE(patches[0].originalFileVersion(), QStringLiteral("3"));
    QCOMPARE(patches[0].patchedFileVersion(), QStringLiteral("4"));
    QCOMPARE(patches[0].patchSize(), qint64(77));
    QVERIFY(patches[0].isValid());
    // Missing integers count as 0; a patch without "url" resolves to the base itself.
    QCOMPARE(patches[1].originalFileVersion(), QStringLiteral("0"));
    QCOMPARE(patches[1].patchSize(), qint64(0));
    QCOMPARE(patches[1].patchFileUrl(), kPackageBase);
}

// A relative text is appended to the path of the base. This differs from the standard way of
// resolving URL references, so QUrl::resolved() would give other results for some of these rows.
void TestPackageConfigurationReader::urlResolution_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QUrl>("expected");

    const QUrl base("https://cdn.example/builds/1/");
    QTest::newRow("relative") << base << "chunks/ab.bin" << QUrl("https://cdn.example/builds/1/chunks/ab.bin");
    // Standard resolution would start again at the root of the host. Here the text is simply
    // appended, so both slashes remain.
    QTest::newRow("leading slash stays under the base")
        << base << "/chunks/ab.bin" << QUrl("https://cdn.example/builds/1//chunks/ab.bin");
    // The missing slash is added before joining. Standard resolution would replace the last part,
    // "1", and give "/builds/x".
    QTest::newRow("base without trailing slash")
        << QUrl("https://cdn.example/builds/1") << "x" << QUrl("https://cdn.example/builds/1/x");
    QTest::newRow("base without path") << QUrl("https://cdn.example") << "x" << QUrl("https://cdn.example/x");
    // An absolute URL replaces the base completely and keeps its own query, which may be needed to
    // fetch the file.
    QTest::newRow("absolute on another host")
        << base << "https://mirror.example/z/c.bin?t=5" << QUrl("https://mirror.example/z/c.bin?t=5");
    // The query of the base belongs to the request for the document itself and must not be carried
    // over to the files next to it.
    QTest::newRow("base query dropped") << QUrl("https://cdn.example/b/?nocache=123") << "c.bin"
                                        << QUrl("https://cdn.example/b/c.bin");
    QTest::newRow("relative query and fragment dropped")
        << base << "c.bin?x=1#frag" << QUrl("https://cdn.example/builds/1/c.bin");
    // "%20" is not encoded a second time, while the plain blank in "c d.bin" is encoded once.
    QTest::newRow("encoded characters") << base << "a%20b/c d.bin"
                                        << QUrl("https://cdn.example/builds/1/a%20b/c%20d.bin");
    // The same joining rule holds for a folder on disk, with or without a final slash, so an
    // installed copy can serve as the base.
    QTest::newRow("local file base") << QUrl::fromLocalFile("/inst/pkg") << "x/y"
                                     << QUrl::fromLocalFile("/inst/pkg/x/y");
    QTest::newRow("local file base with slash")
        << QUrl::fromLocalFile("/inst/My Pkg.app/") << "x/y" << QUrl::fromLocalFile("/inst/My Pkg.app/x/y");
    QTest::newRow("empty text is the base") << base << "" << base;
}

void TestPackageConfigurationReader::urlResolution()
{
    QFETCH(QUrl, base);
    QFETCH(QString, text);
    QFETCH(QUrl, expected);
    QCOMPARE(resolveDocumentUrl(text, base), expected);
}

void TestPackageConfigurationReader::filesOfBothDocumentsSortedByPath()
{
    // Neither document is sorted, and the expected order mixes files of both, so the lists have to
    // be merged and then sorted as one.
    const auto reader = makeReader(R"({"files":[{"localfile":"b"},{"localfile":"a/z"},{"localfile":"B"}]})",
                                   R"({"files":[{"localfile":"a.txt"},{"localfile":"C"},{"localfile":"ab"}]})");
    QVERIFY(reader.initializedSuccessfully());
    // The order follows the character codes: capitals come before small letters, "." (46) comes
    // before "/" (47), and both come before "b" (98). That is why "a.txt" stands before "a/z" and
    // "ab" after it.
    QCOMPARE(paths(reader.containedFiles()), QStringList({"B", "C", "a.txt", "a/z", "ab", "b"}));
    // Looking up every path checks that the search uses the same order as the sort, at the first
    // and last entries too.
    for (const QString& path : paths(reader.containedFiles())) {
        const auto found = reader.findFileByRelativePath(path);
        QVERIFY(found != reader.containedFiles().end());
        QCOMPARE(found->relativeLocalPath(), path);
    }
    QVERIFY(reader.findFileByRelativePath(QStringLiteral("c")) == reader.containedFiles().end());
}

// Both documents share one chunk list, with the chunks of the package first. With two package
// chunks, index 2 in the asset document means its own first chunk and index 3 its second.
void TestPackageConfigurationReader::assetChunkIndicesCountAfterPackageChunks()
{
    const auto reader = makeReader(R"({"chunks":[{"url":"p0"},{"url":"p1"}],)"
                                   R"("files":[{"localfile":"pkg","chunks":[1,0]}]})",
                                   R"({"chunks":[{"url":"a0"},{"url":"/a1"}],)"
                                   R"("files":[{"localfile":"asset","chunks":[2,3,2]}]})");
    QVERIFY(reader.initializedSuccessfully());
    QCOMPARE(reader.containedChunks().size(), std::size_t(4));

    // TChunkedFileInPackage turns the indices of a file into the chunks themselves, so it has to
    // be given the full list of the reader that the file came from.
    const TChunkedFileInPackage asset(*reader.findFileByRelativePath(QStringLiteral("asset")),
                                      reader.containedChunks());
    QCOMPARE(asset.chunks().size(), std::size_t(3));
    QCOMPARE(asset.chunks()[0].fileUrl(), QUrl("https://assets.example/a/3/a0"));
    QCOMPARE(asset.chunks()[1].fileUrl(), QUrl("https://assets.example/a/3//a1"));
    // Index 2 occurs twice in [2,3,2], so the same chunk appears twice and is not merged into one.
    QCOMPARE(asset.chunks()[2].fileUrl(), QUrl("https://assets.example/a/3/a0"));

    const TChunkedFileInPackage package(*reader.findFileByRelativePath(QStringLiteral("pkg")),
                                        reader.containedChunks());
    QCOMPARE(package.chunks().size(), std::size_t(2));
    // The package file lists [1,0], so the chunks come in the order of the file and not in that of
    // the document.
    QCOMPARE(package.chunks()[0].fileUrl(), QUrl("https://cdn.example/builds/7/p1"));
    QCOMPARE(package.chunks()[1].fileUrl(), QUrl("https://cdn.example/builds/7/p0"));
}

// The pieces are read on first use, from whichever thread asks first; copies share them.
void TestPackageConfigurationReader::copiesReadTheirPiecesOnceOnAnyThread()
{
    const auto reader = makeReader(R"({"chunks":[{"url":"p0","unpackedsize":3},{"url":"p1","unpackedsize":4}],)"
                                   R"("files":[{"localfile":"pkg","unpackedsize":7,"chunks":[0,1]}]})",
                                   R"({"chunks":[{"url":"a0","unpackedsize":5}],)"
                                   R"("files":[{"localfile":"asset","unpackedsize":5,"chunks":[2]}]})");
    QVERIFY(reader.initializedSuccessfully());
    // The copy is made before anyone has asked for the chunks, so what is read later has to be
    // shared by both objects.
    const TPackageConfigurationReader copy = reader;
    // Each thread writes its own element, and both are joined before the array is read, so the
    // array itself needs no lock.
    const TChunkInPackageVector* seen[2] = {nullptr, nullptr};
    std::thread first([&]() { seen[0] = &copy.containedChunks(); });
    std::thread second([&]() { seen[1] = &reader.containedChunks(); });
    first.join();
    second.join();
    // Equal addresses show more than equal content: the original and its copy hand out the same
    // vector, so it was not built once for each of them.
    QCOMPARE(seen[0], seen[1]);
    QCOMPARE(seen[0], &reader.containedChunks());
    QCOMPARE(reader.containedChunks().size(), std::size_t(3));
    QCOMPARE(reader.containedChunks()[2].fileUrl(), QUrl("https://assets.example/a/3/a0"));
    QCOMPARE(reader.containedChunks()[1].unpackedFileMetadata().fileSize(), 4ULL);
}

// Each row has one mistake that makes the reader refuse everything. Paths have to stay below the
// installation folder, and chunk indices have to lie within the joined list.
void TestPackageConfigurationReader::malformedDocumentsAreNotUsed_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("assets");

    QTest::newRow("package syntax error") << QByteArray(R"({"version":"1",)") << QByteArray();
    QTest::newRow("package empty") << QByteArray() << QByteArray();
    // One bad document is enough: the files of the valid package are not used either, so no
    // half-read state can result.
    QTest::newRow("asset syntax error spoils valid package")
        << QByteArray(R"({"version":"1","files":[{"localfile":"a"}]})") << QByteArray("{nope");
    QTest::newRow("chunk index past the end")
        << QByteArray(R"({"chunks":[{}],"files":[{"localfile":"a","chunks":[0,1]}]})") << QByteArray();
    QTest::newRow("negative chunk index")
        << QByteArray(R"({"chunks":[{}],"files":[{"localfile":"a","chunks":[-1]}]})") << QByteArray();
    // The joined list has 2 + 1 = 3 chunks, so the valid indices are 0 to 2. Index 1 is within the
    // range and 3 is the first one past the end.
    QTest::newRow("asset index into own list without package offset")
        << QByteArray(R"({"chunks":[{},{}]})")
        << QByteArray(R"({"chunks":[{}],"files":[{"localfile":"a","chunks":[1,3]}]})");
    QTest::newRow("index without any chunks")
        << QByteArray(R"({"files":[{"localfile":"a","chunks":[0]}]})") << QByteArray();
    QTest::newRow("parent escape") << QByteArray(R"({"files":[{"localfile":"../../x"}]})") << QByteArray();
    // The path climbs two levels after going down one, so it ends above the root although it
    // begins with a normal folder name.
    QTest::newRow("parent escape inside path")
        << QByteArray(R"({"files":[{"localfile":"data/../../x"}]})") << QByteArray();
    // This path does not leave the root, but it is refused all the same, as it names a folder and
    // contains a ".." segment.
    QTest::newRow("trailing parent") << QByteArray(R"({"files":[{"localfile":"data/.."}]})") << QByteArray();
    QTest::newRow("absolute path") << QByteArray(R"({"files":[{"localfile":"/etc/passwd"}]})") << QByteArray();
    // In JSON "\\" is a single backslash, so the path is "..\x". The row has no platform
    // condition: a backslash must be treated as a separator even where the file system allows it
    // in a name.
    QTest::newRow("backslash escape") << QByteArray(R"({"files":[{"localfile":"..\\x"}]})") << QByteArray();
    QTest::newRow("backslash absolute") << QByteArray(R"({"files":[{"localfile":"\\x"}]})") << QByteArray();
    QTest::newRow("drive letter") << QByteArray(R"({"files":[{"localfile":"C:/x"}]})") << QByteArray();
    // The NUL character hides the parent segment: code that stops at it would see just "..".
    QTest::newRow("NUL after parent") << QByteArray(R"({"files":[{"localfile":"..\u0000x/y"}]})") << QByteArray();
    QTest::newRow("empty path") << QByteArray(R"({"files":[{"localfile":""}]})") << QByteArray();
    QTest::newRow("missing path") << QByteArray(R"({"files":[{"unpackedsize":3}]})") << QByteArray();
    QTest::newRow("file entry not an object") << QByteArray(R"({"files":[3]})") << QByteArray();
    QTest::newRow("hostile path in assets")
        << QByteArray(R"({"files":[{"localfile":"a"}]})") << QByteArray(R"({"files":[{"localfile":"../a"}]})");
    // The executable has to follow the same rule as the files, since its path is also relative to
    // the installation.
    QTest::newRow("hostile executable") << QByteArray(R"({"executable":"../../bin/sh"})") << QByteArray();
    QTest::newRow("absolute executable") << QByteArray(R"({"executable":"/bin/sh"})") << QByteArray();
}

void TestPackageConfigurationReader::malformedDocumentsAreNotUsed()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, assets);
    const auto reader = makeReader(package, assets);
    QVERIFY(!reader.initializedSuccessfully());
    QVERIFY(!reader.errorText().isEmpty());
    // A refused reader looks like one without any content, even where the bytes held valid entries
    // or a version.
    QVERIFY(reader.containedFiles().empty());
    QVERIFY(reader.containedChunks().empty());
    QVERIFY(reader.relativeExecutablePath().isEmpty());
    QVERIFY(reader.executableParameters().isEmpty());
    QCOMPARE(reader.combinedPackageAndAssetVersion(), QStringLiteral("P? A?"));
    // The bytes are kept as given.
    QCOMPARE(reader.rawPackageJsonData(), package);
    QCOMPARE(reader.rawAssetJsonData(), assets);
}

// The kept column has the path as the reader stores it: "." segments, doubled slashes and a final
// slash are removed. Everything else must come through unchanged.
void TestPackageConfigurationReader::acceptedUnusualPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kept");
    // Two dots matter only when they form a whole segment, so names that merely contain them are
    // allowed.
    QTest::newRow("dots inside a name") << "a..b/..c/d.."
                                        << "a..b/..c/d..";
    QTest::newRow("single dot segment") << "./a"
                                        << "a";
    QTest::newRow("spaces and unicode") << QStringLiteral("Data Files/caf\u00e9 \u2603.bin")
                                        << QStringLiteral("Data Files/caf\u00e9 \u2603.bin");
    QTest::newRow("deep") << "a/b/c/d/e/f/g.dat"
                          << "a/b/c/d/e/f/g.dat";
    QTest::newRow("double slash is one path") << "a//b"
                                              << "a/b";
    QTest::newRow("trailing dot segment") << "sub/."
                                          << "sub";
    QTest::newRow("trailing slash") << "a/"
                                    << "a";
    // The launcher's own names are reserved directly in the root folder; below it a game file may
    // use them.
    QTest::newRow("reserved name below the root") << "data/package.json"
                                                  << "data/package.json";
    // Names are compared as a whole. A comparison by beginning would wrongly refuse this folder.
    QTest::newRow("a name that starts like the staging folder") << ".partial-install2/a"
                                                                << ".partial-install2/a";
}

void TestPackageConfigurationReader::acceptedUnusualPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, kept);
    // The document is built with the JSON classes, so blanks and non-ASCII characters in the path
    // are written correctly.
    QJsonObject file{{"localfile", path}};
    QJsonObject document{{"files", QJsonArray{file}}};
    const auto reader = makeReader(QJsonDocument(document).toJson());
    QVERIFY2(reader.initializedSuccessfully(), qPrintable(reader.errorText()));
    QVERIFY(reader.errorText().isEmpty());
    QCOMPARE(reader.containedFiles().front().relativeLocalPath(), kept);
    // The lookup uses the cleaned path, as the files are stored under that one.
    QVERIFY(reader.findFileByRelativePath(kept) != reader.containedFiles().end());
}

// Each row expects a refusal and a part of the error text. The message has to tell which document
// and which entry is wrong, with entries counted from 0.
void TestPackageConfigurationReader::hostileDocumentsAreRejected_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("assets");
    QTest::addColumn<QString>("mentions"); // the document and the entry

    const QByteArray none;
    QTest::newRow("\".\" replaced the installation folder by a file")
        << QByteArray(R"({"files":[{"localfile":"."}]})") << none << R"(package document, file entry 0 ("."))";
    // Cleaning the path leaves nothing but the root folder, which cannot be written as a file.
    QTest::newRow("\"./\" is the installation folder")
        << QByteArray(R"({"files":[{"localfile":"./"}]})") << none << "installation folder itself";
    // "a" cannot be a file and also the folder that holds "b". The message names both entries,
    // although the conflict shows only when the two are compared.
    QTest::newRow("a file is a folder of another")
        << QByteArray(R"({"files":[{"localfile":"a/b"},{"localfile":"a"}]})") << none
        << R"(file entry 1 ("a"): the path is a folder of package document, file entry 0 ("a/b"))";
    // The check covers both documents together and works on cleaned paths: "a/" becomes "a", which
    // is a folder of "a/b/c" in the other document.
    QTest::newRow("a folder of another written with a slash")
        << QByteArray(R"({"files":[{"localfile":"a/"}]})") << QByteArray(R"({"files":[{"localfile":"a/b/c"}]})")
        << "asset document, file entry 0";
    QTest::newRow("game file overwritten by the full marker")
        << QByteArray(R"({"files":[{"localfile":"package.json"}]})") << none << "launcher's own files";
    // The leading "./" is removed before the name is compared, so it does not get around the
    // reservation.
    QTest::newRow("partial marker") << QByteArray(R"({"files":[{"localfile":"./partial-package.json"}]})") << none
                                    << "launcher's own files";
    QTest::newRow("asset document in the assets")
        << QByteArray("{}") << QByteArray(R"({"files":[{"localfile":"assets.json"}]})")
        << "asset document, file entry 0";
    // Reserved names are compared without regard to letter case, because on some file systems
    // "Default" and "default" are the same file.
    QTest::newRow("default marker in another case")
        << QByteArray(R"({"files":[{"localfile":"Default"}]})") << none << "launcher's own files";
    // The whole folder is reserved, not just its name: a file anywhere in it is refused, again in
    // any letter case.
    QTest::newRow("a file inside the staged chunks would be taken for a received chunk")
        << QByteArray(R"({"files":[{"localfile":".Partial-Install/0a1b"}]})") << none << "launcher's own files";
    QTest::newRow("the staged chunks folder as a file")
        << QByteArray(R"({"files":[{"localfile":"./.partial-install"}]})") << none << "launcher's own files";
    // 2147483648 is 2^31, one more than the largest 32-bit int. It has to be reported and not
    // turned into 0, which would be a valid index and put the wrong data into the file.
    QTest::newRow("chunk index 2^31 became 0")
        << QByteArray(R"({"chunks":[{}],"files":[{"localfile":"a","chunks":[2147483648]}]})") << none
        << "chunk index 2147483648";
    QTest::newRow("chunk index 1.7 became 0")
        << QByteArray(R"({"chunks":[{},{}],"files":[{"localfile":"a","chunks":[1.7]}]})") << none << "chunk index 1.7";
    // Sizes may be written as text, but chunk indices may not.
    QTest::newRow("chunk index as text became 0")
        << QByteArray(R"({"chunks":[{},{}],"files":[{"localfile":"a","chunks":["1"]}]})") << none
        << R"(chunk index "1")";
    QTest::newRow("file chunks not an array")
        << QByteArray(R"({"chunks":[{}],"files":[{"localfile":"a","chunks":0}]})") << none << "not an array";
    // 4 + 5 is 9, while the file claims 10. The sum is checked when the document is read, so the
    // mismatch shows before anything is downloaded.
    QTest::newRow("chunk sizes do not add up to the file's size")
        << QByteArray(R"({"chunks":[{"unpackedsize":4},{"unpackedsize":5}],)"
                      R"("files":[{"localfile":"a","unpackedsize":10,"chunks":[0,1]}]})")
        << none << "add up to 9 bytes, the file has 10";
    // There would be nothing to fetch the 3 bytes from. A file of size 0 may leave out both, as
    // soundDocumentsPass() shows.
    QTest::newRow("size without chunks or URL")
        << QByteArray(R"({"files":[{"localfile":"a","unpackedsize":3}]})") << none << "neither chunks nor a URL";
    QTest::newRow("negative size") << QByteArray(R"({"files":[{"localfile":"a","unpackedsize":-5,"url":"a"}]})") << none
                                   << R"("unpackedsize" -5)";
    QTest::newRow("fractional size") << QByteArray(R"({"chunks":[{"unpackedsize":1.5}]})") << none
                                     << "package document, chunk 0";
    // null counts as an absent size, but a boolean is an error and must not be converted to 0 or
    // 1.
    QTest::newRow("size as boolean read as 1")
        << QByteArray(R"({"chunks":[{"packedsize":true}]})") << none << R"("packedsize" true is not a number)";
    QTest::newRow("size as text with letters")
        << QByteArray(R"({"chunks":[{"packedsize":"12abc"}]})") << none << R"("packedsize" "12abc")";
    // A number of this magnitude cannot be held exactly as a size, so it is refused and not cut
    // down to some other value.
    QTest::newRow("size beyond exact numbers")
        << QByteArray(R"({"chunks":[{"packedsize":1e300}]})") << none << "packedsize";
    // This is 64 * 1024 * 1024 + 1, one byte above the largest chunk that
    // chunkFieldsAndDefaults_data() accepts.
    QTest::newRow("chunk above 64 MiB") << QByteArray(R"({"chunks":[{"unpackedsize":67108865}]})") << none
                                        << "larger than any chunk can be";
    // "[]" is valid JSON, so the syntax check alone lets it pass. Read as a document without
    // files, it would mean that nothing belongs to the installation.
    QTest::newRow("package array deleted every installed file")
        << QByteArray("[]") << none << "The package document is not a JSON object.";
    QTest::newRow("package array with values") << QByteArray("[1,2]") << none << "package document";
    QTest::newRow("asset array removed every asset")
        << QByteArray(R"({"version":"1"})") << QByteArray("[]") << "The asset document is not a JSON object.";
    // "files" and "chunks" are strict about their type, while "parameters" of a wrong type simply
    // counts as empty.
    QTest::newRow("files not an array") << QByteArray(R"({"files":{"localfile":"a"}})") << none
                                        << R"(package document: "files" is an object, not an array)";
    QTest::newRow("chunks not an array") << QByteArray("{}") << QByteArray(R"({"chunks":"x"})")
                                         << R"(asset document: "chunks" is "x", not an array)";
    QTest::newRow("file URL of a chunk") << QByteArray(R"({"chunks":[{"url":"file:///etc/passwd"}]})") << none
                                         << "file:///etc/passwd";
    // Variants are checked like the chunk that holds them, and the message gives both positions.
    QTest::newRow("file URL of a chunk's variant") << QByteArray(
        R"({"chunks":[{"url":"c/1","variants":[{"codec":"deflate","packedsize":3,"url":"file:///etc/passwd"}]}]})")
                                                   << none << "chunk 0: variant 0: the URL \"file:///etc/passwd\"";
    QTest::newRow("variant size as text with letters")
        << QByteArray(R"({"chunks":[{"url":"c/1","variants":[{"packedsize":"9x","url":"c/2"}]}]})") << none
        << R"(variant 0: "packedsize" "9x")";
    // The URL of a whole file follows the same rule as that of a chunk: once resolved against the
    // http base, only http and https are accepted.
    QTest::newRow("other scheme for a whole file")
        << QByteArray(R"({"files":[{"localfile":"a","unpackedsize":1,"url":"ftp://host/a"}]})") << none
        << "neither http nor https";
}

void TestPackageConfigurationReader::hostileDocumentsAreRejected()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, assets);
    QFETCH(QString, mentions);
    const auto reader = makeReader(package, assets);
    QVERIFY(!reader.initializedSuccessfully());
    // Only a part of the message is compared, so its other words can change. On failure the full
    // text is printed.
    QVERIFY2(reader.errorText().contains(mentions), qPrintable(reader.errorText()));
    QVERIFY(reader.containedFiles().empty());
    QVERIFY(reader.containedChunks().empty());
}

// The counterpart to the refusals above: the checks must not be so strict that they turn down
// ordinary documents.
void TestPackageConfigurationReader::soundDocumentsPass()
{
    // What the publisher's tool writes: sizes as texts or numbers, sums that match, URLs relative
    // or http(s), an empty file with nothing to fetch.
    const auto reader = makeReader(
        R"({"chunks":[{"unpackedsize":"4","url":"c/0"},{"unpackedsize":5,"url":"https://cdn.example/c/1"}],)"
        R"("files":[{"localfile":"a","unpackedsize":9,"chunks":[0,1]},{"localfile":"b","unpackedsize":8,"chunks":[0,0]},)"
        R"({"localfile":"empty"},{"localfile":"whole","unpackedsize":"3","url":"http://cdn.example/w"}]})",
        R"({"chunks":[{"unpackedsize":2}],"files":[{"localfile":"x/y","unpackedsize":2,"chunks":[2]}]})");
    QVERIFY2(reader.initializedSuccessfully(), qPrintable(reader.errorText()));
    // Four files come from the package and one from the assets; the empty one counts as well.
    QCOMPARE(reader.containedFiles().size(), std::size_t(5));
}

// Covers the places where a binary search easily goes wrong: an empty list, the last entry, and a
// wanted name that lies between two entries or after all of them.
void TestPackageConfigurationReader::sortAndBinarySearch_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<bool>("found");

    QTest::newRow("empty list") << QStringList() << QStringList() << "a" << false;
    QTest::newRow("upper case first") << QStringList({"a", "B"}) << QStringList({"B", "a"}) << "a" << true;
    // "b" would be inserted before "c". The search must not return that neighbour as a match.
    QTest::newRow("missing between") << QStringList({"c", "a"}) << QStringList({"a", "c"}) << "b" << false;
    QTest::newRow("missing after end") << QStringList({"c", "a"}) << QStringList({"a", "c"}) << "d" << false;
    // "a" sorts directly before "ab", so the search ends at this entry, and only a comparison of
    // the full name tells them apart.
    QTest::newRow("prefix is not a match") << QStringList({"ab"}) << QStringList({"ab"}) << "a" << false;
    QTest::newRow("case differs") << QStringList({"readme"}) << QStringList({"readme"}) << "README" << false;
    QTest::newRow("last of many") << QStringList({"e", "d", "c", "b", "a"}) << QStringList({"a", "b", "c", "d", "e"})
                                  << "e" << true;
}

void TestPackageConfigurationReader::sortAndBinarySearch()
{
    QFETCH(QStringList, input);
    QFETCH(QString, wanted);
    QFETCH(bool, found);
    TFileInPackageVector files;
    for (const QString& path : input) {
        files.push_back(fileNamed(path));
    }
    // The search relies on this order, so the list has to be sorted before
    // findByFilenameWhenSortedByFilename() is called.
    files.sortByLocalFilename();
    QTEST(paths(files), "sorted");
    const auto position = files.findByFilenameWhenSortedByFilename(wanted);
    QCOMPARE(position != files.end(), found);
    // When nothing is found, position is the end iterator and must not be dereferenced.
    if (found) {
        QCOMPARE(position->relativeLocalPath(), wanted);
    }
}

void TestPackageConfigurationReader::chunkedFileNeverReadsOutOfBounds()
{
    const auto reader = makeReader(R"({"chunks":[{"url":"c0"},{"url":"c1"},{"url":"c2"}],)"
                                   R"("files":[{"localfile":"f","url":"full","chunks":[2,1]}]})");
    QVERIFY(reader.initializedSuccessfully());
    const TFileInPackage& file = reader.containedFiles().front();

    // Without a chunk list the file is treated as a single chunk, the full one, even though it
    // lists chunks 2 and 1.
    const TChunkedFileInPackage whole(file);
    QCOMPARE(whole.chunks().size(), std::size_t(1));
    QCOMPARE(whole.chunks().front().fileUrl(), QUrl("https://cdn.example/builds/7/full"));
    QVERIFY(whole.patches().empty());

    // A list that does not belong to the file is too short: no chunks instead of a wild read.
    const TChunkedFileInPackage mismatched(file, std::vector<TChunkInPackage>(2));
    // Two chunks allow the indices 0 and 1, but the file asks for 2 and 1. The valid index is
    // dropped along with the other, because a file put together from a part of its chunks would be
    // wrong.
    QVERIFY(mismatched.chunks().empty());
    // The rest of the entry, such as its path, is still available.
    QCOMPARE(mismatched.relativeLocalPath(), QStringLiteral("f"));
}

void TestPackageConfigurationReader::fileMetadataEquality_data()
{
    QTest::addColumn<qulonglong>("leftSize");
    QTest::addColumn<QByteArray>("leftHash");
    QTest::addColumn<qulonglong>("rightSize");
    QTest::addColumn<QByteArray>("rightHash");
    QTest::addColumn<bool>("equal");

    // The length is passed explicitly, so a raw hash is taken by its size and not by searching for
    // a terminating zero, which a hash may contain.
    QTest::newRow("same") << qulonglong(5) << QByteArray("\x01\x02", 2) << qulonglong(5) << QByteArray("\x01\x02", 2)
                          << true;
    QTest::newRow("size differs") << qulonglong(5) << QByteArray("\x01") << qulonglong(6) << QByteArray("\x01")
                                  << false;
    QTest::newRow("hash differs") << qulonglong(5) << QByteArray("\x01") << qulonglong(5) << QByteArray("\x02")
                                  << false;
    // The sizes and the first byte agree, so this row fails if only the common length of the
    // hashes is compared.
    QTest::newRow("hash prefix") << qulonglong(5) << QByteArray("\x01\x02", 2) << qulonglong(5) << QByteArray("\x01")
                                 << false;
    // Two entries without any values are equal; an empty hash is compared like any other and is
    // not treated as unknown.
    QTest::newRow("defaults") << qulonglong(0) << QByteArray() << qulonglong(0) << QByteArray() << true;
}

void TestPackageConfigurationReader::fileMetadataEquality()
{
    QFETCH(qulonglong, leftSize);
    QFETCH(QByteArray, leftHash);
    QFETCH(qulonglong, rightSize);
    QFETCH(QByteArray, rightHash);
    QFETCH(bool, equal);
    const TFileMetadata left(leftSize, leftHash);
    const TFileMetadata right(rightSize, rightHash);
    // Both operators are checked in every row, so they cannot drift apart when one of them is
    // changed.
    QCOMPARE(left == right, equal);
    QCOMPARE(left != right, !equal);
}

// The reader tests need no window system, so the guiless main is enough. The .moc file that
// follows belongs to the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(TestPackageConfigurationReader)
#include "tst_packageconfigurationreader.moc"
