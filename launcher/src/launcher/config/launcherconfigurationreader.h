// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/config/package.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vessa::launcher {

// The main configuration document is not well-formed JSON; what() is the parser's error text.
class TLauncherConfigurationException : public std::runtime_error
{
public:
    explicit TLauncherConfigurationException(const QString& message);
};

// The parsed main configuration: the launcher package, the client packages and the service URLs.
class TLauncherConfigurationReader
{
public:
    // Throws TLauncherConfigurationException when `document` is not well-formed JSON. Relative
    // build URLs are resolved against `baseUrl`.
    TLauncherConfigurationReader(const QByteArray& document, const QUrl& baseUrl);

    const QUrl& baseUrl() const { return m_baseUrl; }
    // Null when the document names no launcher package.
    std::shared_ptr<TPackage> launcherPackage() const { return m_launcherPackage; }
    // Client packages in document order.
    const std::vector<std::shared_ptr<TPackage>>& packages() const { return m_packages; }
    // The client packages whose build for this system has loaded documents, in document order.
    std::vector<std::shared_ptr<TPackage>> packagesFilteredByLocalArchitectureAndOS() const;
    // The first client package whose loaded documents carry these versions; null if none.
    std::shared_ptr<TPackage> packageMatchingLocalArchitectureOsAndVersion(const QString& packageVersion,
                                                                           const QString& assetVersion) const;

    const QUrl& hardwareSurveyUrl() const { return m_hardwareSurveyUrl; }
    const QUrl& hintsUrl() const { return m_hintsUrl; }
    const QUrl& funnelUrl() const { return m_funnelUrl; }
    // Mirror base URLs of the CDN (member "mirrors", an array of texts; optional): they serve the
    // same paths as the host of the documents. Entries that are not absolute http(s) URLs are left out.
    const QList<QUrl>& mirrors() const { return m_mirrors; }
    // The document exactly as received.
    const QByteArray& rawJsonData() const { return m_rawJsonData; }
    bool preventDefaultAutostart() const { return m_preventDefaultAutostart; }
    bool showPackageNames() const { return m_showPackageNames; }

private:
    QUrl m_baseUrl;
    QByteArray m_rawJsonData;
    std::shared_ptr<TPackage> m_launcherPackage;
    std::vector<std::shared_ptr<TPackage>> m_packages;
    QUrl m_hardwareSurveyUrl;
    QUrl m_hintsUrl;
    QUrl m_funnelUrl;
    QList<QUrl> m_mirrors;
    bool m_preventDefaultAutostart = false;
    bool m_showPackageNames = false;
};

} // namespace vessa::launcher
