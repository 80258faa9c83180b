// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When two file paths of package documents name one file on disk. Documents are compared by
// path identity, not by text: the reader keeps cleaned paths ("a//b" is "a/b"), and on a file
// system that ignores letter case (macOS's default) "Data/Foo.pak" and "data/foo.pak" are one
// file too. Whether a file system ignores case is found out per installation folder.

#include "launcher/config/packageconfigurationreader.h"

#include <QDir>
#include <QString>

#include <optional>

namespace vessa::launcher {

enum class EPathCase : int
{
    Sensitive = 0,
    Insensitive = 1,
};

// Creates and removes a probe file in the folder (or, when it does not exist yet, in its nearest
// existing parent) and looks for it under another case. Sensitive when nothing can be probed.
// Honours setPathCaseOverride().
EPathCase detectPathCase(const QDir& folder);

// Makes detectPathCase() answer `pathCase` without probing; std::nullopt probes again. For tests.
void setPathCaseOverride(std::optional<EPathCase> pathCase);

// True where the file system takes names that differ only in their Unicode normalisation
// ("caf\u00e9" and "cafe\u0301") for one name: macOS (APFS and HFS+); not Linux.
// Honours setPathNormalisationOverride().
bool fileSystemNormalisesNames();

// Makes fileSystemNormalisesNames() answer `normalises`; std::nullopt gives the platform's answer.
// For tests.
void setPathNormalisationOverride(std::optional<bool> normalises);

// The text two paths share exactly when they name one file: the cleaned path, in one
// normalisation form where the file system normalises names, case-folded when the file system
// ignores case.
QString pathIdentity(const QString& relativeLocalPath, EPathCase pathCase);

// Finds a file of `serverFiles` whose path in the installation is a folder holding anything but
// files of `installedFiles` (the player's own files): installing would have to delete them.
// Returns a message naming the file and the folder, or an empty text. Reads only the folders
// that stand in such a way.
QString findFolderInTheWay(const QDir& installationDirectory, const TFileInPackageVector& serverFiles,
                           const TFileInPackageVector& installedFiles, EPathCase pathCase);

// Finds two files of `serverFiles` that are one file on this file system (by pathIdentity) but
// have different contents, or a file whose full path in the installation is longer than the
// system opens. Returns a message quoting the names in printable form, or an empty text.
QString findNamesUnfitForDisk(const QDir& installationDirectory, const TFileInPackageVector& serverFiles,
                              EPathCase pathCase);

// True when the folder holds no files at any depth (only empty folders).
bool folderHoldsNoFiles(const QString& path);

} // namespace vessa::launcher
