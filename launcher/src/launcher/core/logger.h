// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

namespace vessa::launcher {

// The log file of this run; null until setupLogger() has run.
extern QSharedPointer<QFile> logFile;
// Serialises the writes to logFile so lines from different threads never interleave.
extern QMutex logFileMotex;

// Opens "<executable file name>.log" in the application's local data folder (created if missing),
// emptying the previous run's log, and installs messageHandler. Never throws: on failure it logs a
// warning and records keep going to Qt's default output.
void setupLogger();
// The same with an explicit folder and file name.
void setupLogger(const QString& directory, const QString& fileName);

// Writes "yyyy-MM-dd hh:mm:ss (file:line) Level: message" to logFile; drops the record when no log
// file is set. A fatal record ends the process after it has been written.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace vessa::launcher
