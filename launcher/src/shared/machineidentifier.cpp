// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/machineidentifier.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QStringList>
#include <QSysInfo>

namespace shared {

namespace {
// Fixed salt, so the identifier cannot be matched against raw hardware addresses elsewhere.
const char kSalt[] = "5e07c2d4-a913-4c6e-b7f0-7c51d8e3a962";
} // namespace

QString TMachineIdentifier::getUniqueIdentifier()
{
    // Empty means not computed yet. This works because a computed identifier is never empty, even
    // when no interface has a hardware address.
    static QString identifier;
    if (identifier.isEmpty()) {
        QStringList addresses;
        for (const QNetworkInterface& networkInterface : QNetworkInterface::allInterfaces())
            addresses << networkInterface.hardwareAddress();
        identifier = computeIdentifier(addresses);
    }
    return identifier;
}

QString TMachineIdentifier::computeIdentifier(const QStringList& hardwareAddresses)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Salt and addresses run into one digest without separators, so order and spelling count, and
    // an empty address changes nothing. Another salt, encoding or order would give existing
    // computers a new identifier.
    hash.addData(QString::fromLatin1(kSalt).toLocal8Bit());
    for (const QString& address : hardwareAddresses)
        hash.addData(address.toLocal8Bit());
    return QString::fromLatin1(hash.result().toHex());
}

int TMachineIdentifier::getOperatingSystem()
{
    return operatingSystemCode(QSysInfo::productType(), QSysInfo::kernelType());
}

int TMachineIdentifier::operatingSystemCode(const QString& productType, const QString& kernelType)
{
    if (productType == QLatin1String("windows"))
        return OperatingSystemWindows;
    if (productType == QLatin1String("osx") || productType == QLatin1String("darwin"))
        return OperatingSystemMacOS;
    // On Linux the product type is the distribution's name, such as "ubuntu", so the kernel type
    // has to decide.
    if (kernelType == QLatin1String("linux"))
        return OperatingSystemLinux;
    return OperatingSystemOther;
}

int TMachineIdentifier::getBuildArchitecture()
{
    // This is the compile target, not the processor found at run time: an "i386" build gives 1
    // even on a 64-bit system.
    return architectureCode(QSysInfo::buildCpuArchitecture());
}

int TMachineIdentifier::architectureCode(const QString& buildCpuArchitecture)
{
    if (buildCpuArchitecture == QLatin1String("i386"))
        return ArchitectureI386;
    if (buildCpuArchitecture == QLatin1String("x86_64"))
        return ArchitectureX86_64;
    // An "arm64" build, for example, ends here and reports 0.
    return ArchitectureOther;
}

} // namespace shared
