// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Why the main configuration could not be loaded, told the way a player can act on it: the
// player's own connection (or name resolution) is down or the connection was refused, or the
// CDN answered with an error (maintenance).

#include <QNetworkReply>
#include <QString>

namespace vessa::launcher {

enum class EConfigurationFailure
{
    // Nothing answered: no network, no name resolution, refused, reset or timed out. Advice: check
    // the connection.
    NotReachable,
    // The CDN answered, with an error status or a document that could not be used.
    ServerError,
};

// From the last network outcome of the main configuration's download. NoError (the document came
// but could not be used) is the CDN's doing.
EConfigurationFailure classifyConfigurationFailure(QNetworkReply::NetworkError code);

// The message box text for the failure.
QString configurationFailureText(EConfigurationFailure failure);

} // namespace vessa::launcher
