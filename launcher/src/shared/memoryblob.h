// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace shared {

// Read-only bytes, either held in memory or read from a file on every call.
class TReadOnlyMemoryBlob
{
public:
    // Remembers the path; throws the shared I/O runtime error "File does not exist" when no file
    // is there.
    explicit TReadOnlyMemoryBlob(const QString& path);
    // Holds the bytes.
    explicit TReadOnlyMemoryBlob(const QByteArray& bytes);
    virtual ~TReadOnlyMemoryBlob();

    // The held bytes when not empty; otherwise the whole file, read anew on every call (nothing is
    // cached). Throws the shared I/O runtime error "Could not open file." or the device's error text.
    virtual QByteArray byteArray() const;

private:
    QString m_path;
    QByteArray m_bytes;
};

// A blob whose bytes may be a packed data container: byteArray() decodes it, and returns the bytes
// unchanged when they are no container or cannot be decoded.
class TLZMACompressedReadOnlyMemoryBlob : public TReadOnlyMemoryBlob
{
public:
    using TReadOnlyMemoryBlob::TReadOnlyMemoryBlob;

    QByteArray byteArray() const override;
};

} // namespace shared
