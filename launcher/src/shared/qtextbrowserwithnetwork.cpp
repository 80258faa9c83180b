// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/qtextbrowserwithnetwork.h"

#include "shared/boundedpicture.h"
#include "shared/desktoplinks.h"
#include "shared/downloadpool.h"
#include "shared/untrustedtextdocument.h"

#include <QDebug>
#include <QImage>
#include <QMetaEnum>
#include <QTextDocument>

#include <cmath>

namespace shared {

QTextBrowserWithNetwork::QTextBrowserWithNetwork(std::shared_ptr<TDownloadPool> pDownloadPool, int retries,
                                                 TMilliseconds timeOut, QWidget* parent)
    : QTextBrowser(parent)
    , m_pDownloadPool(std::move(pDownloadPool))
    , m_retries(retries)
    , m_timeOut(timeOut)
{
    // Links go through the launcher's one opener, never straight to the desktop.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, &TExternalLinkOpener::instance(), &TExternalLinkOpener::openUrl);
    if (m_pDownloadPool) {
        connect(m_pDownloadPool.get(), &TDownloadPool::success, this, &QTextBrowserWithNetwork::onDownloadFinished);
        connect(m_pDownloadPool.get(), &TDownloadPool::failed, this, &QTextBrowserWithNetwork::onDownloadFailed);
    }
}

QVariant QTextBrowserWithNetwork::loadResource(int type, const QUrl& url)
{
    const auto cached = m_cache.constFind(url);
    if (cached != m_cache.cend())
        return cached.value();

    const QString scheme = url.scheme().toLower();
    QVariant value;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")) {
        if (type == QTextDocument::ImageResource)
            value = picturePlaceholder();
        else
            value = QByteArray();
        m_cache.insert(url, value);
        if (m_pDownloadPool) {
            m_pending.insert(url);
            m_pDownloadPool->Submit(url, m_retries, m_timeOut, m_maximumBodySize);
        }
        return value;
    }
    // Everything else (files, compiled-in resources, data: pictures) under the rules for
    // rich text from documents.
    value = loadUntrustedResource(type, url);
    m_cache.insert(url, value);
    return value;
}

void QTextBrowserWithNetwork::onDownloadFinished(QUrl Url, QByteArray Data)
{
    // The pool is shared: only the resources this browser asked for are kept.
    if (!m_pending.remove(Url))
        return;
    // A picture is decoded here, within the picture limits; one that is refused keeps the placeholder.
    const auto asked = m_cache.constFind(Url);
    if (asked != m_cache.cend() && asked.value().type() == QVariant::Image) {
        const QImage image = decodeBoundedPicture(Data, Url.toString());
        if (!image.isNull())
            m_cache.insert(Url, image);
    } else {
        m_cache.insert(Url, Data);
    }
    // Lay the document out again, now with the resource.
    setHtml(toHtml());
    updateGeometry();
}

void QTextBrowserWithNetwork::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
{
    if (!m_pending.remove(Url))
        return;
    qWarning() << "Download failed:" << Url.toString()
               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(Code) << ErrorString;
}

QSize QTextBrowserWithNetwork::sizeHint() const
{
    const QSizeF size = document()->size();
    return QSize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
}

int QTextBrowserWithNetwork::heightForWidth(int) const
{
    return static_cast<int>(std::lround(document()->size().height()));
}

} // namespace shared
