// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Free space of the file system that holds an installation, and the refusal of a run that would
// not fit.

#include "launcher/install/chunkdownloadplan.h"

#include <QString>

#include <functional>
#include <optional>

namespace vessa::launcher {

// What the file system holding a path offers. Called from the scan's worker threads, so a source
// must be safe to call from any thread.
struct TFreeSpace
{
    quint64 bytesAvailable = 0; // for this user (without blocks reserved for the system)
    quint64 allocationUnit = 1; // block size files are rounded up to
    QString fileSystemId;       // tells whether two paths share a file system; empty: unknown
};

// Returns nothing when the figure cannot be had; the run then goes ahead unchecked.
using TFreeSpaceSource = std::function<std::optional<TFreeSpace>(const QString& path)>;

// The system's figures (QStorageInfo) for the nearest existing folder at or above `path`.
std::optional<TFreeSpace> systemFreeSpace(const QString& path);

// The text a run that does not fit ends with, both figures in MiB.
QString notEnoughSpaceText(const QString& folder, quint64 required, quint64 available);

} // namespace vessa::launcher
