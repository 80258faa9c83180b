// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/packageconfigurationreader.h"

#include "shared/filesystemhelper.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringView>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vessa::launcher {

namespace {

// Sizes go through the variant conversion, so numbers and decimal strings both work.
unsigned long long readSize(const QJsonObject& object, const QString& key)
{
    return object.value(key).toVariant().toULongLong();
}

QByteArray readHash(const QJsonObject& object, const QString& key)
{
    return QByteArray::fromHex(object.value(key).toString().toLatin1());
}

// A whole number in the 32-bit range, else 0.
int jsonNumberToInt(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < static_cast<double>(std::numeric_limits<int>::min()) ||
        number > static_cast<double>(std::numeric_limits<int>::max())) {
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

} // namespace

QUrl resolveDocumentUrl(const QString& urlText, const QUrl& baseUrl)
{
    const QUrl url(urlText, QUrl::TolerantMode);
    if (!url.isRelative()) {
        return url;
    }
    QUrl result(baseUrl);
    QString path = baseUrl.path(QUrl::FullyDecoded);
    const QString relativePath = url.path(QUrl::FullyDecoded);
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
    if (relativeLocalPath.size() >= 2 && relativeLocalPath.at(1) == QLatin1Char(':') &&
        relativeLocalPath.at(0).isLetter()) {
        return false;
    }
    int segmentStart = 0;
    for (int position = 0; position <= relativeLocalPath.size(); ++position) {
        if (position == relativeLocalPath.size() || relativeLocalPath.at(position) == QLatin1Char('/') ||
            relativeLocalPath.at(position) == QLatin1Char('\\')) {
            if (QStringView(relativeLocalPath).mid(segmentStart, position - segmentStart) == QLatin1String("..")) {
                return false;
            }
            segmentStart = position + 1;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

TFileMetadata::TFileMetadata(unsigned long long size, QByteArray hash)
    : m_fileSize(size)
    , m_fileHash(std::move(hash))
{
}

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
{
}

TChunkInPackage::TChunkInPackage(const QUrl& fileUrl, const TFileMetadata& packed, const TFileMetadata& unpacked,
                                 bool unpackAfterDownload)
    : m_fileUrl(fileUrl)
    , m_packedFileMetadata(packed)
    , m_unpackedFileMetadata(unpacked)
    , m_unpackAfterDownload(unpackAfterDownload)
{
}

TPatchFile::TPatchFile(const QJsonObject& patch, const QUrl& baseUrl)
    : m_patchFileUrl(resolveDocumentUrl(shared::readStringFromJsonObjectIfExisting(patch, QStringLiteral("url")), baseUrl))
    , m_originalFileVersion(QString::number(jsonNumberToInt(patch.value(QStringLiteral("fromversion")))))
    , m_patchedFileVersion(QString::number(jsonNumberToInt(patch.value(QStringLiteral("toversion")))))
    , m_patchSize(jsonNumberToInt(patch.value(QStringLiteral("size"))))
{
}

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
    , m_unpackedFileMetadata(readSize(file, QStringLiteral("unpackedsize")), readHash(file, QStringLiteral("unpackedhash")))
    , m_executable(shared::readBoolFromJsonObjectIfExisting(file, QStringLiteral("executable"), false))
    , m_fullChunk(file, baseUrl)
{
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
{
}

TChunkedFileInPackage::TChunkedFileInPackage(const TFileInPackage& file)
    : m_relativeLocalPath(file.relativeLocalPath())
    , m_unpackedFileMetadata(file.unpackedFileMetadata())
    , m_executable(file.isExecutable())
    , m_chunks{file.fullChunk()}
{
}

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
    const auto found = std::lower_bound(
        begin(), end(), relativeLocalPath,
        [](const TFileInPackage& file, const QString& path) { return file.relativeLocalPath() < path; });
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
        return;
    }
    QJsonDocument assetDocument;
    if (!m_rawAssetJsonData.isEmpty()) {
        assetDocument = QJsonDocument::fromJson(m_rawAssetJsonData, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            qCritical() << "JSON asset configuration file could not be parsed, using default package."
                        << parseError.errorString() << "Thread:" << QThread::currentThreadId();
            return;
        }
    }

    const QJsonObject package = packageDocument.object();
    m_packageVersion = shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("version"));
    m_relativeExecutablePath = shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("executable"));
    m_clientGeneration = generationFromText(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("generation")));
    m_clientVariant = variantFromText(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("variant")));
    readChunksAndFiles(package, m_packageBaseUrl);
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
        readChunksAndFiles(assets, m_assetBaseUrl);
    }

    if (!checkFilesAreSafe()) {
        resetContents();
        return;
    }
    m_containedFiles.sortByLocalFilename();
    m_initializedSuccessfully = true;
}

void TPackageConfigurationReader::readChunksAndFiles(const QJsonObject& document, const QUrl& baseUrl)
{
    const QJsonArray chunks = shared::readJsonArrayFromJsonObjectIfExisting(document, QStringLiteral("chunks"));
    for (const QJsonValue& chunk : chunks) {
        m_containedChunks.emplace_back(chunk.toObject(), baseUrl);
    }
    const QJsonArray files = shared::readJsonArrayFromJsonObjectIfExisting(document, QStringLiteral("files"));
    for (const QJsonValue& file : files) {
        m_containedFiles.emplace_back(file.toObject(), baseUrl);
    }
}

// The installer writes, deletes and starts what these paths name, so a document that could
// point it outside the installation, or make it index past the chunk list, is not used at all.
bool TPackageConfigurationReader::checkFilesAreSafe() const
{
    if (!m_relativeExecutablePath.isEmpty() && !isSafeRelativeLocalPath(m_relativeExecutablePath)) {
        qCritical() << "Package configuration names an executable outside the installation, using default package."
                    << m_relativeExecutablePath << "Thread:" << QThread::currentThreadId();
        return false;
    }
    const auto chunkCount = m_containedChunks.size();
    for (const TFileInPackage& file : m_containedFiles) {
        if (!isSafeRelativeLocalPath(file.relativeLocalPath())) {
            qCritical() << "Package configuration contains an empty path or one outside the installation, using default package."
                        << file.relativeLocalPath() << "Thread:" << QThread::currentThreadId();
            return false;
        }
        for (int index : file.chunks()) {
            if (index < 0 || static_cast<std::size_t>(index) >= chunkCount) {
                qCritical() << "Package configuration refers to a chunk that does not exist, using default package."
                            << file.relativeLocalPath() << index << "Thread:" << QThread::currentThreadId();
                return false;
            }
        }
    }
    return true;
}

void TPackageConfigurationReader::resetContents()
{
    m_packageVersion.clear();
    m_assetVersion.clear();
    m_clientGeneration = EClientGeneration::Unknown;
    m_clientVariant = EClientVariant::Unknown;
    m_relativeExecutablePath.clear();
    m_executableParameters.clear();
    m_containedChunks.clear();
    m_containedFiles.clear();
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

TFileInPackageVector::const_iterator
TPackageConfigurationReader::findFileByRelativePath(const QString& relativeLocalPath) const
{
    return m_containedFiles.findByFilenameWhenSortedByFilename(relativeLocalPath);
}

} // namespace vessa::launcher
