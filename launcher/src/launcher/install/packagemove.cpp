// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/packagemove.h"

#include "launcher/config/packageconfigurationreader.h"
#include "launcher/install/packageremoval.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace vessa::launcher {

namespace {

// Both paths must already be cleaned and carry no trailing slash. The slash added to the root
// keeps siblings apart: with root "/games/a", the folder "/games/a/x" is inside, but "/games/ab"
// is not.
bool isInside(const QString& folder, const QString& root)
{
    return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

// The real path of `path`, or of its nearest existing ancestor joined with the rest.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Qt gives an empty canonical path for something that does not exist, so the loop climbs to an
    // ancestor that does and collects the names it strips. If only "/mnt/link" exists,
    // "/mnt/link/new/sub" leaves "new/sub" in rest, which is joined again once the link is
    // resolved.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = QFileInfo(existing).absolutePath();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath(rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest);
}

// The size is compared first, so a file of the wrong length is rejected without being hashed. A
// file that cannot be opened or read counts as different.
bool sameContent(const QString& path, const TFileMetadata& expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || static_cast<unsigned long long>(file.size()) != expected.fileSize())
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return hash.result() == expected.fileHash();
}

// An unreadable file and an empty one both give an empty array; only the flag tells them apart.
QByteArray contentOf(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

QString copyInstalledPackage(const QDir& from, const QDir& to, const TPackageConfigurationReader& installed,
                             const QStringList& markerNames)
{
    const QString source = QDir::cleanPath(from.absolutePath());
    const QString target = QDir::cleanPath(to.absolutePath());
    if (!installed.initializedSuccessfully())
        return QStringLiteral("The installation in %1 has no usable package document.").arg(source);
    // Links are resolved before the comparison, since a target reached through a link could lie in
    // the source while its text shows no relation.
    const QString realSource = resolvedPath(source);
    const QString realTarget = resolvedPath(target);
    if (isInside(realTarget, realSource) || isInside(realSource, realTarget))
        return QStringLiteral("%1 and %2 lie inside each other.").arg(source, target);
    const QFileInfo targetInfo(target);
    // Hidden and system entries have to be asked for, or a folder holding only dot files would
    // pass as empty.
    if (targetInfo.exists()
        && (!targetInfo.isDir()
            || !QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)))
        return QStringLiteral("%1 is not empty.").arg(target);
    // Recorded before mkpath, because afterwards a folder made here looks like one that was
    // already there, and the rollback removes only the former.
    const bool madeTarget = !targetInfo.exists();
    if (madeTarget && !QDir().mkpath(target))
        return QStringLiteral("The folder %1 could not be created.").arg(target);

    QStringList copied;
    // Captures by reference, so it sees the files copied up to the moment it is called. rmdir
    // deletes only an empty folder, so it comes after the files are gone.
    const auto fail = [&](const QString& reason) {
        TPackageFootprint made;
        made.directory = target;
        made.files = copied;
        removePackageFootprint(made);
        if (madeTarget)
            QDir().rmdir(target);
        return reason;
    };
    const auto copyOne = [&](const QString& relative) -> QString {
        const QString original = source + QLatin1Char('/') + relative;
        const QString into = target + QLatin1Char('/') + relative;
        const QFileInfo info(original);
        if (!info.isFile())
            return QStringLiteral("The installation lacks %1; verify it before moving it.").arg(original);
        if (!QDir().mkpath(QFileInfo(into).absolutePath()))
            return QStringLiteral("The folder %1 could not be created.").arg(QFileInfo(into).absolutePath());
        // QFile::copy does not overwrite: a path that comes up twice, also as a marker the
        // document lists too, ends the run with this error.
        if (!QFile::copy(original, into))
            return QStringLiteral("%1 could not be copied to %2.").arg(original, into);
        // Added only after a successful copy and before the content check, so a copy that fails
        // the check is rolled back too.
        copied.append(into);
        QFile::setPermissions(into, info.permissions());
        return QString();
    };

    for (const TFileInPackage& file : installed.containedFiles()) {
        const QString relative = cleanRelativeLocalPath(file.relativeLocalPath());
        if (const QString error = copyOne(relative); !error.isEmpty())
            return fail(error);
        // Hashing the copy instead of the source catches both a damaged original and a faulty
        // write.
        if (!sameContent(target + QLatin1Char('/') + relative, file.unpackedFileMetadata()))
            return fail(QStringLiteral("%1 does not match the package document; verify the installation before "
                                       "moving it.")
                            .arg(source + QLatin1Char('/') + relative));
    }
    for (const QString& name : markerNames) {
        // Unlike a file of the document, a missing marker is skipped without an error.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFileInfo(source + QLatin1Char('/') + name).isFile())
            continue;
        if (const QString error = copyOne(name); !error.isEmpty())
            return fail(error);
        bool readSource = false;
        bool readCopy = false;
        const QByteArray original = contentOf(source + QLatin1Char('/') + name, &readSource);
        // The order matters: contentOf sets readCopy before it is tested. Without that test, an
        // unreadable copy of an empty marker would compare equal.
        if (!readSource || contentOf(target + QLatin1Char('/') + name, &readCopy) != original || !readCopy)
            return fail(QStringLiteral("The copy of %1 differs from the original.").arg(name));
    }
    return QString();
}

QString moveInstalledPackage(const QDir& from, const QDir& to, const TPackageConfigurationReader& installed,
                             const QStringList& markerNames, QStringList* leftBehind)
{
    // On an error the function returns before anything in the old folder is removed, and
    // leftBehind keeps whatever the caller had in it.
    if (QString error = copyInstalledPackage(from, to, installed, markerNames); !error.isEmpty())
        return error;
    const QStringList failures = removePackageFootprint(packageFootprint(from, {&installed}, markerNames));
    if (leftBehind)
        *leftBehind = failures;
    return QString();
}

} // namespace vessa::launcher
