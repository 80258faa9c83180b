// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherconfigurationreader.h"

#include "launcher/config/documenttrust.h"

#include "launcher/config/launchersettings.h"
#include "shared/filesystemhelper.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vessa::launcher {

TLauncherConfigurationException::TLauncherConfigurationException(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

TLauncherConfigurationReader::TLauncherConfigurationReader(const QByteArray& document, const QUrl& baseUrl)
    : m_baseUrl(baseUrl)
    , m_rawJsonData(document)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw TLauncherConfigurationException(parseError.errorString());
    }
    // A top level that is not an object reads as an empty object.
    const QJsonObject root = json.object();

    const QJsonValue launcher = root.value(QStringLiteral("launcher"));
    if (launcher.isObject()) {
        m_launcherPackage =
            std::make_shared<TPackage>(TPackage::LAUNCHER_PACKAGE_IDENTIFIER, launcher.toObject(), m_baseUrl);
    }
    const QJsonArray packages = shared::readJsonArrayFromJsonObjectIfExisting(root, QStringLiteral("packages"));
    for (int index = 0; index < packages.size(); ++index) {
        auto package = std::make_shared<TPackage>(index, packages.at(index).toObject(), m_baseUrl);
        // The installer writes and deletes inside this folder: one that leaves the packages folder
        // (a ".." or an absolute path) or that a NUL cuts short must never be used.
        if (!isSafeRelativeLocalPath(package->directoryName())) {
            qCritical() << "Main configuration names a package folder outside the packages folder; package ignored."
                        << package->packageName() << package->directoryName();
            continue;
        }
        m_packages.push_back(std::move(package));
    }

    const auto urlFrom = [&root](const QString& key) {
        return QUrl(shared::readStringFromJsonObjectIfExisting(root, key), QUrl::TolerantMode);
    };
    // The survey and the funnel carry the machine's identifiers: never in clear over the network.
    const auto privateUploadUrlFrom = [&urlFrom](const QString& key) {
        const QUrl url = urlFrom(key);
        if (url.isEmpty() || isPrivateUploadUrl(url)) {
            return url;
        }
        qCritical() << "Main configuration names" << key << "address" << url.toDisplayString()
                    << "which is not https; nothing is sent to it.";
        return QUrl();
    };
    m_hardwareSurveyUrl = privateUploadUrlFrom(QStringLiteral("hardwaresurvey"));
    m_hintsUrl = urlFrom(QStringLiteral("hints"));
    m_funnelUrl = privateUploadUrlFrom(QStringLiteral("funnel"));
    QStringList mirrors;
    for (const QJsonValue& mirror : shared::readJsonArrayFromJsonObjectIfExisting(root, QStringLiteral("mirrors"))) {
        if (mirror.isString())
            mirrors.append(mirror.toString());
    }
    m_mirrors = ParseMirrorList(mirrors);
    m_preventDefaultAutostart =
        shared::readBoolFromJsonObjectIfExisting(root, QStringLiteral("preventdefaultautostart"), false);
    m_showPackageNames = shared::readBoolFromJsonObjectIfExisting(root, QStringLiteral("showpackagenames"), false);
}

std::vector<std::shared_ptr<TPackage>> TLauncherConfigurationReader::packagesFilteredByLocalArchitectureAndOS() const
{
    std::vector<std::shared_ptr<TPackage>> result;
    for (const auto& package : m_packages) {
        if (package->matchingPackageConfiguration() != nullptr) {
            result.push_back(package);
        }
    }
    return result;
}

std::shared_ptr<TPackage>
TLauncherConfigurationReader::packageMatchingLocalArchitectureOsAndVersion(const QString& packageVersion,
                                                                          const QString& assetVersion) const
{
    for (const auto& package : m_packages) {
        const TPackageConfigurationReader* configuration = package->matchingPackageConfiguration();
        if (configuration != nullptr && configuration->packageVersion() == packageVersion &&
            configuration->assetVersion() == assetVersion) {
            return package;
        }
    }
    return nullptr;
}

} // namespace vessa::launcher
