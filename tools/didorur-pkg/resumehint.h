// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace didorurpkg {

// The command line as a POSIX shell reads it back: words made only of characters the shell
// leaves alone stay bare, every other word (empty ones too) is single-quoted.
QString shellCommandLine(const QStringList& words);

// What `install` prints when a stop signal paused it: the package is partly installed, what was
// written is kept, and the same command (`commandLine`, program first) continues from there.
QString resumeHint(const QString& packageName, const QStringList& commandLine);

} // namespace didorurpkg
