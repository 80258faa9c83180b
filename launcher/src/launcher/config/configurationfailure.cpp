// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/configurationfailure.h"

#include <QCoreApplication>

namespace vessa::launcher {

// Turns a network error into the message a player reads, in two stateless steps: the error code is
// sorted into one of two kinds, and the kind then selects a translated text.
EConfigurationFailure classifyConfigurationFailure(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out cancels
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return EConfigurationFailure::NotReachable;
    // Every unlisted code lands here, for example ContentNotFoundError (HTTP 404), a failed TLS
    // handshake, and even NoError, so the result means something only for a reply that failed.
    default:
        return EConfigurationFailure::ServerError;
    }
}

QString configurationFailureText(EConfigurationFailure failure)
{
    switch (failure) {
    case EConfigurationFailure::NotReachable:
        // Qt looks a translation up by context and English source text together, so changing
        // either one here shows the English text until the catalogue follows.
        return QCoreApplication::translate(
            "vessa::launcher::TLauncherApplication",
            "Didorur Online could not reach its servers: this computer seems to have no working "
            "internet connection, or the connection was refused.\n\nPlease check your internet "
            "connection, then start Didorur Online again.");
    // Leaves the switch for the maintenance text below, which also serves any value outside the
    // enumeration.
    case EConfigurationFailure::ServerError:
        break;
    }
    return QCoreApplication::translate("vessa::launcher::TLauncherApplication",
                                       "Didorur Online is currently down for maintenance. Please try again later.");
}

} // namespace vessa::launcher
