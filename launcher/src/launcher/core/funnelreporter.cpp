// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/funnelreporter.h"

#include "shared/boundedanswer.h"
#include "shared/launcherutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

namespace vessa::launcher {

// Reports progress steps to a web service as small JSON documents. sendFunnelEvent() obtains the
// persistent identifier, works out whether the step is new for this user, builds the body once and
// passes it to sendFunnelRequest(), which posts it and schedules its own retries. Results arrive
// through the event loop, so nothing here blocks and callers learn of a failure only from the log.
// The URL and account group must be set before the first event, as both are read when it is sent.
const QString TFunnelReporter::IDENTIFIER_KEY = QStringLiteral("FunnelUuid");

QByteArray funnelRequestBody(const QString& step, bool first, const QString& identifier, const QString& accountGroup)
{
    const QJsonObject body{{QStringLiteral("step"), step},
                           {QStringLiteral("first"), first},
                           {QStringLiteral("id"), identifier},
                           {QStringLiteral("accountgroup"), accountGroup}};
    return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

QString sharedIdentifierFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Didorur Online/didorurShared.json"));
}

TFunnelReporter::TFunnelReporter(std::shared_ptr<QNetworkAccessManager> pNetworkAccessManager, QObject* parent)
    : QObject(parent)
    , m_pNetworkAccessManager(std::move(pNetworkAccessManager))
    , m_identifierFilePath(sharedIdentifierFilePath())
{}

QString TFunnelReporter::funnelIdentifier()
{
    QSettings settings;
    const QVariant stored = settings.value(IDENTIFIER_KEY);
    // Validity tests whether the key exists, not whether it has text, so a new identifier is made
    // only when none was ever stored.
    if (stored.isValid())
        return stored.toString();
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(IDENTIFIER_KEY, identifier);
    // Other programs of the publisher read the identifier here; the folder is theirs to create.
    QFile file(m_identifierFilePath);
    // Opening a file does not create missing folders, so without the publisher's folder the
    // identifier lives in the settings alone. The file is written only in the run that creates the
    // identifier.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("DeviceIdentifier"), identifier}})
                       .toJson(QJsonDocument::Indented));
        file.close();
    }
    return identifier;
}

void TFunnelReporter::sendFunnelEvent(const QString& step, const QString& firstTimeKey)
{
    qInfo() << "sendFunnelEvent: " << step;
    const QString identifier = funnelIdentifier();
    QSettings settings;
    const bool first = settings.value(firstTimeKey, true).toBool();
    // The stored flag is cleared before the request goes out, while the local value goes into the
    // body, so retries of a first report still say it is the first.
    if (first)
        settings.setValue(firstTimeKey, false);
    const QByteArray body = funnelRequestBody(step, first, identifier, m_accountGroupKey);
    QNetworkRequest request = shared::TLauncherUtils::CreateRequest(m_funnelUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    qInfo() << "Sending funnel event for step " << step;
    sendFunnelRequest(request, body, step, RETRY_BUDGET);
}

void TFunnelReporter::sendFunnelRequest(const QNetworkRequest& request, const QByteArray& body, const QString& step,
                                        int retriesLeft)
{
    QNetworkRequest bounded = request;
    shared::requestUnencodedAnswer(bounded);
    QNetworkReply* pReply = m_pNetworkAccessManager->post(bounded, body);
    shared::boundAnswer(pReply);
    // Everything the handler needs is captured by value, because this call has returned by the
    // time the reply finishes. With a budget of 5 the counter runs 5, 4, 3, 2, 1, 0, which makes
    // at most six posts for one event.
    connect(pReply, &QNetworkReply::finished, this, [this, pReply, request, body, step, retriesLeft]() {
        if (pReply->error() != QNetworkReply::NoError) {
            qWarning() << "Error funnel sending (Step:" << step << "):" << pReply->errorString();
            if (retriesLeft <= 0) {
                qCritical() << "All retry attempts failed for Step:" << step;
            } else {
                qInfo() << "Retrying in" << static_cast<int>(RETRY_DELAY.count())
                        << "ms... Attempts left:" << retriesLeft;
                // Passing this object as context drops the pending retry if the reporter is
                // destroyed during the delay.
                QTimer::singleShot(RETRY_DELAY, this, [this, request, body, step, retriesLeft]() {
                    sendFunnelRequest(request, body, step, retriesLeft - 1);
                });
            }
        } else {
            const QByteArray answer = pReply->readAll();
            // The logged text stops at the first zero byte; indexOf() gives -1 when there is none,
            // and the whole answer is logged.
            const int end = answer.indexOf('\0');
            qInfo() << "Funnel response received (Step:" << step
                    << "):" << QString::fromLatin1(end < 0 ? answer : answer.left(end));
        }
        // The reply is still emitting its signal here, so it must be deleted later, from the event
        // loop; this covers success and failure alike.
        pReply->deleteLater();
    });
}

} // namespace vessa::launcher
