// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFileDevice;
class QImage;
class QSettings;

namespace shared {

// QDir::cleanPath(path), without its work for a path that is clean already (no empty, "." or ".."
// segment, no "/" at the end): the paths of package documents are, by the thousand.
QString cleanedPath(const QString& path);

// One file found by a directory listing: its absolute path and its size at listing time.
class TLocalFileInfo
{
public:
    TLocalFileInfo(QString completeFilePath, unsigned long size);
    virtual ~TLocalFileInfo();
    TLocalFileInfo(const TLocalFileInfo&) = default;
    TLocalFileInfo& operator=(const TLocalFileInfo&) = default;
    TLocalFileInfo(TLocalFileInfo&&) = default;
    TLocalFileInfo& operator=(TLocalFileInfo&&) = default;

    // Absolute path as the listing produced it.
    QString getCompleteFilepath() const;
    // Last path component: file name with extension, no folder.
    QString getLocalFilename() const;
    std::uint64_t getSize() const;

private:
    QString m_completeFilePath;
    std::uint64_t m_size;
};

using TLocalFileInfoVector = std::vector<TLocalFileInfo>;

// Throws std::runtime_error with the UTF-8 text "I/O error on file '<file name>': <message>".
// The file name is the one the device was made with (not made absolute).
[[noreturn]] void throwRuntimeError(const QFileDevice& file, const QString& message);
// Calls throwRuntimeError with the device's error text if the device reports an error; else returns.
void throwRuntimeErrorOnErrorStatus(QFileDevice& file);

// Stateless wrapper around every file and directory operation of the launcher. Every operation is
// virtual and composite operations call the others through their virtual slots, so an override
// changes them too. Failures throw std::runtime_error with fixed English texts. Safe to call from any
// thread as long as no two threads write the same file at once.
class TFileSystemHelper
{
public:
    TFileSystemHelper() = default;
    TFileSystemHelper(const TFileSystemHelper&) = default;
    TFileSystemHelper& operator=(const TFileSystemHelper&) = default;
    virtual ~TFileSystemHelper();

    // Whole file; a failed open throws with the device's error text.
    virtual QByteArray loadBinaryFileWithPath(const QString& path) const;
    // Whole file; a file that cannot be opened (missing or unreadable) gives an empty array.
    // Read errors after a successful open throw.
    virtual QByteArray loadBinaryFileWithPathIfExisting(const QString& path) const;
    // True when the file holds exactly `bytes` (a missing or unreadable file holds nothing).
    // Compared block by block, without a buffer the size of the file: a document of many thousand
    // files need not be read into memory again only to be found unchanged.
    bool fileHoldsExactly(const QString& path, const QByteArray& bytes) const;
    // Replaces the file's content with `data`. The bytes go to a temporary file in the same folder
    // that is renamed over the target only when everything was written, so a failed write leaves the
    // previous content intact. The folder must exist: otherwise throws "Could not open file.".
    // A short write throws "Could not write all data to disk.".
    virtual void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const;
    // Text mode, default encoding; report nothing.
    virtual void writeTextFileWithPath(const QString& path, const QString& text) const;
    virtual void appendTextToFileWithPath(const QString& path, const QString& text) const;
    // Throws "Failed to delete file <path>" when the file cannot be removed (also when it is missing).
    virtual void deleteFileWithPath(const QString& path) const;
    // Never overwrites an existing target; reports nothing.
    virtual void copyFileWithPath(const QString& sourcePath, const QString& targetPath) const;
    // Creates the folder with its parents if missing; throws "Failed to create folder: '<path>'.".
    virtual QDir getOrCreateDirectory(const QString& path) const;
    // Absolute, cleaned path of `relative` inside `base`. A relative path that tries to leave the base
    // is reduced to its last component; the result never lies outside the base.
    virtual QString getCleanedFullPathRelativeTo(const QDir& base, const QString& relative) const;
    virtual void
    forEachFileInGivenDirectoryInvokeFunction(const QString& directoryPath,
                                              const std::function<void(const TLocalFileInfo&)>& function) const;
    // Files of that one folder (no subfolders, no hidden files, links to files followed), sorted by
    // name without regard to case. A missing folder gives an empty list.
    virtual TLocalFileInfoVector getListOfFilesForDirectory(const QString& directoryPath) const;
    // True if a file or a folder exists at the path.
    virtual bool fileExists(const QString& path) const;
    virtual bool directoryExists(const QString& path) const;
    // Joins the parts with "/" without cleaning: (a, b) -> a/b, (empty, x) -> /x, () -> empty.
    // Separators come back in the platform's native form.
    virtual QString combinePath(const QStringList& parts) const;
    // Throws "Directory doesn't exist" for a missing `directory`, "Failed to create subdirectory."
    // when the subfolder cannot be made.
    virtual QDir getOrCreateSubdirectoryInGivenDirectory(const QDir& directory, const QString& name) const;
    virtual std::shared_ptr<QSettings> readIniFileAsQSettings(const QString& path) const;
    // Empty document for a missing file. Malformed JSON logs a warning, gives an empty document and
    // sets `parseErrorOccurred`; otherwise the flag is cleared.
    virtual QJsonDocument readJsonFileAsQJsonDocument(const QString& path, bool& parseErrorOccurred) const;
    // Null pointer when the file is missing or does not decode; a null format lets Qt guess.
    virtual std::shared_ptr<QImage> readImageFileAsQImageIfPossible(const QString& path,
                                                                    const char* format = nullptr) const;
    virtual void writeQImageToFile(const QImage& image, const QString& path, const char* format) const;
};

// JSON readers: a value counts only when the key is present and holds the JSON type named.
bool readBoolFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, bool defaultValue);
// Fractional numbers convert to 0. The result (default included) is clamped to [minimum, maximum].
int readIntFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, int minimum, int maximum,
                                    int defaultValue);
double readDoubleFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, double minimum, double maximum,
                                          double defaultValue);
QString readStringFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
QJsonObject readJsonObjectFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
QJsonArray readJsonArrayFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
// Whole seconds since 1970-01-01 00:00:00 UTC; absent or negative values give that epoch.
QDateTime readDateTimeFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);

// Format of dates in documents (ISO 8601; no zone suffix means local time).
inline constexpr Qt::DateFormat DATE_FORMAT = Qt::ISODate;
// The usual fallback of ParseDateTimeWithDefault.
inline const QDateTime INVALID_DATETIME{};

// The value's text parsed with DATE_FORMAT if valid, else `defaultValue`.
QDateTime ParseDateTimeWithDefault(const QJsonValue& value, const QDateTime& defaultValue);

} // namespace shared
