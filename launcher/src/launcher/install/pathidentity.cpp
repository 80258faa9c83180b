// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/pathidentity.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <atomic>

namespace vessa::launcher {

namespace {

// -1: probe; otherwise an EPathCase value.
std::atomic<int> pathCaseOverride{-1};

} // namespace

void setPathCaseOverride(std::optional<EPathCase> pathCase)
{
    pathCaseOverride.store(pathCase ? static_cast<int>(*pathCase) : -1);
}

EPathCase detectPathCase(const QDir& folder)
{
    const int overridden = pathCaseOverride.load();
    if (overridden >= 0)
        return static_cast<EPathCase>(overridden);
    QDir probeFolder(folder.absolutePath());
    while (!probeFolder.exists() && !probeFolder.isRoot())
    {
        if (!probeFolder.cdUp())
            break;
    }
    QTemporaryFile probe(probeFolder.filePath(QStringLiteral(".didorur-case-probe-XXXXXX")));
    if (!probe.open())
        return EPathCase::Sensitive;
    const QFileInfo info(probe.fileName());
    const QString otherCase = info.dir().filePath(info.fileName().toUpper());
    return QFileInfo::exists(otherCase) ? EPathCase::Insensitive : EPathCase::Sensitive;
}

QString pathIdentity(const QString& relativeLocalPath, EPathCase pathCase)
{
    const QString cleaned = cleanRelativeLocalPath(relativeLocalPath);
    return pathCase == EPathCase::Insensitive ? cleaned.toCaseFolded() : cleaned;
}

bool folderHoldsNoFiles(const QString& path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    return !it.hasNext();
}

QString findFolderInTheWay(const QDir& installationDirectory, const TFileInPackageVector& serverFiles,
                           const TFileInPackageVector& installedFiles, EPathCase pathCase)
{
    QSet<QString> installed;
    bool installedCollected = false;
    for (const TFileInPackage& file : serverFiles)
    {
        const QString folder = installationDirectory.filePath(file.relativeLocalPath());
        const QFileInfo info(folder);
        // A link to a folder is removed as a link; only real folders hold anything of the player's.
        if (!info.isDir() || info.isSymLink())
            continue;
        if (!installedCollected)
        {
            for (const TFileInPackage& previous : installedFiles)
                installed.insert(pathIdentity(previous.relativeLocalPath(), pathCase));
            installedCollected = true;
        }
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString relative = installationDirectory.relativeFilePath(it.next());
            if (!installed.contains(pathIdentity(relative, pathCase)))
                return QStringLiteral("The file '%1' of the package would take the place of the folder '%2', which holds "
                                      "files that are not part of the installation ('%3').")
                    .arg(file.relativeLocalPath(), QDir::toNativeSeparators(folder), relative);
        }
    }
    return QString();
}

} // namespace vessa::launcher
