// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace systemsurvey {

// The values of one hardware survey. Plain copyable values; equality compares every field.

struct TMonitorInformation
{
    // Holds one survey as plain values on their way from the retriever to the JSON converter.
    // Every number starts at zero, every flag at false and every string empty, so a value that a
    // platform does not supply stays at a defined default. Some of these defaults carry meaning
    // later: a zero width or height removes a monitor, and an empty release, a zero vendor id or
    // an empty driver version leaves keys out of the document.
    TMonitorInformation() = default;
    // primary comes before refreshRate; bool and unsigned long convert to each other silently, so
    // swapped arguments would still compile.
    TMonitorInformation(unsigned long width, unsigned long height, bool primary, unsigned long refreshRate);

    // A monitor the system reports without a size is left out of the survey.
    bool isValid() const { return width != 0 && height != 0; }

    unsigned long width = 0;  // pixels
    unsigned long height = 0; // pixels
    bool primary = false;
    unsigned long refreshRate = 0; // Hz
};

struct TOperatingSystemInformation
{
    QString baseSystem;
    QString name;
    QString release; // empty where the system has none to report
};

struct TCPUInformation
{
    QString manufacturer;
    QString brandName;
    bool is64Bit = false;
    bool sse = false;
    bool sse2 = false;
    // On macOS this and physicalProcessors stay 0, because only the two core counts are read
    // there.
    unsigned long numaNodes = 0;
    unsigned long physicalProcessors = 0;
    unsigned long cores = 0;
    unsigned long logicalCores = 0;
    double clockSpeed = 0.0; // MHz
};

struct TGPUInformation
{
    QString deviceString;
    qint64 videoMemorySize = 0; // bytes
    // 0 stands for no known vendor; the converter then leaves the key out.
    quint32 vendorId = 0;
    quint32 deviceId = 0;
    // Also decides whether deviceId reaches the document, since the converter writes both or
    // neither.
    QString driverVersion;
};

struct TSystemSurvey
{
    TSystemSurvey() = default;
    TSystemSurvey(std::vector<TMonitorInformation> monitors, TOperatingSystemInformation operatingSystem,
                  unsigned long long mainMemorySize, TCPUInformation cpu, std::vector<TGPUInformation> gpus);

    std::vector<TMonitorInformation> monitors;
    TOperatingSystemInformation operatingSystem;
    unsigned long long mainMemorySize = 0; // bytes
    TCPUInformation cpu;
    std::vector<TGPUInformation> gpus;
};

// The comparisons list the fields by hand, so a new field must be added to the matching operator
// as well.
bool operator==(const TMonitorInformation& left, const TMonitorInformation& right);
bool operator==(const TOperatingSystemInformation& left, const TOperatingSystemInformation& right);
bool operator==(const TCPUInformation& left, const TCPUInformation& right);
bool operator==(const TGPUInformation& left, const TGPUInformation& right);
bool operator==(const TSystemSurvey& left, const TSystemSurvey& right);

// Each inequality is the negation of its equality, so the two cannot disagree when a field is
// added.
inline bool operator!=(const TMonitorInformation& left, const TMonitorInformation& right)
{
    return !(left == right);
}
inline bool operator!=(const TOperatingSystemInformation& left, const TOperatingSystemInformation& right)
{
    return !(left == right);
}
inline bool operator!=(const TCPUInformation& left, const TCPUInformation& right)
{
    return !(left == right);
}
inline bool operator!=(const TGPUInformation& left, const TGPUInformation& right)
{
    return !(left == right);
}
inline bool operator!=(const TSystemSurvey& left, const TSystemSurvey& right)
{
    return !(left == right);
}

} // namespace systemsurvey
