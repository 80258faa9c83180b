// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/documentsignature.h"
#include "shared/sha256.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using shared::EDocumentType;
using shared::ESignatureVerdict;

Q_DECLARE_METATYPE(EDocumentType)
Q_DECLARE_METATYPE(ESignatureVerdict)

namespace {

// The secret key of the first Ed25519 test vector of RFC 8032, wrapped as PKCS#8.
QByteArray rfcSecretKeyPem()
{
    const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420"
                                               "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    return "-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n";
}

QByteArray withMember(const QByteArray& signatureFile, const QString& name, const QJsonValue& value)
{
    QJsonObject object = QJsonDocument::fromJson(signatureFile).object();
    if (value.isUndefined())
        object.remove(name);
    else
        object.insert(name, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

constexpr char KNOWN_SIGNATURE_HEX[] = "33723112713c2e1884614b70377d10cd2cb51b964b823b06744ce10621fcecb6"
                                       "78888e8e562511a739dfe0cef9c628ced4f535adde6eeee7c3c54e75402cf70c";

const QDateTime NOW(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

} // namespace

class TstDocumentSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void knownKeyAndMessage();
    void check_data();
    void check();
    void malformedFilesAreUnreadable_data();
    void malformedFilesAreUnreadable();
    void reasonsNameWhatIsWrong_data();
    void reasonsNameWhatIsWrong();
    void publicKeyList();
    void signatureUrlAddsSuffix_data();
    void signatureUrlAddsSuffix();

private:
    QByteArray m_key;    // PEM secret
    QByteArray m_public; // raw
    QByteArray m_otherKey;
    QByteArray m_otherPublic;
};

void TstDocumentSignature::initTestCase()
{
    m_key = shared::generateSecretKeyPem();
    m_public = shared::publicKeyOfSecretKey(m_key);
    m_otherKey = shared::generateSecretKeyPem();
    m_otherPublic = shared::publicKeyOfSecretKey(m_otherKey);
    QCOMPARE(m_public.size(), shared::PUBLIC_KEY_SIZE);
    QVERIFY(m_public != m_otherPublic);
}

// Signatures already published must keep verifying: the message layout is pinned by a known
// key, a known document and the signature Ed25519 deterministically makes for them.
void TstDocumentSignature::knownKeyAndMessage()
{
    const QByteArray pem = rfcSecretKeyPem();
    QCOMPARE(shared::publicKeyOfSecretKey(pem).toHex(),
             QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    const QByteArray document("{\"version\":\"1.0\"}");
    QCOMPARE(shared::signedMessage(QStringLiteral("package"), 1765700000, QStringLiteral("2027-01-13T00:00:00Z"),
                                   shared::sha256(document)),
             QByteArray("didorur-launcher signed document v1\npackage\n1765700000\n2027-01-13T00:00:00Z\n")
                 + shared::sha256(document));
    const QByteArray signatureFile = shared::signDocument(
        pem, EDocumentType::Package, 1765700000, QDateTime(QDate(2027, 1, 13), QTime(0, 0), Qt::UTC), document);
    const auto file = shared::parseSignatureFile(signatureFile);
    QVERIFY(file);
    QCOMPARE(file->type, QStringLiteral("package"));
    QCOMPARE(file->serial, qint64(1765700000));
    QCOMPARE(file->expires, QStringLiteral("2027-01-13T00:00:00Z"));
    QCOMPARE(file->signature.toHex(), QByteArray(KNOWN_SIGNATURE_HEX));
    QVERIFY(shared::checkDocumentSignature(document, signatureFile, EDocumentType::Package,
                                           {shared::publicKeyOfSecretKey(pem)}, NOW, 0)
                .accepted());
}

void TstDocumentSignature::check_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<EDocumentType>("expected");
    QTest::addColumn<QList<QByteArray>>("keys");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("minimumSerial");
    QTest::addColumn<ESignatureVerdict>("verdict");

    const QByteArray document("{\"files\":[]}\n");
    const QByteArray otherDocument("{\"files\":[1]}\n");
    const QDateTime nextMonth = NOW.addDays(30);
    const QByteArray good = shared::signDocument(m_key, EDocumentType::Package, 100, nextMonth, document);
    const QList<QByteArray> keys{m_public};

    QTest::newRow("accepted") << document << good << EDocumentType::Package << keys << NOW << qint64(0)
                              << ESignatureVerdict::Accepted;
    QTest::newRow("same serial as accepted before")
        << document << good << EDocumentType::Package << keys << NOW << qint64(100) << ESignatureVerdict::Accepted;
    QTest::newRow("second of two listed keys")
        << document << shared::signDocument(m_otherKey, EDocumentType::Package, 100, nextMonth, document)
        << EDocumentType::Package << QList<QByteArray>{m_public, m_otherPublic} << NOW << qint64(0)
        << ESignatureVerdict::Accepted;
    QTest::newRow("no expiry") << document
                               << shared::signDocument(m_key, EDocumentType::Package, 100, QDateTime(), document)
                               << EDocumentType::Package << keys << NOW << qint64(0) << ESignatureVerdict::Accepted;
    QTest::newRow("missing file") << document << QByteArray() << EDocumentType::Package << keys << NOW << qint64(0)
                                  << ESignatureVerdict::NoSignature;
    QTest::newRow("truncated file") << document << good.left(good.size() / 2) << EDocumentType::Package << keys << NOW
                                    << qint64(0) << ESignatureVerdict::Unreadable;
    QTest::newRow("empty file") << document << QByteArray("") << EDocumentType::Package << keys << NOW << qint64(0)
                                << ESignatureVerdict::Unreadable;
    QTest::newRow("unknown key") << document << good << EDocumentType::Package << QList<QByteArray>{m_otherPublic}
                                 << NOW << qint64(0) << ESignatureVerdict::UnknownKey;
    QTest::newRow("no key listed") << document << good << EDocumentType::Package << QList<QByteArray>{} << NOW
                                   << qint64(0) << ESignatureVerdict::UnknownKey;
    QByteArray changed = document;
    changed[3] = 'F';
    QTest::newRow("changed byte") << changed << good << EDocumentType::Package << keys << NOW << qint64(0)
                                  << ESignatureVerdict::Mismatch;
    QTest::newRow("copied from another document")
        << document << shared::signDocument(m_key, EDocumentType::Package, 100, nextMonth, otherDocument)
        << EDocumentType::Package << keys << NOW << qint64(0) << ESignatureVerdict::Mismatch;
    QTest::newRow("key swapped for a listed one")
        << document << withMember(good, QStringLiteral("key"), QString::fromLatin1(m_otherPublic.toBase64()))
        << EDocumentType::Package << QList<QByteArray>{m_public, m_otherPublic} << NOW << qint64(0)
        << ESignatureVerdict::Mismatch;
    QTest::newRow("type relabelled") << document << withMember(good, QStringLiteral("type"), QStringLiteral("assets"))
                                     << EDocumentType::Assets << keys << NOW << qint64(0)
                                     << ESignatureVerdict::Mismatch;
    QTest::newRow("serial raised") << document << withMember(good, QStringLiteral("serial"), 101)
                                   << EDocumentType::Package << keys << NOW << qint64(0) << ESignatureVerdict::Mismatch;
    QTest::newRow("expiry extended") << document
                                     << withMember(good, QStringLiteral("expires"),
                                                   QStringLiteral("2099-01-01T00:00:00Z"))
                                     << EDocumentType::Package << keys << NOW << qint64(0)
                                     << ESignatureVerdict::Mismatch;
    QTest::newRow("expiry removed") << document << withMember(good, QStringLiteral("expires"), QJsonValue::Undefined)
                                    << EDocumentType::Package << keys << NOW << qint64(0)
                                    << ESignatureVerdict::Mismatch;
    QTest::newRow("package signature on a main configuration")
        << document << good << EDocumentType::MainConfiguration << keys << NOW << qint64(0)
        << ESignatureVerdict::WrongType;
    QTest::newRow("lower serial") << document << good << EDocumentType::Package << keys << NOW << qint64(101)
                                  << ESignatureVerdict::Older;
    QTest::newRow("expired") << document << good << EDocumentType::Package << keys << nextMonth.addSecs(1) << qint64(0)
                             << ESignatureVerdict::Expired;
    QTest::newRow("expired, restored from the backup") << document << good << EDocumentType::Package << keys
                                                       << QDateTime() << qint64(0) << ESignatureVerdict::Accepted;
}

void TstDocumentSignature::check()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, signatureFile);
    QFETCH(EDocumentType, expected);
    QFETCH(QList<QByteArray>, keys);
    QFETCH(QDateTime, now);
    QFETCH(qint64, minimumSerial);
    QFETCH(ESignatureVerdict, verdict);
    const shared::TSignatureCheck check =
        shared::checkDocumentSignature(document, signatureFile, expected, keys, now, minimumSerial);
    QCOMPARE(check.verdict, verdict);
    QCOMPARE(check.accepted(), verdict == ESignatureVerdict::Accepted);
    QCOMPARE(check.reason().isEmpty(), check.accepted());
}

void TstDocumentSignature::malformedFilesAreUnreadable_data()
{
    QTest::addColumn<QByteArray>("signatureFile");
    const QByteArray good =
        shared::signDocument(shared::generateSecretKeyPem(), EDocumentType::Hints, 7, NOW, QByteArray("[]"));
    QVERIFY(shared::parseSignatureFile(good));
    const auto with = [&good](const char* name, const QJsonValue& value) {
        return withMember(good, QString::fromLatin1(name), value);
    };
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("other algorithm") << with("algorithm", QStringLiteral("rsa"));
    QTest::newRow("algorithm missing") << with("algorithm", QJsonValue::Undefined);
    QTest::newRow("key of 31 bytes") << with("key", QString::fromLatin1(QByteArray(31, 'k').toBase64()));
    QTest::newRow("key not base64") << with("key", QStringLiteral("not*base64"));
    QTest::newRow("key a number") << with("key", 5);
    QTest::newRow("signature of 63 bytes") << with("signature", QString::fromLatin1(QByteArray(63, 's').toBase64()));
    QTest::newRow("signature missing") << with("signature", QJsonValue::Undefined);
    QTest::newRow("type empty") << with("type", QString());
    QTest::newRow("type with a line break") << with("type", QStringLiteral("package\n1"));
    QTest::newRow("serial negative") << with("serial", -1);
    QTest::newRow("serial fractional") << with("serial", 1.5);
    QTest::newRow("serial a text") << with("serial", QStringLiteral("7"));
    QTest::newRow("serial beyond exact doubles") << with("serial", 1e300);
    QTest::newRow("expiry without zone") << with("expires", QStringLiteral("2027-01-13T00:00:00"));
    QTest::newRow("expiry not a date") << with("expires", QStringLiteral("2027-02-30T00:00:00Z"));
    QTest::newRow("expiry a number") << with("expires", 5);
    QTest::newRow("oversized") << good + QByteArray(shared::MAXIMUM_SIGNATURE_FILE_SIZE, ' ');
}

void TstDocumentSignature::malformedFilesAreUnreadable()
{
    QFETCH(QByteArray, signatureFile);
    QString error;
    QVERIFY(!shared::parseSignatureFile(signatureFile, &error));
    QVERIFY(!error.isEmpty());
}

void TstDocumentSignature::reasonsNameWhatIsWrong_data()
{
    QTest::addColumn<ESignatureVerdict>("verdict");
    QTest::addColumn<QString>("signedType");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << ESignatureVerdict::NoSignature << QString() << "no signature";
    QTest::newRow("unknown key") << ESignatureVerdict::UnknownKey << QString() << "signed by an unknown key";
    QTest::newRow("mismatch") << ESignatureVerdict::Mismatch << QString() << "signature does not match";
    QTest::newRow("wrong type") << ESignatureVerdict::WrongType << "package"
                                << "signed as a package document";
    QTest::newRow("unknown type") << ESignatureVerdict::WrongType << "launcher"
                                  << "signed as launcher";
    QTest::newRow("expired") << ESignatureVerdict::Expired << QString() << "expired on 2026-12-14 12:00 UTC";
    QTest::newRow("older") << ESignatureVerdict::Older << QString() << "older than the one already installed";
}

void TstDocumentSignature::reasonsNameWhatIsWrong()
{
    QFETCH(ESignatureVerdict, verdict);
    QFETCH(QString, signedType);
    QFETCH(QString, reason);
    shared::TSignatureCheck check;
    check.verdict = verdict;
    check.signedType = signedType;
    check.expiresAt = NOW;
    QCOMPARE(check.reason(), reason);
}

void TstDocumentSignature::publicKeyList()
{
    const QString a = QString::fromLatin1(m_public.toBase64());
    const QString b = QString::fromLatin1(m_otherPublic.toBase64());
    QStringList invalid;
    const QList<QByteArray> keys = shared::parsePublicKeys(QStringLiteral(" %1 ,, %2,%1,short,").arg(a, b), &invalid);
    QCOMPARE(keys, (QList<QByteArray>{m_public, m_otherPublic}));
    QCOMPARE(invalid, QStringList{QStringLiteral("short")});
    QVERIFY(shared::parsePublicKeys(QString()).isEmpty());
}

void TstDocumentSignature::signatureUrlAddsSuffix_data()
{
    QTest::addColumn<QUrl>("document");
    QTest::addColumn<QUrl>("signature");
    QTest::newRow("plain") << QUrl("https://cdn.example/a/package.json")
                           << QUrl("https://cdn.example/a/package.json.sig");
    QTest::newRow("query stays after the path")
        << QUrl("http://127.0.0.1:8080/p.json?nocache=12") << QUrl("http://127.0.0.1:8080/p.json.sig?nocache=12");
    QTest::newRow("encoded path") << QUrl("https://cdn.example/a%20b/p.json")
                                  << QUrl("https://cdn.example/a%20b/p.json.sig");
    QTest::newRow("local file") << QUrl::fromLocalFile("/tmp/x y/package.json")
                                << QUrl::fromLocalFile("/tmp/x y/package.json.sig");
}

void TstDocumentSignature::signatureUrlAddsSuffix()
{
    QFETCH(QUrl, document);
    QFETCH(QUrl, signature);
    QCOMPARE(shared::signatureUrl(document), signature);
}

QTEST_GUILESS_MAIN(TstDocumentSignature)
#include "tst_documentsignature.moc"
