// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/documenttrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace vessa::launcher {

namespace {
// The store holds one number per document URL; anything larger is not ours.
constexpr qint64 MAXIMUM_STORE_SIZE = 1024 * 1024;
} // namespace

// Loading never fails loudly: a file that is missing, cannot be opened or is not a JSON object
// leaves the map empty, so highest() answers 0 for every URL. Reading stops at the size limit, and
// a JSON text cut off there does not parse, so it loads nothing either.
TSerialStore::TSerialStore(QString path)
    : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject object = QJsonDocument::fromJson(file.read(MAXIMUM_STORE_SIZE)).object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        // Entries are judged one by one: a text value or a negative number is skipped without
        // losing the others.
        if (entry.value().isDouble() && entry.value().toDouble() >= 0)
            m_serials.insert(entry.key(), static_cast<qint64>(entry.value().toDouble()));
    }
}

QString TSerialStore::keyOf(const QUrl& documentUrl)
{
    return documentUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::NormalizePathSegments)
        .toString(QUrl::FullyEncoded);
}

qint64 TSerialStore::highest(const QUrl& documentUrl) const
{
    return m_serials.value(keyOf(documentUrl), 0);
}

void TSerialStore::record(const QUrl& documentUrl, qint64 serial)
{
    const QString key = keyOf(documentUrl);
    // The default is -1 here, not 0 as in highest(), so that a first serial of 0 is still
    // recorded. With 5 stored, 4 and 5 return without touching the disk and 6 goes on.
    if (serial <= m_serials.value(key, -1))
        return;
    // The map is raised before the file is written, so the higher minimum holds for this run even
    // when the write below throws.
    m_serials.insert(key, serial);
    if (m_path.isEmpty())
        return;
    QJsonObject object;
    for (auto entry = m_serials.cbegin(); entry != m_serials.cend(); ++entry)
        object.insert(entry.key(), static_cast<double>(entry.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the store only in commit(), so a failed
    // write leaves the previous store intact.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("I/O error on file '%1': %2").arg(m_path, file.errorString()).toStdString());
}

TDocumentTrust::TDocumentTrust(QList<QByteArray> publisherKeys, QString serialStorePath)
    : m_keys(std::move(publisherKeys))
    , m_serials(std::move(serialStorePath))
{}

TDocumentDecision TDocumentTrust::check(shared::EDocumentType type, const QUrl& documentUrl, const QByteArray& document,
                                        const QByteArray& signatureFile, const QDateTime& now) const
{
    TDocumentDecision decision;
    // Without keys signatureChecked stays false and serial stays 0, which is how remember() knows
    // to leave the store alone.
    if (!enforced()) {
        decision.accepted = true;
        return decision;
    }
    decision.signatureChecked = true;
    // With 7 recorded the minimum is 7, so the same document can be fetched again at every start.
    const qint64 minimum = now.isValid() ? m_serials.highest(documentUrl) : 0;
    const shared::TSignatureCheck check =
        shared::checkDocumentSignature(document, signatureFile, type, m_keys, now, minimum);
    decision.accepted = check.accepted();
    decision.serial = check.serial;
    if (!decision.accepted)
        decision.refusal = documentRefusal(type, documentUrl, check.reason());
    return decision;
}

void TDocumentTrust::remember(const QUrl& documentUrl, const TDocumentDecision& decision)
{
    // The serial of an unchecked document proves nothing, so it must not raise the minimum for
    // later checked ones.
    if (decision.accepted && decision.signatureChecked)
        m_serials.record(documentUrl, decision.serial);
}

QString documentRefusal(shared::EDocumentType type, const QUrl& documentUrl, const QString& reason)
{
    QString what;
    switch (type) {
    case shared::EDocumentType::MainConfiguration:
        what = QStringLiteral("The main configuration");
        break;
    case shared::EDocumentType::Package:
        what = QStringLiteral("The package document");
        break;
    case shared::EDocumentType::Assets:
        what = QStringLiteral("The asset document");
        break;
    case shared::EDocumentType::Hints:
        what = QStringLiteral("The hints document");
        break;
    }
    // Query and user info can carry tokens or passwords, and this text ends up in the log.
    const QUrl shown = documentUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    return QStringLiteral("%1 at %2 was refused: %3.").arg(what, shown.toDisplayString(), reason);
}

bool isPrivateUploadUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    // Only a literal address parses here. Any other host name gives a null address and is turned
    // down without a name lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isDownloadScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace vessa::launcher
