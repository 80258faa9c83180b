// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/documentsignature.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

namespace vessa::launcher {

// The highest serial accepted per document URL (query and fragment left out), kept as a small JSON
// object in the launcher's writable folder so that a replayed older document is refused across
// starts. An unreadable store counts as empty: it can only lower the bar back to the signatures.
class TSerialStore
{
public:
    // `path` empty: nothing is kept (the tools' runs).
    explicit TSerialStore(QString path);

    qint64 highest(const QUrl& documentUrl) const;
    // Raises the recorded serial (a lower one changes nothing) and writes the store; throws
    // std::runtime_error when it cannot be written.
    void record(const QUrl& documentUrl, qint64 serial);

    static QString keyOf(const QUrl& documentUrl);

private:
    QString m_path;
    QMap<QString, qint64> m_serials;
};

// What the launcher does with one downloaded document and its signature file.
struct TDocumentDecision
{
    bool accepted = false;
    bool signatureChecked = false; // false: no key is configured
    qint64 serial = 0;
    QString refusal; // names the document and what is wrong; empty when accepted
};

// The player's rule for the publisher's documents. With at least one key, a document must carry a
// valid signature by a listed key, of its own type, with a serial not below the one accepted before
// for its URL and, when downloaded, not past its expiry. With no key every document is accepted.
class TDocumentTrust
{
public:
    TDocumentTrust(QList<QByteArray> publisherKeys, QString serialStorePath);

    bool enforced() const { return !m_keys.isEmpty(); }
    const QList<QByteArray>& keys() const { return m_keys; }

    // `signatureFile` null: none could be fetched. `now` invalid: restored from the backup, so the
    // expiry and the stored serials do not apply.
    TDocumentDecision check(shared::EDocumentType type, const QUrl& documentUrl, const QByteArray& document,
                            const QByteArray& signatureFile, const QDateTime& now) const;
    // Records the serial of an accepted document (see TSerialStore::record).
    void remember(const QUrl& documentUrl, const TDocumentDecision& decision);

private:
    QList<QByteArray> m_keys;
    TSerialStore m_serials;
};

// "The package document at https://cdn.example/p.json was refused: signed by an unknown key."
QString documentRefusal(shared::EDocumentType type, const QUrl& documentUrl, const QString& reason);

// True for the schemes documents may name for what the launcher downloads: http and https.
bool isDownloadScheme(const QUrl& url);

// True for an address the launcher may send the machine's identifiers to: https, or http to a
// loopback host (127.0.0.0/8, ::1, "localhost") for tests and the demo.
bool isPrivateUploadUrl(const QUrl& url);

} // namespace vessa::launcher
