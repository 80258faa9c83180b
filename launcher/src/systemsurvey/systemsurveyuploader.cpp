// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/systemsurveyuploader.h"

#include <QDebug>
#include <QThread>

#include <utility>

namespace systemsurvey {

// Creates a survey document on request, hands it to the base class for posting and logs how the
// upload ended. The base owns the sending and the error details; this class adds the URL, the
// document source and a slot on the base's own finished signal.
TSystemSurveyUploader::TSystemSurveyUploader(const QUrl& url,
                                             std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> documentCreator,
                                             std::shared_ptr<shared::TJsonDocumentHttpPostSender> sender,
                                             QObject* parent)
    : TJsonDocumentUploaderBase(std::move(sender), parent)
    , m_url(url)
    , m_pDocumentCreator(std::move(documentCreator))
{
    // The slot takes only the success flag; Qt lets a slot accept fewer arguments than the signal
    // carries.
    connect(this, &TJsonDocumentUploaderBase::finished, this, &TSystemSurveyUploader::onUploadFinished);
}

void TSystemSurveyUploader::requestsSystemSurveyAndUploadToServer()
{
    // Returning here means post() is never reached, so a caller should not wait for an outcome of
    // this call.
    if (!m_pDocumentCreator) {
        qWarning() << "requestsSystemSurveyAndUploadToServer: no survey to send. Thread:" << QThread::currentThreadId();
        return;
    }
    qInfo() << "requestsSystemSurveyAndUploadToServer:" << m_url.toString() << "Thread:" << QThread::currentThreadId();
    // create() runs to its end before post() is entered, so slow hardware queries delay the caller
    // here.
    post(m_url, m_pDocumentCreator->create());
}

void TSystemSurveyUploader::onUploadFinished(bool UploadSuccessful)
{
    if (UploadSuccessful)
        qInfo() << "System survey uploaded. Thread:" << QThread::currentThreadId();
    else
        qWarning() << "System survey upload failed:" << getErrorMessage() << "code" << getErrorCode()
                   << "Thread:" << QThread::currentThreadId();
}

} // namespace systemsurvey
