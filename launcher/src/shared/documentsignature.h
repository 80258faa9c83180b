// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace shared {

// Signatures of the publisher's documents. A document keeps its bytes; its signature is a small
// JSON file beside it, "<document>.sig":
//
//   {"algorithm": "ed25519", "key": "<base64 of the 32-byte public key>", "type": "package",
//    "serial": 1765700000, "expires": "2027-01-13T00:00:00Z", "signature": "<base64 of 64 bytes>"}
//
// The Ed25519 signature covers signedMessage(): a fixed domain string, the type, the serial, the
// expiry text (empty when the document does not expire) and the SHA-256 of the document's bytes.
// The type keeps a package document's signature from passing for a main configuration; the
// serial lets a player refuse an older document than one it already accepted.

enum class EDocumentType
{
    MainConfiguration,
    Package,
    Assets,
    Hints
};

// "main-configuration", "package", "assets", "hints".
QString documentTypeName(EDocumentType type);
std::optional<EDocumentType> documentTypeFromName(const QString& name);
// How refusals name a type: "a main configuration", "a package document", ...
QString documentTypeDescription(EDocumentType type);

// Signature files larger than this are refused unread.
constexpr int MAXIMUM_SIGNATURE_FILE_SIZE = 4096;
constexpr int PUBLIC_KEY_SIZE = 32;
constexpr int SIGNATURE_SIZE = 64;

struct TSignatureFile
{
    QString algorithm;
    QByteArray publicKey; // raw 32 bytes
    QString type;         // as written; not necessarily a known type
    qint64 serial = 0;
    QString expires;      // as written and signed; empty: no expiry
    QDateTime expiresAt;  // parsed from `expires`; invalid when empty
    QByteArray signature; // raw 64 bytes
};

// The exact bytes an Ed25519 signature covers. `documentSha256` is the raw 32-byte digest.
QByteArray signedMessage(const QString& type, qint64 serial, const QString& expires, const QByteArray& documentSha256);

// Parses a signature file. Anything but a well-formed file (bounded size, a JSON object with
// every member of the right kind, base64 of the right lengths, a non-negative whole serial, an
// ISO 8601 UTC expiry or an empty one) gives nullopt and, when asked, the reason.
std::optional<TSignatureFile> parseSignatureFile(const QByteArray& bytes, QString* pError = nullptr);
// Canonical JSON text of a signature file (the expiry written as it is held).
QByteArray serializeSignatureFile(const TSignatureFile& file);

// A new Ed25519 secret key as PKCS#8 PEM.
QByteArray generateSecretKeyPem();
// The raw 32-byte public key of a PEM secret key; empty (with the reason) when it is not an
// Ed25519 secret key.
QByteArray publicKeyOfSecretKey(const QByteArray& secretKeyPem, QString* pError = nullptr);
// The signature file of `document`. `expires` invalid: no expiry. Throws std::runtime_error when
// the key is not an Ed25519 secret key.
QByteArray signDocument(const QByteArray& secretKeyPem, EDocumentType type, qint64 serial, const QDateTime& expires,
                        const QByteArray& document);

// Public keys from a comma-separated list of base64 texts (blanks around entries ignored).
// Entries that are not base64 of 32 bytes go to `pInvalid` and are left out.
QList<QByteArray> parsePublicKeys(const QString& list, QStringList* pInvalid = nullptr);

enum class ESignatureVerdict
{
    Accepted,
    NoSignature, // no signature file
    Unreadable,  // a signature file that does not parse
    UnknownKey,  // signed by a key that is not listed
    Mismatch,    // the signature does not cover these bytes (or this type, serial, expiry)
    WrongType,   // a valid signature made for another type of document
    Expired,
    Older, // a lower serial than the one already accepted
};

struct TSignatureCheck
{
    ESignatureVerdict verdict = ESignatureVerdict::NoSignature;
    qint64 serial = 0;   // of a readable signature file
    QDateTime expiresAt; // of a readable signature file
    QString signedType;  // of a readable signature file

    bool accepted() const { return verdict == ESignatureVerdict::Accepted; }
    // What is wrong, in the player's words: "no signature", "signed by an unknown key",
    // "signature does not match", "signed as a package document", "expired on 2027-01-13",
    // "older than the one already installed", "unreadable signature"; empty when accepted.
    QString reason() const;
};

// Checks `document` against its signature file. `signatureFile` null: the file is missing.
// The order of the checks decides the verdict: readable, listed key, signature over the type
// the file names, that type is `expected`, then the serial against `minimumSerial` (a lower
// one is Older) and the expiry against `now` (an invalid `now` skips it: a document restored
// from the backup was checked when it was stored).
TSignatureCheck checkDocumentSignature(const QByteArray& document, const QByteArray& signatureFile,
                                       EDocumentType expected, const QList<QByteArray>& publicKeys,
                                       const QDateTime& now, qint64 minimumSerial);

// Where a document's signature file lies: the same URL with ".sig" added to its path (a query,
// such as a cache-busting one, stays).
QUrl signatureUrl(const QUrl& documentUrl);

} // namespace shared
