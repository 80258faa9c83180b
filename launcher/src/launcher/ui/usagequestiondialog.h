// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The question asked once, at the first start: may the launcher send usage statistics (the funnel
// events) and the hardware survey? Nothing is sent until the player says yes.

#include "launcher/config/usersettings.h"

#include <QDialog>

class QCloseEvent;
class QKeyEvent;
class QPushButton;

namespace vessa::launcher {

class TUsageQuestionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TUsageQuestionDialog(QWidget* pParent = nullptr);

    // On after "Send", Off after "Don't send", Escape or the player closing the question; a
    // question closed with the launcher (the window closes, the client starts) stays unanswered.
    EUsageReporting answer() const { return m_answer; }

    QPushButton* yesButton() const { return m_pYes; }
    QPushButton* noButton() const { return m_pNo; }

signals:
    void answered(vessa::launcher::EUsageReporting answer);

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void answer(EUsageReporting answer);

    EUsageReporting m_answer = EUsageReporting::Off;
    bool m_answered = false;
    QPushButton* m_pYes = nullptr;
    QPushButton* m_pNo = nullptr;
};

} // namespace vessa::launcher
