// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveyrecords.h"

#include <utility>

namespace systemsurvey {

// Implements the constructors and the field-by-field equality of the survey records. The equality
// of the whole survey rests on that of its parts, so a field missing from one of the small
// comparisons would also go unnoticed when two surveys are compared.
TMonitorInformation::TMonitorInformation(unsigned long width_, unsigned long height_, bool primary_,
                                         unsigned long refreshRate_)
    : width(width_)
    , height(height_)
    , primary(primary_)
    , refreshRate(refreshRate_)
{}

// Strings and vectors are taken by value and moved into place, so a caller that passes temporaries
// or moved objects pays for no deep copy.
TSystemSurvey::TSystemSurvey(std::vector<TMonitorInformation> monitors_, TOperatingSystemInformation operatingSystem_,
                             unsigned long long mainMemorySize_, TCPUInformation cpu_,
                             std::vector<TGPUInformation> gpus_)
    : monitors(std::move(monitors_))
    , operatingSystem(std::move(operatingSystem_))
    , mainMemorySize(mainMemorySize_)
    , cpu(std::move(cpu_))
    , gpus(std::move(gpus_))
{}

bool operator==(const TMonitorInformation& left, const TMonitorInformation& right)
{
    return left.width == right.width && left.height == right.height && left.primary == right.primary
           && left.refreshRate == right.refreshRate;
}

bool operator==(const TOperatingSystemInformation& left, const TOperatingSystemInformation& right)
{
    return left.baseSystem == right.baseSystem && left.name == right.name && left.release == right.release;
}

bool operator==(const TCPUInformation& left, const TCPUInformation& right)
{
    // clockSpeed is a double compared exactly, without tolerance: 2400.0 and 2400.1 MHz make two
    // processors unequal.
    return left.manufacturer == right.manufacturer && left.brandName == right.brandName && left.is64Bit == right.is64Bit
           && left.sse == right.sse && left.sse2 == right.sse2 && left.numaNodes == right.numaNodes
           && left.physicalProcessors == right.physicalProcessors && left.cores == right.cores
           && left.logicalCores == right.logicalCores && left.clockSpeed == right.clockSpeed;
}

bool operator==(const TGPUInformation& left, const TGPUInformation& right)
{
    return left.deviceString == right.deviceString && left.videoMemorySize == right.videoMemorySize
           && left.vendorId == right.vendorId && left.deviceId == right.deviceId
           && left.driverVersion == right.driverVersion;
}

bool operator==(const TSystemSurvey& left, const TSystemSurvey& right)
{
    // The vectors compare by length and then element by element in order, so the same monitors or
    // adapters listed in another order count as a different survey.
    return left.monitors == right.monitors && left.operatingSystem == right.operatingSystem
           && left.mainMemorySize == right.mainMemorySize && left.cpu == right.cpu && left.gpus == right.gpus;
}

} // namespace systemsurvey
