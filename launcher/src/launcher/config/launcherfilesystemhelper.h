// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/filesystemhelper.h"

#include <QDir>
#include <QFileDevice>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace vessa::launcher {

class TLauncherSettings;

// Where the launcher lives (application base directory B) and keeps its data (writable base
// directory W), plus the launcher-specific file operations on top of the general helper.
class TLauncherFilesystemHelper : public shared::TFileSystemHelper
{
public:
    // The launcher as run from QCoreApplication::applicationFilePath().
    TLauncherFilesystemHelper();
    // The launcher as if run from `executableFilePath`: that file's folder decides B and where a
    // replacement "launchersettings.ini" is looked for. Used by tests and tools.
    explicit TLauncherFilesystemHelper(const QString& executableFilePath);

    const std::shared_ptr<TLauncherSettings>& launcherSettings() const;

    // The executable's folder, or the bundle two levels up when that folder is "Contents/MacOS"
    // (any letter case).
    QDir getApplicationBaseDirectory() const;
    static QDir applicationBaseDirectoryForExecutableDirectory(const QString& executableDirectory);
    QDir getWritableBaseDirectory() const;
    // The folder the client packages are installed into: the player's chosen install location
    // when one is set, else "packages" in W. Created when missing.
    QDir getOrCreatePackagesDirectory() const;
    // The player's install location (an absolute folder); empty: the default in W.
    void setPackagesRoot(const QString& folder);
    const QString& packagesRoot() const { return m_packagesRoot; }
    // The default packages folder, whatever location is chosen.
    QString defaultPackagesDirectory() const;
    QString getFullPath(const QDir& base, const QString& relative) const;
    QString getMainConfigurationPath() const;
    // The highest serial accepted per signed document URL.
    QString getSignatureSerialsPath() const;
    QString getLauncherExecutablePath() const;

    QByteArray loadBinaryFileIfExisting(const QString& path) const;
    using shared::TFileSystemHelper::fileHoldsExactly;
    // Creates the containing folder first, then writes atomically (throws on failure).
    void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const override;
    // Folders are removed recursively, files and symbolic links deleted (throws when a file cannot be
    // deleted); nothing at the path is not an error.
    void removeFileOrDirectory(const QString& path) const;
    // Removes whatever is at `to`, then renames; does nothing when `from` is missing.
    void moveFileOrDirectory(const QString& from, const QString& to) const;
    // Renames `from` to `to`, replacing whatever file is at `to` in one step; throws when the
    // rename fails (unlike moveFileOrDirectory, which reports nothing).
    virtual void renameFile(const QString& from, const QString& to) const;
    // Flush a file's data, or a folder's entries, to the disk before anything vouches for them;
    // throw on failure. A file system that cannot sync folders is not an error.
    virtual void syncFile(const QString& path) const;
    virtual void syncFolder(const QString& path) const;
    // Every read and in-place write of an installed file's contents by the scan, the verification
    // and the chunk writer goes through these (QFileDevice::read/write by default), so that a test
    // can count what is read or cut a write short.
    virtual qint64 readFromFile(QFileDevice& file, char* data, qint64 maxSize) const;
    virtual qint64 writeToFile(QFileDevice& file, const char* data, qint64 size) const;
    // Bytes read by readFromFile() so far, by every helper of the process.
    static quint64 bytesReadFromFiles();
    QString getFileBackupPath(const QString& path) const;
    // Deletes the files ending in ".old" (case-sensitive) of that one folder.
    void deleteBackupFilesInDirectory(const QString& directory) const;
    // Like the above, but only the backups of `backedUpNames` (file names directly in the
    // directory): "<name>.old" for each of them. Other ".old" files are the player's and stay.
    void deleteBackupFilesInDirectory(const QString& directory, const QStringList& backedUpNames) const;
    void setExecutableBits(const QString& path) const;
    // Puts a symbolic link to the executable into W unless a link is there already.
    void createSymbolicLinkToLauncherExecutable() const;

    bool accountGroupSettingsExist();
    QJsonObject loadAccountGroupSettings();
    // Copies the account-group file into the installation's settings folder; never overwrites,
    // never creates folders, reports nothing.
    void copyAccountGroupSettingsToTarget(const QDir& installationDirectory) const;

private:
    QString accountGroupSettingsPath() const;
    const QString& cachedAccountGroupSettingsPath();

    std::shared_ptr<TLauncherSettings> m_pLauncherSettings;
    QString m_accountGroupSettingsPath;
    QString m_accountGroupTargetPath;
    QString m_accountGroupFileName;
    QString m_executableFilePath;
    QString m_packagesRoot;
};

// The account-group key of a loaded account-group settings object: the string under "Key", or empty
// with the warning "AccountGroupSetting Error: Empty", "...: KeyNoString" or "...: KeyNotExists".
QString accountGroupKeyFromSettings(const QJsonObject& settings);

} // namespace vessa::launcher
