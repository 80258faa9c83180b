// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/packageremoval.h"

#include "launcher/config/packageconfigurationreader.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace vessa::launcher {

namespace {

// Whether `path`'s folder, with every link resolved, still lies in the package folder.
bool staysInside(const QString& canonicalRoot, const QString& path)
{
    // Only the parent folder is resolved, not the last component: a link lying in the package
    // passes wherever it points, while a file reached through a folder link that leads out does
    // not. A folder that does not exist resolves to an empty string and is refused.
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // The added slash keeps siblings out: with the root /games/p, the folder /games/pack does not
    // match.
    return !folder.isEmpty() && (folder == canonicalRoot || folder.startsWith(canonicalRoot + QLatin1Char('/')));
}

unsigned long long folderBytes(const QString& folder)
{
    unsigned long long bytes = 0;
    // Without FollowSymlinks the iterator does not descend into linked folders, so nothing outside
    // the folder is counted.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink())
            bytes += static_cast<unsigned long long>(it.fileInfo().size());
    }
    return bytes;
}

} // namespace

TPackageFootprint packageFootprint(const QDir& directory,
                                   const std::vector<const TPackageConfigurationReader*>& documents,
                                   const QStringList& markerNames)
{
    TPackageFootprint footprint;
    // The prefix checks here and in removePackageFootprint compare plain text, so they need this
    // cleaned, absolute form.
    footprint.directory = QDir::cleanPath(directory.absolutePath());
    const QFileInfo rootInfo(footprint.directory);
    if (!rootInfo.isDir())
        return footprint;
    const QString canonicalRoot = rootInfo.canonicalFilePath();

    // Two documents may name the same file; it is listed once and its bytes count once.
    std::set<QString> seen;
    const auto add = [&](const QString& relative) {
        if (relative.isEmpty())
            return;
        // Cleaning folds ".." before the prefix check: in /games/p, "data/../../x" becomes
        // /games/x and is dropped.
        const QString path = QDir::cleanPath(footprint.directory + QLatin1Char('/') + relative);
        if (!path.startsWith(footprint.directory + QLatin1Char('/')) || seen.count(path) != 0)
            return;
        const QFileInfo info(path);
        // Links count as the link itself; a folder is no file of a document.
        if (!info.isSymLink() && (!info.exists() || info.isDir()))
            return;
        if (!staysInside(canonicalRoot, path))
            return;
        seen.insert(path);
        footprint.files.append(path);
        if (!info.isSymLink())
            footprint.bytes += static_cast<unsigned long long>(info.size());
    };
    for (const TPackageConfigurationReader* pDocuments : documents) {
        if (pDocuments == nullptr || !pDocuments->initializedSuccessfully())
            continue;
        for (const TFileInPackage& file : pDocuments->containedFiles())
            add(cleanRelativeLocalPath(file.relativeLocalPath()));
    }
    for (const QString& name : markerNames) {
        if (!name.contains(QLatin1Char('/')))
            add(name);
    }
    const QString staging = footprint.directory + QLatin1Char('/') + stagingFolderName();
    const QFileInfo stagingInfo(staging);
    // A linked staging folder goes into the files, so that only the link is removed and what it
    // points to stays.
    if (stagingInfo.isSymLink()) {
        footprint.files.append(staging);
    } else if (stagingInfo.isDir()) {
        footprint.folders.append(staging);
        footprint.bytes += folderBytes(staging);
    }
    return footprint;
}

QStringList removePackageFootprint(const TPackageFootprint& footprint)
{
    QStringList failures;
    std::set<QString> emptied;
    for (const QString& path : footprint.files) {
        // A file that was already gone is no failure, and its folder is still tried below.
        // exists() follows links and is false for a dangling one, hence the second test.
        if (!QFile::remove(path) && (QFileInfo(path).exists() || QFileInfo(path).isSymLink()))
            failures.append(path);
        else
            emptied.insert(QFileInfo(path).absolutePath());
    }
    for (const QString& folder : footprint.folders) {
        if (!QDir(folder).removeRecursively())
            failures.append(folder);
        else
            emptied.insert(QFileInfo(folder).absolutePath());
    }
    // Folders that held the package's files, deepest first, then their parents up to the package
    // folder: rmdir removes only empty ones, so a folder with a file of the player's stays.
    std::set<QString> folders;
    for (QString folder : emptied) {
        // From /games/p/a/b this collects /games/p/a/b, /games/p/a and /games/p, then stops, so no
        // folder above the package is ever tried.
        while (folder.startsWith(footprint.directory + QLatin1Char('/')) || folder == footprint.directory) {
            folders.insert(folder);
            if (folder == footprint.directory)
                break;
            folder = QFileInfo(folder).absolutePath();
        }
    }
    // The set sorts a parent before its children, but rmdir needs the children gone first. More
    // slashes mean deeper: /games/p/a (3) goes before /games/p (2).
    std::vector<QString> ordered(folders.begin(), folders.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString& folder : ordered) {
        // The result of rmdir is ignored on purpose: a folder that is not empty stays and does not
        // count as a failure.
        if (!QFileInfo(folder).isSymLink())
            QDir().rmdir(folder);
    }
    return failures;
}

} // namespace vessa::launcher
