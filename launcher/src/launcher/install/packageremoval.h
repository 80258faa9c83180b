// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What belongs to one installed package inside its folder, and its removal. A package folder may
// also hold the player's own files (screenshots, settings the client wrote, anything copied in);
// only what the installed documents name, the engine's markers and its staged chunks belong to
// the package, and only those are removed.

#include <QDir>
#include <QString>
#include <QStringList>

#include <vector>

namespace vessa::launcher {

class TPackageConfigurationReader;

struct TPackageFootprint
{
    QString directory;   // absolute path of the package folder
    QStringList files;   // absolute paths of the package's files that exist (links as links)
    QStringList folders; // folders removed as a whole: the staging folder of unfinished runs
    unsigned long long bytes = 0;

    bool isEmpty() const { return files.isEmpty() && folders.isEmpty(); }
};

// The package in `directory`: every file that one of `documents` names (the full and the partial
// marker's documents may both be given), the files of `markerNames` at the root, and the staging
// folder. A path whose folder leads out of `directory` through a link is not the package's and is
// left out.
TPackageFootprint packageFootprint(const QDir& directory,
                                   const std::vector<const TPackageConfigurationReader*>& documents,
                                   const QStringList& markerNames);

// Removes the footprint's files and folders, then every folder that held one of them and is
// empty now, up to and including the package folder itself. Returns the paths that could not be
// removed (empty when all went). A file of the player's keeps its folder and the package folder.
QStringList removePackageFootprint(const TPackageFootprint& footprint);

} // namespace vessa::launcher
