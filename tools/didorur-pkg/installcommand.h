// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <cstdio>

namespace didorurpkg {

// "install" and "verify": install, update or verify one package in a folder with the launcher's
// own installation engine (markers, scan, downloader, verification). `arguments` starts with the
// command name. Needs a QCoreApplication. Returns 0 only when the package is complete (and, for
// verify, intact); 1 with the launcher's reason text otherwise; 2 for bad arguments.
int runInstallationCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

bool isInstallationCommand(const QString& command);

} // namespace didorurpkg
