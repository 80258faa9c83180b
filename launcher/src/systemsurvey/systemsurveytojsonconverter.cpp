// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveytojsonconverter.h"

#include "shared/machineidentifier.h"

namespace systemsurvey {

using TConverter = TSystemSurveyToJsonConverter;

// Builds the survey document from the records, one function per record type, with the list
// functions calling the single-record ones and convertSystemSurvey putting the parts under one
// root object. The key strings below are the format the receiver sees, so changing one changes the
// document even though the C++ code still compiles. The conversion checks no values; monitors
// without a size, for example, are expected to have been filtered out by the creator.
const QString TConverter::FIELD_DATA_TYPE = QStringLiteral("dataType");
const QString TConverter::FIELD_CLIENT_ID = QStringLiteral("clientID");
const QString TConverter::FIELD_MONITORS = QStringLiteral("monitors");
const QString TConverter::FIELD_MONITOR_WIDTH = QStringLiteral("width");
const QString TConverter::FIELD_MONITOR_HEIGHT = QStringLiteral("height");
const QString TConverter::FIELD_MONITOR_PRIMARY = QStringLiteral("primary");
const QString TConverter::FIELD_MONITOR_REFRESH_RATE = QStringLiteral("refreshRate");
const QString TConverter::FIELD_OS = QStringLiteral("operatingSystem");
const QString TConverter::FIELD_OS_BASE_NAME = QStringLiteral("baseSystem");
// Keys such as this one need to be unique only within their own nested object, not across the
// document.
const QString TConverter::FIELD_OS_NAME = QStringLiteral("name");
const QString TConverter::FIELD_OS_RELEASE = QStringLiteral("release");
const QString TConverter::FIELD_MAIN_MEMORY_SIZE = QStringLiteral("mainMemorySize");
const QString TConverter::FIELD_CPU = QStringLiteral("cpu");
const QString TConverter::FIELD_CPU_MANUFACTURER = QStringLiteral("manufacturer");
const QString TConverter::FIELD_CPU_BRAND_NAME = QStringLiteral("brandName");
const QString TConverter::FIELD_CPU_64_BIT = QStringLiteral("64Bit");
const QString TConverter::FIELD_CPU_SSE = QStringLiteral("sse");
const QString TConverter::FIELD_CPU_SSE2 = QStringLiteral("sse2");
// Carries numaNodes; the four processor counts use key names that differ from the record's field
// names.
const QString TConverter::FIELD_CPU_NUMA_NUMBER = QStringLiteral("NUMANumber");
const QString TConverter::FIELD_CPU_PHYSICAL_NUMBER = QStringLiteral("physicalNumber");
const QString TConverter::FIELD_CPU_CORE_NUMBER = QStringLiteral("coreNumber");
const QString TConverter::FIELD_CPU_LOGICAL_CORE_NUMBER = QStringLiteral("logicalCoreNumber");
const QString TConverter::FIELD_CPU_CLOCK_SPEED = QStringLiteral("clockSpeed");
const QString TConverter::FIELD_GPU = QStringLiteral("gpu");
const QString TConverter::FIELD_GPU_MEMORY_SIZE = QStringLiteral("videoMemorySize");
const QString TConverter::FIELD_GPU_DEVICE_STRING = QStringLiteral("deviceString");
const QString TConverter::FIELD_GPU_VENDOR_ID = QStringLiteral("vendorId");
const QString TConverter::FIELD_GPU_DEVICE_ID = QStringLiteral("deviceId");
const QString TConverter::FIELD_GPU_DRIVER_VERSION = QStringLiteral("driverVersion");

namespace {

// Narrows to the 32-bit integer of the format and also picks one QJsonValue constructor, as an
// unsigned long would be ambiguous between bool, int, qint64 and double. Values up to 2147483647
// pass unchanged; a larger one does not fit and comes out as a different number.
int int32(unsigned long value)
{
    return static_cast<int>(value);
}

} // namespace

TConverter::~TSystemSurveyToJsonConverter() = default;

// The virtual entry point for callers that hold a converter object; the static functions below
// cannot be overridden.
QJsonDocument TConverter::convertSystemSurveyDelegated(const TSystemSurvey& survey) const
{
    return convertSystemSurvey(survey);
}

QJsonDocument TConverter::convertSystemSurvey(const TSystemSurvey& survey)
{
    // QJsonObject keeps its keys sorted, so the order of these inserts does not set the order in
    // the output.
    QJsonObject root;
    root.insert(FIELD_DATA_TYPE, 0);
    root.insert(FIELD_CLIENT_ID, shared::TMachineIdentifier::getUniqueIdentifier());
    // An empty list still writes its key, with an empty array as the value.
    root.insert(FIELD_MONITORS, convertMonitorInformationVector(survey.monitors));
    root.insert(FIELD_OS, convertOperatingSystemInformation(survey.operatingSystem));
    // QJsonValue has no unsigned 64-bit form, hence the signed cast. 16 GiB goes in as
    // 17179869184; only sizes of 2^63 bytes and above would turn negative.
    root.insert(FIELD_MAIN_MEMORY_SIZE, static_cast<qint64>(survey.mainMemorySize));
    root.insert(FIELD_CPU, convertCPUInformation(survey.cpu));
    root.insert(FIELD_GPU, convertGPUInformationVector(survey.gpus));
    return QJsonDocument(root);
}

QJsonObject TConverter::convertMonitorInformation(const TMonitorInformation& monitor)
{
    QJsonObject object;
    object.insert(FIELD_MONITOR_WIDTH, int32(monitor.width));
    object.insert(FIELD_MONITOR_HEIGHT, int32(monitor.height));
    object.insert(FIELD_MONITOR_PRIMARY, monitor.primary);
    object.insert(FIELD_MONITOR_REFRESH_RATE, int32(monitor.refreshRate));
    return object;
}

QJsonArray TConverter::convertMonitorInformationVector(const std::vector<TMonitorInformation>& monitors)
{
    QJsonArray array;
    for (const TMonitorInformation& monitor : monitors)
        array.append(convertMonitorInformation(monitor));
    return array;
}

QJsonObject TConverter::convertOperatingSystemInformation(const TOperatingSystemInformation& operatingSystem)
{
    QJsonObject object;
    object.insert(FIELD_OS_BASE_NAME, operatingSystem.baseSystem);
    object.insert(FIELD_OS_NAME, operatingSystem.name);
    // The macOS retriever never sets a release, so its documents lack this key rather than holding
    // an empty string.
    if (!operatingSystem.release.isEmpty())
        object.insert(FIELD_OS_RELEASE, operatingSystem.release);
    return object;
}

QJsonObject TConverter::convertCPUInformation(const TCPUInformation& cpu)
{
    QJsonObject object;
    object.insert(FIELD_CPU_MANUFACTURER, cpu.manufacturer);
    object.insert(FIELD_CPU_BRAND_NAME, cpu.brandName);
    object.insert(FIELD_CPU_64_BIT, cpu.is64Bit);
    object.insert(FIELD_CPU_SSE, cpu.sse);
    object.insert(FIELD_CPU_SSE2, cpu.sse2);
    object.insert(FIELD_CPU_NUMA_NUMBER, int32(cpu.numaNodes));
    object.insert(FIELD_CPU_PHYSICAL_NUMBER, int32(cpu.physicalProcessors));
    object.insert(FIELD_CPU_CORE_NUMBER, int32(cpu.cores));
    object.insert(FIELD_CPU_LOGICAL_CORE_NUMBER, int32(cpu.logicalCores));
    // Stays a double, so fractions of a MHz are kept, unlike the monitor refresh rate.
    object.insert(FIELD_CPU_CLOCK_SPEED, cpu.clockSpeed);
    return object;
}

QJsonObject TConverter::convertGPUInformation(const TGPUInformation& gpu)
{
    QJsonObject object;
    object.insert(FIELD_GPU_DEVICE_STRING, gpu.deviceString);
    // Written even when it is 0, so a reader cannot take the presence of this key as a sign that
    // the size is known.
    object.insert(FIELD_GPU_MEMORY_SIZE, gpu.videoMemorySize);
    // The id goes out as a plain number, not as hexadecimal text: 0x1234 appears as 4660. The cast
    // to qint64 holds the full quint32 range, which a 32-bit int would not.
    if (gpu.vendorId != 0)
        object.insert(FIELD_GPU_VENDOR_ID, static_cast<qint64>(gpu.vendorId));
    // An adapter with vendor id 0x1234, a non-zero device id and no driver version therefore
    // yields just deviceString, videoMemorySize and vendorId. With a driver version present, a
    // device id of 0 is written too.
    if (!gpu.driverVersion.isEmpty()) {
        object.insert(FIELD_GPU_DEVICE_ID, static_cast<qint64>(gpu.deviceId));
        object.insert(FIELD_GPU_DRIVER_VERSION, gpu.driverVersion);
    }
    return object;
}

QJsonArray TConverter::convertGPUInformationVector(const std::vector<TGPUInformation>& gpus)
{
    QJsonArray array;
    // Keeps the retriever's order, so an adapter's position in the array is its position in the
    // survey.
    for (const TGPUInformation& gpu : gpus)
        array.append(convertGPUInformation(gpu));
    return array;
}

} // namespace systemsurvey
