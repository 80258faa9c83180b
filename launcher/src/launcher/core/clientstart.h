// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What starting a client and restarting the launcher need, without the application object.

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

namespace vessa::launcher {

// Tells the client that its files were verified in this launcher run.
extern const QString PACKAGE_IS_UP_TO_DATE_PARAMETER;

// The document's parameters, followed by PACKAGE_IS_UP_TO_DATE_PARAMETER when the package was
// verified during this run.
QStringList clientStartParameters(const QStringList& documentParameters, bool patchedDuringThisRun);

// The client's settings document inside its installation.
QString clientSettingsPath(const QDir& installationDirectory);

// The client's "GraphicsAPI" setting; 0 with a warning when the document is missing, damaged, not
// an object or without the member (0 also when the member is not a number).
int readGraphicsApiSetting(const QString& path);

// The arguments for the launcher's own restart after a self-update: what this launcher received
// (without the program path) followed by "--skip-selfupdate".
QStringList restartArguments(const QStringList& receivedArguments);

// Starts a program as a detached process in a working folder; returns whether it started.
// QProcess::startDetached by default; tests put a recorder in its place.
using TProcessStarter =
    std::function<bool(const QString& program, const QStringList& arguments, const QString& workingDirectory)>;
TProcessStarter defaultProcessStarter();

} // namespace vessa::launcher
