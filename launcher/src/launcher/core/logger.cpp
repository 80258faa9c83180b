// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace vessa::launcher {

// Sends Qt's log records to a file. setupLogger() prepares the folder, publishes the file through
// the shared pointer and installs messageHandler(), which Qt then calls on whichever thread logs.
// The mutex guards both the pointer and the writes.
QSharedPointer<QFile> logFile;
QMutex logFileMotex;

void setupLogger()
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The application object must exist by now, since Qt takes the executable's path from it. The
    // extension is kept: "launcher.exe" gives "launcher.exe.log".
    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(".log");
    setupLogger(directory, fileName);
}

void setupLogger(const QString& directory, const QString& fileName)
{
    try {
        // mkpath() also creates missing parent folders. The exception is caught below, before the
        // handler is installed, so an earlier handler stays in place.
        if (!QDir(directory).exists() && !QDir().mkpath(directory))
            throw std::runtime_error("Failed to create subdirectory.");
        const QString path = QDir::cleanPath(directory + QDir::separator() + fileName);
        auto file = QSharedPointer<QFile>::create(path);
        {
            const QMutexLocker locker(&logFileMotex);
            logFile = file;
        }
        // Each run starts a new log; an open failure is not fatal (records are then lost).
        file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        qInstallMessageHandler(messageHandler);
    } catch (const std::exception& exception) {
        qWarning().noquote() << QStringLiteral("couldn't setup logging. exception: ")
                                    + QString::fromUtf8(exception.what());
    } catch (...) {
        qWarning() << "couldn't setup logging";
    }
}

namespace {

QString levelPattern(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1");
    case QtInfoMsg:
        return QStringLiteral("Info: %1");
    case QtWarningMsg:
        return QStringLiteral("Warning: %1");
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1");
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1");
    }
    // Reached only for a value outside the listed types; the message then carries no level.
    return QStringLiteral("%1");
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Formatting happens outside the lock; only the write is serialised.
    const QString level = levelPattern(type).arg(message);
    // Qt leaves the file name null when a build records no message context, and the location then
    // reads "(:0)".
    const QString location = QStringLiteral("(%1:%2)").arg(context.file ? QString::fromUtf8(context.file) : QString(),
                                                           QString::number(context.line));
    const QString timeStamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The three values are filled in by one call because chained arg() calls would also replace a
    // "%1" that is part of the logged message.
    const QString line = QStringLiteral("%1 %2 %3").arg(timeStamp, location, level);
    {
        const QMutexLocker locker(&logFileMotex);
        if (logFile) {
            QTextStream stream(logFile.data());
            stream << line << '\n';
            // Flushing after each line gets a fatal record out before abort(), which does not
            // flush open files.
            stream.flush();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace vessa::launcher
