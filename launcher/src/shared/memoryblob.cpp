// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/memoryblob.h"

#include "shared/compressionhelper.h"
#include "shared/filesystemhelper.h"

#include <QFile>

namespace shared {

// Delivers bytes from memory or from a file through byteArray(), which the compressed variant
// overrides to unpack what the base delivers. The check here reports a missing path early, but the
// file may vanish later, so opening it is checked again.
TReadOnlyMemoryBlob::TReadOnlyMemoryBlob(const QString& path)
    : m_path(path)
{
    if (!QFile::exists(path)) {
        throwRuntimeError(QFile(path), QStringLiteral("File does not exist"));
    }
}

TReadOnlyMemoryBlob::TReadOnlyMemoryBlob(const QByteArray& bytes)
    : m_bytes(bytes)
{}

TReadOnlyMemoryBlob::~TReadOnlyMemoryBlob() = default;

QByteArray TReadOnlyMemoryBlob::byteArray() const
{
    if (!m_bytes.isEmpty()) {
        return m_bytes;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwRuntimeError(file, QStringLiteral("Could not open file."));
    }
    throwRuntimeErrorOnErrorStatus(file);
    QByteArray bytes = file.readAll();
    // readAll() cannot signal a failure itself; without this check a broken read would pass as a
    // shorter file.
    throwRuntimeErrorOnErrorStatus(file);
    return bytes;
}

QByteArray TLZMACompressedReadOnlyMemoryBlob::byteArray() const
{
    // The qualified call fetches the raw bytes; unqualified, it would call this override again
    // without end.
    return TCompressionHelper::DecompressLZMAByteArray(TReadOnlyMemoryBlob::byteArray());
}

} // namespace shared
