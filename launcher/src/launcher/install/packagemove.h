// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Moving a complete installation to another folder: copy, check the copy against the installed
// package document, and only then give up the old copy. Until the copy has been checked the old
// installation stays complete and in use; a failed copy is cleared away again.

#include <QDir>
#include <QString>
#include <QStringList>

namespace vessa::launcher {

class TPackageConfigurationReader;

// Copies the installation in `from` to `to`, which must be missing or an empty folder outside
// `from`: every file `installed` names (with its permissions) and the files of `markerNames` at
// the root, then checks every copied file's size and SHA-256 digest against `installed` and the
// markers byte for byte. Returns an empty text on success; otherwise the reason, after removing
// what it put into `to` (and `to` itself when it made it). `from` is only read.
QString copyInstalledPackage(const QDir& from, const QDir& to, const TPackageConfigurationReader& installed,
                             const QStringList& markerNames);

// copyInstalledPackage, then the package's removal from `from` (its files and markers only; the
// player's other files stay where they are). Returns an empty text when the package is at `to`
// now; a failure to remove the old copy is reported in `leftBehind`, not as a failure.
QString moveInstalledPackage(const QDir& from, const QDir& to, const TPackageConfigurationReader& installed,
                             const QStringList& markerNames, QStringList* leftBehind = nullptr);

} // namespace vessa::launcher
