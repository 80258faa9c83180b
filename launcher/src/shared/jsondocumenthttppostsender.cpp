// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/jsondocumenthttppostsender.h"

#include "shared/boundedanswer.h"
#include "shared/systemproxy.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace shared {

// Posts request bodies through one network access manager and turns every completed reply into a
// `finished` signal. The constructor makes the single connection to the manager's own signal, so
// replies to post() and to direct calls of postWrapper() both end in onFinished().
TJsonDocumentHttpPostSender::TJsonDocumentHttpPostSender(QObject* parent)
    : QObject(parent)
    , m_pNetworkAccessManager(std::make_shared<QNetworkAccessManager>())
{
    UseSystemProxy(*m_pNetworkAccessManager);
    connect(m_pNetworkAccessManager.get(), &QNetworkAccessManager::finished, this,
            &TJsonDocumentHttpPostSender::onFinished);
}

TJsonDocumentHttpPostSender::~TJsonDocumentHttpPostSender() = default;

void TJsonDocumentHttpPostSender::post(const QUrl& url, const QJsonDocument& document)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Content-Disposition", "form-data; name=\"metadata\"");
    postWrapper(request, document.toJson(QJsonDocument::Compact));
}

QNetworkReply* TJsonDocumentHttpPostSender::postWrapper(const QNetworkRequest& request, const QByteArray& body)
{
    // The request arrives const, so the header change goes onto a copy. It has to be made before
    // the request is sent, while boundAnswer() needs the reply that sending returns.
    QNetworkRequest bounded = request;
    requestUnencodedAnswer(bounded);
    QNetworkReply* pReply = m_pNetworkAccessManager->post(bounded, body);
    boundAnswer(pReply);
    return pReply;
}

void TJsonDocumentHttpPostSender::onFinished(QNetworkReply* Reply)
{
    if (!Reply)
        return;
    // The body is read on errors too, so what a server sends along with an HTTP error status still
    // reaches the listeners.
    emit finished(Reply->error(), Reply->errorString(), Reply->readAll());
    Reply->deleteLater();
}

} // namespace shared
