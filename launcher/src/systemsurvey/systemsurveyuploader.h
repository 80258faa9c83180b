// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/jsondocumenthttppostsender.h"
#include "shared/jsondocumentuploaderbase.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"

#include <QJsonDocument>
#include <QObject>
#include <QUrl>

#include <memory>

namespace systemsurvey {

// Gathers a survey and posts it to the survey service. Typical use, on the main thread once the
// main configuration names a valid "hardwaresurvey" URL:
//
//     auto documentCreator = systemsurvey::CreateSystemSurveyAsJsonDocumentCreator();
//     auto sender = std::make_shared<shared::TJsonDocumentHttpPostSender>();
//     m_pSurveyUploader = std::make_unique<systemsurvey::TSystemSurveyUploader>(url, documentCreator, sender);
//     m_pSurveyUploader->requestsSystemSurveyAndUploadToServer();
//
// Keep the uploader alive until its upload has finished (replacing it cancels nothing on the
// server but drops the outcome). The outcome comes through finished(bool, QJsonDocument) of the
// base and is logged here; nothing is retried.
class TSystemSurveyUploader : public shared::TJsonDocumentUploaderBase
{
    Q_OBJECT

public:
    TSystemSurveyUploader(const QUrl& url, std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> documentCreator,
                          std::shared_ptr<shared::TJsonDocumentHttpPostSender> sender, QObject* parent = nullptr);

    // Gathers the survey on the calling thread and posts it (compact JSON) to the URL. Returns
    // once the request is under way.
    virtual void requestsSystemSurveyAndUploadToServer();

    QUrl url() const { return m_url; }

private slots:
    void onUploadFinished(bool UploadSuccessful);

private:
    QUrl m_url;
    std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> m_pDocumentCreator;
};

} // namespace systemsurvey
