// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/downloadpool.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace vessa::launcher {

// Fetches the CDN's plain-text trace once and keeps four of its values for download error
// messages. Idle -> in progress -> finished, or failed (which may be started again).
class TCloudflareCdnTrace : public QObject
{
    Q_OBJECT

public:
    // The values read from a trace document of "key=value" lines: "fl", "ts", "colo" and "ip",
    // keys in any letter case; other lines are ignored, a later line wins over an earlier one.
    class TDiagnosticTraceOutput
    {
    public:
        TDiagnosticTraceOutput() = default;
        explicit TDiagnosticTraceOutput(const QString& text);

        QString fl() const { return m_fl; }
        QString ts() const { return m_ts; }
        QString colo() const { return m_colo; }
        QString ip() const { return m_ip; }

        // "FL: <fl>, TS: <ts>, COLO: <colo>, IP: <ip>"
        QString diagnosticSummary() const;

    private:
        QString m_fl;
        QString m_ts;
        QString m_colo;
        QString m_ip;
    };

    // A trace is a dozen short lines; anything much larger is no trace.
    static constexpr qint64 DEFAULT_MAXIMUM_SIZE = 64 * 1024;

    // `pool` is shared with other downloads; outcomes for other URLs are ignored. A trace larger
    // than `maximumSize` bytes fails like any other failed download.
    TCloudflareCdnTrace(QUrl traceUrl, std::shared_ptr<shared::TDownloadPool> pool, int retries,
                        std::chrono::milliseconds transportTimeout, QObject* parent = nullptr,
                        qint64 maximumSize = DEFAULT_MAXIMUM_SIZE);

    // Starts the fetch unless it is running or has succeeded. An empty or invalid URL fails at
    // once, emitting diagnosticsTraceReceived(true) from inside the call.
    void startReceivingTraceOutput();

    TDiagnosticTraceOutput traceOutput() const { return m_traceOutput; }
    bool isFinished() const { return m_finished; }
    bool isFailed() const { return m_failed; }
    bool isInProgress() const { return m_inProgress; }

signals:
    void diagnosticsTraceReceived(bool Failed);

public slots:
    void onDownloadSuccess(QUrl Url, const QByteArray& Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);

private:
    QUrl m_traceUrl;
    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    int m_retries;
    std::chrono::milliseconds m_transportTimeout;
    qint64 m_maximumSize;
    TDiagnosticTraceOutput m_traceOutput;
    bool m_finished = false;
    bool m_failed = false;
    bool m_inProgress = false;
};

} // namespace vessa::launcher
