// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/types.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <list>
#include <memory>

class QAbstractNetworkCache;

class QNetworkAccessManager;

namespace shared {

// Thin, overridable wrapper of one QNetworkReply. It is a child of the reply and dies with it.
class QNetworkReplyWrapper : public QObject
{
    Q_OBJECT

public:
    explicit QNetworkReplyWrapper(QNetworkReply* pReply);

    virtual QNetworkReply::NetworkError error() const;
    virtual QString errorString() const;
    virtual QByteArray readAll();
    // The URL set with setUrlOfRequest(), else the URL of the reply's request.
    virtual QUrl urlOfRequest() const;

    void setUrlOfRequest(const QUrl& url);
    void setRetries(int retries);
    int retries() const;
    TMilliseconds transportTimeout() const;
    void EmitFinished();
    QVariant attribute(QNetworkRequest::Attribute code) const;
    bool hasRawHeader(const QByteArray& headerName) const;
    QByteArray rawHeader(const QByteArray& headerName) const;
    QNetworkReply* reply() const { return m_pReply; }

signals:
    void error(QNetworkReply::NetworkError code);
    void finished();
    void progress(qint64 BytesReceivedFromRequest);

private:
    QNetworkReply* m_pReply;
    QUrl m_urlOfRequest;
    int m_retries = 0;
};

// Thin, overridable wrapper of a shared QNetworkAccessManager.
class QNetworkAccessManagerWrapper : public QObject
{
    Q_OBJECT

public:
    explicit QNetworkAccessManagerWrapper(std::shared_ptr<QNetworkAccessManager> pManager);

    // A new wrapper around the manager's reply; the reply belongs to the manager.
    virtual QNetworkReplyWrapper* get(const QNetworkRequest& request);
    virtual void setCache(QAbstractNetworkCache* pCache);
    virtual void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy);

    // An identity for log lines.
    const void* DebugId() const { return m_pManager.get(); }

signals:
    void authenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

private:
    std::shared_ptr<QNetworkAccessManager> m_pManager;
};

// Answers no challenge: the authenticator stays untouched, so the request fails with
// AuthenticationRequiredError.
class TNetworkAccessManagerAuthenticationHandler : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void onAuthenticationRequired(const QNetworkReply* pReply, QAuthenticator* pAuthenticator);
};

// Runs every download of the launcher.
//
// Submitted URLs wait in a FIFO queue; at most GetMaxConcurrentDownloads() of them are active at
// once. Each URL's outcome is reported exactly once, through `success` (with the whole body) or
// `failed`, always with the URL as submitted, and always from the event loop after Submit returned,
// except for an invalid or relative URL, which fails from inside Submit with
// ProtocolInvalidOperationError and "Invalid URL".
//
// Every error of a URL with a host is retried after 250 ms while the retry budget lasts, so a
// budget of n means at most n + 1 requests; the URL keeps its slot during the delay. URLs without
// a host (local files, resources) are never retried. The transport time-out is a stall time-out:
// a transfer that moves no data for that long is aborted (OperationCanceledError) and retried.
//
// Slots: with `autoMarkAsFinished` a slot is freed as soon as the outcome is reported. Without it,
// the URL stays active after its outcome until the client calls MarkDownloadAsFinished(); releasing
// a URL earlier (while it runs or waits for a retry) cancels its outcome.
//
// Not thread-safe: use it on the thread that owns it.
class TDownloadPool : public QObject
{
    Q_OBJECT

public:
    TDownloadPool(int maxConcurrentDownloads, std::shared_ptr<QNetworkAccessManagerWrapper> pManager,
                  QObject* parent, bool autoMarkAsFinished);
    // Aborts running requests without emitting anything.
    ~TDownloadPool() override;

    // Queues the URL at the back. A queued URL moves to the back with the new budget and time-out;
    // an active one (running, waiting for a retry or not yet released) is left alone.
    virtual void Submit(const QUrl& url, int retries, TMilliseconds transportTimeout);
    // The same at the front of the queue, without the validity check.
    virtual void SubmitPrioritized(const QUrl& url, int retries, TMilliseconds transportTimeout);
    // Values below 1 start nothing until the limit is raised again.
    virtual void SetMaxConcurrentDownloads(int maxConcurrentDownloads);
    virtual int GetMaxConcurrentDownloads();
    virtual int GetActiveDownloads();
    virtual int getNumberOfUnfinishedDownloads();
    virtual void SetCache(QAbstractNetworkCache* pCache);
    // Frees the URL's slot and starts queued downloads; does nothing for a URL that is not active.
    virtual void MarkDownloadAsFinished(const QUrl& url);

    void RemoveIfEnqueued(const QUrl& url);
    bool IsSubmitted(const QUrl& url) const;
    bool IsInQueue(const QUrl& url) const;
    bool IsInActiveDownloads(const QUrl& url) const;
    void StartMoreDownloads();
    void OnEnqueue();
    bool StartDownload(const QUrl& url, int retries, TMilliseconds transportTimeout);
    void OnNetworkReplySignalsError(QNetworkReplyWrapper* pReply);
    void OnNetworkReplySignalsFinished(QNetworkReplyWrapper* pReply);
    void OnAuthenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

    // The URLs in the queue, front first.
    QList<QUrl> queuedUrls() const;

signals:
    void success(QUrl url, const QByteArray& data);
    void failed(QUrl url, QNetworkReply::NetworkError code, QString errorString);
    void progress(const QUrl& Url, qint64 BytesReceivedFromRequest);

private:
    struct TQueuedDownload
    {
        QUrl url;
        int retries;
        TMilliseconds transportTimeout;
    };

    void enqueue(const QUrl& url, int retries, TMilliseconds transportTimeout, bool front);
    void retryAfterDelay(const QUrl& url, int retries, TMilliseconds transportTimeout);

    std::shared_ptr<QNetworkAccessManagerWrapper> m_pNetworkAccessManager;
    // The reply currently running for each active URL; null while the URL waits for a retry or,
    // without autoMarkAsFinished, for its release.
    QMap<QUrl, QNetworkReplyWrapper*> m_activeDownloads;
    int m_maxConcurrentDownloads;
    std::list<TQueuedDownload> m_queue;
    TNetworkAccessManagerAuthenticationHandler m_authenticationHandler;
    const bool m_autoMarkAsFinished;
    const TMilliseconds m_retryDelay;
    // The retry each waiting URL is due for; a release or a new request makes a pending timer stale.
    QMap<QUrl, quint64> m_pendingRetries;
    quint64 m_nextRetryToken = 0;
};

// The URL with an extra query item "nocache" holding 32 random letters and digits, so that no
// cache on the way answers the request. Invalid URLs come back unchanged.
QUrl PreventCachingWithRandomGetParameter(QUrl url);

} // namespace shared
