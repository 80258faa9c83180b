// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherconfigurationreader.h"

#include "launcher/config/documenttrust.h"

#include "launcher/config/launchersettings.h"
#include "shared/filesystemhelper.h"
#include "shared/printabletext.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace vessa::launcher {

TLauncherConfigurationException::TLauncherConfigurationException(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{}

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
    QStringList folders; // the identities of the folders taken so far
    for (int index = 0; index < packages.size(); ++index) {
        auto package = std::make_shared<TPackage>(index, packages.at(index).toObject(), m_baseUrl);
        // The installer writes and deletes inside this folder: one that leaves the packages folder
        // (a ".." or an absolute path) or that a NUL cuts short must never be used.
        if (!isSafeRelativeLocalPath(package->directoryName())) {
            qCritical().noquote() << "Main configuration names a package folder outside the packages folder; package"
                                  << shared::printableText(package->packageName())
                                  << "ignored:" << shared::printableText(package->directoryName());
            continue;
        }
        // A folder no file system can make would stop the launcher at the first attempt.
        const QString nameProblem = localNameProblem(package->directoryName());
        if (!nameProblem.isEmpty()) {
            qWarning().noquote() << "Main configuration: package" << shared::printableText(package->packageName())
                                 << "left out, its folder" << shared::printableText(package->directoryName())
                                 << "cannot be made:" << nameProblem;
            continue;
        }
        // Two packages in one folder would install over each other under one marker. Folders are
        // compared as the most forgiving file system sees them (letter case and Unicode
        // normalisation ignored), since the same document serves every system.
        const QString folder =
            cleanRelativeLocalPath(package->directoryName()).normalized(QString::NormalizationForm_D).toCaseFolded();
        const auto overlaps = [&folder](const QString& taken) {
            return taken == folder || folder.startsWith(taken + QLatin1Char('/'))
                   || taken.startsWith(folder + QLatin1Char('/'));
        };
        if (std::any_of(folders.cbegin(), folders.cend(), overlaps)) {
            qWarning().noquote() << "Main configuration: package" << shared::printableText(package->packageName())
                                 << "left out, its folder" << shared::printableText(package->directoryName())
                                 << "is the folder of a package before it, or inside or around one";
            continue;
        }
        folders.append(folder);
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
        if (configuration != nullptr && configuration->packageVersion() == packageVersion
            && configuration->assetVersion() == assetVersion) {
            return package;
        }
    }
    return nullptr;
}

} // namespace vessa::launcher
