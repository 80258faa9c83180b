// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveyrecords.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace systemsurvey {

// Hardware values of a Linux system, read from its own files below a root folder ("/" for the
// running system; tests point it at fixture trees). Nothing is started and nothing blocks for
// long. Every value that cannot be read falls back to 0, an empty text or, for a graphics adapter's
// name, "not found". Only the running system's root falls back further to system calls
// (sysconf, uname) when a file is missing.
class TLinuxSystemInformation
{
public:
    struct TCpuTopology
    {
        unsigned long numaNodes = 0;          // /sys/devices/system/node: online nodes
        unsigned long physicalProcessors = 0; // distinct physical package ids of online CPUs
        unsigned long cores = 0;              // distinct (package, die, core id) of online CPUs
        unsigned long logicalCores = 0;       // online CPUs
    };

    explicit TLinuxSystemInformation(QString rootFolder = QStringLiteral("/"));

    QString rootFolder() const { return m_rootFolder; }

    // proc/sys/kernel/osrelease, e.g. "6.1.0-18-amd64".
    QString kernelRelease() const;
    // "MemTotal" of proc/meminfo in bytes.
    unsigned long long mainMemorySize() const;
    // From sys/devices/system/cpu and sys/devices/system/node. CPUs are the entries of
    // cpu/online, or every cpuN folder when that list is missing or unreadable.
    TCpuTopology cpuTopology() const;
    // MHz: the highest cpufreq "cpuinfo_max_freq" of the CPUs, else the highest "cpu MHz" of
    // proc/cpuinfo.
    double cpuClockSpeed() const;
    // One record per sys/class/drm/cardN, in card order: the vendor and device ids of the card's
    // PCI function (0 for cards without one, such as SoC graphics), the kernel
    // driver's name and module version as driver version ("nvidia 535.104.05"; empty where the
    // module has no version), video memory where the driver reports it (amdgpu's
    // mem_info_vram_total), the name from the PCI id database (usr/share/misc/pci.ids or
    // usr/share/hwdata/pci.ids) or "not found". Without any card: one record "not found", all else
    // empty.
    std::vector<TGPUInformation> graphicsAdapters() const;

    // "0-3,6,8-9" -> {0,1,2,3,6,8,9}. Returns false for malformed text and for lists that would
    // name more than 65536 CPUs.
    static bool ParseCpuList(const QString& text, std::vector<unsigned int>& cpus);

private:
    QString path(const QString& relative) const;
    bool isRunningSystem() const;
    std::vector<unsigned int> onlineCpus() const;
    unsigned long numaNodeCount() const;
    TGPUInformation graphicsAdapter(const QString& cardFolder) const;
    QString pciDeviceName(quint32 vendorId, quint32 deviceId) const;

    QString m_rootFolder;
};

} // namespace systemsurvey
