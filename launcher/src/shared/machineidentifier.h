// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace shared {

// Anonymous identity of the computer and the codes of the running system and of this build.
// The codes use the numbering of the main configuration's builds.
class TMachineIdentifier
{
public:
    enum EOperatingSystem
    {
        OperatingSystemOther = 0,
        OperatingSystemWindows = 1,
        OperatingSystemMacOS = 2,
        OperatingSystemLinux = 3,
    };
    enum EArchitecture
    {
        ArchitectureOther = 0,
        ArchitectureI386 = 1,
        ArchitectureX86_64 = 2,
    };

    // 40 lower-case hexadecimal characters: a salted SHA-1 over the hardware addresses of the
    // network interfaces, in the order the system lists them. Computed once per process; the
    // same for every user of the computer, and it changes when interfaces come or go.
    // Call from the main thread (the cache is filled without locking).
    static QString getUniqueIdentifier();

    // 1 Windows, 2 macOS, 3 Linux, 0 anything else.
    static int getOperatingSystem();
    // 1 "i386", 2 "x86_64", 0 anything else: the architecture this program was built for.
    static int getBuildArchitecture();

    // The pieces behind the identifier, exposed for tests.
    static QString computeIdentifier(const QStringList& hardwareAddresses);
    static int operatingSystemCode(const QString& productType, const QString& kernelType);
    static int architectureCode(const QString& buildCpuArchitecture);
};

} // namespace shared
