// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/network/cloudflarecdntrace.h"

#include <QStringList>

namespace vessa::launcher {

// Downloads a trace document through a shared pool and parses it into four values for diagnostic
// text. A request is submitted by startReceivingTraceOutput(); the pool's success or failed signal
// then comes back to a slot here, which picks out its own answer by URL. Three flags hold the
// state, and both outcomes end in diagnosticsTraceReceived, whose argument is true on failure.
TCloudflareCdnTrace::TDiagnosticTraceOutput::TDiagnosticTraceOutput(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Exactly two pieces are needed: "ip=" gives one and "a=b=c" three, so both lines are
        // skipped.
        const QStringList pieces = line.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        // The key is compared as it stands: "fl =x" is not the key "fl".
        const QString& key = pieces.at(0);
        // Trimming also removes the carriage return that a CRLF line ending leaves after the
        // split.
        const QString value = pieces.at(1).trimmed();
        if (key.compare(QLatin1String("fl"), Qt::CaseInsensitive) == 0)
            m_fl = value;
        else if (key.compare(QLatin1String("ts"), Qt::CaseInsensitive) == 0)
            m_ts = value;
        else if (key.compare(QLatin1String("colo"), Qt::CaseInsensitive) == 0)
            m_colo = value;
        else if (key.compare(QLatin1String("ip"), Qt::CaseInsensitive) == 0)
            m_ip = value;
    }
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::diagnosticSummary() const
{
    // One pass, so that a value holding "%2" or the like is shown as received.
    return QStringLiteral("FL: %1, TS: %2, COLO: %3, IP: %4").arg(m_fl, m_ts, m_colo, m_ip);
}

TCloudflareCdnTrace::TCloudflareCdnTrace(QUrl traceUrl, std::shared_ptr<shared::TDownloadPool> pool, int retries,
                                         std::chrono::milliseconds transportTimeout, QObject* parent,
                                         qint64 maximumSize)
    : QObject(parent)
    , m_traceUrl(std::move(traceUrl))
    , m_pDownloadPool(std::move(pool))
    , m_retries(retries)
    , m_transportTimeout(transportTimeout)
    , m_maximumSize(maximumSize)
{
    // Without a pool nothing is connected, and startReceivingTraceOutput() takes its failure path.
    if (m_pDownloadPool) {
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this, &TCloudflareCdnTrace::onDownloadSuccess);
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this, &TCloudflareCdnTrace::onDownloadFailed);
    }
}

void TCloudflareCdnTrace::startReceivingTraceOutput()
{
    // A failed fetch leaves both flags false, so a further call tries again.
    if (m_finished || m_inProgress)
        return;
    if (m_traceUrl.isValid() && m_pDownloadPool) {
        m_failed = false;
        // The state is set before Submit(), so an outcome reported from inside that call would not
        // be overwritten.
        m_inProgress = true;
        m_pDownloadPool->Submit(m_traceUrl, m_retries, m_transportTimeout, m_maximumSize);
        return;
    }
    m_failed = true;
    m_inProgress = false;
    emit diagnosticsTraceReceived(true);
}

void TCloudflareCdnTrace::onDownloadSuccess(QUrl Url, const QByteArray& Data)
{
    if (Url != m_traceUrl)
        return;
    // The text ends at the first NUL byte or at the end of the data, whichever comes first.
    const QString text = QString::fromUtf8(Data.constData(), static_cast<int>(qstrnlen(Data.constData(), Data.size())));
    m_traceOutput = TDiagnosticTraceOutput(text);
    m_finished = true;
    m_failed = false;
    m_inProgress = false;
    // Emitted last, so that a receiver already sees the new flags and values.
    emit diagnosticsTraceReceived(false);
}

void TCloudflareCdnTrace::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError, QString)
{
    if (Url != m_traceUrl)
        return;
    m_finished = false;
    m_failed = true;
    m_inProgress = false;
    emit diagnosticsTraceReceived(true);
}

} // namespace vessa::launcher
