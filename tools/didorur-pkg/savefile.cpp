// SPDX-License-Identifier: GPL-3.0-or-later
#include "savefile.h"

#include "packer.h"

#include <QSaveFile>

namespace didorurpkg {

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw TPackError(QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString()));
    }
}

} // namespace didorurpkg
