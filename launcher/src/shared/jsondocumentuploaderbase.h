// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/jsondocumenthttppostsender.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace shared {

// Base of the uploaders: posts a document through a sender and judges the service's JSON answer.
//
// Outcome (`finished`), with getErrorMessage()/getErrorCode() set accordingly:
// - network error: failure, the reply's error text, code 0, empty document;
// - an answer that is not JSON (also an empty one): failure, the parser's error text, code -100;
// - an answer whose "errorCode" is absent, not a number or 0: success;
// - any other "errorCode": failure with that code and the answer's "errorMessage".
// Nothing is retried.
class TJsonDocumentUploaderBase : public QObject
{
    Q_OBJECT

public:
    static constexpr int ERROR_CODE_NOT_JSON = -100;

    TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> sender, QObject* parent = nullptr);

    virtual void post(const QUrl& url, const QJsonDocument& document);

    QString getErrorMessage() const { return m_errorMessage; }
    int getErrorCode() const { return m_errorCode; }

signals:
    void finished(bool UploadSuccessful, QJsonDocument ReplyFromServer);

public slots:
    void onFinished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString,
                    QByteArray ReplyFromServer);

private:
    std::shared_ptr<TJsonDocumentHttpPostSender> m_pSender;
    QString m_errorMessage;
    int m_errorCode = 0;
};

} // namespace shared
