// SPDX-License-Identifier: GPL-3.0-or-later
// The main configuration document decides which packages exist and where they are installed.
#include "fuzzsupport.h"

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/package.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const QByteArray input = fuzz::bytes(data, size);
    try {
        const vessa::launcher::TLauncherConfigurationReader reader(
            input, QUrl(QStringLiteral("https://cdn.example.test/launcher/")));
        FUZZ_CHECK(reader.rawJsonData() == input);
        for (const auto& package : reader.packages()) {
            FUZZ_CHECK(package);
            FUZZ_CHECK(package->isClientPackage());
            FUZZ_CHECK(package->directoryName().endsWith(QLatin1String(".app")));
            // Every client is installed and cleaned up in this folder under the packages folder.
            FUZZ_CHECK(fuzz::staysInside(package->directoryName()));
            for (const auto& build : package->builds()) {
                (void)build->packageUrl();
                (void)build->matchesLocalArchitectureAndOS();
            }
            (void)package->findBuildMatchingLocalArchitectureAndOS();
            FUZZ_CHECK(package->matchingPackageConfiguration() == nullptr);
        }
        if (const auto launcher = reader.launcherPackage())
            FUZZ_CHECK(launcher->isLauncherPackage());
        FUZZ_CHECK(reader.packagesFilteredByLocalArchitectureAndOS().empty());
        FUZZ_CHECK(!reader.packageMatchingLocalArchitectureOsAndVersion(QStringLiteral("1"), QStringLiteral("1")));
    } catch (const vessa::launcher::TLauncherConfigurationException&) {
        // Not well-formed JSON: the caller falls back to the backup.
    }
    return 0;
}
