// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/package.h"

#include "shared/filesystemhelper.h"
#include "shared/machineidentifier.h"

#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>

namespace vessa::launcher {

namespace {

QMutex g_platformOverrideMutex;
std::optional<TBuildPlatform> g_platformOverride;

int operatingSystemCode(const QString& text)
{
    if (text.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0) {
        return 1;
    }
    if (text.compare(QLatin1String("macos"), Qt::CaseInsensitive) == 0) {
        return 2;
    }
    if (text.compare(QLatin1String("linux"), Qt::CaseInsensitive) == 0) {
        return 3;
    }
    return 0;
}

int architectureCode(const QString& text)
{
    if (text.compare(QLatin1String("i386"), Qt::CaseInsensitive) == 0) {
        return 1;
    }
    if (text.compare(QLatin1String("x86_64"), Qt::CaseInsensitive) == 0) {
        return 2;
    }
    return 0;
}

} // namespace

TBuildPlatform localBuildPlatform()
{
    {
        QMutexLocker lock(&g_platformOverrideMutex);
        if (g_platformOverride) {
            return *g_platformOverride;
        }
    }
    return TBuildPlatform{static_cast<int>(shared::TMachineIdentifier::getOperatingSystem()),
                          static_cast<int>(shared::TMachineIdentifier::getBuildArchitecture())};
}

void overrideLocalBuildPlatform(std::optional<TBuildPlatform> platform)
{
    QMutexLocker lock(&g_platformOverrideMutex);
    g_platformOverride = platform;
}

// ---------------------------------------------------------------------------------------------

TPackageBuild::TPackageBuild(const QJsonObject& build, const QUrl& baseUrl)
    : m_operatingSystem(operatingSystemCode(shared::readStringFromJsonObjectIfExisting(build, QStringLiteral("os"))))
    , m_architecture(
          architectureCode(shared::readStringFromJsonObjectIfExisting(build, QStringLiteral("architecture"))))
    , m_packageUrl(
          resolveDocumentUrl(shared::readStringFromJsonObjectIfExisting(build, QStringLiteral("url")), baseUrl))
{
    const QJsonValue assetsUrl = build.value(QStringLiteral("assetsurl"));
    if (assetsUrl.isString()) {
        m_assetsUrl = resolveDocumentUrl(assetsUrl.toString(), baseUrl);
    }
}

bool TPackageBuild::matchesLocalArchitectureAndOS() const
{
    const TBuildPlatform local = localBuildPlatform();
    return m_operatingSystem == local.operatingSystem && m_architecture == local.architecture;
}

void TPackageBuild::setPackageConfiguration(std::unique_ptr<TPackageConfigurationReader> configuration)
{
    m_packageConfiguration = std::move(configuration);
}

// ---------------------------------------------------------------------------------------------

TPackage::TPackage(int identifier, const QJsonObject& package, const QUrl& baseUrl)
    : m_packageIdentifier(identifier)
    , m_packageName(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("name")))
    , m_directoryName(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("directoryname")))
    , m_installAutomatically(
          shared::readBoolFromJsonObjectIfExisting(package, QStringLiteral("installautomatically"), false))
{
    if (package.contains(QStringLiteral("logolinktarget"))) {
        m_logoLinkTarget = QUrl(shared::readStringFromJsonObjectIfExisting(package, QStringLiteral("logolinktarget")),
                                QUrl::TolerantMode);
    }
    const QJsonArray builds = shared::readJsonArrayFromJsonObjectIfExisting(package, QStringLiteral("builds"));
    for (const QJsonValue& build : builds) {
        m_builds.push_back(std::make_unique<TPackageBuild>(build.toObject(), baseUrl));
    }
    m_directoryName += QStringLiteral(".app");
}

TPackage::~TPackage() = default;

TPackageBuild* TPackage::findBuildMatchingLocalArchitectureAndOS() const
{
    for (const auto& build : m_builds) {
        if (build->matchesLocalArchitectureAndOS()) {
            return build.get();
        }
    }
    return nullptr;
}

TPackageConfigurationReader* TPackage::matchingPackageConfiguration() const
{
    const TPackageBuild* build = findBuildMatchingLocalArchitectureAndOS();
    return build ? build->packageConfiguration() : nullptr;
}

void TPackage::setLocalPackageStatus(EPackageStatus status)
{
    if (m_localPackageStatus == status) {
        return;
    }
    m_localPackageStatus = status;
    emit localPackageStatusChanged();
}

void TPackage::setInstallationPaused(bool paused)
{
    if (m_installationPaused == paused)
        return;
    m_installationPaused = paused;
    emit localPackageStatusChanged();
}

} // namespace vessa::launcher
