// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"

#include <utility>

namespace systemsurvey {

// Joins gathering and converting a survey into one call. create() asks the creator for a new
// survey each time and hands it straight to the converter, keeping nothing between calls. The
// factory builds the default parts from the inside out: retriever, creator, converter.
TSystemSurveyAsJsonDocumentCreator::TSystemSurveyAsJsonDocumentCreator(
    std::shared_ptr<TSystemSurveyCreator> creator, std::shared_ptr<TSystemSurveyToJsonConverter> converter)
    : m_pCreator(std::move(creator))
    , m_pConverter(std::move(converter))
{}

TSystemSurveyAsJsonDocumentCreator::~TSystemSurveyAsJsonDocumentCreator() = default;

QJsonDocument TSystemSurveyAsJsonDocumentCreator::create() const
{
    if (!m_pCreator || !m_pConverter)
        return {};
    // The call goes through the converter's virtual method, so a subclass passed to the
    // constructor can change the document.
    return m_pConverter->convertSystemSurveyDelegated(m_pCreator->createSystemSurvey());
}

std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> CreateSystemSurveyAsJsonDocumentCreator(const QString& systemRoot)
{
    auto retriever = std::make_shared<TSystemSurveyValueRetriever>(systemRoot);
    auto creator = std::make_shared<TSystemSurveyCreator>(retriever);
    auto converter = std::make_shared<TSystemSurveyToJsonConverter>();
    return std::make_shared<TSystemSurveyAsJsonDocumentCreator>(creator, converter);
}

QJsonDocument CreateSystemSurveyAsJsonDocument()
{
    return CreateSystemSurveyAsJsonDocumentCreator()->create();
}

} // namespace systemsurvey
