// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the launcher knows of the files it installed: per file, the content it holds (the hash of
// its document entry) and what identifies the file on disk as unchanged since (size, modification
// time, device and inode). An update plans a file that still matches from the documents alone,
// without reading it. The record lies beside the full marker; a file that no longer matches, or a
// record that is missing or unreadable, falls back to reading the files.
//
// A file's identity is the one it had before the run established its content (the verification
// takes it on the open file before reading it, the scan before looking at a file it keeps), or,
// for a file the run wrote and did not read since, the one it has after the run's writes are
// synced. A file edited by another program within the file system's time-stamp granularity of
// that moment, to exactly its old size and in the same inode, passes for unchanged.

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>

#include <optional>

namespace vessa::launcher {

class TLauncherFilesystemHelper;

struct TFileIdentity
{
    quint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const TFileIdentity& other) const
    {
        return size == other.size && modifiedSeconds == other.modifiedSeconds
               && modifiedNanoseconds == other.modifiedNanoseconds && device == other.device && inode == other.inode;
    }
    bool operator!=(const TFileIdentity& other) const { return !(*this == other); }
};

// What one stat of a path tells (links followed): the identity of a regular file, or that a
// folder stands there; neither for anything else or nothing.
struct TPathStatus
{
    std::optional<TFileIdentity> file;
    bool folder = false;
};
TPathStatus pathStatus(const QString& path);

// The identity of the regular file at `path` (links followed); nothing for anything else.
std::optional<TFileIdentity> fileIdentity(const QString& path);
// The identity of the regular file open as `descriptor`; nothing for anything else.
std::optional<TFileIdentity> openFileIdentity(int descriptor);

class TFileRecord
{
public:
    struct TEntry
    {
        TFileIdentity identity;
        QByteArray contentHash;

        bool operator==(const TEntry& other) const
        {
            return identity == other.identity && contentHash == other.contentHash;
        }
        bool operator!=(const TEntry& other) const { return !(*this == other); }
    };

    // Where the installation in `directory` keeps its record: beside the full marker, named after it.
    static QString path(const TLauncherFilesystemHelper& helper, const QDir& directory);
    // The name of that file relative to the installation folder; empty when no marker is named.
    static QString fileName(const TLauncherFilesystemHelper& helper);

    // A missing, unreadable or garbled record is empty: everything is read as without one.
    static TFileRecord read(const QString& path);
    QByteArray serialise() const;
    // Writes the record (atomically) and syncs it and its folder entry; an empty record removes
    // the file instead. A file that holds these bytes already is left as it is. Throws on failure.
    void write(const TLauncherFilesystemHelper& helper, const QString& path) const;

    // The bytes of a record built entry by entry, in the caller's order, without a record in
    // memory: startSerialising(), then appendEntry() for each file, then writeSerialised().
    static QByteArray startSerialising(int entryCount);
    static void appendEntry(QByteArray& bytes, const QString& relativePath, const TFileIdentity& identity,
                            const QByteArray& contentHash);
    // write() for such bytes (of no entry: the file is removed). False when the file held them
    // already and nothing was written.
    static bool writeSerialised(const TLauncherFilesystemHelper& helper, const QString& path, const QByteArray& bytes);

    // The content recorded for the file at `relativePath`, when the file at `fullPath` is still the
    // one recorded. One stat of the file; nothing is read.
    std::optional<QByteArray> unchangedContent(const QString& relativePath, const QString& fullPath) const;
    // The same for a file whose identity is known already (nothing when it is not a regular file).
    std::optional<QByteArray> unchangedContent(const QString& relativePath,
                                               const std::optional<TFileIdentity>& identity) const;

    void insert(const QString& relativePath, const TFileIdentity& identity, const QByteArray& contentHash);
    // True when there was an entry.
    bool remove(const QString& relativePath);
    bool isEmpty() const { return m_entries.isEmpty(); }
    int size() const { return m_entries.size(); }
    const QHash<QString, TEntry>& entries() const { return m_entries; }
    // Whether both hold the same entries (whatever order their files would list them in).
    bool operator==(const TFileRecord& other) const { return m_entries == other.m_entries; }
    bool operator!=(const TFileRecord& other) const { return !(*this == other); }

private:
    QHash<QString, TEntry> m_entries;
};

} // namespace vessa::launcher
