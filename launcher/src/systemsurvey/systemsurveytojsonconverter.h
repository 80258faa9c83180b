// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveyrecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace systemsurvey {

// Turns a survey into the document the survey service receives:
//   {"dataType": 0, "clientID": <machine identifier>, "monitors": [...], "operatingSystem": {...},
//    "mainMemorySize": <bytes>, "cpu": {...}, "gpu": [...]}
// Presence rules: "release" only when the release is not empty; per adapter "vendorId" only when
// it is not 0, "deviceId" and "driverVersion" only when the driver version is not empty (the
// device id follows the driver version, not its own value). Widths, heights, refresh rates and the
// four processor counts are 32-bit integers, memory sizes 64-bit.
class TSystemSurveyToJsonConverter
{
public:
    static const QString FIELD_DATA_TYPE;
    static const QString FIELD_CLIENT_ID;
    static const QString FIELD_MONITORS;
    static const QString FIELD_MONITOR_WIDTH;
    static const QString FIELD_MONITOR_HEIGHT;
    static const QString FIELD_MONITOR_PRIMARY;
    static const QString FIELD_MONITOR_REFRESH_RATE;
    static const QString FIELD_OS;
    static const QString FIELD_OS_BASE_NAME;
    static const QString FIELD_OS_NAME;
    static const QString FIELD_OS_RELEASE;
    static const QString FIELD_MAIN_MEMORY_SIZE;
    static const QString FIELD_CPU;
    static const QString FIELD_CPU_MANUFACTURER;
    static const QString FIELD_CPU_BRAND_NAME;
    static const QString FIELD_CPU_64_BIT;
    static const QString FIELD_CPU_SSE;
    static const QString FIELD_CPU_SSE2;
    static const QString FIELD_CPU_NUMA_NUMBER;
    static const QString FIELD_CPU_PHYSICAL_NUMBER;
    static const QString FIELD_CPU_CORE_NUMBER;
    static const QString FIELD_CPU_LOGICAL_CORE_NUMBER;
    static const QString FIELD_CPU_CLOCK_SPEED;
    static const QString FIELD_GPU;
    static const QString FIELD_GPU_MEMORY_SIZE;
    static const QString FIELD_GPU_DEVICE_STRING;
    static const QString FIELD_GPU_VENDOR_ID;
    static const QString FIELD_GPU_DEVICE_ID;
    static const QString FIELD_GPU_DRIVER_VERSION;

    virtual ~TSystemSurveyToJsonConverter();

    // Calls convertSystemSurvey; a subclass may change the document.
    virtual QJsonDocument convertSystemSurveyDelegated(const TSystemSurvey& survey) const;

    // "clientID" is shared::TMachineIdentifier::getUniqueIdentifier() (main thread).
    static QJsonDocument convertSystemSurvey(const TSystemSurvey& survey);
    static QJsonObject convertMonitorInformation(const TMonitorInformation& monitor);
    static QJsonArray convertMonitorInformationVector(const std::vector<TMonitorInformation>& monitors);
    static QJsonObject convertOperatingSystemInformation(const TOperatingSystemInformation& operatingSystem);
    static QJsonObject convertCPUInformation(const TCPUInformation& cpu);
    static QJsonObject convertGPUInformation(const TGPUInformation& gpu);
    static QJsonArray convertGPUInformationVector(const std::vector<TGPUInformation>& gpus);
};

} // namespace systemsurvey
