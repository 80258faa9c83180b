// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/filesystemhelper.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>

#include <algorithm>
#include <cstring>

#include <algorithm>
#include <stdexcept>

namespace shared {

// Wraps Qt's file, directory, INI, JSON and image access behind one helper class, with free
// functions for typed JSON lookups at the end. Binary loads share one checked routine that reads
// an opened file to its end; the JSON and image readers sit on the variant that turns an
// unopenable file into empty bytes, and the image writer ends in the binary writer. Failures there
// surface as std::runtime_error, whereas the text writers and the copy return silently. Path
// functions join, clean and confine a relative path to a base directory by working on the text of
// the paths.
TLocalFileInfo::TLocalFileInfo(QString completeFilePath, unsigned long size)
    : m_completeFilePath(std::move(completeFilePath))
    , m_size(size)
{}

TLocalFileInfo::~TLocalFileInfo() = default;

QString TLocalFileInfo::getCompleteFilepath() const
{
    return m_completeFilePath;
}

QString TLocalFileInfo::getLocalFilename() const
{
    // Works on the stored text without touching the disk, so it still answers after the file is
    // gone.
    return QFileInfo(m_completeFilePath).fileName();
}

std::uint64_t TLocalFileInfo::getSize() const
{
    return m_size;
}

void throwRuntimeError(const QFileDevice& file, const QString& message)
{
    // Both values go into one arg() call, so a "%2" inside the file name is not mistaken for a
    // placeholder.
    const QString text = QStringLiteral("I/O error on file '%1': %2").arg(file.fileName(), message);
    throw std::runtime_error(text.toUtf8().toStdString());
}

void throwRuntimeErrorOnErrorStatus(QFileDevice& file)
{
    if (file.error() != QFileDevice::NoError)
        throwRuntimeError(file, file.errorString());
}

TFileSystemHelper::~TFileSystemHelper() = default;

namespace {

// Reads an opened file to the end and closes it; any error status on the way throws.
QByteArray readOpenedFileToEnd(QFile& file)
{
    throwRuntimeErrorOnErrorStatus(file);
    QByteArray data = file.readAll();
    // readAll() cannot report a failure itself: an empty result may mean an empty file or an
    // error. The status has to be asked before close(), which may reset it.
    throwRuntimeErrorOnErrorStatus(file);
    file.close();
    throwRuntimeErrorOnErrorStatus(file);
    return data;
}

} // namespace

QByteArray TFileSystemHelper::loadBinaryFileWithPath(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throwRuntimeError(file, file.errorString());
    return readOpenedFileToEnd(file);
}

QByteArray TFileSystemHelper::loadBinaryFileWithPathIfExisting(const QString& path) const
{
    QFile file(path);
    // A missing file and an existing empty one look the same to the caller; the JSON and image
    // readers rely on this and treat both as absent.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readOpenedFileToEnd(file);
}

bool TFileSystemHelper::fileHoldsExactly(const QString& path, const QByteArray& bytes) const
{
    QFile file(path);
    // As loadBinaryFileWithPathIfExisting: what cannot be read as a file reads as nothing.
    if (!file.open(QIODevice::ReadOnly) || !QFileInfo(file).isFile())
        return bytes.isEmpty();
    // A differing size settles the answer before any content is read.
    if (file.size() != bytes.size())
        return false;
    constexpr qint64 BLOCK = 1 << 20;
    // The buffer holds at most 1 MiB and at least one byte. For 2,500,000 bytes it is 1,048,576
    // long, and full reads take 1,048,576, 1,048,576 and then 402,848 bytes.
    QByteArray block(static_cast<int>(std::min<qint64>(BLOCK, std::max<qint64>(bytes.size(), 1))), Qt::Uninitialized);
    qint64 offset = 0;
    while (offset < bytes.size()) {
        const qint64 read = file.read(block.data(), std::min<qint64>(block.size(), bytes.size() - offset));
        // Zero means the file shrank meanwhile, a negative count means a read error; both count as
        // a difference. This test must come before memcmp, because a negative count cast to size_t
        // would become a huge length. A short read is fine, since the offset advances by what was
        // really read.
        if (read <= 0
            || std::memcmp(block.constData(), bytes.constData() + offset, static_cast<std::size_t>(read)) != 0)
            return false;
        offset += read;
    }
    // Nothing beyond: the file may have grown since its size was taken.
    char more = 0;
    return file.read(&more, 1) == 0;
}

void TFileSystemHelper::writeBinaryFileWithPath(const QString& path, const QByteArray& data) const
{
    // Written beside the target and renamed over it on commit: a crash or a full disk mid-write
    // leaves the previous file untouched instead of a torn one. Leaving scope without commit()
    // discards the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throwRuntimeError(file, QStringLiteral("Could not open file."));
    throwRuntimeErrorOnErrorStatus(file);
    const qint64 written = file.write(data);
    throwRuntimeErrorOnErrorStatus(file);
    if (written != data.size())
        throwRuntimeError(file, QStringLiteral("Could not write all data to disk."));
    // The rename happens here. If it fails, the device's own error text is preferred; the fixed
    // text below is reached only when the device reports no error.
    if (!file.commit()) {
        throwRuntimeErrorOnErrorStatus(file);
        throwRuntimeError(file, QStringLiteral("Could not write all data to disk."));
    }
}

void TFileSystemHelper::writeTextFileWithPath(const QString& path, const QString& text) const
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        // Declared after the file, so it is destroyed first and flushes its buffered text while
        // the file is still open.
        QTextStream stream(&file);
        stream << text;
    }
}

void TFileSystemHelper::appendTextToFileWithPath(const QString& path, const QString& text) const
{
    QFile file(path);
    // Append creates a missing file and keeps existing content; Text turns "\n" into the
    // platform's line ending.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QTextStream stream(&file);
        stream << text;
    }
}

void TFileSystemHelper::deleteFileWithPath(const QString& path) const
{
    if (!QFile::remove(path))
        throw std::runtime_error((QStringLiteral("Failed to delete file ") + path).toStdString());
}

void TFileSystemHelper::copyFileWithPath(const QString& sourcePath, const QString& targetPath) const
{
    QFile source(sourcePath);
    source.copy(targetPath);
    source.close();
}

QDir TFileSystemHelper::getOrCreateDirectory(const QString& path) const
{
    QDir directory(path);
    if (!directory.exists()) {
        // "." resolves to the directory itself, so mkpath creates it along with its missing
        // parents.
        if (!directory.mkpath(QStringLiteral(".")))
            throw std::runtime_error(QStringLiteral("Failed to create folder: '%1'.")
                                         .arg(QDir::toNativeSeparators(directory.path()))
                                         .toStdString());
        // QDir may cache what it knows about the directory, so the state from before the creation
        // is dropped.
        directory.refresh();
    }
    return directory;
}

QString cleanedPath(const QString& path)
{
    // Segments between the slashes; a leading "/" (an absolute path) is no empty segment.
    const int size = path.size();
    // A lone "/" starts at 0, yields an empty segment and is left to cleanPath.
    int start = size > 1 && path.at(0) == QLatin1Char('/') ? 1 : 0;
    bool clean = size > 0;
    // The bound includes size so that a trailing slash shows up as a final empty segment. For
    // "a/b/" start reaches 4, equal to the size, the length is 0 and cleanPath is used; for "a/b"
    // start jumps to 4, past the size of 3, and the path is returned as it is.
    while (clean && start <= size) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = size;
        const int length = end - start;
        // Only whole segments of "." or ".." count; names such as ".config" or "..." stay clean.
        const bool dots =
            (length == 1 && path.at(start) == QLatin1Char('.'))
            || (length == 2 && path.at(start) == QLatin1Char('.') && path.at(start + 1) == QLatin1Char('.'));
        clean = length > 0 && !dots;
        start = end + 1;
    }
    return clean ? path : QDir::cleanPath(path);
}

namespace {
bool liesInside(const QString& candidate, const QString& root)
{
    if (candidate == root)
        return true;
    if (!candidate.startsWith(root, Qt::CaseSensitive))
        return false;
    // The prefix must end at a segment border: "/data/app-old" starts with "/data/app" but has "-"
    // at index 9, so it lies outside. The index is in range because the candidate is longer than
    // the root here. A root of "/" already ends with the border.
    return root.endsWith(QLatin1Char('/')) || candidate.at(root.size()) == QLatin1Char('/');
}
} // namespace

QString TFileSystemHelper::getCleanedFullPathRelativeTo(const QDir& base, const QString& relative) const
{
    const QString root = cleanedPath(base.absolutePath());
    // An absolute argument is joined like any other: "/x/y" under "/data/app" becomes
    // "/data/app/x/y" after cleaning.
    const QString candidate = cleanedPath(combinePath({root, relative}));
    if (liesInside(candidate, root))
        return candidate;

    // The relative path tried to leave the base: keep only its last component.
    const QFileInfo relativeInfo(relative);
    // With base "/data/app", "../x/y.txt" cleans to "/data/x/y.txt", falls outside and is reduced
    // to "/data/app/y.txt". For "../x/" the file name is empty, so the folder name "x" is taken
    // instead.
    QString lastComponent = relativeInfo.fileName();
    if (lastComponent.isEmpty())
        lastComponent = relativeInfo.dir().dirName();
    const QString reduced = QDir::cleanPath(combinePath({root, lastComponent}));
    // A last component of ".." would still climb out (for example "a/../.."); stay at the base then.
    return liesInside(reduced, root) ? reduced : root;
}

void TFileSystemHelper::forEachFileInGivenDirectoryInvokeFunction(
    const QString& directoryPath, const std::function<void(const TLocalFileInfo&)>& function) const
{
    // The listing is complete before the first call, so the callback may create or delete files
    // without disturbing the loop.
    for (const TLocalFileInfo& info : getListOfFilesForDirectory(directoryPath))
        function(info);
}

TLocalFileInfoVector TFileSystemHelper::getListOfFilesForDirectory(const QString& directoryPath) const
{
    TLocalFileInfoVector result;
    const QDir directory(directoryPath);
    if (!directory.exists())
        return result;
    // QDir sorts by name without regard to case by default; hidden files need QDir::Hidden to appear.
    const QFileInfoList entries = directory.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    result.reserve(static_cast<std::size_t>(entries.size()));
    for (const QFileInfo& entry : entries)
        result.emplace_back(entry.absoluteFilePath(), static_cast<unsigned long>(std::max<qint64>(0, entry.size())));
    return result;
}

bool TFileSystemHelper::fileExists(const QString& path) const
{
    // Links are followed, so a link whose target is missing counts as not existing.
    return QFileInfo::exists(path);
}

bool TFileSystemHelper::directoryExists(const QString& path) const
{
    return QFileInfo(path).isDir();
}

QString TFileSystemHelper::combinePath(const QStringList& parts) const
{
    QString result;
    // A slash goes before each part and the first one is removed afterwards. That keeps an empty
    // first part meaningful: (empty, "x") builds "//x" and ends as "/x".
    for (const QString& part : parts) {
        result += QLatin1Char('/');
        result += part;
    }
    if (!result.isEmpty())
        result.remove(0, 1);
    return QDir::toNativeSeparators(result);
}

QDir TFileSystemHelper::getOrCreateSubdirectoryInGivenDirectory(const QDir& directory, const QString& name) const
{
    if (!directory.exists())
        throw std::runtime_error("Directory doesn't exist");
    // mkdir makes a single level, unlike mkpath, so parents named inside the argument must exist
    // already.
    if (!directory.exists(name) && !directory.mkdir(name))
        throw std::runtime_error("Failed to create subdirectory.");
    return QDir(directory.filePath(name));
}

std::shared_ptr<QSettings> TFileSystemHelper::readIniFileAsQSettings(const QString& path) const
{
    // A missing file does not fail here; changes made through the returned object are written back
    // to this path.
    return std::make_shared<QSettings>(path, QSettings::IniFormat);
}

QJsonDocument TFileSystemHelper::readJsonFileAsQJsonDocument(const QString& path, bool& parseErrorOccurred) const
{
    parseErrorOccurred = false;
    const QByteArray bytes = loadBinaryFileWithPathIfExisting(path);
    // Empty input is no valid JSON, so it is caught before parsing; an empty file then counts as
    // missing, with the flag left false.
    if (bytes.isEmpty())
        return {};
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Json parse error in file" << path << ": " << error.errorString() << "at offset" << error.offset;
        parseErrorOccurred = true;
        return {};
    }
    return document;
}

std::shared_ptr<QImage> TFileSystemHelper::readImageFileAsQImageIfPossible(const QString& path,
                                                                           const char* format) const
{
    const QByteArray bytes = loadBinaryFileWithPathIfExisting(path);
    if (bytes.isEmpty())
        return {};
    auto image = std::make_shared<QImage>();
    if (!image->loadFromData(bytes, format))
        return {};
    return image;
}

void TFileSystemHelper::writeQImageToFile(const QImage& image, const QString& path, const char* format) const
{
    QByteArray bytes;
    // The image is encoded into memory first, so the target is replaced through the same temporary
    // file and rename as other binary data.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    buffer.close();
    writeBinaryFileWithPath(path, bytes);
}

bool readBoolFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, bool defaultValue)
{
    // A missing key gives an undefined value, which fails the type test just as null, 1 or "true"
    // do. The other readers below depend on the same behaviour.
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : defaultValue;
}

int readIntFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, int minimum, int maximum,
                                    int defaultValue)
{
    const QJsonValue value = object.value(key);
    // toInt() gives 0 for numbers that are fractional or do not fit an int, not the default. With
    // a range of 1 to 10, 2.5 becomes 0 and is then raised to 1.
    const int read = value.isDouble() ? value.toInt() : defaultValue;
    return std::min(std::max(read, minimum), maximum);
}

double readDoubleFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, double minimum, double maximum,
                                          double defaultValue)
{
    const QJsonValue value = object.value(key);
    const double read = value.isDouble() ? value.toDouble() : defaultValue;
    // The default is clamped too: with a range of 0 to 1, a missing key and a default of 5 give 1.
    return std::min(std::max(read, minimum), maximum);
}

QString readStringFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QJsonObject readJsonObjectFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

QJsonArray readJsonArrayFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isArray() ? value.toArray() : QJsonArray();
}

QDateTime readDateTimeFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    // The value passes through int, so the latest time is 2038-01-19 03:14:07 UTC. 2147483648 no
    // longer fits, reads as 0 and gives the epoch, as does -5 through the lower bound.
    const int seconds = readIntFromJsonObjectIfExisting(object, key, 0, 2147483647, 0);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QDateTime ParseDateTimeWithDefault(const QJsonValue& value, const QDateTime& defaultValue)
{
    // A value that is not a string turns into empty text, which does not parse, so it also ends in
    // the default.
    const QDateTime parsed = QDateTime::fromString(value.toString(), DATE_FORMAT);
    return parsed.isValid() ? parsed : defaultValue;
}

} // namespace shared
