// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveycreator.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace systemsurvey {

// Collects the values of one survey from a shared retriever and moves them into a single record.
// The monitor list is the one part changed on the way: it passes through a filter that drops
// entries without a size, while the other values go in as the retriever gave them.
TSystemSurveyCreator::TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> retriever)
    : m_pRetriever(std::move(retriever))
{}

TSystemSurveyCreator::~TSystemSurveyCreator() = default;

TSystemSurvey TSystemSurveyCreator::createSystemSurvey() const
{
    // Without a retriever the result is a default survey: empty lists, empty strings and zero
    // numbers.
    if (!m_pRetriever)
        return {};
    std::vector<TMonitorInformation> monitors = filterOutInvalidMonitors(m_pRetriever->getMonitorsInformation());
    TOperatingSystemInformation operatingSystem = m_pRetriever->getOperatingSystemInformation();
    const unsigned long long mainMemorySize = m_pRetriever->getMainMemorySize();
    TCPUInformation cpu = m_pRetriever->getCPUInformation();
    std::vector<TGPUInformation> gpus = m_pRetriever->getAllGPUInformation();
    return TSystemSurvey(std::move(monitors), std::move(operatingSystem), mainMemorySize, std::move(cpu),
                         std::move(gpus));
}

std::vector<TMonitorInformation>
TSystemSurveyCreator::filterOutInvalidMonitors(const std::vector<TMonitorInformation>& monitors)
{
    std::vector<TMonitorInformation> valid;
    // A 0 x 1080 record is dropped, since one zero dimension is enough to fail isValid().
    std::copy_if(monitors.begin(), monitors.end(), std::back_inserter(valid),
                 [](const TMonitorInformation& monitor) { return monitor.isValid(); });
    return valid;
}

} // namespace systemsurvey
