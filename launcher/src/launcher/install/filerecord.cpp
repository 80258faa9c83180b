// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/filerecord.h"

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace vessa::launcher {

namespace {

// First line of a record; a record of another format is not read.
const QByteArray RECORD_HEADER = QByteArrayLiteral("didorur-file-record 1");
// A record larger than this is not one the launcher wrote.
constexpr qint64 MAXIMUM_RECORD_SIZE = 256LL << 20;

} // namespace

TPathStatus pathStatus(const QString& path)
{
    struct stat status
    {};
    TPathStatus result;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return result;
    result.folder = S_ISDIR(status.st_mode);
    if (!S_ISREG(status.st_mode))
        return result;
    TFileIdentity identity;
    identity.size = static_cast<quint64>(status.st_size);
#if defined(__APPLE__)
    identity.modifiedSeconds = status.st_mtimespec.tv_sec;
    identity.modifiedNanoseconds = status.st_mtimespec.tv_nsec;
#else
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
#endif
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
    result.file = identity;
    return result;
}

std::optional<TFileIdentity> fileIdentity(const QString& path)
{
    return pathStatus(path).file;
}

QString TFileRecord::fileName(const TLauncherFilesystemHelper& helper)
{
    const QString marker = helper.launcherSettings()->installedPackageMarker();
    return marker.isEmpty() ? QString() : marker + QStringLiteral(".files");
}

QString TFileRecord::path(const TLauncherFilesystemHelper& helper, const QDir& directory)
{
    const QString name = fileName(helper);
    return name.isEmpty() ? QString() : helper.getFullPath(directory, name);
}

TFileRecord TFileRecord::read(const QString& path)
{
    TFileRecord record;
    if (path.isEmpty())
        return record;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAXIMUM_RECORD_SIZE)
        return record;
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines.front() != RECORD_HEADER)
        return record;
    record.m_entries.reserve(lines.size());
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        // size seconds nanoseconds device inode hash path
        const QList<QByteArray> fields = line.split(' ');
        bool ok[5] = {false, false, false, false, false};
        if (fields.size() != 7)
            return TFileRecord();
        TEntry entry;
        entry.identity.size = fields[0].toULongLong(&ok[0]);
        entry.identity.modifiedSeconds = fields[1].toLongLong(&ok[1]);
        entry.identity.modifiedNanoseconds = fields[2].toLongLong(&ok[2]);
        entry.identity.device = fields[3].toULongLong(&ok[3]);
        entry.identity.inode = fields[4].toULongLong(&ok[4]);
        entry.contentHash = QByteArray::fromHex(fields[5]);
        const QString relativePath = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[6]));
        for (bool fieldOk : ok) {
            if (!fieldOk)
                return TFileRecord();
        }
        if (entry.contentHash.size() != 32 || relativePath.isEmpty())
            return TFileRecord();
        record.m_entries.insert(relativePath, entry);
    }
    return record;
}

QByteArray TFileRecord::serialise() const
{
    QByteArray bytes = RECORD_HEADER;
    bytes.append('\n');
    bytes.reserve(bytes.size() + m_entries.size() * 160);
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const TFileIdentity& identity = it.value().identity;
        bytes.append(QByteArray::number(identity.size)).append(' ');
        bytes.append(QByteArray::number(identity.modifiedSeconds)).append(' ');
        bytes.append(QByteArray::number(identity.modifiedNanoseconds)).append(' ');
        bytes.append(QByteArray::number(identity.device)).append(' ');
        bytes.append(QByteArray::number(identity.inode)).append(' ');
        bytes.append(it.value().contentHash.toHex()).append(' ');
        // Blanks, line breaks and everything beyond ASCII are escaped: one entry per line.
        bytes.append(it.key().toUtf8().toPercentEncoding("/")).append('\n');
    }
    return bytes;
}

void TFileRecord::write(const TLauncherFilesystemHelper& helper, const QString& path) const
{
    if (path.isEmpty())
        return;
    if (m_entries.isEmpty()) {
        helper.removeFileOrDirectory(path);
    } else {
        helper.writeBinaryFileWithPath(path, serialise());
        helper.syncFile(path);
    }
    // The entry that names the new record (or none): otherwise a power loss could bring back
    // the old one, with entries for files edited since.
    helper.syncFolder(QFileInfo(path).absolutePath());
}

std::optional<QByteArray> TFileRecord::unchangedContent(const QString& relativePath, const QString& fullPath) const
{
    if (!m_entries.contains(relativePath))
        return std::nullopt;
    return unchangedContent(relativePath, fileIdentity(fullPath));
}

std::optional<QByteArray> TFileRecord::unchangedContent(const QString& relativePath,
                                                        const std::optional<TFileIdentity>& identity) const
{
    const auto found = m_entries.constFind(relativePath);
    if (found == m_entries.constEnd() || !identity || *identity != found.value().identity)
        return std::nullopt;
    return found.value().contentHash;
}

void TFileRecord::insert(const QString& relativePath, const TFileIdentity& identity, const QByteArray& contentHash)
{
    m_entries.insert(relativePath, TEntry{identity, contentHash});
}

bool TFileRecord::remove(const QString& relativePath)
{
    return m_entries.remove(relativePath) > 0;
}

} // namespace vessa::launcher
