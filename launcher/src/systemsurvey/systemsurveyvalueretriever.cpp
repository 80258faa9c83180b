// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveyvalueretriever.h"

#include "systemsurvey/cpuvalueretriever.h"
#include "systemsurvey/displayspropertylist.h"
#include "systemsurvey/monitorvalueretriever.h"

#include <QSysInfo>

#include <algorithm>
#include <utility>

#if defined(Q_OS_MACOS)
#include <QProcess>
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace systemsurvey {

namespace {

#if defined(Q_OS_MACOS)
// Gathers the hardware and system values of a survey, choosing the source by platform at compile
// time: sysctl and a system tool on macOS, the m_linux member on Linux, and Qt or fixed defaults
// elsewhere. Monitors and the processor's name and flags come from separate retriever classes on
// every platform. On macOS this helper reads one numeric kernel value and turns any failure into
// 0, which the callers pass on as the value.
template <typename T>
T sysctlValue(const char* name)
{
    T value = 0;
    size_t size = sizeof(value);
    // The kernel reports the size it wrote. If a 4-byte value were read into an 8-byte T, the
    // sizes would differ and 0 is returned instead of a half-filled number.
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0 || size != sizeof(value))
        return 0;
    return value;
}
#endif

} // namespace

// The root directory reaches only the m_linux member, so it affects neither the monitors nor the
// static processor queries.
TSystemSurveyValueRetriever::TSystemSurveyValueRetriever(QString systemRoot)
    : m_linux(std::move(systemRoot))
{}

TSystemSurveyValueRetriever::~TSystemSurveyValueRetriever() = default;

std::vector<TMonitorInformation> TSystemSurveyValueRetriever::getMonitorsInformation()
{
    return TMonitorValueRetriever::getAllMonitorsInformation();
}

TCPUInformation TSystemSurveyValueRetriever::getCPUInformation()
{
    TCPUInformation cpu;
    cpu.manufacturer = TCPUValueRetriever::GetCPUManufacturer();
    cpu.brandName = TCPUValueRetriever::GetCPUBrandName();
    cpu.is64Bit = TCPUValueRetriever::GetCPU64BitFlag();
    cpu.sse = TCPUValueRetriever::GetCPUSseFlag();
    cpu.sse2 = TCPUValueRetriever::GetCPUSse2Flag();
    // The four counts are filled by reference and share one type, so their order must match the
    // parameter list; a swap would compile.
    getCPUArchitecture(cpu.numaNodes, cpu.physicalProcessors, cpu.cores, cpu.logicalCores);
    cpu.clockSpeed = getCPUClockSpeed();
    return cpu;
}

TOperatingSystemInformation TSystemSurveyValueRetriever::getOperatingSystemInformation() const
{
    TOperatingSystemInformation system;
#if defined(Q_OS_MACOS)
    system.baseSystem = QStringLiteral("Mac");
    system.name = QSysInfo::prettyProductName();
#elif defined(Q_OS_LINUX)
    system.baseSystem = QStringLiteral("Linux");
    system.name = QSysInfo::prettyProductName();
    system.release = m_linux.kernelRelease();
#else
    system.baseSystem = QSysInfo::kernelType();
    system.name = QSysInfo::prettyProductName();
#endif
    return system;
}

unsigned long long TSystemSurveyValueRetriever::getMainMemorySize() const
{
#if defined(Q_OS_MACOS)
    return sysctlValue<quint64>("hw.memsize");
#elif defined(Q_OS_LINUX)
    return m_linux.mainMemorySize();
#else
    return 0;
#endif
}

void TSystemSurveyValueRetriever::getCPUArchitecture(unsigned long& numaNodes, unsigned long& physicalProcessors,
                                                     unsigned long& cores, unsigned long& logicalCores) const
{
    // Cleared first because the macOS branch sets two of the four and other systems set none.
    numaNodes = physicalProcessors = cores = logicalCores = 0;
#if defined(Q_OS_MACOS)
    // Read as signed and clamped, since a negative count cast to unsigned long would become a huge
    // number.
    cores = static_cast<unsigned long>(std::max(0, sysctlValue<qint32>("hw.physicalcpu")));
    logicalCores = static_cast<unsigned long>(std::max(0, sysctlValue<qint32>("hw.logicalcpu")));
#elif defined(Q_OS_LINUX)
    const TLinuxSystemInformation::TCpuTopology topology = m_linux.cpuTopology();
    numaNodes = topology.numaNodes;
    physicalProcessors = topology.physicalProcessors;
    cores = topology.cores;
    logicalCores = topology.logicalCores;
#endif
}

double TSystemSurveyValueRetriever::getCPUClockSpeed() const
{
#if defined(Q_OS_MACOS)
    // Converts Hz to MHz: 2400000000 becomes 2400.0. If the value cannot be read, the result is 0.
    return static_cast<double>(sysctlValue<quint64>("hw.cpufrequency")) / 1000000.0;
#elif defined(Q_OS_LINUX)
    return m_linux.cpuClockSpeed();
#else
    return 0;
#endif
}

std::vector<TGPUInformation> TSystemSurveyValueRetriever::getAllGPUInformation() const
{
#if defined(Q_OS_MACOS)
    QByteArray output;
    QProcess profiler;
    profiler.start(QStringLiteral("system_profiler"), {QStringLiteral("SPDisplaysDataType"), QStringLiteral("-xml")});
    // Each wait may block the calling thread for up to 30 seconds. On a failed start or a timeout
    // the output stays empty, and the QProcess destructor kills a tool that is still running.
    if (profiler.waitForStarted(30000) && profiler.waitForFinished(30000))
        output = profiler.readAllStandardOutput();
    // The list holds exactly one record on macOS, even when the tool gave no output.
    return {ReadGraphicsAdapterFromDisplaysPropertyList(output)};
#elif defined(Q_OS_LINUX)
    return m_linux.graphicsAdapters();
#else
    TGPUInformation none;
    // A placeholder record keeps the list from being empty, with zero ids and memory size beside
    // the not-found text.
    none.deviceString = GPU_DEVICE_NOT_FOUND;
    return {none};
#endif
}

} // namespace systemsurvey
