// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vessa::launcher {

// Resolves a URL text from a configuration document against the document's base URL.
// An absolute URL stays as it is. A relative one is appended to the base path (one "/" in
// between unless either side already has it); the result carries no query, and the relative
// URL's own query and fragment are dropped. A leading "/" does not make the path host-absolute.
QUrl resolveDocumentUrl(const QString& urlText, const QUrl& baseUrl);

// True when a relative file path from a package document stays inside the installation
// directory: not empty, not absolute, without any ".." segment and without NUL characters.
bool isSafeRelativeLocalPath(const QString& relativeLocalPath);

// Longest name of one path component and of a whole path, in bytes once encoded for the file
// system (UTF-8): what the file systems the launcher installs on accept (255 bytes a name; macOS
// takes paths up to 1024 bytes, the shorter of the systems the documents serve).
constexpr int MAX_LOCAL_NAME_BYTES = 255;
constexpr int MAX_LOCAL_PATH_BYTES = 1023;

// Why a relative path from a document cannot be a name on disk, or an empty text when it can:
// characters that do not encode (lone surrogates, which would all become one name), control
// characters (newline, escape, bell...), a component or the whole path longer than the limits
// above. Paths are checked as they stand; isSafeRelativeLocalPath() covers where they lead.
QString localNameProblem(const QString& relativeLocalPath);

// The form in which the reader keeps a file path: "." segments, repeated and trailing "/" removed
// ("a//b" and "a/./b/" are "a/b"). "." when the path names the installation folder itself.
QString cleanRelativeLocalPath(const QString& relativeLocalPath);

// Largest unpacked size of one chunk of a chunk list: the chunker cuts pieces of at most a few
// times its 8 MiB average; a document claiming more is not one the publisher's tool wrote.
constexpr unsigned long long MAX_UNPACKED_CHUNK_SIZE = 64ULL * 1024 * 1024;

// Names the engine keeps at the root of every installation (markers, documents and the folder of
// staged chunks); a document may name neither them nor anything inside them.
QStringList defaultReservedRootNames();

// The folder at the root of an installation that holds the state of a run that has not completed:
// the chunks that arrived before the earlier chunks of their files, named by their unpacked hash,
// until they can be written, and the paused state. It goes when a run completes.
QString stagingFolderName();

// Whether the cleaned relative path `cleaned` is `name` or lies inside it (case-insensitive).
bool pathIsOrIsInside(const QString& cleaned, const QString& name);

// Size and SHA-256 digest (raw bytes) of a file or blob.
class TFileMetadata
{
public:
    TFileMetadata() = default;
    TFileMetadata(unsigned long long size, QByteArray hash);

    unsigned long long fileSize() const { return m_fileSize; }
    const QByteArray& fileHash() const { return m_fileHash; }

    bool operator==(const TFileMetadata& other) const;
    bool operator!=(const TFileMetadata& other) const { return !(*this == other); }

private:
    unsigned long long m_fileSize = 0;
    QByteArray m_fileHash;
};

// Another stored encoding of a chunk's bytes (the document's optional "variants" of a chunk): the
// same unpacked bytes, packed with `codec` ("lzma", "deflate", "raw") into a blob of its own.
struct TChunkVariant
{
    QString codec;
    QUrl fileUrl;
    TFileMetadata packedFileMetadata;
};

// A chunk lists at most this many variants; further entries are ignored.
constexpr int MAX_CHUNK_VARIANTS = 8;

// One packed blob on the server.
class TChunkInPackage
{
public:
    TChunkInPackage() = default;
    TChunkInPackage(const QJsonObject& chunk, const QUrl& baseUrl);
    TChunkInPackage(const QUrl& fileUrl, const TFileMetadata& packed, const TFileMetadata& unpacked,
                    bool unpackAfterDownload);

    const QUrl& fileUrl() const { return m_fileUrl; }
    const TFileMetadata& packedFileMetadata() const { return m_packedFileMetadata; }
    const TFileMetadata& unpackedFileMetadata() const { return m_unpackedFileMetadata; }
    bool unpackAfterDownload() const { return m_unpackAfterDownload; }
    // Codec of the blob at fileUrl() when the document names it ("codec"), else empty.
    const QString& codec() const { return m_codec; }
    // The chunk's other encodings, each with a URL and a packed size; the blob at fileUrl() is
    // always the first choice of a launcher that does not weigh them.
    const std::vector<TChunkVariant>& variants() const { return m_variants; }

private:
    QUrl m_fileUrl;
    TFileMetadata m_packedFileMetadata;
    TFileMetadata m_unpackedFileMetadata;
    bool m_unpackAfterDownload = true;
    QString m_codec;
    std::vector<TChunkVariant> m_variants;
};

using TChunkInPackageVector = std::vector<TChunkInPackage>;

class TPatchFile
{
public:
    TPatchFile() = default;
    TPatchFile(const QJsonObject& patch, const QUrl& baseUrl);

    const QUrl& patchFileUrl() const { return m_patchFileUrl; }
    // Last path segment of the patch URL, fully decoded.
    QString relativeLocalPath() const;
    const QString& originalFileVersion() const { return m_originalFileVersion; }
    const QString& patchedFileVersion() const { return m_patchedFileVersion; }
    qint64 patchSize() const { return m_patchSize; }
    bool isValid() const;

private:
    QUrl m_patchFileUrl;
    QString m_originalFileVersion;
    QString m_patchedFileVersion;
    qint64 m_patchSize = 0;
};

// One file of an installation as listed in a package or asset document.
class TFileInPackage
{
public:
    TFileInPackage() = default;
    TFileInPackage(const QJsonObject& file, const QUrl& baseUrl);
    // An entry without patches and chunk indices; the file is its one full chunk.
    TFileInPackage(const QUrl& fileUrl, const QString& relativeLocalPath, const TFileMetadata& packed,
                   const TFileMetadata& unpacked, bool unpackAfterDownload, bool executable);

    const QString& relativeLocalPath() const { return m_relativeLocalPath; }
    const TFileMetadata& unpackedFileMetadata() const { return m_unpackedFileMetadata; }
    bool isExecutable() const { return m_executable; }
    const std::vector<TPatchFile>& patches() const { return m_patches; }
    // Positions in the reader's combined chunk list, in file order.
    std::vector<int> chunks() const { return m_chunkIndices; }
    const TChunkInPackage& fullChunk() const { return m_fullChunk; }

private:
    friend class TPackageConfigurationReader;

    QString m_relativeLocalPath;
    TFileMetadata m_unpackedFileMetadata;
    bool m_executable = false;
    std::vector<TPatchFile> m_patches;
    std::vector<int> m_chunkIndices;
    TChunkInPackage m_fullChunk;
};

// A file with its chunk indices resolved to the chunks themselves.
class TChunkedFileInPackage
{
public:
    // The file as its single full chunk.
    explicit TChunkedFileInPackage(const TFileInPackage& file);
    // The file's chunk indices looked up in `chunks`. A file with any index outside `chunks`
    // gets no chunks at all (documents with such indices are rejected by the reader, so this
    // only guards against lists that do not belong to the file).
    TChunkedFileInPackage(const TFileInPackage& file, const std::vector<TChunkInPackage>& chunks);

    const QString& relativeLocalPath() const { return m_relativeLocalPath; }
    const TFileMetadata& unpackedFileMetadata() const { return m_unpackedFileMetadata; }
    bool isExecutable() const { return m_executable; }
    const std::vector<TPatchFile>& patches() const { return m_patches; }
    const std::vector<TChunkInPackage>& chunks() const { return m_chunks; }

private:
    QString m_relativeLocalPath;
    TFileMetadata m_unpackedFileMetadata;
    bool m_executable = false;
    std::vector<TPatchFile> m_patches;
    std::vector<TChunkInPackage> m_chunks;
};

bool FileInPackageComparisonByLocalFilename(const TFileInPackage& left, const TFileInPackage& right);

class TFileInPackageVector : public std::vector<TFileInPackage>
{
public:
    using std::vector<TFileInPackage>::vector;

    // Ascending by relative path, case-sensitive (UTF-16 code units).
    void sortByLocalFilename();
    // Binary search on a list sorted with sortByLocalFilename(); end() when the path is missing.
    const_iterator findByFilenameWhenSortedByFilename(const QString& relativeLocalPath) const;
};

enum class EClientGeneration : int
{
    Unknown = 0,
    First = 1,
    Second = 2
};
enum class EClientVariant : int
{
    Unknown = 0,
    Regular = 1,
    Preview = 2,
    Beta = 3,
    Test = 4
};

// The parsed package and asset documents of one build (from the server or from an installation).
//
// The installer writes, deletes and starts what a document names, so a document it cannot act on
// safely is not used at all: the reader stays empty and not initializedSuccessfully(), and
// errorText() names the document and the entry. Rejected are, besides JSON syntax errors: a root
// that is not an object, "files" or "chunks" that are not arrays, a file entry that is not an
// object; a file path that is empty, absolute, contains "..", names the installation folder itself,
// is a folder of another file, or is (or lies inside) one of defaultReservedRootNames() at the root; sizes that are
// negative, fractional, booleans or other non-numbers; chunk indices that are not whole numbers
// inside the combined chunk list; chunk lists whose unpacked sizes do not add up to the file's
// size; a file with a size but neither chunks nor a URL of its own; a chunk whose unpacked size is
// above MAX_UNPACKED_CHUNK_SIZE; chunk URLs with a scheme other than http and https. An empty asset
// document means: no assets. File paths are kept cleaned (cleanRelativeLocalPath), so two texts for
// one path are one entry.
class TPackageConfigurationReader
{
public:
    TPackageConfigurationReader() = default;
    TPackageConfigurationReader(QByteArray packageJsonData, QByteArray assetJsonData, const QUrl& packageBaseUrl,
                                const QUrl& assetBaseUrl);

    // "?" when the document gives no version.
    QString packageVersion() const;
    QString assetVersion() const;
    // "P<package> A<asset>": two installations are at the same version when these texts are equal.
    QString combinedPackageAndAssetVersion() const;

    const QUrl& packageBaseUrl() const { return m_packageBaseUrl; }
    const QUrl& assetBaseUrl() const { return m_assetBaseUrl; }
    const QString& relativeExecutablePath() const { return m_relativeExecutablePath; }
    const QStringList& executableParameters() const { return m_executableParameters; }
    EClientGeneration clientGeneration() const { return m_clientGeneration; }
    EClientVariant clientVariant() const { return m_clientVariant; }

    // Package document's chunks first, then the asset document's. Copies of a reader share these
    // lists (they never change once read), so a copy costs the same for 20 files or 20,000.
    const TChunkInPackageVector& containedChunks() const;
    // Files of both documents sorted by relative path.
    const TFileInPackageVector& containedFiles() const;
    // Exact, case-sensitive match; containedFiles().end() when there is none.
    TFileInPackageVector::const_iterator findFileByRelativePath(const QString& relativeLocalPath) const;

    bool initializedSuccessfully() const { return m_initializedSuccessfully; }
    // Why the documents were not used; empty for an initialized reader.
    const QString& errorText() const { return m_errorText; }
    const QByteArray& rawPackageJsonData() const { return m_rawPackageJsonData; }
    const QByteArray& rawAssetJsonData() const { return m_rawAssetJsonData; }
    // The signature files the documents were accepted with (empty when none was checked); the
    // installation keeps them beside its documents, as the record of what it was installed from.
    void setSignatureFiles(QByteArray packageSignature, QByteArray assetSignature)
    {
        m_packageSignature = std::move(packageSignature);
        m_assetSignature = std::move(assetSignature);
    }
    const QByteArray& packageSignature() const { return m_packageSignature; }
    const QByteArray& assetSignature() const { return m_assetSignature; }

private:
    struct TContents
    {
        TFileInPackageVector files;
        // The chunk entries are read on first use: a verification or a status check never needs
        // them, and they are most of the reading. Until then the checked JSON arrays are kept.
        std::size_t chunkCount = 0;
        mutable std::once_flag chunksRead;
        mutable TChunkInPackageVector chunks;
        mutable std::vector<std::pair<QJsonArray, QUrl>> unreadChunks;
    };

    static void readChunksAndFiles(const QJsonObject& document, const QUrl& baseUrl, TContents& contents);
    bool checkFilesAreSafe(const TContents& contents);
    void resetContents();
    void reject(const QString& errorText);

    QUrl m_packageBaseUrl;
    QUrl m_assetBaseUrl;
    QString m_packageVersion;
    QString m_assetVersion;
    EClientGeneration m_clientGeneration = EClientGeneration::Unknown;
    EClientVariant m_clientVariant = EClientVariant::Unknown;
    QString m_relativeExecutablePath;
    QStringList m_executableParameters;
    // Null when there are no files or chunks.
    std::shared_ptr<const TContents> m_pContents;
    QByteArray m_rawPackageJsonData;
    QByteArray m_rawAssetJsonData;
    QByteArray m_packageSignature;
    QByteArray m_assetSignature;
    bool m_initializedSuccessfully = false;
    QString m_errorText;
};

} // namespace vessa::launcher
