// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace shared {

// The answers of the upload services (funnel, survey) are a few bytes of acknowledgement; these
// two keep a broken or hostile service from making the launcher take in more.

// The most an upload answer may hold.
constexpr qint64 MAXIMUM_UPLOAD_ANSWER_SIZE = 64 * 1024;

// Asks for the answer as it is: Qt would otherwise unpack a gzip answer without any bound.
void requestUnencodedAnswer(QNetworkRequest& request);

// Gives the reply a small read buffer and aborts it (OperationCanceledError) once more than
// `maximumSize` bytes of its answer arrived.
void boundAnswer(QNetworkReply* pReply, qint64 maximumSize = MAXIMUM_UPLOAD_ANSWER_SIZE);

} // namespace shared
