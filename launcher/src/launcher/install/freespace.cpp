// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/freespace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace vessa::launcher {

std::optional<TFreeSpace> systemFreeSpace(const QString& path)
{
    // A fresh installation's folder does not exist yet: its parent's file system will hold it.
    QFileInfo info(path);
    QString existing = info.absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0)
        return std::nullopt;
    TFreeSpace space;
    space.bytesAvailable = static_cast<quint64>(storage.bytesAvailable());
    space.allocationUnit = storage.blockSize() > 0 ? static_cast<quint64>(storage.blockSize()) : 1;
    space.fileSystemId = QString::fromUtf8(storage.device()) + QLatin1Char('@') + storage.rootPath();
    return space;
}

namespace {

QString mebibytes(quint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

QString notEnoughSpaceText(const QString& folder, quint64 required, quint64 available)
{
    // Below 0.1 MiB apart the figures would read the same: say how many bytes are missing.
    QString text = QStringLiteral("Not enough free disk space in '%1': the installation needs %2 MiB, %3 MiB free.")
                       .arg(QDir::toNativeSeparators(folder), mebibytes(required), mebibytes(available));
    if (mebibytes(required) == mebibytes(available))
        text += required - available == 1 ? QStringLiteral(" 1 byte is missing.")
                                          : QStringLiteral(" %1 bytes are missing.").arg(required - available);
    return text;
}

} // namespace vessa::launcher
