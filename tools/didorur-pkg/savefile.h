// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace didorurpkg {

// Writes `bytes` to `path` through a temporary file renamed into place, so a reader never sees
// half a file. Throws TPackError when the file cannot be written.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace didorurpkg
