// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/documentsignature.h"

#include <QDateTime>
#include <QString>

namespace didorurpkg {

// Writes a new Ed25519 secret key to `path` (PEM, mode 0600; an existing file is never
// overwritten) and returns its public key as base64. Throws TPackError.
QString generateKeyFile(const QString& path);

// The secret key in `path`, checked to be an Ed25519 key. Throws TPackError.
QByteArray readSecretKey(const QString& path);

struct TSignOptions
{
    QByteArray secretKeyPem;
    shared::EDocumentType type = shared::EDocumentType::Package;
    qint64 serial = -1; // -1: the current Unix time in seconds
    QDateTime expires;  // invalid: no expiry
};

// Writes "<document>.sig" beside `documentPath`. Throws TPackError.
void signDocumentFile(const QString& documentPath, const TSignOptions& options);

} // namespace didorurpkg
