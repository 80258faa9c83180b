// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherfilesystemhelper.h"

#include "launcher/config/launchersettings.h"
#include "launcherresources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vessa::launcher {

namespace {

// Works out where the launcher keeps its files and carries out the disk operations on them. The
// constructor fixes the executable path, then loads the settings, from which the package subfolder
// and the account group names are taken. Paths for data that changes hang off the writable base
// directory, while the settings file is looked for beside the executable. The rename and flush
// functions throw std::runtime_error with the system's error text, so a caller can write, flush,
// rename and flush the folder in that order. The account group functions share one path,
// remembered on first cached use.
const QString SETTINGS_FILE_NAME = QStringLiteral("launchersettings.ini");
const QString MAIN_CONFIGURATION_BACKUP_NAME = QStringLiteral("launchermetadata.json");
const QString BACKUP_SUFFIX = QStringLiteral(".old");

// A replacement file beside the executable wins as a whole over the compiled-in copy.
QString chooseSettingsFile(const shared::TFileSystemHelper& helper, const QString& executableDirectory)
{
    const QString replacement = helper.combinePath({executableDirectory, SETTINGS_FILE_NAME});
    if (helper.fileExists(replacement))
        return replacement;
    // The ":/" prefix addresses Qt's compiled-in resources, so the initialisation comes before
    // that path is handed out.
    initLauncherResources();
    return QStringLiteral(":/settings/") + SETTINGS_FILE_NAME;
}

} // namespace

// QCoreApplication must already exist here, because applicationFilePath() depends on it.
TLauncherFilesystemHelper::TLauncherFilesystemHelper()
    : TLauncherFilesystemHelper(QCoreApplication::applicationFilePath())
{}

// The path is made absolute once, so a later change of the working directory does not move
// anything derived from it.
TLauncherFilesystemHelper::TLauncherFilesystemHelper(const QString& executableFilePath)
    : m_executableFilePath(QFileInfo(executableFilePath).absoluteFilePath())
{
    const QString executableDirectory = QFileInfo(m_executableFilePath).absolutePath();
    // The object is still under construction, but chooseSettingsFile takes it as its base class,
    // which is complete by now. The settings must be loaded before the two account group members
    // below, which are read from them.
    m_pLauncherSettings = std::make_shared<TLauncherSettings>(chooseSettingsFile(*this, executableDirectory));
    m_accountGroupFileName = m_pLauncherSettings->accountGroupFileName();
    m_accountGroupTargetPath =
        combinePath({m_pLauncherSettings->packageSettingsdirectoryName(), m_accountGroupFileName});
}

const std::shared_ptr<TLauncherSettings>& TLauncherFilesystemHelper::launcherSettings() const
{
    return m_pLauncherSettings;
}

QDir TLauncherFilesystemHelper::getApplicationBaseDirectory() const
{
    return applicationBaseDirectoryForExecutableDirectory(QFileInfo(m_executableFilePath).absolutePath());
}

// Inside a macOS bundle the base is the bundle folder itself: "/Applications/X.app/Contents/MacOS"
// gives "/Applications/X.app". Elsewhere it is the executable's own folder. The path is cleaned
// first so that a trailing slash or ".." cannot shift the last two parts.
QDir TLauncherFilesystemHelper::applicationBaseDirectoryForExecutableDirectory(const QString& executableDirectory)
{
    const QString directory = QDir::cleanPath(QDir(executableDirectory).absolutePath());
    // Compared by whole folder names, so a folder merely ending in "Contents" is not a bundle.
    const QStringList parts = directory.split(QLatin1Char('/'));
    const int count = parts.size();
    // The count is tested first, since at(count - 2) on a shorter list would be out of range.
    if (count >= 3 && parts.at(count - 2).compare(QLatin1String("Contents"), Qt::CaseInsensitive) == 0
        && parts.at(count - 1).compare(QLatin1String("MacOS"), Qt::CaseInsensitive) == 0)
        return QDir(QDir::cleanPath(directory + QStringLiteral("/../..")));
    return QDir(directory);
}

QDir TLauncherFilesystemHelper::getWritableBaseDirectory() const
{
    // Qt builds this location from the organisation and application names, so both must be set
    // before the first call or the files land in another folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QDir TLauncherFilesystemHelper::getOrCreatePackagesDirectory() const
{
    // A root set through setPackagesRoot replaces the default folder entirely; the package
    // subfolder name is not appended to it.
    return getOrCreateDirectory(m_packagesRoot.isEmpty() ? defaultPackagesDirectory() : m_packagesRoot);
}

QString TLauncherFilesystemHelper::defaultPackagesDirectory() const
{
    return getFullPath(getWritableBaseDirectory(), m_pLauncherSettings->packageSubdirectoryName());
}

void TLauncherFilesystemHelper::setPackagesRoot(const QString& folder)
{
    // An empty folder returns to the default. A relative one is resolved against the working
    // directory at the time of this call.
    m_packagesRoot = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

QString TLauncherFilesystemHelper::getFullPath(const QDir& base, const QString& relative) const
{
    return getCleanedFullPathRelativeTo(base, relative);
}

QString TLauncherFilesystemHelper::getMainConfigurationPath() const
{
    return getFullPath(getWritableBaseDirectory(), MAIN_CONFIGURATION_BACKUP_NAME);
}

QString TLauncherFilesystemHelper::getSignatureSerialsPath() const
{
    return getFullPath(getWritableBaseDirectory(), QStringLiteral("signedserials.json"));
}

QString TLauncherFilesystemHelper::getLauncherExecutablePath() const
{
    return m_executableFilePath;
}

QByteArray TLauncherFilesystemHelper::loadBinaryFileIfExisting(const QString& path) const
{
    return loadBinaryFileWithPathIfExisting(path);
}

void TLauncherFilesystemHelper::writeBinaryFileWithPath(const QString& path, const QByteArray& data) const
{
    // The parent folder is made first, so callers may pass a path whose folders do not exist yet.
    getOrCreateDirectory(QFileInfo(path).absolutePath());
    shared::TFileSystemHelper::writeBinaryFileWithPath(path, data);
}

void TLauncherFilesystemHelper::removeFileOrDirectory(const QString& path) const
{
    const QFileInfo info(path);
    // A link is removed itself: following a link to a folder would empty the folder it points to.
    if (info.isSymLink()) {
        deleteFileWithPath(path);
        return;
    }
    // exists() follows links and is false for a dangling one, which is why links have to be dealt
    // with before this test.
    if (!info.exists())
        return;
    if (info.isDir())
        QDir(path).removeRecursively();
    else
        deleteFileWithPath(path);
}

void TLauncherFilesystemHelper::moveFileOrDirectory(const QString& from, const QString& to) const
{
    if (!fileExists(from))
        return;
    // QFile::rename does not replace an existing target, so the old one has to go first. With a
    // missing source the function has already returned, and the target is left alone.
    removeFileOrDirectory(to);
    QFile::rename(from, to);
}

namespace {

[[noreturn]] void throwSystemError(const QString& path, const QString& what, int systemError)
{
    throw std::runtime_error(
        QStringLiteral("I/O error on file '%1': %2 (%3)").arg(path, what, qt_error_string(systemError)).toStdString());
}

// fsync is not enough on macOS: the drive may keep the data in its cache.
int syncDescriptor(int descriptor)
{
#if defined(Q_OS_MACOS)
    if (::fcntl(descriptor, F_FULLFSYNC) == 0)
        return 0;
#endif
    // Also reached on macOS when the file system refuses F_FULLFSYNC; a plain flush is then the
    // best available.
    return ::fsync(descriptor);
}

} // namespace

void TLauncherFilesystemHelper::renameFile(const QString& from, const QString& to) const
{
    // Unlike QFile::rename, the POSIX call replaces an existing target file in one step, so
    // readers see either the old or the new file. It fails when the two paths lie on different
    // file systems.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throwSystemError(from, QStringLiteral("Could not rename it to '%1'.").arg(to), errno);
}

void TLauncherFilesystemHelper::syncFile(const QString& path) const
{
    // A read-only descriptor is enough for flushing, and O_CLOEXEC keeps it from leaking into
    // programs started meanwhile.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throwSystemError(path, QStringLiteral("Could not open the file to flush it to disk."), errno);
    const int result = syncDescriptor(descriptor);
    // Saved before close(), which may overwrite errno.
    const int systemError = errno;
    ::close(descriptor);
    if (result != 0)
        throwSystemError(path, QStringLiteral("Could not flush the file to disk."), systemError);
}

// Flushing a file does not secure its directory entry; after a rename or creation the folder needs
// its own flush to survive a power cut.
void TLauncherFilesystemHelper::syncFolder(const QString& path) const
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throwSystemError(path, QStringLiteral("Could not open the folder to flush it to disk."), errno);
    const int result = syncDescriptor(descriptor);
    const int systemError = errno;
    ::close(descriptor);
    // Some file systems do not sync folders at all (EINVAL); their entries are as safe as they get.
    if (result != 0 && systemError != EINVAL)
        throwSystemError(path, QStringLiteral("Could not flush the folder to disk."), systemError);
}

namespace {

// Shared by all helpers in the process and updated atomically, so reads on several threads are all
// counted. Relaxed order is enough because no other data depends on the value.
std::atomic<quint64> g_BytesReadFromFiles{0};

} // namespace

qint64 TLauncherFilesystemHelper::readFromFile(QFileDevice& file, char* data, qint64 maxSize) const
{
    const qint64 read = file.read(data, maxSize);
    // A failed read returns -1, which cast to unsigned would add a huge number to the total.
    if (read > 0)
        g_BytesReadFromFiles.fetch_add(static_cast<quint64>(read), std::memory_order_relaxed);
    return read;
}

quint64 TLauncherFilesystemHelper::bytesReadFromFiles()
{
    return g_BytesReadFromFiles.load(std::memory_order_relaxed);
}

qint64 TLauncherFilesystemHelper::writeToFile(QFileDevice& file, const char* data, qint64 size) const
{
    // Qt may still hold these bytes in the file object's buffer. Flush or close the file before
    // syncFile, which opens its own descriptor and cannot see that buffer.
    return file.write(data, size);
}

QString TLauncherFilesystemHelper::getFileBackupPath(const QString& path) const
{
    // The suffix follows the whole name, extension included: "a.dat" becomes "a.dat.old". Both
    // deleteBackupFilesInDirectory overloads rely on this form.
    return path + BACKUP_SUFFIX;
}

void TLauncherFilesystemHelper::deleteBackupFilesInDirectory(const QString& directory) const
{
    for (const shared::TLocalFileInfo& file : getListOfFilesForDirectory(directory)) {
        if (file.getLocalFilename().endsWith(BACKUP_SUFFIX, Qt::CaseSensitive))
            deleteFileWithPath(file.getCompleteFilepath());
    }
}

// Narrower than the overload above: with "a.dat" in the list, "a.dat.old" is deleted, while
// "b.dat.old" stays. Names in the list carry no suffix and no folder, and an empty list deletes
// nothing.
void TLauncherFilesystemHelper::deleteBackupFilesInDirectory(const QString& directory,
                                                             const QStringList& backedUpNames) const
{
    for (const shared::TLocalFileInfo& file : getListOfFilesForDirectory(directory)) {
        const QString& name = file.getLocalFilename();
        if (name.endsWith(BACKUP_SUFFIX, Qt::CaseSensitive)
            && backedUpNames.contains(name.chopped(BACKUP_SUFFIX.size())))
            deleteFileWithPath(file.getCompleteFilepath());
    }
}

void TLauncherFilesystemHelper::setExecutableBits(const QString& path) const
{
    // The execute bits are added to the current permissions, so read and write rights stay as they
    // were.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                    | QFileDevice::ExeOther);
}

void TLauncherFilesystemHelper::createSymbolicLinkToLauncherExecutable() const
{
    const QString executable = getLauncherExecutablePath();
    const QString link = combinePath({getWritableBaseDirectory().absolutePath(), QFileInfo(executable).fileName()});
    // A working link stays, even one to another copy of the launcher.
    if (QFile::exists(link) && !QFileInfo(link).symLinkTarget().isEmpty())
        return;
    // What can remain here is a dangling link or an ordinary file of that name. QFile::link does
    // not overwrite, so it is removed first.
    QFile::remove(link);
    QFile::link(executable, link);
}

// Uses the remembered path if there is one, otherwise computes it without storing it, so const
// callers work before anything was cached.
QString TLauncherFilesystemHelper::accountGroupSettingsPath() const
{
    if (!m_accountGroupSettingsPath.isEmpty())
        return m_accountGroupSettingsPath;
    return getFullPath(getWritableBaseDirectory(), m_accountGroupFileName);
}

const QString& TLauncherFilesystemHelper::cachedAccountGroupSettingsPath()
{
    // The first result is kept for the life of the object, even if the writable location changes
    // later.
    if (m_accountGroupSettingsPath.isEmpty())
        m_accountGroupSettingsPath = accountGroupSettingsPath();
    return m_accountGroupSettingsPath;
}

bool TLauncherFilesystemHelper::accountGroupSettingsExist()
{
    return fileExists(cachedAccountGroupSettingsPath());
}

// Never throws for a missing or malformed file; the returned object tells the outcome. Unparsable
// text or a top level that is not an object gives an empty one, which accountGroupKeyFromSettings
// logs as "Empty".
QJsonObject TLauncherFilesystemHelper::loadAccountGroupSettings()
{
    const QString path = cachedAccountGroupSettingsPath();
    // This object is not empty but has no "Key", so accountGroupKeyFromSettings logs
    // "KeyNotExists" for an absent file instead of "Empty".
    if (!fileExists(path))
        return QJsonObject{{QStringLiteral("blub"), QStringLiteral("bla")}};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open file:" << file.errorString();
        return QJsonObject{{QStringLiteral("error"), path}};
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "JSON parse error:" << error.errorString();
        return {};
    }
    if (!document.isObject()) {
        qWarning() << "JSON file does not contain a valid JSON object.";
        return {};
    }
    return document.object();
}

void TLauncherFilesystemHelper::copyAccountGroupSettingsToTarget(const QDir& installationDirectory) const
{
    const QString target = combinePath({installationDirectory.absolutePath(), m_accountGroupTargetPath});
    copyFileWithPath(accountGroupSettingsPath(), target);
}

// Returns an empty string after logging which of three cases applied: empty object, "Key" of
// another type, or no "Key". A "Key" holding an empty string also returns empty, but without a
// warning.
QString accountGroupKeyFromSettings(const QJsonObject& settings)
{
    const QString keyName = QStringLiteral("Key");
    if (!settings.isEmpty() && settings.contains(keyName) && settings.value(keyName).isString())
        return settings.value(keyName).toString();
    if (settings.isEmpty())
        qWarning() << "AccountGroupSetting Error: Empty";
    else if (settings.contains(keyName))
        qWarning() << "AccountGroupSetting Error: KeyNoString";
    else
        qWarning() << "AccountGroupSetting Error: KeyNotExists";
    return {};
}

} // namespace vessa::launcher
