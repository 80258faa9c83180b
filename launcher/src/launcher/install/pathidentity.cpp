// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/pathidentity.h"
#include "shared/printabletext.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <atomic>
#include <climits>

#include <sys/stat.h>

namespace vessa::launcher {

namespace {

// -1: probe; otherwise an EPathCase value.
std::atomic<int> pathCaseOverride{-1};

// -1: the platform's answer; otherwise 0 or 1.
std::atomic<int> normalisationOverride{-1};

} // namespace

// The value is kept process-wide, so it applies to every folder passed to detectPathCase() until
// it is changed or cleared. Both enum values are non-negative, which leaves -1 free to mean that
// nothing is overridden.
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
    while (!probeFolder.exists() && !probeFolder.isRoot()) {
        if (!probeFolder.cdUp())
            break;
    }
    // The probe must stay in scope until the lookup below is done, because QTemporaryFile deletes
    // its file when it is destroyed.
    QTemporaryFile probe(probeFolder.filePath(QStringLiteral(".didorur-case-probe-XXXXXX")));
    // Sensitive folds no names, so without a probe two spellings stay two separate files.
    if (!probe.open())
        return EPathCase::Sensitive;
    const QFileInfo info(probe.fileName());
    // Only the file name is upper-cased, not the folder part, so the answer reflects this folder
    // alone. The fixed lower-case letters in the name guarantee that the two spellings differ,
    // whatever the random suffix is.
    const QString otherCase = info.dir().filePath(info.fileName().toUpper());
    return QFileInfo::exists(otherCase) ? EPathCase::Insensitive : EPathCase::Sensitive;
}

void setPathNormalisationOverride(std::optional<bool> normalises)
{
    normalisationOverride.store(normalises ? (*normalises ? 1 : 0) : -1);
}

// The platform's answer is fixed at compile time and, unlike the letter case, is not probed per
// folder.
bool fileSystemNormalisesNames()
{
    const int overridden = normalisationOverride.load();
    if (overridden >= 0)
        return overridden == 1;
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// The result is a key for comparing and hashing, not a path to open: with Insensitive,
// "Data//Foo.pak" is cleaned to "Data/Foo.pak" and then folded to "data/foo.pak". Keys are
// comparable only when they were made with the same pathCase and the same normalisation setting.
QString pathIdentity(const QString& relativeLocalPath, EPathCase pathCase)
{
    QString cleaned = cleanRelativeLocalPath(relativeLocalPath);
    if (fileSystemNormalisesNames())
        cleaned = cleaned.normalized(QString::NormalizationForm_D);
    return pathCase == EPathCase::Insensitive ? cleaned.toCaseFolded() : cleaned;
}

QString findNamesUnfitForDisk(const QDir& installationDirectory, const TFileInPackageVector& serverFiles,
                              EPathCase pathCase)
{
    // Longest full path the system opens, with its terminating NUL (4096 bytes on Linux, 1024 on macOS).
    constexpr int maxFullPathBytes = PATH_MAX;
    // Maps each identity to the first entry that had it. The pointers refer to elements of
    // serverFiles, which is not changed while the map lives.
    QHash<QString, const TFileInPackage*> seen;
    for (const TFileInPackage& file : serverFiles) {
        const QString fullPath = installationDirectory.absoluteFilePath(file.relativeLocalPath());
        // The limit counts encoded bytes, not characters, and includes the NUL: with 4096, a path
        // of 4095 bytes passes and one of 4096 is refused.
        if (QFile::encodeName(fullPath).size() >= maxFullPathBytes)
            return QStringLiteral(
                       "The path of the file '%1' in the installation folder is longer than the system allows.")
                .arg(shared::printableText(file.relativeLocalPath()));
        const QString key = pathIdentity(file.relativeLocalPath(), pathCase);
        const auto previous = seen.constFind(key);
        if (previous == seen.constEnd()) {
            seen.insert(key, &file);
            continue;
        }
        // The same file listed twice is installed once; two contents for one file cannot be.
        if (previous.value()->unpackedFileMetadata() != file.unpackedFileMetadata())
            return QStringLiteral("The package document lists the files '%1' and '%2', which are one file on this "
                                  "system, with different contents.")
                .arg(shared::printableText(previous.value()->relativeLocalPath()),
                     shared::printableText(file.relativeLocalPath()));
    }
    return QString();
}

// Stops at the first file found. Folders are not in the filter, so nested empty ones do not count,
// and a path that does not exist gives true as well.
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
    const QString root = installationDirectory.absolutePath() + QLatin1Char('/');
    for (const TFileInPackage& file : serverFiles) {
        // One plain stat per file: a package of 20,000 files is checked before every run.
        struct stat status
        {};
        // A failing stat, as for a file not yet installed, means that no folder stands there. stat
        // follows links, so a link to a folder gets past this test and is sorted out below.
        if (::stat(QFile::encodeName(root + file.relativeLocalPath()).constData(), &status) != 0
            || !S_ISDIR(status.st_mode))
            continue;
        const QString folder = installationDirectory.filePath(file.relativeLocalPath());
        // A link to a folder is removed as a link; only real folders hold anything of the player's.
        if (QFileInfo(folder).isSymLink())
            continue;
        // The identities of the installed files are collected at the first real folder in the way
        // and reused for later ones, so a run without such a folder never builds the set.
        if (!installedCollected) {
            for (const TFileInPackage& previous : installedFiles)
                installed.insert(pathIdentity(previous.relativeLocalPath(), pathCase));
            installedCollected = true;
        }
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // The path is made relative to the installation, not to the folder, to match the form
            // of the installed paths. If "data/maps" is a folder holding "data/maps/a.pak", it
            // passes when that file is in installedFiles; one unlisted file beside it ends the
            // search with a message.
            const QString relative = installationDirectory.relativeFilePath(it.next());
            if (!installed.contains(pathIdentity(relative, pathCase)))
                return QStringLiteral(
                           "The file '%1' of the package would take the place of the folder '%2', which holds "
                           "files that are not part of the installation ('%3').")
                    .arg(shared::printableText(file.relativeLocalPath()),
                         shared::printableText(QDir::toNativeSeparators(folder)), shared::printableText(relative));
        }
    }
    return QString();
}

} // namespace vessa::launcher
