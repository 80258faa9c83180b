// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/linuxsysteminformation.h"
#include "systemsurvey/systemsurveyrecords.h"

#include <QString>

#include <vector>

namespace systemsurvey {

// Gathers the survey's values from the running system. Every operation is virtual so that a
// test or another platform can replace single values. Values that cannot be obtained are 0,
// empty, "not found", "Unknown Manufacturer" or "Acquiring Brand Name not supported".
//
// Linux: the operating system is "Linux" with the framework's product name and the kernel release;
// memory, processor counts, clock speed and graphics adapters come from the system's files below
// the root folder given to the constructor ("/" for the running system), see
// TLinuxSystemInformation. No external program is started.
// macOS: sysctl values and the output of "system_profiler SPDisplaysDataType -xml" (waits up to
// 30 s for it to start and 30 s for it to finish).
// Monitors come from the framework's screens on every platform (none without a QGuiApplication).
// Call from the thread that owns the QGuiApplication.
class TSystemSurveyValueRetriever
{
public:
    explicit TSystemSurveyValueRetriever(QString systemRoot = QStringLiteral("/"));
    virtual ~TSystemSurveyValueRetriever();

    virtual std::vector<TMonitorInformation> getMonitorsInformation();
    virtual TCPUInformation getCPUInformation();
    virtual TOperatingSystemInformation getOperatingSystemInformation() const;
    // Bytes.
    virtual unsigned long long getMainMemorySize() const;
    // Sets all four to 0 first, then fills what the system reports.
    virtual void getCPUArchitecture(unsigned long& numaNodes, unsigned long& physicalProcessors, unsigned long& cores,
                                    unsigned long& logicalCores) const;
    // MHz.
    virtual double getCPUClockSpeed() const;
    // At least one record.
    virtual std::vector<TGPUInformation> getAllGPUInformation() const;

private:
    TLinuxSystemInformation m_linux;
};

} // namespace systemsurvey
