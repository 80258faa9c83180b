// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/documentsignature.h"

#include "shared/sha256.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace shared {

namespace {

// Changing it invalidates every signature ever made; it names what the bytes are for, so a
// signature made by the same key for another purpose can never pass for a document's.
constexpr char DOMAIN_STRING[] = "didorur-launcher signed document v1";
// signDocument writes this name, and parseSignatureFile accepts no other, letter case included.
constexpr char ALGORITHM[] = "ed25519";
// Whole numbers a JSON double holds exactly.
constexpr double LARGEST_SERIAL = 9007199254740991.0;

// OpenSSL objects need their own free functions. With these deleters they are released on early
// returns and exceptions too.
struct TPkeyDeleter
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TMdCtxDeleter
{
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct TBioDeleter
{
    void operator()(BIO* p) const { BIO_free(p); }
};
struct TPkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyDeleter>;

// Checks the shape only: 2027-13-45T00:00:00Z matches and is left for the date parsing in
// parseSignatureFile to refuse. The pattern is compiled once, on first use.
const QRegularExpression& expiryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    return pattern;
}

// An invalid time means no expiry and gives an empty text. Other times are converted to UTC and
// lose fractions of a second; the result has to keep the shape that expiryPattern asks for.
QString expiryText(const QDateTime& expires)
{
    return expires.isValid() ? expires.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")) : QString();
}

// Gives nothing unless the value is a string that decodes to exactly `size` bytes. By default Qt
// skips characters that are not base64, so different texts could give the same key; the abort
// option refuses them instead.
std::optional<QByteArray> strictBase64(const QJsonValue& value, int size)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

// The BIO reads straight from the memory of `pem`, which therefore has to outlive it. PEM can hold
// other kinds of key, so the type is checked as well; an RSA key gives the same error as
// unreadable text.
TPkey secretKeyFromPem(const QByteArray& pem, QString* pError)
{
    std::unique_ptr<BIO, TBioDeleter> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    TPkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        if (pError)
            *pError = QStringLiteral("not an Ed25519 secret key in PEM form");
        return nullptr;
    }
    return key;
}

// Ed25519 takes no separate digest, so that argument is null and the message goes in whole, in a
// single call. The result is compared with 1 because OpenSSL can report errors with other nonzero
// values. An unusable key gives false, just like a signature that does not match.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    TPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                          static_cast<size_t>(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, TMdCtxDeleter> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
           == 1;
}

} // namespace

// These names are part of the signed message, so changing one makes existing signatures for that
// type fail. Without a default label, compilers can warn when a new type has no case here.
QString documentTypeName(EDocumentType type)
{
    switch (type) {
    case EDocumentType::MainConfiguration:
        return QStringLiteral("main-configuration");
    case EDocumentType::Package:
        return QStringLiteral("package");
    case EDocumentType::Assets:
        return QStringLiteral("assets");
    case EDocumentType::Hints:
        return QStringLiteral("hints");
    }
    return QString();
}

// Searches through documentTypeName, so each name is written down once. A new type must also be
// added to this list, or its name is not recognised.
std::optional<EDocumentType> documentTypeFromName(const QString& name)
{
    for (const EDocumentType type :
         {EDocumentType::MainConfiguration, EDocumentType::Package, EDocumentType::Assets, EDocumentType::Hints}) {
        if (documentTypeName(type) == name)
            return type;
    }
    return std::nullopt;
}

// The phrases carry an article because TSignatureCheck::reason() puts them after "signed as".
QString documentTypeDescription(EDocumentType type)
{
    switch (type) {
    case EDocumentType::MainConfiguration:
        return QStringLiteral("a main configuration");
    case EDocumentType::Package:
        return QStringLiteral("a package document");
    case EDocumentType::Assets:
        return QStringLiteral("an asset document");
    case EDocumentType::Hints:
        return QStringLiteral("a hints document");
    }
    return QString();
}

// signDocument and checkDocumentSignature both build their bytes here, since a difference of one
// byte would make the check fail. Type "package", serial 7 and no expiry give the domain line,
// "package", "7", an empty line and then the digest, which is last and needs no separator.
QByteArray signedMessage(const QString& type, qint64 serial, const QString& expires, const QByteArray& documentSha256)
{
    // The text fields hold no line break (the parser refuses them), so the separators are
    // unambiguous.
    QByteArray message(DOMAIN_STRING);
    message += '\n';
    message += type.toUtf8();
    message += '\n';
    message += QByteArray::number(serial);
    message += '\n';
    message += expires.toUtf8();
    message += '\n';
    message += documentSha256;
    return message;
}

// Checks the form of the fields, not the signature itself. The first problem found ends the
// parsing and goes to pError, which may be null; on success pError is left untouched.
std::optional<TSignatureFile> parseSignatureFile(const QByteArray& bytes, QString* pError)
{
    const auto fail = [pError](const char* reason) -> std::optional<TSignatureFile> {
        if (pError)
            *pError = QString::fromLatin1(reason);
        return std::nullopt;
    };
    // Tested before parsing, so that an oversized file costs no JSON work.
    if (bytes.size() > MAXIMUM_SIGNATURE_FILE_SIZE)
        return fail("the signature file is too large");
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return fail("the signature file is not a JSON object");
    const QJsonObject object = json.object();

    TSignatureFile file;
    const QJsonValue algorithm = object.value(QLatin1String("algorithm"));
    if (!algorithm.isString() || algorithm.toString() != QLatin1String(ALGORITHM))
        return fail("the signature file names no known algorithm");
    file.algorithm = algorithm.toString();

    const auto key = strictBase64(object.value(QLatin1String("key")), PUBLIC_KEY_SIZE);
    if (!key)
        return fail("the key is not base64 of 32 bytes");
    file.publicKey = *key;

    const QJsonValue type = object.value(QLatin1String("type"));
    // A type that documentTypeFromName does not know still passes here; checkDocumentSignature
    // compares it with the expected one later.
    if (!type.isString() || type.toString().isEmpty() || type.toString().size() > 64
        || type.toString().contains(QLatin1Char('\n')))
        return fail("the type is missing or malformed");
    file.type = type.toString();

    const QJsonValue serial = object.value(QLatin1String("serial"));
    const double serialValue = serial.toDouble(-1.0);
    // A missing serial or one given as text fails isDouble. 7 passes, while 7.5 fails because
    // floor gives 7. Above the largest serial, neighbouring whole numbers share one double, so the
    // limit keeps the conversion to qint64 exact.
    if (!serial.isDouble() || !(serialValue >= 0.0) || serialValue > LARGEST_SERIAL
        || std::floor(serialValue) != serialValue)
        return fail("the serial is not a whole number of at least 0");
    file.serial = static_cast<qint64>(serialValue);

    const QJsonValue expires = object.value(QLatin1String("expires"));
    // A missing, null or empty expiry means that the signature has none; expiresAt is then not
    // set, and the expiry test in checkDocumentSignature does not apply.
    if (!expires.isUndefined() && !expires.isNull() && !expires.isString())
        return fail("the expiry is not a text");
    file.expires = expires.toString();
    if (!file.expires.isEmpty()) {
        if (!expiryPattern().match(file.expires).hasMatch())
            return fail("the expiry is not a UTC time like 2027-01-13T00:00:00Z");
        file.expiresAt = QDateTime::fromString(file.expires, Qt::ISODate);
        if (!file.expiresAt.isValid())
            return fail("the expiry is not a valid time");
    }

    const auto signature = strictBase64(object.value(QLatin1String("signature")), SIGNATURE_SIZE);
    if (!signature)
        return fail("the signature is not base64 of 64 bytes");
    file.signature = *signature;
    return file;
}

// The member names must stay the same as those parseSignatureFile reads. The serial is stored as a
// double, which is exact up to LARGEST_SERIAL.
QByteArray serializeSignatureFile(const TSignatureFile& file)
{
    QJsonObject object{{QStringLiteral("algorithm"), file.algorithm},
                       {QStringLiteral("key"), QString::fromLatin1(file.publicKey.toBase64())},
                       {QStringLiteral("type"), file.type},
                       {QStringLiteral("serial"), static_cast<double>(file.serial)},
                       {QStringLiteral("expires"), file.expires},
                       {QStringLiteral("signature"), QString::fromLatin1(file.signature.toBase64())}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray generateSecretKeyPem()
{
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
        throw std::runtime_error("Cannot generate an Ed25519 key.");
    // Ownership is taken straight after the key is generated, so the throw below cannot leak it.
    const TPkey key(raw);
    std::unique_ptr<BIO, TBioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("Cannot write the Ed25519 key.");
    char* data = nullptr;
    // The pointer leads into memory owned by the BIO, so the bytes are copied into the result
    // before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(size));
}

QByteArray publicKeyOfSecretKey(const QByteArray& secretKeyPem, QString* pError)
{
    const TPkey key = secretKeyFromPem(secretKeyPem, pError);
    if (!key)
        return QByteArray();
    QByteArray publicKey(PUBLIC_KEY_SIZE, '\0');
    // Goes in as the room available and comes back as the number of bytes written; any count other
    // than 32 is treated as a failure.
    size_t size = static_cast<size_t>(publicKey.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &size) != 1
        || size != static_cast<size_t>(PUBLIC_KEY_SIZE)) {
        if (pError)
            *pError = QStringLiteral("the public key cannot be derived");
        return QByteArray();
    }
    return publicKey;
}

// Reports failure by throwing std::runtime_error, unlike the parsing functions. The public key is
// derived from the secret one, not passed in, so the two cannot be mismatched by a caller. The
// expiry is turned into text once, for both the message and the file, because the check rebuilds
// the message from the file's text.
QByteArray signDocument(const QByteArray& secretKeyPem, EDocumentType type, qint64 serial, const QDateTime& expires,
                        const QByteArray& document)
{
    QString error;
    const TPkey key = secretKeyFromPem(secretKeyPem, &error);
    if (!key)
        throw std::runtime_error(error.toStdString());
    TSignatureFile file;
    file.algorithm = QString::fromLatin1(ALGORITHM);
    file.publicKey = publicKeyOfSecretKey(secretKeyPem);
    file.type = documentTypeName(type);
    file.serial = serial;
    file.expires = expiryText(expires);
    const QByteArray message = signedMessage(file.type, serial, file.expires, sha256(document));
    std::unique_ptr<EVP_MD_CTX, TMdCtxDeleter> context(EVP_MD_CTX_new());
    file.signature.resize(SIGNATURE_SIZE);
    size_t size = static_cast<size_t>(SIGNATURE_SIZE);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(file.signature.data()), &size,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<size_t>(message.size()))
               != 1
        || size != static_cast<size_t>(SIGNATURE_SIZE))
        throw std::runtime_error("Cannot sign the document.");
    return serializeSignatureFile(file);
}

// Malformed entries are collected in pInvalid, if given, and do not stop the others from counting.
// Blank entries are ignored and repeated keys kept once: for a valid key K, the list "K, ,K,x"
// gives one key and reports "x".
QList<QByteArray> parsePublicKeys(const QString& list, QStringList* pInvalid)
{
    QList<QByteArray> keys;
    for (const QString& entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString text = entry.trimmed();
        if (text.isEmpty())
            continue;
        const auto key = strictBase64(QJsonValue(text), PUBLIC_KEY_SIZE);
        if (!key) {
            if (pInvalid)
                *pInvalid << text;
            continue;
        }
        if (!keys.contains(*key))
            keys << *key;
    }
    return keys;
}

QString TSignatureCheck::reason() const
{
    switch (verdict) {
    case ESignatureVerdict::Accepted:
        return QString();
    case ESignatureVerdict::NoSignature:
        return QStringLiteral("no signature");
    case ESignatureVerdict::Unreadable:
        return QStringLiteral("unreadable signature");
    case ESignatureVerdict::UnknownKey:
        return QStringLiteral("signed by an unknown key");
    case ESignatureVerdict::Mismatch:
        return QStringLiteral("signature does not match");
    case ESignatureVerdict::WrongType: {
        // The type comes from the signature file and may be a name this program does not know; it
        // is then shown as it stands.
        const auto type = documentTypeFromName(signedType);
        return QStringLiteral("signed as %1").arg(type ? documentTypeDescription(*type) : signedType);
    }
    case ESignatureVerdict::Expired:
        return QStringLiteral("expired on %1")
            .arg(expiresAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    case ESignatureVerdict::Older:
        return QStringLiteral("older than the one already installed");
    }
    return QString();
}

// The order of the checks matters. The key must be listed and the signature must match before
// type, serial and expiry are judged, so those verdicts rest on signed values. The first failing
// check sets the verdict. The serial, expiry and type are copied into the result earlier, so under
// UnknownKey or Mismatch they are only what the file claims.
TSignatureCheck checkDocumentSignature(const QByteArray& document, const QByteArray& signatureFile,
                                       EDocumentType expected, const QList<QByteArray>& publicKeys,
                                       const QDateTime& now, qint64 minimumSerial)
{
    TSignatureCheck check;
    // Null means that there is no signature. An empty array that is not null goes on to the parser
    // and ends as Unreadable.
    if (signatureFile.isNull()) {
        check.verdict = ESignatureVerdict::NoSignature;
        return check;
    }
    const auto file = parseSignatureFile(signatureFile);
    if (!file) {
        check.verdict = ESignatureVerdict::Unreadable;
        return check;
    }
    check.serial = file->serial;
    check.expiresAt = file->expiresAt;
    check.signedType = file->type;
    if (!publicKeys.contains(file->publicKey)) {
        check.verdict = ESignatureVerdict::UnknownKey;
        return check;
    }
    // The digest is computed from the document at hand, so a change to its bytes, or to the type,
    // serial or expiry in the file, gives Mismatch.
    if (!verifyEd25519(file->publicKey, signedMessage(file->type, file->serial, file->expires, sha256(document)),
                       file->signature)) {
        check.verdict = ESignatureVerdict::Mismatch;
        return check;
    }
    if (file->type != documentTypeName(expected)) {
        check.verdict = ESignatureVerdict::WrongType;
        return check;
    }
    // An equal serial passes, so a document already installed can be checked again: a minimum of 7
    // accepts 7 and refuses 6. A file that is both older and expired is reported as Older.
    if (file->serial < minimumSerial) {
        check.verdict = ESignatureVerdict::Older;
        return check;
    }
    // An invalid `now` switches this test off. The moment of expiry itself already counts as
    // expired.
    if (now.isValid() && file->expiresAt.isValid() && file->expiresAt <= now) {
        check.verdict = ESignatureVerdict::Expired;
        return check;
    }
    check.verdict = ESignatureVerdict::Accepted;
    return check;
}

QUrl signatureUrl(const QUrl& documentUrl)
{
    QUrl url = documentUrl;
    // The suffix goes on the path, so a query stays behind it: a.json?x=1 becomes a.json.sig?x=1.
    // The path is read encoded and set in TolerantMode because the default mode would encode the
    // percent sign of a sequence such as %20 again.
    url.setPath(documentUrl.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    return url;
}

} // namespace shared
