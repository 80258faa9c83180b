// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/downloadpool.h"

#include "shared/contentencoding.h"
#include "shared/launcherutils.h"
#include "shared/transferlog.h"
#include "shared/originchoice.h"
#include "shared/randomnumbergenerator.h"
#include "shared/transferratelimiter.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <limits>

namespace shared {

namespace {

const char* errorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? name : "UnknownError";
}

void releaseReply(QNetworkReplyWrapper* pWrapper)
{
    if (!pWrapper)
        return;
    if (pWrapper->reply())
        pWrapper->reply()->deleteLater();
    else
        pWrapper->deleteLater();
}

} // namespace

// --- QNetworkReplyWrapper ---

QNetworkReplyWrapper::QNetworkReplyWrapper(QNetworkReply* pReply)
    : QObject(pReply)
    , m_pReply(pReply)
{
    m_started.start();
    if (!pReply)
        return;
    connect(pReply, &QNetworkReply::errorOccurred, this,
            [this](QNetworkReply::NetworkError code) { emit error(code); });
    connect(pReply, &QNetworkReply::finished, this, &QNetworkReplyWrapper::onReplyFinished);
    connect(pReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        ++m_activity;
        m_bytesReceived = received;
        emit progress(received);
    });
    connect(pReply, &QNetworkReply::metaDataChanged, this, [this] {
        ++m_activity;
        emit headersReceived();
    });
    // A metered reply is read by its limiter instead.
    connect(pReply, &QNetworkReply::readyRead, this, [this] {
        if (!m_pRateLimiter)
            takeIntoBody(bytesWaiting());
    });
}

qint64 QNetworkReplyWrapper::takeIntoBody(qint64 maxBytes)
{
    if (!m_pReply || maxBytes <= 0)
        return 0;
    if (m_body.isEmpty()) {
        // One allocation for an announced length within the body limit; a larger or missing
        // announcement grows the buffer as bytes come, so a lying header costs nothing.
        const qint64 announced = announcedBodySize();
        if (announced > 0 && m_maximumBodySize >= 0 && announced <= m_maximumBodySize)
            m_body.reserve(static_cast<int>(announced));
    }
    qint64 wanted = std::min<qint64>(maxBytes, std::numeric_limits<int>::max() - m_body.size());
    if (m_maximumBodySize >= 0) {
        // One byte past the limit proves the body too large; nothing beyond it is taken in.
        wanted = std::min<qint64>(wanted, m_maximumBodySize + 1 - m_body.size());
        if (wanted <= 0) {
            abortFor(ETransferAbort::TooLarge);
            return 0;
        }
    }
    const int before = m_body.size();
    m_body.resize(before + static_cast<int>(wanted));
    const qint64 taken = std::max<qint64>(0, m_pReply->read(m_body.data() + before, wanted));
    m_body.resize(before + static_cast<int>(taken));
    if (m_maximumBodySize >= 0 && m_body.size() > m_maximumBodySize)
        abortFor(ETransferAbort::TooLarge);
    return taken;
}

void QNetworkReplyWrapper::setRateLimiter(std::shared_ptr<TTransferRateLimiter> pLimiter)
{
    if (!m_pReply || !pLimiter || m_pRateLimiter)
        return;
    m_pRateLimiter = std::move(pLimiter);
    m_pReply->setReadBufferSize(std::min(m_pRateLimiter->readBufferSize(), REPLY_READ_BUFFER_SIZE));
    m_pRateLimiter->attach(this);
    connect(m_pReply, &QNetworkReply::readyRead, this, [this] {
        if (m_pRateLimiter)
            m_pRateLimiter->serve();
    });
}

qint64 QNetworkReplyWrapper::bytesWaiting() const
{
    return m_pReply ? m_pReply->bytesAvailable() : 0;
}

qint64 QNetworkReplyWrapper::readMetered(qint64 maxBytes)
{
    if (!m_pReply || maxBytes <= 0)
        return 0;
    const qint64 taken = takeIntoBody(maxBytes);
    if (m_finishPending && bytesWaiting() <= 0) {
        m_finishPending = false;
        // Not from inside the limiter's round: the pool may release this reply on `finished`.
        QTimer::singleShot(0, this, &QNetworkReplyWrapper::finishMetered);
    }
    return taken;
}

void QNetworkReplyWrapper::setHeldBack(bool heldBack)
{
    if (heldBack == isHeldBack())
        return;
    if (heldBack) {
        m_heldSince.start();
    } else {
        m_heldMs += m_heldSince.elapsed();
        m_heldSince.invalidate();
    }
}

qint64 QNetworkReplyWrapper::flowingMs() const
{
    const qint64 held = m_heldMs + (m_heldSince.isValid() ? m_heldSince.elapsed() : 0);
    return std::max<qint64>(0, m_started.elapsed() - held);
}

void QNetworkReplyWrapper::onReplyFinished()
{
    // The body must be paid for before it is handed over; errors end at once.
    if (m_pRateLimiter && m_pReply && m_pReply->error() == QNetworkReply::NoError && bytesWaiting() > 0) {
        m_finishPending = true;
        m_pRateLimiter->serve();
        return;
    }
    finishMetered();
}

void QNetworkReplyWrapper::finishMetered()
{
    if (m_pRateLimiter) {
        setHeldBack(false);
        m_pRateLimiter->detach(this);
    }
    emit finished();
}

qint64 QNetworkReplyWrapper::announcedBodySize() const
{
    if (!m_pReply)
        return -1;
    bool ok = false;
    const qint64 length = m_pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok ? length : -1;
}

void QNetworkReplyWrapper::abortFor(ETransferAbort reason)
{
    // A metered body that only waits to be taken is complete: nothing left to cut off.
    if (m_abortReason != ETransferAbort::None || m_finishPending)
        return;
    m_abortReason = reason;
    if (m_pReply)
        m_pReply->abort();
}

QNetworkReply::NetworkError QNetworkReplyWrapper::error() const
{
    return m_pReply ? m_pReply->error() : QNetworkReply::UnknownNetworkError;
}

QString QNetworkReplyWrapper::errorString() const
{
    return m_pReply ? m_pReply->errorString() : QString();
}

QByteArray QNetworkReplyWrapper::readAll()
{
    if (m_pReply && !m_pRateLimiter)
        takeIntoBody(bytesWaiting());
    QByteArray body = std::move(m_body);
    m_body = QByteArray();
    // Without a limit, whatever is left; with one, takeIntoBody() took what may be taken.
    if (m_pReply && m_maximumBodySize < 0)
        body += m_pReply->readAll();
    return body;
}

QUrl QNetworkReplyWrapper::urlOfRequest() const
{
    if (!m_urlOfRequest.isEmpty() || !m_pReply)
        return m_urlOfRequest;
    return m_pReply->request().url();
}

void QNetworkReplyWrapper::setUrlOfRequest(const QUrl& url)
{
    m_urlOfRequest = url;
}

void QNetworkReplyWrapper::setRetries(int retries)
{
    m_retries = retries;
}

int QNetworkReplyWrapper::retries() const
{
    return m_retries;
}

TMilliseconds QNetworkReplyWrapper::transportTimeout() const
{
    if (m_transportTimeout.count() >= 0)
        return m_transportTimeout;
    return TMilliseconds(m_pReply ? m_pReply->request().transferTimeout() : 0);
}

void QNetworkReplyWrapper::EmitFinished()
{
    emit finished();
}

QVariant QNetworkReplyWrapper::attribute(QNetworkRequest::Attribute code) const
{
    return m_pReply ? m_pReply->attribute(code) : QVariant();
}

bool QNetworkReplyWrapper::hasRawHeader(const QByteArray& headerName) const
{
    return m_pReply && m_pReply->hasRawHeader(headerName);
}

QByteArray QNetworkReplyWrapper::rawHeader(const QByteArray& headerName) const
{
    return m_pReply ? m_pReply->rawHeader(headerName) : QByteArray();
}

// --- QNetworkAccessManagerWrapper ---

QNetworkAccessManagerWrapper::QNetworkAccessManagerWrapper(std::shared_ptr<QNetworkAccessManager> pManager)
    : m_pManager(std::move(pManager))
{
    if (m_pManager) {
        connect(m_pManager.get(), &QNetworkAccessManager::authenticationRequired, this,
                &QNetworkAccessManagerWrapper::authenticationRequired);
    }
}

QNetworkReplyWrapper* QNetworkAccessManagerWrapper::get(const QNetworkRequest& request)
{
    return new QNetworkReplyWrapper(m_pManager->get(request));
}

void QNetworkAccessManagerWrapper::setCache(QAbstractNetworkCache* pCache)
{
    if (m_pManager)
        m_pManager->setCache(pCache);
}

void QNetworkAccessManagerWrapper::setRedirectPolicy(QNetworkRequest::RedirectPolicy policy)
{
    if (m_pManager)
        m_pManager->setRedirectPolicy(policy);
}

void TNetworkAccessManagerAuthenticationHandler::onAuthenticationRequired(const QNetworkReply*, QAuthenticator*) {}

// --- TDownloadPool ---

TDownloadPool::TDownloadPool(int maxConcurrentDownloads, std::shared_ptr<QNetworkAccessManagerWrapper> pManager,
                             QObject* parent, bool autoMarkAsFinished)
    : QObject(parent)
    , m_pNetworkAccessManager(std::move(pManager))
    , m_maxConcurrentDownloads(maxConcurrentDownloads)
    , m_autoMarkAsFinished(autoMarkAsFinished)
{
    SetRandomSource(nullptr);
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, &TDownloadPool::StartMoreDownloads);
    // Follow redirects, but never from HTTPS down to HTTP. No credentials store exists on the
    // supported platforms, so the authentication hook stays unconnected.
    if (m_pNetworkAccessManager)
        m_pNetworkAccessManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

TDownloadPool::~TDownloadPool()
{
    // Running requests would otherwise go on downloading into memory for nobody.
    for (QNetworkReplyWrapper* pWrapper : qAsConst(m_activeDownloads)) {
        if (!pWrapper)
            continue;
        disconnect(pWrapper, nullptr, this, nullptr);
        if (pWrapper->reply())
            pWrapper->reply()->abort();
        releaseReply(pWrapper);
    }
}

void TDownloadPool::Submit(const QUrl& url, int retries, TMilliseconds transportTimeout, qint64 maximumBodySize)
{
    const QUrl strict = QUrl::fromEncoded(url.toEncoded(), QUrl::StrictMode);
    if (!strict.isValid() || strict.isRelative()) {
        emit failed(url, QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("Invalid URL"));
        return;
    }
    enqueue(url, retries, transportTimeout, maximumBodySize, false);
}

void TDownloadPool::SubmitPrioritized(const QUrl& url, int retries, TMilliseconds transportTimeout,
                                      qint64 maximumBodySize)
{
    enqueue(url, retries, transportTimeout, maximumBodySize, true);
}

void TDownloadPool::enqueue(const QUrl& url, int retries, TMilliseconds transportTimeout, qint64 maximumBodySize,
                            bool front)
{
    RemoveIfEnqueued(url);
    if (IsInQueue(url) || IsInActiveDownloads(url))
        return;
    if (front)
        m_queue.push_front({url, retries, transportTimeout, maximumBodySize});
    else
        m_queue.push_back({url, retries, transportTimeout, maximumBodySize});
    StartMoreDownloads();
}

void TDownloadPool::SetMaxConcurrentDownloads(int maxConcurrentDownloads)
{
    m_maxConcurrentDownloads = maxConcurrentDownloads;
    if (maxConcurrentDownloads >= 1)
        StartMoreDownloads();
}

int TDownloadPool::GetMaxConcurrentDownloads()
{
    return m_maxConcurrentDownloads;
}

int TDownloadPool::GetActiveDownloads()
{
    return m_activeDownloads.size();
}

int TDownloadPool::getNumberOfUnfinishedDownloads()
{
    return static_cast<int>(m_queue.size()) + m_activeDownloads.size();
}

void TDownloadPool::SetCache(QAbstractNetworkCache* pCache)
{
    if (m_pNetworkAccessManager)
        m_pNetworkAccessManager->setCache(pCache);
}

void TDownloadPool::MarkDownloadAsFinished(const QUrl& url)
{
    m_pendingRetries.remove(url);
    m_retryRecords.remove(url);
    const auto it = m_activeDownloads.find(url);
    if (it == m_activeDownloads.end())
        return;
    QNetworkReplyWrapper* pRunning = it.value();
    m_activeDownloads.erase(it);
    if (pRunning) {
        // Released while running: its outcome is no longer wanted.
        disconnect(pRunning, nullptr, this, nullptr);
        if (pRunning->reply())
            pRunning->reply()->abort();
        releaseReply(pRunning);
    }
    StartMoreDownloads();
}

void TDownloadPool::RemoveIfEnqueued(const QUrl& url)
{
    m_queue.remove_if([&url](const TQueuedDownload& entry) { return entry.url == url; });
}

bool TDownloadPool::IsSubmitted(const QUrl& url) const
{
    return IsInQueue(url) || IsInActiveDownloads(url);
}

bool TDownloadPool::IsInQueue(const QUrl& url) const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [&url](const TQueuedDownload& entry) { return entry.url == url; });
}

bool TDownloadPool::IsInActiveDownloads(const QUrl& url) const
{
    return m_activeDownloads.contains(url);
}

QList<QUrl> TDownloadPool::queuedUrls() const
{
    QList<QUrl> urls;
    for (const auto& entry : m_queue)
        urls.append(entry.url);
    return urls;
}

void TDownloadPool::StartMoreDownloads()
{
    while (!m_queue.empty() && GetActiveDownloads() < GetMaxConcurrentDownloads()
           && (hasRoomForNewRequest() || m_queue.front().url.host().isEmpty())) {
        // URLs for a held origin wait, in order, while others go ahead.
        const qint64 now = MonotonicMs();
        qint64 soonest = 0;
        auto entry = m_queue.begin();
        for (; entry != m_queue.end(); ++entry) {
            const qint64 until = heldUntil(entry->url, {}, now);
            if (until == 0)
                break;
            soonest = soonest == 0 ? until : std::min(soonest, until);
        }
        if (soonest > 0)
            m_holdTimer.start(static_cast<int>(std::min<qint64>(soonest - now, std::numeric_limits<int>::max())));
        if (entry == m_queue.end())
            return;
        if (m_admission && !m_admission(entry->url))
            return;
        const TQueuedDownload next = *entry;
        m_queue.erase(entry);
        StartDownload(next.url, next.retries, next.transportTimeout, next.maximumBodySize);
    }
}

void TDownloadPool::OnEnqueue()
{
    StartMoreDownloads();
}

void TDownloadPool::SetMinimumTransferRate(qint64 bytesPerSecond, TMilliseconds window)
{
    m_minimumTransferRate = bytesPerSecond;
    m_minimumTransferRateWindow = window;
}

bool TDownloadPool::StartDownload(const QUrl& url, int retries, TMilliseconds transportTimeout, qint64 maximumBodySize)
{
    qInfo() << "StartDownload: " << url;
    if (!m_pNetworkAccessManager) {
        // Nothing to download with: report it like any other failure, after the caller returned.
        QTimer::singleShot(0, this, [this, url] {
            emit failed(url, QNetworkReply::UnknownNetworkError, QStringLiteral("No network access manager"));
        });
        return true;
    }
    // A new download starts its record; a retry keeps the one it has.
    auto record = m_retryRecords.find(url);
    if (record == m_retryRecords.end()) {
        record = m_retryRecords.insert(url, TRetryRecord());
        record->retriesAllowed = retries > 0;
    }
    record->busyWait = false;
    QUrl requestUrl = url;
    int origin = -1;
    if (m_pOrigins && m_pOrigins->originOf(url) >= 0) {
        const qint64 now = MonotonicMs();
        origin = m_pOrigins->choose(now, record->failedOrigins + heldOrigins(now));
        requestUrl = m_pOrigins->onOrigin(url, origin);
        if (requestUrl != url)
            qInfo() << "StartDownload: " << url << " from " << requestUrl;
    }
    QNetworkRequest request = TLauncherUtils::CreateRequest(requestUrl);
    // Set by hand, so that Qt leaves the body as it comes: its own unpacking has no bound.
    request.setRawHeader("Accept-Encoding", m_decodesContentEncoding ? "gzip, deflate" : "identity");
    // Local files and resources take no network bandwidth.
    const bool metered = m_pRateLimiter && !url.host().isEmpty();
    if (metered) {
        // The framework's time-out would also run while the limiter holds the body back; the
        // pool times metered transfers itself. Small bodies would otherwise be read in one go
        // into a buffer of their full size, past the limiter.
        request.setTransferTimeout(0);
        request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, 0);
    } else {
        request.setTransferTimeout(static_cast<int>(transportTimeout.count()));
        // Qt reads a body whose announced length fits this buffer in one go, before the pool sees
        // its headers: only a body within the limit may be read that way.
        if (maximumBodySize >= 0) {
            const qint64 zeroCopy =
                request.attribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, qint64(10 << 20)).toLongLong();
            request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                                 std::min<qint64>(zeroCopy, maximumBodySize));
        }
    }

    QNetworkReplyWrapper* pReply = m_pNetworkAccessManager->get(request);
    if (pReply->reply())
        pReply->reply()->setReadBufferSize(REPLY_READ_BUFFER_SIZE);
    pReply->setUrlOfRequest(url);
    pReply->setRetries(retries);
    pReply->setOrigin(origin);
    pReply->setSentAtMs(MonotonicMs());
    pReply->setTransportTimeout(transportTimeout);
    if (metered)
        pReply->setRateLimiter(m_pRateLimiter);
    pReply->setMaximumBodySize(maximumBodySize);
    connect(pReply, &QNetworkReplyWrapper::finished, this, [this, pReply] { OnNetworkReplySignalsFinished(pReply); });
    connect(pReply, qOverload<QNetworkReply::NetworkError>(&QNetworkReplyWrapper::error), this,
            [this, pReply](QNetworkReply::NetworkError) { OnNetworkReplySignalsError(pReply); });
    connect(pReply, &QNetworkReplyWrapper::progress, this, [this, pReply](qint64 received) {
        emit progress(pReply->urlOfRequest(), received);
        checkBodySize(pReply);
    });
    connect(pReply, &QNetworkReplyWrapper::headersReceived, this, [this, pReply] {
        checkContentEncoding(pReply);
        checkBodySize(pReply);
    });
    m_pendingRetries.remove(url);
    m_activeDownloads.insert(url, pReply);
    watchTransfer(pReply, transportTimeout);
    return true;
}

void TDownloadPool::checkBodySize(QNetworkReplyWrapper* pReply)
{
    const qint64 limit = pReply->maximumBodySize();
    if (limit < 0 || pReply->abortReason() != ETransferAbort::None)
        return;
    if (pReply->announcedBodySize() > limit || pReply->bytesReceived() > limit) {
        qInfo() << "Download of " << pReply->urlOfRequest() << " cut off: body larger than " << limit << " bytes";
        pReply->abortFor(ETransferAbort::TooLarge);
    }
}

void TDownloadPool::checkContentEncoding(QNetworkReplyWrapper* pReply)
{
    if (pReply->abortReason() != ETransferAbort::None)
        return;
    const QByteArray encoding = pReply->rawHeader("Content-Encoding");
    if (isIdentityContentEncoding(encoding) || (m_decodesContentEncoding && isDecodableContentEncoding(encoding)))
        return;
    qInfo() << "Download of " << pReply->urlOfRequest() << " refused: content encoding " << encoding;
    pReply->abortFor(ETransferAbort::Encoded);
}

void TDownloadPool::SetRateLimiter(std::shared_ptr<TTransferRateLimiter> pLimiter)
{
    m_pRateLimiter = std::move(pLimiter);
}

void TDownloadPool::watchTransfer(QNetworkReplyWrapper* pReply, TMilliseconds transportTimeout)
{
    const bool stallRule = m_minimumTransferRate > 0 && m_minimumTransferRateWindow.count() > 0;
    const bool ownTimeout = pReply->isRateLimited() && transportTimeout.count() > 0;
    if (!stallRule && !ownTimeout)
        return;
    const qint64 window = stallRule ? m_minimumTransferRateWindow.count() : 0;
    const qint64 floor = stallRule ? std::max<qint64>(1, m_minimumTransferRate * window / 1000) : 0;
    const qint64 timeout = ownTimeout ? transportTimeout.count() : 0;
    // Both rules run on the reply's flowing time, which leaves out what a rate limiter held back;
    // without a limiter that is simply the time since the request started. The timer belongs to
    // the wrapper, so it ends with the request.
    auto* pTimer = new QTimer(pReply);
    pTimer->setSingleShot(true);
    pTimer->setTimerType(Qt::PreciseTimer);
    struct TWatch
    {
        qint64 windowStartMs = 0;
        qint64 windowStartBytes = 0;
        qint64 lastActivityMs = 0;
        quint64 lastActivity = 0;
    };
    auto check = [pReply, pTimer, window, floor, timeout, watch = TWatch()]() mutable {
        const qint64 flowing = pReply->flowingMs();
        qint64 next = std::numeric_limits<int>::max();
        if (timeout > 0) {
            if (pReply->activity() != watch.lastActivity) {
                watch.lastActivity = pReply->activity();
                watch.lastActivityMs = flowing;
            } else if (flowing - watch.lastActivityMs >= timeout) {
                qInfo() << "Download of " << pReply->urlOfRequest() << " timed out: no data for " << timeout << " ms";
                pReply->abortFor(ETransferAbort::TimedOut);
                return;
            }
            // Fine enough that the time-out is late by an eighth at most.
            next = std::min(next, std::max<qint64>(10, timeout / 8));
        }
        if (window > 0) {
            // A timer may fire a little early; a window only a few ms short is judged as whole.
            const qint64 remaining = window - (flowing - watch.windowStartMs);
            if (remaining <= std::max<qint64>(1, window / 100)) {
                const qint64 received = pReply->bytesReceived();
                if (received - watch.windowStartBytes < floor) {
                    qInfo() << "Download of " << pReply->urlOfRequest()
                            << " stalled: " << (received - watch.windowStartBytes) << " bytes in " << window << " ms";
                    pReply->abortFor(ETransferAbort::Stalled);
                    return;
                }
                watch.windowStartMs = flowing;
                watch.windowStartBytes = received;
                next = std::min(next, window);
            } else {
                next = std::min(next, remaining);
            }
        }
        pTimer->start(static_cast<int>(std::min<qint64>(next, std::numeric_limits<int>::max())));
    };
    connect(pTimer, &QTimer::timeout, pReply, check);
    qint64 first = std::numeric_limits<int>::max();
    if (timeout > 0)
        first = std::min(first, std::max<qint64>(10, timeout / 8));
    if (window > 0)
        first = std::min(first, window);
    pTimer->start(static_cast<int>(first));
}

void TDownloadPool::OnNetworkReplySignalsError(QNetworkReplyWrapper* pReply)
{
    qInfo() << "OnNetworkReplySignalsError url: " << pReply->urlOfRequest() << " error: " << errorName(pReply->error());
}

void TDownloadPool::OnNetworkReplySignalsFinished(QNetworkReplyWrapper* pReply)
{
    const QUrl url = pReply->urlOfRequest();
    // Taking the rest of a sound body may still find it too large; read it before judging.
    QByteArray body;
    if (pReply->error() == QNetworkReply::NoError && pReply->abortReason() == ETransferAbort::None)
        body = pReply->readAll();
    const ETransferAbort abortReason = pReply->abortReason();
    QNetworkReply::NetworkError code =
        abortReason == ETransferAbort::None ? pReply->error() : QNetworkReply::OperationCanceledError;
    QString errorText = code == QNetworkReply::NoError ? QString() : pReply->errorString();
    // A transfer the pool cut off itself fails for its own reason, whatever the framework made of it.
    if (abortReason == ETransferAbort::Stalled) {
        code = QNetworkReply::OperationCanceledError;
        errorText = QStringLiteral("Download stalled: fewer than %1 bytes per second over %2 ms")
                        .arg(m_minimumTransferRate)
                        .arg(m_minimumTransferRateWindow.count());
    } else if (abortReason == ETransferAbort::TimedOut) {
        code = QNetworkReply::OperationCanceledError;
        errorText = QStringLiteral("Download timed out: no data for %1 ms").arg(pReply->transportTimeout().count());
    } else if (abortReason == ETransferAbort::TooLarge) {
        code = QNetworkReply::UnknownContentError;
        errorText = QStringLiteral("Download cut off: the response is larger than the expected %1 bytes")
                        .arg(pReply->maximumBodySize());
    } else if (abortReason == ETransferAbort::Encoded) {
        code = QNetworkReply::UnknownContentError;
        errorText = QStringLiteral("Download refused: the response came with the content encoding \"%1\", "
                                   "which the request did not accept")
                        .arg(QString::fromLatin1(pReply->rawHeader("Content-Encoding").left(64)));
    }
    // The body as the client gets it: unpacked here, within the limit, where an encoding was accepted.
    if (code == QNetworkReply::NoError) {
        const QByteArray encoding = pReply->rawHeader("Content-Encoding");
        if (!isIdentityContentEncoding(encoding)) {
            TDecodedContent decoded = decodeContent(body, encoding, pReply->maximumBodySize());
            body = std::move(decoded.body);
            if (decoded.error == TDecodedContent::EError::TooLarge) {
                code = QNetworkReply::UnknownContentError;
                errorText =
                    QStringLiteral("Download cut off: the unpacked response is larger than the expected %1 bytes")
                        .arg(pReply->maximumBodySize());
            } else if (decoded.error != TDecodedContent::EError::None) {
                code = QNetworkReply::UnknownContentError;
                errorText = QStringLiteral("Download damaged: the response could not be unpacked (\"%1\")")
                                .arg(QString::fromLatin1(encoding.left(64)));
            }
        }
    }
    qCInfo(lcTransfers) << "OnNetworkReplySignalsFinished url: " << url << " error: " << errorName(code);

    // Only the request the URL's slot belongs to may report; any other reply is left over from a
    // release and must not produce a second outcome.
    const auto it = m_activeDownloads.find(url);
    const bool current = it != m_activeDownloads.end() && it.value() == pReply;

    if (code != QNetworkReply::NoError && !url.host().isEmpty()) {
        qInfo() << "OnNetworkReplySignalsFinished url: " << url << " error: " << errorName(code)
                << " error string: " << errorText << "retries: " << pReply->retries();
        if (current && arrangeRetry(pReply, code)) {
            it.value() = nullptr;
            releaseReply(pReply);
            return;
        }
    }
    if (current && m_pOrigins && pReply->origin() >= 0) {
        if (code == QNetworkReply::NoError) {
            m_pOrigins->recordSuccess(pReply->origin(), pReply->bytesReceived(), pReply->flowingMs());
        } else if (!url.host().isEmpty()) {
            // The final error names where it happened: with mirrors, not necessarily the URL's host.
            errorText =
                QStringLiteral("%1 (origin %2)").arg(errorText, m_pOrigins->origin(pReply->origin()).toString());
        }
    }
    if (current)
        m_retryRecords.remove(url);

    if (!current) {
        releaseReply(pReply);
        return;
    }

    if (m_autoMarkAsFinished)
        m_activeDownloads.erase(it);
    else
        it.value() = nullptr;

    QPointer<TDownloadPool> self(this);
    // Not while the origin that answered is held or has just come back from a hold: a full origin
    // shared with many launchers has room for one request of each at best.
    if (code == QNetworkReply::NoError && m_windowed && !url.host().isEmpty()
        && (m_originHolds.isEmpty()
            || MayWidenAfterHold(m_originHolds.value(holdKeyOf(url, pReply->origin())), MonotonicMs())))
        m_window = WidenedAfterSuccess(m_window, GetMaxConcurrentDownloads());
    if (code != QNetworkReply::NoError)
        emit failed(url, code, errorText);
    else
        emit success(url, body);
    releaseReply(pReply);
    // A success may have widened the window: room for another request even while this URL keeps
    // its slot until the client releases it.
    if (self && (m_autoMarkAsFinished || m_windowed))
        StartMoreDownloads();
}

bool TDownloadPool::arrangeRetry(QNetworkReplyWrapper* pReply, QNetworkReply::NetworkError code)
{
    const QUrl url = pReply->urlOfRequest();
    auto record = m_retryRecords.find(url);
    if (record == m_retryRecords.end() || !record->retriesAllowed)
        return false;
    if (!record->sinceFirstFailure.isValid())
        record->sinceFirstFailure.start();
    const int retries = pReply->retries();
    const TMilliseconds timeout = pReply->transportTimeout();
    const qint64 maximumBodySize = pReply->maximumBodySize();
    const int origin = pReply->origin();

    TFailedTry failure;
    failure.httpStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    failure.retryAfter = pReply->rawHeader("Retry-After");
    TRetryState state;
    state.triesLeft = retries;
    state.round = record->round;
    state.spent = TMilliseconds(record->sinceFirstFailure.elapsed());
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    const TRetryStep step = NextRetryStep(m_retryPolicy, state, failure, nowUtc, m_random());

    // A busy answer that asks for a wait holds its whole origin for as long as this retry waits.
    const bool busy = m_retryPolicy.rule == TRetryPolicy::ERule::Backoff && IsBusyAnswer(failure.httpStatus);
    const bool holds = busy && ParseRetryAfter(failure.retryAfter, nowUtc).has_value();
    bool newHold = false;
    if (holds) {
        const QString key = holdKeyOf(url, origin);
        if (!key.isEmpty()) {
            const TOriginHold before = m_originHolds.value(key);
            const TOriginHold after = HeldAfterBusyAnswer(before, pReply->sentAtMs(), MonotonicMs(), step.delay);
            m_originHolds.insert(key, after);
            newHold = IsNewHold(before, after);
            if (newHold)
                qInfo() << "Busy answer from " << key << ": no new request there for " << after.untilMs - after.sinceMs
                        << " ms";
        }
    }

    // Another origin that has not failed for this URL (and is not held) takes over at once.
    if (m_pOrigins && origin >= 0) {
        const qint64 now = MonotonicMs();
        m_pOrigins->recordFailure(origin, now);
        record->failedOrigins.insert(origin);
        const QSet<int> held = heldOrigins(now);
        for (int i = 0; i < m_pOrigins->count(); ++i) {
            if (m_pOrigins->isAvailable(i, now, record->failedOrigins + held)) {
                qInfo() << "Retry download of " << url << " from another origin after " << errorName(code) << " from "
                        << m_pOrigins->origin(origin);
                retryAfterDelay(url, retries, timeout, maximumBodySize, TMilliseconds(0));
                return true;
            }
        }
        record->failedOrigins.clear();
    }

    if (!step.retry)
        return false;
    if (busy) {
        if (!m_windowed) {
            // This request is still counted in flight.
            m_window = TRequestWindow{requestsInFlight(), 0, 0};
            m_windowed = true;
        }
        // The other busy answers of a burst that set a hold are the same news: the window closes once.
        if (!holds)
            m_window = NarrowedAfterBusyAnswer(m_window);
        else if (newHold)
            m_window = ClosedAfterBusyHold(m_window);
        record->busyWait = true;
        qInfo() << "Busy answer: at most " << m_window.width << " requests at once";
    }
    ++record->round;
    qInfo() << "Retry download in " << step.delay.count() << " ms";
    retryAfterDelay(url, step.usesTry ? retries - 1 : retries, timeout, maximumBodySize, step.delay);
    return true;
}

void TDownloadPool::retryAfterDelay(const QUrl& url, int retries, TMilliseconds transportTimeout,
                                    qint64 maximumBodySize, TMilliseconds delay)
{
    const quint64 token = ++m_nextRetryToken;
    m_pendingRetries.insert(url, token);
    // Precise: a coarse timer may fire early, and a Retry-After must not be cut short.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, url, retries, transportTimeout, maximumBodySize, token] {
        const auto it = m_activeDownloads.find(url);
        if (it == m_activeDownloads.end() || it.value() || m_pendingRetries.value(url) != token) {
            qInfo() << "Retry download of " << url << " skipped";
            return;
        }
        const auto record = m_retryRecords.constFind(url);
        const qint64 now = MonotonicMs();
        if (const qint64 until =
                heldUntil(url, record == m_retryRecords.cend() ? QSet<int>() : record->failedOrigins, now);
            until > 0) {
            retryAfterDelay(url, retries, transportTimeout, maximumBodySize, TMilliseconds(until - now));
            return;
        }
        if (!hasRoomForRequest()) {
            // Narrowed by busy answers: wait once more, as long as a first retry would.
            const int round = record == m_retryRecords.cend() ? 0 : record->round;
            retryAfterDelay(url, retries, transportTimeout, maximumBodySize,
                            std::max(m_retryPolicy.delayStart, BackoffDelay(round, m_retryPolicy.delayStart,
                                                                            m_retryPolicy.delayCap, m_random())));
            return;
        }
        m_pendingRetries.remove(url);
        m_activeDownloads.erase(it);
        qInfo() << "Retry download of " << url;
        StartDownload(url, retries, transportTimeout, maximumBodySize);
    });
}

QString TDownloadPool::holdKeyOf(const QUrl& url, int origin) const
{
    const QUrl site = SiteRootOf(m_pOrigins && origin >= 0 ? m_pOrigins->origin(origin) : url);
    return site.isEmpty() ? QString() : site.toString();
}

qint64 TDownloadPool::heldUntil(const QUrl& url, const QSet<int>& failedOrigins, qint64 nowMs) const
{
    if (m_originHolds.isEmpty() || url.host().isEmpty())
        return 0;
    const auto endOf = [this, nowMs](const QString& key) -> qint64 {
        const auto it = m_originHolds.constFind(key);
        return it != m_originHolds.cend() && IsHeld(*it, nowMs) ? it->untilMs : 0;
    };
    if (!m_pOrigins || m_pOrigins->originOf(url) < 0)
        return endOf(holdKeyOf(url, -1));
    qint64 soonest = 0;
    for (int i = 0; i < m_pOrigins->count(); ++i) {
        const qint64 until = endOf(holdKeyOf(url, i));
        if (until == 0) {
            if (!failedOrigins.contains(i))
                return 0;
            continue;
        }
        soonest = soonest == 0 ? until : std::min(soonest, until);
    }
    return soonest;
}

QSet<int> TDownloadPool::heldOrigins(qint64 nowMs) const
{
    QSet<int> held;
    if (!m_pOrigins || m_originHolds.isEmpty())
        return held;
    for (int i = 0; i < m_pOrigins->count(); ++i) {
        const auto it = m_originHolds.constFind(holdKeyOf(QUrl(), i));
        if (it != m_originHolds.cend() && IsHeld(*it, nowMs))
            held.insert(i);
    }
    return held;
}

int TDownloadPool::requestsInFlight() const
{
    return static_cast<int>(std::count_if(m_activeDownloads.cbegin(), m_activeDownloads.cend(),
                                          [](const QNetworkReplyWrapper* pReply) { return pReply != nullptr; }));
}

bool TDownloadPool::hasRoomForRequest() const
{
    return !m_windowed || requestsInFlight() < m_window.width;
}

bool TDownloadPool::hasRoomForNewRequest() const
{
    if (!m_windowed)
        return true;
    int waiting = 0;
    for (auto it = m_pendingRetries.cbegin(); it != m_pendingRetries.cend(); ++it) {
        const auto record = m_retryRecords.constFind(it.key());
        if (record != m_retryRecords.cend() && record->busyWait)
            ++waiting;
    }
    return requestsInFlight() + waiting < m_window.width;
}

void TDownloadPool::SetRetryPolicy(const TRetryPolicy& policy)
{
    m_retryPolicy = policy;
    m_windowed = policy.rule == TRetryPolicy::ERule::Backoff && policy.initialRequests > 0;
    m_window =
        m_windowed ? InitialRequestWindow(policy.initialRequests, GetMaxConcurrentDownloads()) : TRequestWindow();
}

void TDownloadPool::SetRandomSource(std::function<double()> random)
{
    if (random) {
        m_random = std::move(random);
        return;
    }
    m_random = [] {
        constexpr std::size_t steps = 1u << 20;
        return static_cast<double>(TRandomNumberGenerator::getInstance()->getRandomNumberInRange(0, steps - 1))
               / static_cast<double>(steps);
    };
}

qint64 MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TDownloadPool::OnAuthenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator)
{
    m_authenticationHandler.onAuthenticationRequired(pReply, pAuthenticator);
}

qint64 MaximumBodySizeForDeclaredSize(quint64 declaredSize)
{
    constexpr quint64 largest = static_cast<quint64>(std::numeric_limits<qint64>::max()) / 2;
    if (declaredSize == 0 || declaredSize > largest)
        return NO_BODY_LIMIT;
    return static_cast<qint64>(declaredSize + 4096 + declaredSize / 64);
}

QUrl PreventCachingWithRandomGetParameter(QUrl url)
{
    if (!url.isValid())
        return url;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto generator = TRandomNumberGenerator::getInstance();
    QString value;
    value.reserve(32);
    for (int i = 0; i < 32; ++i)
        value += QLatin1Char(kAlphabet[generator->getRandomNumberInRange(0, 61)]);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("nocache"), value);
    url.setQuery(query);
    return url;
}

} // namespace shared
