// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/diskfailure.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

namespace vessa::launcher {

// Turns a failed disk operation into an exception with a readable text and a cause, and a cause
// into a sentence for the player. Both throwDiskError overloads end in the one taking a path,
// which uses the same errno value twice: for the system's message in the text and for the cause.
// The cause travels inside TDiskError, so a handler can pass it to diskFailureHint without parsing
// the text. The errno value comes in as an argument because calls made in between could change
// errno itself.
EDiskFailure diskFailureFromSystemError(int systemError)
{
    switch (systemError) {
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines this code, hence the guard around the label.
    case EDQUOT:
#endif
        return EDiskFailure::OutOfSpace;
    case ENAMETOOLONG:
        return EDiskFailure::NameTooLong;
    case EROFS:
    case EACCES:
    case EPERM:
        return EDiskFailure::ReadOnly;
    case EFBIG:
    case EOVERFLOW:
    case EINVAL:
        return EDiskFailure::InvalidSize;
    default:
        return EDiskFailure::Unknown;
    }
}

namespace {

QString describe(const QString& path, const QString& what, int systemError)
{
    QString text = QStringLiteral("I/O error on file '%1': %2").arg(path, what);
    // Zero means the system gave no reason; strerror(0) would add a misleading message about
    // success.
    if (systemError != 0)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return text;
}

} // namespace

void throwDiskError(const QFileDevice& file, const QString& what, int systemError)
{
    throwDiskError(file.fileName(), what, systemError);
}

void throwDiskError(const QString& path, const QString& what, int systemError)
{
    throw TDiskError(describe(path, what, systemError).toUtf8().toStdString(), diskFailureFromSystemError(systemError));
}

QString diskFailureHint(EDiskFailure cause)
{
    switch (cause) {
    case EDiskFailure::OutOfSpace:
        return QCoreApplication::translate(
            "vessa::launcher::TLauncherMainWindow",
            "Make sure you have enough free disk space and the application isn't currently running, "
            "then try again.");
    case EDiskFailure::NameTooLong:
        return QCoreApplication::translate(
            "vessa::launcher::TLauncherMainWindow",
            "A file name of the package is too long for the file system of the installation folder.");
    case EDiskFailure::ReadOnly:
        return QCoreApplication::translate(
            "vessa::launcher::TLauncherMainWindow",
            "The installation folder or a file in it is read-only. Make sure you may write to it, "
            "then try again.");
    case EDiskFailure::InvalidSize:
        return QCoreApplication::translate(
            "vessa::launcher::TLauncherMainWindow",
            "A file of the package has a size the file system of the installation folder cannot "
            "hold.");
    case EDiskFailure::Unknown:
        // Leaves the switch for the general text below, which also serves a value outside the
        // enumeration.
        break;
    }
    return QCoreApplication::translate(
        "vessa::launcher::TLauncherMainWindow",
        "A file of the package could not be written. Make sure the application isn't currently "
        "running, then try again.");
}

} // namespace vessa::launcher
