// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/originhold.h"
#include "shared/requestwindow.h"
#include "shared/retrypolicy.h"
#include "shared/types.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <list>
#include <memory>

class QAbstractNetworkCache;

class QNetworkAccessManager;

namespace shared {

class TOriginChoice;
class TTransferRateLimiter;

// No limit on the size of a response body.
constexpr qint64 NO_BODY_LIMIT = -1;

// What one reply may hold that the pool has not taken yet. Qt's HTTP client reads on its own
// thread; without this bound it would take in everything a server sends, however far past the
// body limit, before the pool could cut the transfer off. With it, a transfer costs at most its
// body limit plus this much.
constexpr qint64 REPLY_READ_BUFFER_SIZE = 256 * 1024;

// Why the pool itself cut a transfer off.
enum class ETransferAbort
{
    None,
    Stalled,  // fewer bytes than the minimum rate asks for over one window
    TooLarge, // the body announced or grew past the submission's maximum body size
    TimedOut, // no sign of life for the transport time-out while the transfer could flow
    Encoded,  // the body came with a content encoding the request did not accept
};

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
    // The origin (of the pool's origin choice) the request went to, -1 for none.
    void setOrigin(int origin) { m_origin = origin; }
    int origin() const { return m_origin; }
    // When the request went out, on the pools' monotonic clock (MonotonicMs).
    void setSentAtMs(qint64 sentAtMs) { m_sentAtMs = sentAtMs; }
    qint64 sentAtMs() const { return m_sentAtMs; }
    // The transport time-out the pool asked for (the request's transfer time-out unless set).
    TMilliseconds transportTimeout() const;
    void setTransportTimeout(TMilliseconds transportTimeout) { m_transportTimeout = transportTimeout; }
    void EmitFinished();
    QVariant attribute(QNetworkRequest::Attribute code) const;
    bool hasRawHeader(const QByteArray& headerName) const;
    QByteArray rawHeader(const QByteArray& headerName) const;
    QNetworkReply* reply() const { return m_pReply; }

    // The announced body length (Content-Length), -1 when unknown.
    virtual qint64 announcedBodySize() const;
    // Body bytes received so far, as last reported through `progress`.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // The wrapper never takes more than the limit plus one byte into its body: one byte more is
    // enough to know the body is too large, and the transfer is then aborted as TooLarge.
    void setMaximumBodySize(qint64 maximumBodySize) { m_maximumBodySize = maximumBodySize; }
    qint64 maximumBodySize() const { return m_maximumBodySize; }
    // Aborts the transfer and remembers why; the reply then finishes with OperationCanceledError.
    void abortFor(ETransferAbort reason);
    ETransferAbort abortReason() const { return m_abortReason; }

    // Meters the body through a shared rate limiter: the reply's read buffer shrinks to the
    // limiter's size and the body is taken out of it only as tokens allow. `finished` then waits
    // until every byte has been taken, so a finished body has been paid for in full.
    void setRateLimiter(std::shared_ptr<TTransferRateLimiter> pLimiter);
    bool isRateLimited() const { return m_pRateLimiter != nullptr; }
    // Body bytes the reply holds that have not been taken yet.
    virtual qint64 bytesWaiting() const;
    // Takes up to `maxBytes` of the body into the wrapper's own buffer; returns how many it took.
    // Without a limiter the wrapper takes every byte as it arrives.
    qint64 readMetered(qint64 maxBytes);
    // Held back: bytes are waiting for tokens, so the network is not what slows the transfer.
    void setHeldBack(bool heldBack);
    bool isHeldBack() const { return m_heldSince.isValid(); }
    // Milliseconds since the request started during which it was not held back.
    qint64 flowingMs() const;
    // Grows with every sign of life of the transfer (headers, body bytes).
    quint64 activity() const { return m_activity; }

signals:
    void error(QNetworkReply::NetworkError code);
    void finished();
    void progress(qint64 BytesReceivedFromRequest);
    // The response headers arrived.
    void headersReceived();

private:
    void onReplyFinished();
    void finishMetered();
    // Moves up to `maxBytes` of what the reply holds into m_body, the body's one buffer.
    qint64 takeIntoBody(qint64 maxBytes);

    QNetworkReply* m_pReply;
    QUrl m_urlOfRequest;
    int m_retries = 0;
    int m_origin = -1;
    qint64 m_sentAtMs = 0;
    TMilliseconds m_transportTimeout{-1};
    qint64 m_bytesReceived = 0;
    qint64 m_maximumBodySize = NO_BODY_LIMIT;
    ETransferAbort m_abortReason = ETransferAbort::None;
    std::shared_ptr<TTransferRateLimiter> m_pRateLimiter;
    // The body taken so far. Taken as it arrives, so that a finished body is never held twice
    // (once in the reply's pieces, once joined), and sized once when its length is announced.
    QByteArray m_body;
    bool m_finishPending = false;
    quint64 m_activity = 0;
    QElapsedTimer m_started;
    QElapsedTimer m_heldSince;
    qint64 m_heldMs = 0;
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
// Errors of a URL with a host are retried as the retry policy says (see TRetryPolicy): a budget of
// n tries allows n retries after errors, while busy answers (429, 503) are waited out within the
// policy's budget in time; a budget of 0 makes the first error final. The URL keeps its slot during
// the wait, and the wait counts neither as a stall nor towards a time-out. URLs without a host
// (local files, resources) are never retried. The transport time-out is a stall time-out: a
// transfer that moves no data for that long is aborted (OperationCanceledError) and retried.
//
// Window of requests (backoff rule, see TRequestWindow): a pool whose policy asks for slow start
// begins with `initialRequests` requests at once and widens by one per success up to its limit.
// Busy answers narrow it: each halves the number of requests it lets run at once, down to one,
// and from there as many successes as that number widen it by one again. Queued URLs and due
// retries wait for room, so a pool talking to a struggling server sends it a trickle instead of
// its full width. A URL waiting out a busy answer keeps its place in the window: no queued URL
// takes it meanwhile. URLs without a host (local files) are not held back by the window.
//
// Busy origins (backoff rule): a busy answer with a Retry-After holds the origin that gave it (its
// site) for the wait the answer's retry takes (see TOriginHold): no request, new or retried, goes
// there before the hold ends, and the window closes to one request, widening again only once the
// origin has served as long again without a busy answer (MayWidenAfterHold). The busy answers to
// requests that were already out when the hold began do not move the hold or the window. Another
// origin (a mirror) that is not held takes the requests meanwhile.
//
// Origins: with an origin choice set, a URL below one of its origins is requested from the origin
// the choice picks, each request anew; a request that fails moves to the next available origin
// at once (without using a try), and only once every origin has failed for the URL does the
// policy's wait follow. The final error names the origin that failed.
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
    TDownloadPool(int maxConcurrentDownloads, std::shared_ptr<QNetworkAccessManagerWrapper> pManager, QObject* parent,
                  bool autoMarkAsFinished);
    // Aborts running requests without emitting anything.
    ~TDownloadPool() override;

    // Defaults of the stall rule: a chunk or document that cannot keep 1 KiB/s for 30 s will not
    // finish in any useful time, while 30 s outlasts Wi-Fi roaming and TCP's retransmission
    // back-off, so a merely slow or briefly interrupted line is never cut off.
    static constexpr qint64 DEFAULT_MINIMUM_TRANSFER_RATE = 1024;
    static constexpr TMilliseconds DEFAULT_MINIMUM_TRANSFER_RATE_WINDOW{30000};

    // Queues the URL at the back. A queued URL moves to the back with the new budget, time-out and
    // body limit; an active one (running, waiting for a retry or not yet released) is left alone.
    // `maximumBodySize` (bytes, NO_BODY_LIMIT for none) bounds every request made for it.
    virtual void Submit(const QUrl& url, int retries, TMilliseconds transportTimeout,
                        qint64 maximumBodySize = NO_BODY_LIMIT);
    // The same at the front of the queue, without the validity check.
    virtual void SubmitPrioritized(const QUrl& url, int retries, TMilliseconds transportTimeout,
                                   qint64 maximumBodySize = NO_BODY_LIMIT);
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
    // True while the URL holds its slot and waits for its next try.
    bool IsWaitingForRetry(const QUrl& url) const { return m_pendingRetries.contains(url); }
    void StartMoreDownloads();
    void OnEnqueue();
    bool StartDownload(const QUrl& url, int retries, TMilliseconds transportTimeout,
                       qint64 maximumBodySize = NO_BODY_LIMIT);
    void OnNetworkReplySignalsError(QNetworkReplyWrapper* pReply);
    void OnNetworkReplySignalsFinished(QNetworkReplyWrapper* pReply);
    void OnAuthenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

    // The URLs in the queue, front first.
    QList<QUrl> queuedUrls() const;

    // Asked before a queued URL starts; while it answers false the queue waits in order, so the
    // client calls StartMoreDownloads() once room is back. A true answer means the URL starts now.
    // Retries of an active URL are not asked: they keep the URL's slot. Null: every URL may start.
    using TAdmission = std::function<bool(const QUrl& url)>;
    void SetAdmission(TAdmission admission) { m_admission = std::move(admission); }

    // The stall rule for requests started from now on; a rate or window of 0 or less turns it off.
    void SetMinimumTransferRate(qint64 bytesPerSecond, TMilliseconds window);
    qint64 minimumTransferRate() const { return m_minimumTransferRate; }
    TMilliseconds minimumTransferRateWindow() const { return m_minimumTransferRateWindow; }

    // Content encodings (Accept-Encoding). Off (the default), requests ask for the body as it is
    // ("identity") and a reply that comes encoded anyway fails as damaged: chunks are packed
    // already, and an encoded chunk could unpack to any size. On, requests accept gzip and
    // deflate, and the pool unpacks them itself within the body limit, which then applies to the
    // unpacked bytes. Qt's own unpacking is never used: it has no bound.
    void SetDecodesContentEncoding(bool decodes) { m_decodesContentEncoding = decodes; }

    // Meters every request with a host started from now on through the limiter (null: no limit).
    // Pools that share one limiter share its rate. Metered requests time their transport time-out and the
    // stall rule only while they are not held back by the limiter.
    void SetRateLimiter(std::shared_ptr<TTransferRateLimiter> pLimiter);

    // The retry rule for failures from now on.
    void SetRetryPolicy(const TRetryPolicy& policy);
    const TRetryPolicy& retryPolicy() const { return m_retryPolicy; }
    // The source of the jitter, draws in [0, 1) (tests make it exact); null restores the default.
    void SetRandomSource(std::function<double()> random);
    // Mirrors: requests for URLs below one of the origins go where the choice says. Pools that
    // share one choice share what it learnt about the origins. Null: every URL as submitted.
    void SetOrigins(std::shared_ptr<TOriginChoice> pOrigins) { m_pOrigins = std::move(pOrigins); }
    const std::shared_ptr<TOriginChoice>& origins() const { return m_pOrigins; }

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
        qint64 maximumBodySize;
    };

    void enqueue(const QUrl& url, int retries, TMilliseconds transportTimeout, qint64 maximumBodySize, bool front);
    void retryAfterDelay(const QUrl& url, int retries, TMilliseconds transportTimeout, qint64 maximumBodySize,
                         TMilliseconds delay);
    // Decides on a failed request of the URL holding the slot; true when a retry was arranged.
    bool arrangeRetry(QNetworkReplyWrapper* pReply, QNetworkReply::NetworkError code);

    // What a URL went through since it started, until its outcome.
    struct TRetryRecord
    {
        bool retriesAllowed = true; // submitted with a budget above 0
        int round = 0;              // waits so far
        QElapsedTimer sinceFirstFailure;
        QSet<int> failedOrigins; // origins that failed since the last wait
        bool busyWait = false;   // waiting because the server asked for patience
    };
    void watchTransfer(QNetworkReplyWrapper* pReply, TMilliseconds transportTimeout);
    void checkBodySize(QNetworkReplyWrapper* pReply);
    void checkContentEncoding(QNetworkReplyWrapper* pReply);

    std::shared_ptr<QNetworkAccessManagerWrapper> m_pNetworkAccessManager;
    // The reply currently running for each active URL; null while the URL waits for a retry or,
    // without autoMarkAsFinished, for its release.
    QMap<QUrl, QNetworkReplyWrapper*> m_activeDownloads;
    int m_maxConcurrentDownloads;
    std::list<TQueuedDownload> m_queue;
    TNetworkAccessManagerAuthenticationHandler m_authenticationHandler;
    const bool m_autoMarkAsFinished;
    // The retry each waiting URL is due for; a release or a new request makes a pending timer stale.
    QMap<QUrl, quint64> m_pendingRetries;
    quint64 m_nextRetryToken = 0;
    qint64 m_minimumTransferRate = DEFAULT_MINIMUM_TRANSFER_RATE;
    TMilliseconds m_minimumTransferRateWindow = DEFAULT_MINIMUM_TRANSFER_RATE_WINDOW;
    std::shared_ptr<TTransferRateLimiter> m_pRateLimiter;
    TAdmission m_admission;
    TRetryPolicy m_retryPolicy;
    std::function<double()> m_random;
    std::shared_ptr<TOriginChoice> m_pOrigins;
    QMap<QUrl, TRetryRecord> m_retryRecords;
    // Requests allowed at once while m_windowed (slow start or busy answers); otherwise the limit.
    bool m_windowed = false;
    TRequestWindow m_window;
    // Busy origins, by the site they serve (holdKeyOf), and the timer that wakes the queue when
    // the hold on its front ends.
    QMap<QString, TOriginHold> m_originHolds;
    QTimer m_holdTimer;
    // The site a request for the URL goes to on `origin` (-1: the URL's own); empty for none.
    QString holdKeyOf(const QUrl& url, int origin) const;
    // When a request for the URL may go: 0 for now, else the end of the earliest hold among the
    // origins it could go to (those not in `failedOrigins`), all of them held.
    qint64 heldUntil(const QUrl& url, const QSet<int>& failedOrigins, qint64 nowMs) const;
    // Origins of the origin choice held at `nowMs`.
    QSet<int> heldOrigins(qint64 nowMs) const;
    int requestsInFlight() const;
    // Room for the retry of a URL already in the window.
    bool hasRoomForRequest() const;
    // Room for a URL from the queue: a URL waiting out a busy answer keeps its place in the
    // window, so the pool does not answer a 503 by asking the same server for something else.
    bool hasRoomForNewRequest() const;
    bool m_decodesContentEncoding = false;
};

// Milliseconds on the monotonic clock that pools sharing an origin choice all read.
qint64 MonotonicMs();

// The body limit for a blob whose document declares `declaredSize` bytes: that size plus a small
// margin (4 KiB and 1/64), so a slightly stale size still passes while a body that runs away is
// cut off after a few KiB. NO_BODY_LIMIT when nothing is declared (0).
qint64 MaximumBodySizeForDeclaredSize(quint64 declaredSize);

// The URL with an extra query item "nocache" holding 32 random letters and digits, so that no
// cache on the way answers the request. Invalid URLs come back unchanged.
QUrl PreventCachingWithRandomGetParameter(QUrl url);

} // namespace shared
