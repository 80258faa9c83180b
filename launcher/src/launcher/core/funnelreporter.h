// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reports the milestones of a player's first start ("funnel" steps) to the funnel service.

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace vessa::launcher {

// The request body: {"accountgroup", "first", "id", "step"} in Qt's indented JSON form (Qt writes
// the members in this, alphabetical, order).
QByteArray funnelRequestBody(const QString& step, bool first, const QString& identifier, const QString& accountGroup);

// "didorurShared.json" in the "Didorur Online" folder of the per-user generic data folder.
QString sharedIdentifierFilePath();

// Sends each step as one POST with up to five retries 25 ms apart; the answer is only logged.
// The identifier and the first-time flags live in the application's per-user settings store, so
// the organisation and application names must be set before the first event.
class TFunnelReporter : public QObject
{
    Q_OBJECT

public:
    static constexpr int RETRY_BUDGET = 5;
    static constexpr std::chrono::milliseconds RETRY_DELAY{25};
    static const QString IDENTIFIER_KEY; // "FunnelUuid"

    TFunnelReporter(std::shared_ptr<QNetworkAccessManager> pNetworkAccessManager, QObject* parent = nullptr);

    void setFunnelUrl(const QUrl& url) { m_funnelUrl = url; }
    void setAccountGroupKey(const QString& key) { m_accountGroupKey = key; }

    // Reports `step`; `firstTimeKey` remembers (false once sent) whether this user reported it before.
    void sendFunnelEvent(const QString& step, const QString& firstTimeKey);
    // One attempt; on an error another follows after RETRY_DELAY while `retriesLeft` is above 0.
    void sendFunnelRequest(const QNetworkRequest& request, const QByteArray& body, const QString& step,
                           int retriesLeft);

private:
    QString funnelIdentifier();

    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    QUrl m_funnelUrl;
    QString m_accountGroupKey;
    QString m_identifierFilePath;
};

} // namespace vessa::launcher
