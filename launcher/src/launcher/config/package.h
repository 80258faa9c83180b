// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/config/packageconfigurationreader.h"
#include "shared/types.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace vessa::launcher {

// Local state of a package's installation, as the installation manager determined it.
enum class EPackageStatus : int
{
    Undetermined = 0,
    NotInstalled = 1,
    PartiallyInstalled = 2,
    UpdateAvailable = 3,
    UpToDate = 4,
};

// Operating-system and architecture codes of builds, the same as shared::TMachineIdentifier's.
struct TBuildPlatform
{
    int operatingSystem = 0; // 1 windows, 2 macos, 3 linux, 0 other
    int architecture = 0;    // 1 i386, 2 x86_64, 0 other
};

// The platform builds are matched against: this machine's, unless overridden.
TBuildPlatform localBuildPlatform();
// Lets tests match builds against another platform; std::nullopt restores this machine's.
void overrideLocalBuildPlatform(std::optional<TBuildPlatform> platform);

// One build of a package for one system and architecture, with its documents once loaded.
class TPackageBuild
{
public:
    TPackageBuild(const QJsonObject& build, const QUrl& baseUrl);

    int operatingSystem() const { return m_operatingSystem; }
    int architecture() const { return m_architecture; }
    QUrl packageUrl() const { return m_packageUrl; }
    // Empty when the build has no asset document.
    QUrl assetsUrl() const { return m_assetsUrl; }
    bool matchesLocalArchitectureAndOS() const;

    // Takes ownership; a previous configuration is destroyed.
    void setPackageConfiguration(std::unique_ptr<TPackageConfigurationReader> configuration);
    // Null until the build's documents were loaded.
    TPackageConfigurationReader* packageConfiguration() const { return m_packageConfiguration.get(); }

private:
    int m_operatingSystem = 0;
    int m_architecture = 0;
    QUrl m_packageUrl;
    QUrl m_assetsUrl;
    std::unique_ptr<TPackageConfigurationReader> m_packageConfiguration;
};

// A package of the main configuration: the launcher itself or one client. Shared by
// std::shared_ptr between the configuration, the installation manager and the main window.
class TPackage : public QObject
{
    Q_OBJECT

public:
    static constexpr int LAUNCHER_PACKAGE_IDENTIFIER = 2147483647;

    TPackage(int identifier, const QJsonObject& package, const QUrl& baseUrl);
    ~TPackage() override;

    int packageIdentifier() const { return m_packageIdentifier; }
    const QString& packageName() const { return m_packageName; }
    // Always ends in ".app".
    const QString& directoryName() const { return m_directoryName; }
    const QUrl& logoLinkTarget() const { return m_logoLinkTarget; }
    bool isInstallAutomatically() const { return m_installAutomatically; }

    bool isDefaultPackage() const { return m_defaultPackage; }
    void setIsDefaultPackage(bool defaultPackage) { m_defaultPackage = defaultPackage; }
    bool isPatchedDuringThisLauncherExecution() const { return m_patchedDuringThisLauncherExecution; }
    void setIsPatchedDuringThisLauncherExecution(bool patched) { m_patchedDuringThisLauncherExecution = patched; }

    const std::vector<std::unique_ptr<TPackageBuild>>& builds() const { return m_builds; }
    // The first build for the local system and architecture, or null.
    TPackageBuild* findBuildMatchingLocalArchitectureAndOS() const;
    // The loaded documents of that first build; null when it has none (a later build is never used).
    TPackageConfigurationReader* matchingPackageConfiguration() const;

    bool isLauncherPackage() const { return m_packageIdentifier == LAUNCHER_PACKAGE_IDENTIFIER; }
    bool isClientPackage() const { return !isLauncherPackage(); }

    EPackageStatus localPackageStatus() const { return m_localPackageStatus; }
    // Emits localPackageStatusChanged() only when the status actually changes.
    void setLocalPackageStatus(EPackageStatus status);
    // The player paused this package's installation and has not resumed it yet (kept in the
    // installation's partial state, so that it holds across a restart).
    // Emits localPackageStatusChanged() when the flag changes.
    bool isInstallationPaused() const { return m_installationPaused; }
    void setInstallationPaused(bool paused);
    // The last progress known of an unfinished installation (bytes in place, package size), from
    // the run or, after a restart, from the installation's partial state; (0, 0) when none.
    TFileSize lastKnownBytesInPlace() const { return m_lastKnownBytesInPlace; }
    TFileSize lastKnownPackageSize() const { return m_lastKnownPackageSize; }
    void setLastKnownProgress(TFileSize bytesInPlace, TFileSize packageSize)
    {
        m_lastKnownBytesInPlace = bytesInPlace;
        m_lastKnownPackageSize = packageSize;
    }

    // Packages are the same when their names are.
    bool operator==(const TPackage& other) const { return m_packageName == other.m_packageName; }
    bool operator!=(const TPackage& other) const { return !(*this == other); }

signals:
    void localPackageStatusChanged();

private:
    int m_packageIdentifier;
    QString m_packageName;
    QString m_directoryName;
    QUrl m_logoLinkTarget;
    bool m_installAutomatically = false;
    bool m_patchedDuringThisLauncherExecution = false;
    bool m_defaultPackage = false;
    std::vector<std::unique_ptr<TPackageBuild>> m_builds;
    EPackageStatus m_localPackageStatus = EPackageStatus::Undetermined;
    bool m_installationPaused = false;
    TFileSize m_lastKnownBytesInPlace = 0;
    TFileSize m_lastKnownPackageSize = 0;
};

} // namespace vessa::launcher

// Packages travel through signals (installation runs, queued connections, QSignalSpy in tests).
Q_DECLARE_METATYPE(std::shared_ptr<vessa::launcher::TPackage>)
