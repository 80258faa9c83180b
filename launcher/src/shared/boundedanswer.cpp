// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/boundedanswer.h"

#include "shared/downloadpool.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace shared {

// Keeps a network answer within a size bound: the request asks for a body without encoding, and
// the reply is aborted once its size passes the limit.
void requestUnencodedAnswer(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "identity");
}

void boundAnswer(QNetworkReply* pReply, qint64 maximumSize)
{
    if (!pReply)
        return;
    pReply->setReadBufferSize(std::min(REPLY_READ_BUFFER_SIZE, maximumSize + 1));
    QObject::connect(
        pReply, &QNetworkReply::downloadProgress, pReply, [pReply, maximumSize](qint64 received, qint64 total) {
            // The total is -1 while the length is unknown, so then only the received count can
            // trip the limit; a declared length above it aborts early.
            if (received > maximumSize || total > maximumSize) {
                qWarning() << "Answer from" << pReply->url() << "cut off: larger than" << maximumSize << "bytes";
                pReply->abort();
            }
        });
}

} // namespace shared
