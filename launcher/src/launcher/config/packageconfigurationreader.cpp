// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/packageconfigurationreader.h"

#include "shared/filesystemhelper.h"
#include "shared/printabletext.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringView>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vessa::launcher {

namespace {

// Largest whole number a JSON number holds exactly.
constexpr double MAX_EXACT_JSON_INTEGER = 9007199254740992.0;

// Sizes go through the variant conversion, so numbers and decimal strings both work.
unsigned long long readSize(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble()) {
        // Whole numbers, the only ones a checked document has, convert as they stand.
        const double number = value.toDouble();
        if (number >= 0 && number <= MAX_EXACT_JSON_INTEGER && std::trunc(number) == number) {
            return static_cast<unsigned long long>(number);
        }
    }
    return value.toVariant().toULongLong();
}

// Hex digit values by character, -1 for anything else: a document holds thousands of digests.
constexpr std::array<signed char, 128> HEX_DIGITS = [] {
    std::array<signed char, 128> digits{};
    for (auto& digit : digits)
        digit = -1;
    for (int c = '0'; c <= '9'; ++c)
        digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
    return digits;
}();

int hexDigit(ushort c)
{
    return c < HEX_DIGITS.size() ? HEX_DIGITS[c] : -1;
}

QByteArray readHash(const QJsonObject& object, const QString& key)
{
    const QString text = object.value(key).toString();
    // Digests are plain hex, decoded here in one pass; anything else as QByteArray::fromHex does.
    if (text.size() % 2 == 0) {
        QByteArray bytes(text.size() / 2, Qt::Uninitialized);
        char* pBytes = bytes.data();
        const ushort* pText = text.utf16();
        int bad = 0;
        for (int i = 0; i < text.size(); i += 2) {
            const int high = hexDigit(pText[i]);
            const int low = hexDigit(pText[i + 1]);
            bad |= high | low;
            pBytes[i / 2] = static_cast<char>(((high & 0xf) << 4) | (low & 0xf));
        }
        if (bad >= 0) {
            return bytes;
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

// A whole number in the 32-bit range, else 0.
int jsonNumberToInt(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < static_cast<double>(std::numeric_limits<int>::min())
        || number > static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(number);
}

QUrl readUrl(const QJsonObject& object, const QUrl& baseUrl)
{
    const QString urlText = shared::readStringFromJsonObjectIfExisting(object, QStringLiteral("url"));
    if (urlText.isEmpty()) {
        return QUrl();
    }
    return resolveDocumentUrl(urlText, baseUrl);
}

EClientGeneration generationFromText(const QString& text)
{
    if (text == QLatin1String("first")) {
        return EClientGeneration::First;
    }
    if (text == QLatin1String("second")) {
        return EClientGeneration::Second;
    }
    return EClientGeneration::Unknown;
}

EClientVariant variantFromText(const QString& text)
{
    if (text == QLatin1String("regular")) {
        return EClientVariant::Regular;
    }
    if (text == QLatin1String("preview")) {
        return EClientVariant::Preview;
    }
    if (text == QLatin1String("beta")) {
        return EClientVariant::Beta;
    }
    if (text == QLatin1String("test")) {
        return EClientVariant::Test;
    }
    return EClientVariant::Unknown;
}

// Compact JSON text of a value, for error messages.
QString valueText(const QJsonValue& value)
{
    if (value.isString()) {
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 17);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.isArray()) {
        return QStringLiteral("an array");
    }
    if (value.isObject()) {
        return QStringLiteral("an object");
    }
    return QStringLiteral("null");
}

// A size must be a whole, non-negative number or a text of decimal digits; absent and null read
// as 0. Anything else would silently become 0 or a rounded value.
bool checkSize(const QJsonObject& object, const QString& key, unsigned long long& size, QString& problem)
{
    const QJsonValue value = object.value(key);
    size = 0;
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number < 0 || std::trunc(number) != number || number > MAX_EXACT_JSON_INTEGER) {
            problem = QStringLiteral("\"%1\" %2 is not a whole number of bytes").arg(key, valueText(value));
            return false;
        }
        size = static_cast<unsigned long long>(number);
        return true;
    }
    if (value.isString()) {
        const QString text = value.toString();
        bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (ok) {
            size = text.toULongLong(&ok);
        }
        if (!ok) {
            problem = QStringLiteral("\"%1\" %2 is not a whole number of bytes").arg(key, valueText(value));
            return false;
        }
        return true;
    }
    problem = QStringLiteral("\"%1\" %2 is not a number").arg(key, valueText(value));
    return false;
}

// Blobs come from the content delivery network: an absolute URL must be http or https (a
// document must not make the engine read local files or other schemes).
bool checkUrl(const QJsonObject& object, QString& problem)
{
    const QString text = shared::readStringFromJsonObjectIfExisting(object, QStringLiteral("url"));
    if (text.isEmpty()) {
        return true;
    }
    // Without a colon there is no scheme: a relative URL.
    if (!text.contains(QLatin1Char(':'))) {
        return true;
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isRelative()) {
        return true;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return true;
    }
    problem = QStringLiteral("the URL \"%1\" is neither http nor https").arg(text);
    return false;
}

// "files" and "chunks" may be absent; present, they must be arrays.
bool checkArray(const QJsonObject& document, const QString& key, QString& problem)
{
    const QJsonValue value = document.value(key);
    if (value.isUndefined() || value.isArray()) {
        return true;
    }
    problem = QStringLiteral("\"%1\" is %2, not an array").arg(key, valueText(value));
    return false;
}

struct TDocumentPart
{
    QString name; // "package document", "asset document"
    QJsonObject object;
};

// Checks everything about the entries that the records would lose (types, whole numbers, index
// ranges, sums). Returns the first problem as "<document>, <entry>: <what>", or an empty text.
QString checkDocuments(const std::vector<TDocumentPart>& documents)
{
    QString problem;
    for (const TDocumentPart& document : documents) {
        if (!checkArray(document.object, QStringLiteral("chunks"), problem)
            || !checkArray(document.object, QStringLiteral("files"), problem)) {
            return document.name + QStringLiteral(": ") + problem;
        }
    }

    // Unpacked sizes of the combined chunk list.
    std::vector<unsigned long long> chunkSizes;
    for (const TDocumentPart& document : documents) {
        const QJsonArray chunks = document.object.value(QStringLiteral("chunks")).toArray();
        for (int index = 0; index < chunks.size(); ++index) {
            const QJsonObject chunk = chunks.at(index).toObject();
            // The name of the entry is only spelt out for a problem.
            const auto entry = [&document, index]() {
                return QStringLiteral("%1, chunk %2: ").arg(document.name).arg(index);
            };
            unsigned long long packed = 0;
            unsigned long long unpacked = 0;
            if (!checkSize(chunk, QStringLiteral("packedsize"), packed, problem)
                || !checkSize(chunk, QStringLiteral("unpackedsize"), unpacked, problem) || !checkUrl(chunk, problem)) {
                return entry() + problem;
            }
            if (unpacked > MAX_UNPACKED_CHUNK_SIZE) {
                return entry() + QStringLiteral("the unpacked size %1 is larger than any chunk can be").arg(unpacked);
            }
            // The other encodings are fetched like the chunk itself: the same rules for URL and size.
            const QJsonArray variants = chunk.value(QStringLiteral("variants")).toArray();
            for (int variant = 0; variant < std::min<int>(variants.size(), MAX_CHUNK_VARIANTS); ++variant) {
                const QJsonObject object = variants.at(variant).toObject();
                unsigned long long variantPacked = 0;
                if (!checkSize(object, QStringLiteral("packedsize"), variantPacked, problem)
                    || !checkUrl(object, problem)) {
                    return entry() + QStringLiteral("variant %1: ").arg(variant) + problem;
                }
            }
            chunkSizes.push_back(unpacked);
        }
    }

    // cleaned path -> the entry that names it (document, index)
    QHash<QString, std::pair<std::size_t, int>> owners;
    const QStringList reserved = defaultReservedRootNames();
    // The entry as a message names it, spelt out only for a problem.
    const auto fileEntryName = [&documents](std::size_t part, int index) {
        return QStringLiteral("%1, file entry %2").arg(documents[part].name).arg(index);
    };
    const auto namedFileEntry = [&fileEntryName](std::size_t part, int index, const QString& path) {
        // The name as the message shows it: a name is quoted, never executed by a terminal.
        return fileEntryName(part, index) + QStringLiteral(" (\"%1\")").arg(shared::printableText(path));
    };
    for (std::size_t part = 0; part < documents.size(); ++part) {
        const TDocumentPart& document = documents[part];
        const QJsonArray files = document.object.value(QStringLiteral("files")).toArray();
        for (int index = 0; index < files.size(); ++index) {
            if (!files.at(index).isObject()) {
                return fileEntryName(part, index) + QStringLiteral(": not an object");
            }
            const QJsonObject file = files.at(index).toObject();
            const QString path = shared::readStringFromJsonObjectIfExisting(file, QStringLiteral("localfile"));
            const auto entry = [&namedFileEntry, part, index, &path]() {
                return namedFileEntry(part, index, path) + QStringLiteral(": ");
            };
            if (!isSafeRelativeLocalPath(path)) {
                return entry() + QStringLiteral("the path is empty or leaves the installation folder");
            }
            const QString nameProblem = localNameProblem(path);
            if (!nameProblem.isEmpty()) {
                return entry() + nameProblem;
            }
            const QString cleaned = cleanRelativeLocalPath(path);
            if (cleaned == QLatin1String(".")) {
                return entry() + QStringLiteral("the path names the installation folder itself");
            }
            for (const QString& name : reserved) {
                if (pathIsOrIsInside(cleaned, name)) {
                    return entry() + QStringLiteral("the name is kept for the launcher's own files");
                }
            }

            unsigned long long size = 0;
            unsigned long long packed = 0;
            if (!checkSize(file, QStringLiteral("unpackedsize"), size, problem)
                || !checkSize(file, QStringLiteral("packedsize"), packed, problem) || !checkUrl(file, problem)) {
                return entry() + problem;
            }

            const QJsonValue indices = file.value(QStringLiteral("chunks"));
            if (!indices.isUndefined() && !indices.isArray()) {
                return entry() + QStringLiteral("\"chunks\" is %1, not an array").arg(valueText(indices));
            }
            unsigned long long sum = 0;
            const QJsonArray indexArray = indices.toArray();
            for (const QJsonValue& chunkIndex : indexArray) {
                const double number = chunkIndex.toDouble(-1);
                if (!chunkIndex.isDouble() || std::trunc(number) != number || number < 0
                    || number >= static_cast<double>(chunkSizes.size())) {
                    return entry()
                           + QStringLiteral("the chunk index %1 is not a whole number below %2")
                                 .arg(valueText(chunkIndex))
                                 .arg(chunkSizes.size());
                }
                sum += chunkSizes[static_cast<std::size_t>(number)];
            }
            if (!indexArray.isEmpty() && sum != size) {
                return entry() + QStringLiteral("its chunks add up to %1 bytes, the file has %2").arg(sum).arg(size);
            }
            const bool hasUrl = !shared::readStringFromJsonObjectIfExisting(file, QStringLiteral("url")).isEmpty();
            if (indexArray.isEmpty() && size > 0 && !hasUrl) {
                return entry() + QStringLiteral("the file has %1 bytes but neither chunks nor a URL").arg(size);
            }
            owners.insert(cleaned, {part, index});
        }
    }

    // A path that is a folder of another: the installer would have to delete one to make the other.
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        const QString& path = it.key();
        for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            const auto folder = owners.constFind(path.left(slash));
            if (folder != owners.cend()) {
                const auto nameOf = [&](const std::pair<std::size_t, int>& owner) {
                    const QJsonObject file = documents[owner.first]
                                                 .object.value(QStringLiteral("files"))
                                                 .toArray()
                                                 .at(owner.second)
                                                 .toObject();
                    return namedFileEntry(
                        owner.first, owner.second,
                        shared::readStringFromJsonObjectIfExisting(file, QStringLiteral("localfile")));
                };
                return nameOf(folder.value()) + QStringLiteral(": the path is a folder of ") + nameOf(it.value());
            }
        }
    }
    return QString();
}

} // namespace

namespace {

// A relative URL that is its own decoded path: letters, digits, "-", ".", "_", "~" and "/" only.
bool isPlainRelativePath(const QString& urlText)
{
    return std::all_of(urlText.begin(), urlText.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
               || u == '_' || u == '~' || u == '/';
    });
}

} // namespace

QUrl resolveDocumentUrl(const QString& urlText, const QUrl& baseUrl)
{
    // The chunk URLs of a document are such paths: no parsing needed (a document lists thousands).
    const bool plain = !urlText.isEmpty() && isPlainRelativePath(urlText);
    const QUrl url = plain ? QUrl() : QUrl(urlText, QUrl::TolerantMode);
    if (!plain && !url.isRelative()) {
        return url;
    }
    QUrl result(baseUrl);
    QString path = baseUrl.path(QUrl::FullyDecoded);
    const QString relativePath = plain ? urlText : url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')) && !relativePath.startsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    path += relativePath;
    result.setPath(path, QUrl::DecodedMode);
    result.setQuery(QString());
    return result;
}

bool isSafeRelativeLocalPath(const QString& relativeLocalPath)
{
    // A NUL would cut the path short on its way to the system, possibly right after a "..".
    if (relativeLocalPath.isEmpty() || relativeLocalPath.contains(QChar(0))) {
        return false;
    }
    // Both separators count: a document may be used by a launcher on any system.
    if (relativeLocalPath.startsWith(QLatin1Char('/')) || relativeLocalPath.startsWith(QLatin1Char('\\'))) {
        return false;
    }
    if (relativeLocalPath.size() >= 2 && relativeLocalPath.at(1) == QLatin1Char(':')
        && relativeLocalPath.at(0).isLetter()) {
        return false;
    }
    int segmentStart = 0;
    for (int position = 0; position <= relativeLocalPath.size(); ++position) {
        if (position == relativeLocalPath.size() || relativeLocalPath.at(position) == QLatin1Char('/')
            || relativeLocalPath.at(position) == QLatin1Char('\\')) {
            if (QStringView(relativeLocalPath).mid(segmentStart, position - segmentStart) == QLatin1String("..")) {
                return false;
            }
            segmentStart = position + 1;
        }
    }
    return true;
}

QString localNameProblem(const QString& relativeLocalPath)
{
    for (int i = 0; i < relativeLocalPath.size(); ++i) {
        const QChar c = relativeLocalPath.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < relativeLocalPath.size() && relativeLocalPath.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            return QStringLiteral("the name holds a character that cannot be written to disk (a lone surrogate)");
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            return QStringLiteral("the name holds a control character");
        }
    }
    // Lengths in UTF-8, counted without encoding (every surrogate here is one of a pair).
    int pathBytes = 0;
    int componentBytes = 0;
    int longestComponent = 0;
    for (const QChar c : relativeLocalPath) {
        const ushort u = c.unicode();
        const int bytes = u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
        pathBytes += bytes;
        componentBytes = u == '/' ? 0 : componentBytes + bytes;
        longestComponent = std::max(longestComponent, componentBytes);
    }
    if (pathBytes > MAX_LOCAL_PATH_BYTES) {
        return QStringLiteral("the path is %1 bytes long, more than the %2 a file system takes")
            .arg(pathBytes)
            .arg(MAX_LOCAL_PATH_BYTES);
    }
    if (longestComponent > MAX_LOCAL_NAME_BYTES) {
        return QStringLiteral("a name in the path is %1 bytes long, more than the %2 a file system takes")
            .arg(longestComponent)
            .arg(MAX_LOCAL_NAME_BYTES);
    }
    return QString();
}

QString cleanRelativeLocalPath(const QString& relativeLocalPath)
{
    QString cleaned = shared::cleanedPath(relativeLocalPath);
    if (cleaned.isEmpty()) {
        return QStringLiteral(".");
    }
    if (cleaned.startsWith(QLatin1String("./"))) {
        cleaned.remove(0, 2);
    }
    return cleaned;
}

QStringList defaultReservedRootNames()
{
    return {QStringLiteral("package.json"), QStringLiteral("partial-package.json"), QStringLiteral("assets.json"),
            QStringLiteral("default"), stagingFolderName()};
}

QString stagingFolderName()
{
    return QStringLiteral(".partial-install");
}

bool pathIsOrIsInside(const QString& cleaned, const QString& name)
{
    if (cleaned.compare(name, Qt::CaseInsensitive) == 0) {
        return true;
    }
    return cleaned.size() > name.size() && cleaned.at(name.size()) == QLatin1Char('/')
           && cleaned.leftRef(name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------

TFileMetadata::TFileMetadata(unsigned long long size, QByteArray hash)
    : m_fileSize(size)
    , m_fileHash(std::move(hash))
{}

bool TFileMetadata::operator==(const TFileMetadata& other) const
{
    return m_fileSize == other.m_fileSize && m_fileHash == other.m_fileHash;
}

TChunkInPackage::TChunkInPackage(const QJsonObject& chunk, const QUrl& baseUrl)
    : m_fileUrl(readUrl(chunk, baseUrl))
    , m_packedFileMetadata(readSize(chunk, QStringLiteral("packedsize")), readHash(chunk, QStringLiteral("packedhash")))
    , m_unpackedFileMetadata(readSize(chunk, QStringLiteral("unpackedsize")),
                             readHash(chunk, QStringLiteral("unpackedhash")))
    , m_unpackAfterDownload(shared::readBoolFromJsonObjectIfExisting(chunk, QStringLiteral("unpack"), true))
    , m_codec(shared::readStringFromJsonObjectIfExisting(chunk, QStringLiteral("codec")))
{
    // Variants only matter for a blob that is unpacked: they differ in their packing alone.
    const QJsonValue variants = chunk.value(QStringLiteral("variants"));
    if (!m_unpackAfterDownload || !variants.isArray())
        return;
    for (const QJsonValue& value : variants.toArray()) {
        if (static_cast<int>(m_variants.size()) >= MAX_CHUNK_VARIANTS)
            break;
        const QJsonObject object = value.toObject();
        TChunkVariant variant{shared::readStringFromJsonObjectIfExisting(object, QStringLiteral("codec")),
                              readUrl(object, baseUrl),
                              TFileMetadata(readSize(object, QStringLiteral("packedsize")),
                                            readHash(object, QStringLiteral("packedhash")))};
        // Without a URL or a size there is nothing to fetch or to bound the fetch by.
        if (variant.fileUrl.isEmpty() || variant.packedFileMetadata.fileSize() == 0)
            continue;
        m_variants.push_back(std::move(variant));
    }
}

TChunkInPackage::TChunkInPackage(const QUrl& fileUrl, const TFileMetadata& packed, const TFileMetadata& unpacked,
                                 bool unpackAfterDownload)
    : m_fileUrl(fileUrl)
    , m_packedFileMetadata(packed)
    , m_unpackedFileMetadata(unpacked)
    , m_unpackAfterDownload(unpackAfterDownload)
{}

TPatchFile::TPatchFile(const QJsonObject& patch, const QUrl& baseUrl)
    : m_patchFileUrl(
        resolveDocumentUrl(shared::readStringFromJsonObjectIfExisting(patch, QStringLiteral("url")), baseUrl))
    , m_originalFileVersion(QString::number(jsonNumberToInt(patch.value(QStringLiteral("fromversion")))))
    , m_patchedFileVersion(QString::number(jsonNumberToInt(patch.value(QStringLiteral("toversion")))))
    , m_patchSize(jsonNumberToInt(patch.value(QStringLiteral("size"))))
{}

QString TPatchFile::relativeLocalPath() const
{
    return m_patchFileUrl.fileName(QUrl::FullyDecoded);
}

bool TPatchFile::isValid() const
{
    return !m_originalFileVersion.isEmpty() && !m_patchedFileVersion.isEmpty();
}

TFileInPackage::TFileInPackage(const QJsonObject& file, const QUrl& baseUrl)
    : m_relativeLocalPath(shared::readStringFromJsonObjectIfExisting(file, QStringLiteral("localfile")))
    , m_executable(shared::readBoolFromJsonObjectIfExisting(file, QStringLiteral("executable"), false))
    , m_fullChunk(file, baseUrl)
{
    // The whole-file blob unpacks to the file: the same two fields of the entry, read once.
    m_unpackedFileMetadata = m_fullChunk.unpackedFileMetadata();
    const QJsonArray chunkIndices = shared::readJsonArrayFromJsonObjectIfExisting(file, QStringLiteral("chunks"));
    m_chunkIndices.reserve(static_cast<std::size_t>(chunkIndices.size()));
    for (const QJsonValue& index : chunkIndices) {
        m_chunkIndices.push_back(jsonNumberToInt(index));
    }
    const QJsonArray patches = shared::readJsonArrayFromJsonObjectIfExisting(file, QStringLiteral("patches"));
    for (const QJsonValue& patch : patches) {
        m_patches.emplace_back(patch.toObject(), baseUrl);
    }
}

TFileInPackage::TFileInPackage(const QUrl& fileUrl, const QString& relativeLocalPath, const TFileMetadata& packed,
                               const TFileMetadata& unpacked, bool unpackAfterDownload, bool executable)
    : m_relativeLocalPath(relativeLocalPath)
    , m_unpackedFileMetadata(unpacked)
    , m_executable(executable)
    , m_fullChunk(fileUrl, packed, unpacked, unpackAfterDownload)
{}

TChunkedFileInPackage::TChunkedFileInPackage(const TFileInPackage& file)
    : m_relativeLocalPath(file.relativeLocalPath())
    , m_unpackedFileMetadata(file.unpackedFileMetadata())
    , m_executable(file.isExecutable())
    , m_chunks{file.fullChunk()}
{}

TChunkedFileInPackage::TChunkedFileInPackage(const TFileInPackage& file, const std::vector<TChunkInPackage>& chunks)
    : m_relativeLocalPath(file.relativeLocalPath())
    , m_unpackedFileMetadata(file.unpackedFileMetadata())
    , m_executable(file.isExecutable())
{
    const std::vector<int> indices = file.chunks();
    const bool allInRange = std::all_of(indices.begin(), indices.end(), [&chunks](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < chunks.size();
    });
    if (!allInRange) {
        qWarning() << "Chunk index out of range for file" << m_relativeLocalPath
                   << "Thread:" << QThread::currentThreadId();
        return;
    }
    m_chunks.reserve(indices.size());
    for (int index : indices) {
        m_chunks.push_back(chunks[static_cast<std::size_t>(index)]);
    }
}

bool FileInPackageComparisonByLocalFilename(const TFileInPackage& left, const TFileInPackage& right)
{
    return left.relativeLocalPath() < right.relativeLocalPath();
}

void TFileInPackageVector::sortByLocalFilename()
{
    std::sort(begin(), end(), FileInPackageComparisonByLocalFilename);
}

TFileInPackageVector::const_iterator
TFileInPackageVector::findByFilenameWhenSortedByFilename(const QString& relativeLocalPath) const
{
    const auto found =
        std::lower_bound(begin(), end(), relativeLocalPath, [](const TFileInPackage& file, const QString& path) {
            return file.relativeLocalPath() < path;
        });
    if (found != end() && found->relativeLocalPath() == relativeLocalPath) {
        return found;
    }
    return end();
}

// ---------------------------------------------------------------------------------------------

TPackageConfigurationReader::TPackageConfigurationReader(QByteArray packageJsonData, QByteArray assetJsonData,
                                                         const QUrl& packageBaseUrl, const QUrl& assetBaseUrl)
    : m_packageBaseUrl(packageBaseUrl)
    , m_assetBaseUrl(assetBaseUrl)
    , m_rawPackageJsonData(std::move(packageJsonData))
    , m_rawAssetJsonData(std::move(assetJsonData))
{
    QJsonParseError parseError;
    const QJsonDocument packageDocument = QJsonDocument::fromJson(m_rawPackageJsonData, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCritical() << "JSON package configuration file could not be parsed, using default package."
                    << parseError.errorString() << "Thread:" << QThread::currentThreadId();
        m_errorText = QStringLiteral("The package document is not valid JSON: %1.").arg(parseError.errorString());
        return;
    }
    QJsonDocument assetDocument;
    if (!m_rawAssetJsonData.isEmpty()) {
        assetDocument = QJsonDocument::fromJson(m_rawAssetJsonData, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            qCritical() << "JSON asset configuration file could not be parsed, using default package."
                        << parseError.errorString() << "Thread:" << QThread::currentThreadId();
            m_errorText = QStringLiteral("The asset document is not valid JSON: %1.").arg(parseError.errorString());
            return;
        }
    }

    // A root of another type used to read as a document without files, and so as an installation
    // whose every file is obsolete.
    if (!packageDocument.isObject()) {
        reject(QStringLiteral("The package document is not a JSON object."));
        return;
    }
    if (!m_rawAssetJsonData.isEmpty() && !assetDocument.isObject()) {
        reject(QStringLiteral("The asset document is not a JSON object."));
        return;
    }
    std::vector<TDocumentPart> parts{{QStringLiteral("package document"), packageDocument.object()}};
    if (assetDocument.isObject()) {
        parts.push_back({QStringLiteral("asset document"), assetDocument.object()});
    }
    const QString problem = checkDocuments(parts);
    if (!problem.isEmpty()) {
        reject(problem);
        return;
    }

    const QJsonObject package = packageDocument.object();
    m_packageVersion = shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("version"));
    m_relativeExecutablePath = shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("executable"));
    m_clientGeneration =
        generationFromText(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("generation")));
    m_clientVariant = variantFromText(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("variant")));
    auto pContents = std::make_shared<TContents>();
    readChunksAndFiles(package, m_packageBaseUrl, *pContents);
    const QJsonArray parameters = shared::readJsonArrayFromJsonObjectIfExisting(package, QStringLiteral("parameters"));
    for (const QJsonValue& parameter : parameters) {
        m_executableParameters.append(parameter.toString());
    }

    if (assetDocument.isObject()) {
        const QJsonObject assets = assetDocument.object();
        const QJsonValue version = assets.value(QStringLiteral("version"));
        if (version.isDouble()) {
            m_assetVersion = QString::number(jsonNumberToInt(version));
        } else {
            m_assetVersion = version.toString();
        }
        readChunksAndFiles(assets, m_assetBaseUrl, *pContents);
    }

    if (!checkFilesAreSafe(*pContents)) {
        return;
    }
    for (TFileInPackage& file : pContents->files) {
        file.m_relativeLocalPath = cleanRelativeLocalPath(file.m_relativeLocalPath);
    }
    pContents->files.sortByLocalFilename();
    if (!pContents->files.empty() || pContents->chunkCount != 0) {
        m_pContents = std::move(pContents);
    }
    m_initializedSuccessfully = true;
}

void TPackageConfigurationReader::readChunksAndFiles(const QJsonObject& document, const QUrl& baseUrl,
                                                     TContents& contents)
{
    const QJsonArray chunks = shared::readJsonArrayFromJsonObjectIfExisting(document, QStringLiteral("chunks"));
    contents.chunkCount += static_cast<std::size_t>(chunks.size());
    if (!chunks.isEmpty())
        contents.unreadChunks.emplace_back(chunks, baseUrl);
    const QJsonArray files = shared::readJsonArrayFromJsonObjectIfExisting(document, QStringLiteral("files"));
    contents.files.reserve(contents.files.size() + static_cast<std::size_t>(files.size()));
    for (const QJsonValue& file : files) {
        contents.files.emplace_back(file.toObject(), baseUrl);
    }
}

// The executable is started from the installation; the file entries were checked with the JSON.
bool TPackageConfigurationReader::checkFilesAreSafe(const TContents& contents)
{
    if (!m_relativeExecutablePath.isEmpty() && !isSafeRelativeLocalPath(m_relativeExecutablePath)) {
        reject(QStringLiteral("package document, executable (\"%1\"): the path leaves the installation folder")
                   .arg(shared::printableText(m_relativeExecutablePath)));
        return false;
    }
    const auto chunkCount = contents.chunkCount;
    for (const TFileInPackage& file : contents.files) {
        for (int index : file.chunks()) {
            if (index < 0 || static_cast<std::size_t>(index) >= chunkCount) {
                reject(QStringLiteral("file \"%1\": the chunk index %2 does not exist")
                           .arg(shared::printableText(file.relativeLocalPath()))
                           .arg(index));
                return false;
            }
        }
    }
    return true;
}

void TPackageConfigurationReader::reject(const QString& errorText)
{
    qCritical() << "Package configuration rejected, using default package:" << errorText
                << "Thread:" << QThread::currentThreadId();
    m_errorText = errorText;
    resetContents();
    m_initializedSuccessfully = false;
}

void TPackageConfigurationReader::resetContents()
{
    m_packageVersion.clear();
    m_assetVersion.clear();
    m_clientGeneration = EClientGeneration::Unknown;
    m_clientVariant = EClientVariant::Unknown;
    m_relativeExecutablePath.clear();
    m_executableParameters.clear();
    m_pContents.reset();
}

QString TPackageConfigurationReader::packageVersion() const
{
    return m_packageVersion.isEmpty() ? QStringLiteral("?") : m_packageVersion;
}

QString TPackageConfigurationReader::assetVersion() const
{
    return m_assetVersion.isEmpty() ? QStringLiteral("?") : m_assetVersion;
}

QString TPackageConfigurationReader::combinedPackageAndAssetVersion() const
{
    return QStringLiteral("P%1 A%2").arg(packageVersion(), assetVersion());
}

const TChunkInPackageVector& TPackageConfigurationReader::containedChunks() const
{
    static const TChunkInPackageVector none;
    if (!m_pContents)
        return none;
    const TContents& contents = *m_pContents;
    // Copies of a reader share the contents, and may be used on several threads at once.
    std::call_once(contents.chunksRead, [&contents]() {
        contents.chunks.reserve(contents.chunkCount);
        for (const auto& [array, baseUrl] : contents.unreadChunks) {
            for (const QJsonValue& chunk : array)
                contents.chunks.emplace_back(chunk.toObject(), baseUrl);
        }
        contents.unreadChunks.clear();
        contents.unreadChunks.shrink_to_fit();
    });
    return contents.chunks;
}

const TFileInPackageVector& TPackageConfigurationReader::containedFiles() const
{
    static const TFileInPackageVector none;
    return m_pContents ? m_pContents->files : none;
}

TFileInPackageVector::const_iterator
TPackageConfigurationReader::findFileByRelativePath(const QString& relativeLocalPath) const
{
    return containedFiles().findByFilenameWhenSortedByFilename(relativeLocalPath);
}

} // namespace vessa::launcher
