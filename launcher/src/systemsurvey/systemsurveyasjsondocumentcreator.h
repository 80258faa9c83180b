// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveycreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"

#include <QJsonDocument>

#include <memory>

namespace systemsurvey {

// Gathers a fresh survey and converts it: converter->convertSystemSurveyDelegated(creator->createSystemSurvey()).
// Runs synchronously on the calling thread (the thread of the QGuiApplication, for the monitors).
class TSystemSurveyAsJsonDocumentCreator
{
public:
    TSystemSurveyAsJsonDocumentCreator(std::shared_ptr<TSystemSurveyCreator> creator,
                                       std::shared_ptr<TSystemSurveyToJsonConverter> converter);
    virtual ~TSystemSurveyAsJsonDocumentCreator();

    // An empty document when the creator or the converter is missing.
    virtual QJsonDocument create() const;

private:
    std::shared_ptr<TSystemSurveyCreator> m_pCreator;
    std::shared_ptr<TSystemSurveyToJsonConverter> m_pConverter;
};

// The survey document of this machine through the default chain (retriever of the running
// system, creator, converter). This is the whole entry point for a caller that only wants the
// document, e.g. a support tool; an uploader gets a TSystemSurveyAsJsonDocumentCreator instead.
QJsonDocument CreateSystemSurveyAsJsonDocument();

// The default chain on a system tree below `systemRoot` (Linux; "/" for the running system).
std::shared_ptr<TSystemSurveyAsJsonDocumentCreator>
CreateSystemSurveyAsJsonDocumentCreator(const QString& systemRoot = QStringLiteral("/"));

} // namespace systemsurvey
