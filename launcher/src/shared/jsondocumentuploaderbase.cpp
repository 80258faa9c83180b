// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/jsondocumentuploaderbase.h"

#include <QJsonObject>
#include <QJsonParseError>

namespace shared {

// Hands documents to a shared sender and turns each raw outcome into a verdict. onFinished()
// checks the network error, then the JSON, then the service's own code, and stores message and
// code before it emits, so a slot can read the getters at once. The next answer overwrites both.
// Without a sender nothing is connected, post() does nothing and `finished` is not emitted by it.
TJsonDocumentUploaderBase::TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> sender,
                                                     QObject* parent)
    : QObject(parent)
    , m_pSender(std::move(sender))
{
    if (m_pSender)
        connect(m_pSender.get(), &TJsonDocumentHttpPostSender::finished, this, &TJsonDocumentUploaderBase::onFinished);
}

void TJsonDocumentUploaderBase::post(const QUrl& url, const QJsonDocument& document)
{
    if (m_pSender)
        m_pSender->post(url, document);
}

void TJsonDocumentUploaderBase::onFinished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString,
                                           QByteArray ReplyFromServer)
{
    m_errorMessage.clear();
    m_errorCode = 0;

    if (NetworkErrorCode != QNetworkReply::NoError) {
        m_errorMessage = NetworkErrorString;
        emit finished(false, QJsonDocument());
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(ReplyFromServer, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_errorMessage = parseError.errorString();
        m_errorCode = ERROR_CODE_NOT_JSON;
        emit finished(false, QJsonDocument());
        return;
    }

    // A top-level array gives an empty object here, so it carries no "errorCode" and counts as
    // success. The text "5" is not a number either and falls back to 0.
    const QJsonObject answer = document.object();
    const int errorCode = answer.value(QStringLiteral("errorCode")).toInt(0);
    if (errorCode == 0) {
        emit finished(true, document);
        return;
    }
    m_errorMessage = answer.value(QStringLiteral("errorMessage")).toString();
    m_errorCode = errorCode;
    emit finished(false, document);
}

} // namespace shared
