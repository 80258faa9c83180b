// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/downloadpool.h"
#include "shared/types.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace shared {

// A text browser that fetches the remote resources of its document (http, https, ftp) through the
// download pool. Until a resource arrives it is shown as a placeholder (a transparent 32 x 32
// image for pictures); when it arrives the document is laid out again. A failed download, or a
// picture beyond the picture limits, keeps the placeholder. Other schemes load under the rules
// for rich text from documents (loadUntrustedResource: bounded data: pictures, no files).
// Clicked links go to TExternalLinkOpener.
class QTextBrowserWithNetwork : public QTextBrowser
{
    Q_OBJECT

public:
    QTextBrowserWithNetwork(std::shared_ptr<TDownloadPool> pDownloadPool, int retries, TMilliseconds timeOut,
                            QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& url) override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    // The largest resource taken from the network (bytes; NO_BODY_LIMIT for none, the default).
    void setMaximumBodySize(qint64 maximumBodySize) { m_maximumBodySize = maximumBodySize; }

    // URLs requested from the pool and not yet answered.
    const QSet<QUrl>& pendingUrls() const { return m_pending; }

private slots:
    void onDownloadFinished(QUrl Url, QByteArray Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);

private:
    std::shared_ptr<TDownloadPool> m_pDownloadPool;
    int m_retries;
    TMilliseconds m_timeOut;
    qint64 m_maximumBodySize = NO_BODY_LIMIT;
    QMap<QUrl, QVariant> m_cache;
    QSet<QUrl> m_pending;
};

} // namespace shared
