// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

namespace shared {

// Sends one JSON document by HTTP POST and reports the raw outcome through `finished`.
// It has its own network access manager (framework defaults: no retries, no time-out, no IPv4
// mode). Use it on the thread that created it.
class TJsonDocumentHttpPostSender : public QObject
{
    Q_OBJECT

public:
    explicit TJsonDocumentHttpPostSender(QObject* parent = nullptr);
    ~TJsonDocumentHttpPostSender() override;

    // Posts the document as compact UTF-8 JSON with the headers Content-Type "application/json"
    // and Content-Disposition "form-data; name=\"metadata\"". Returns at once.
    virtual void post(const QUrl& url, const QJsonDocument& document);

    // Posts any request and body with this sender's manager; the caller owns the reply, and
    // `finished` is emitted for it as well.
    QNetworkReply* postWrapper(const QNetworkRequest& request, const QByteArray& body);

signals:
    void finished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString, QByteArray ReplyFromServer);

public slots:
    void onFinished(QNetworkReply* Reply);

private:
    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
};

} // namespace shared
