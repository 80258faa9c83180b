// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveyrecords.h"
#include "systemsurvey/systemsurveyvalueretriever.h"

#include <memory>
#include <vector>

namespace systemsurvey {

// Assembles one survey from a value retriever: monitors (invalid ones left out), operating
// system, main memory, processor and graphics adapters, asked in that order.
class TSystemSurveyCreator
{
public:
    explicit TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> retriever);
    virtual ~TSystemSurveyCreator();

    virtual TSystemSurvey createSystemSurvey() const;

    // The monitors whose width and height are both non-zero, in their order.
    static std::vector<TMonitorInformation> filterOutInvalidMonitors(const std::vector<TMonitorInformation>& monitors);

private:
    std::shared_ptr<TSystemSurveyValueRetriever> m_pRetriever;
};

} // namespace systemsurvey
