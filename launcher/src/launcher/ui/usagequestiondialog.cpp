// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/usagequestiondialog.h"

#include "launcher/ui/theme.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vessa::launcher {

TUsageQuestionDialog::TUsageQuestionDialog(QWidget* pParent)
    : QDialog(pParent)
{
    setWindowTitle(tr("Usage statistics"));
    setObjectName(QStringLiteral("usageQuestion"));
    setStyleSheet(themedDialogStyleSheet());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* pHeading = new QLabel(tr("Help us improve Didorur Online?"));
    pHeading->setProperty("heading", true);
    auto* pText = new QLabel(tr("The launcher can send which steps of the first start you reached and a survey of "
                                "your computer's hardware (processor, graphics, memory, screens). It helps us make the "
                                "game run well on computers like yours.\n\n"
                                "Nothing is sent unless you agree. You can change your answer at any time in the "
                                "settings."));
    pText->setWordWrap(true);
    pText->setMinimumWidth(380);

    auto* pButtons = new QDialogButtonBox();
    m_pYes = pButtons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    m_pNo = pButtons->addButton(tr("Don't send"), QDialogButtonBox::RejectRole);
    m_pYes->setAccessibleName(tr("Send usage statistics"));
    m_pNo->setAccessibleName(tr("Don't send usage statistics"));
    // Neither answer is pressed by Enter alone: the player chooses.
    m_pYes->setAutoDefault(false);
    m_pNo->setAutoDefault(false);
    connect(m_pYes, &QPushButton::clicked, this, [this] { answer(EUsageReporting::On); });
    connect(m_pNo, &QPushButton::clicked, this, [this] { answer(EUsageReporting::Off); });

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(20, 16, 20, 16);
    pLayout->setSpacing(12);
    pLayout->addWidget(pHeading);
    pLayout->addWidget(pText);
    pLayout->addWidget(pButtons);
}

void TUsageQuestionDialog::answer(EUsageReporting answer)
{
    if (m_answered)
        return;
    m_answered = true;
    m_answer = answer;
    emit answered(answer);
    done(answer == EUsageReporting::On ? QDialog::Accepted : QDialog::Rejected);
}

void TUsageQuestionDialog::closeEvent(QCloseEvent* pEvent)
{
    // Only the player's own close (the question's close button) is a no. Qt also closes the question
    // when the window it belongs to closes (the player closed the launcher, or a client started):
    // that is no answer, and the question comes again at the next start.
    const bool withTheWindow = parentWidget() && !parentWidget()->isVisible();
    if (pEvent->spontaneous() && !withTheWindow)
        answer(EUsageReporting::Off);
    QDialog::closeEvent(pEvent);
}

void TUsageQuestionDialog::keyPressEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier) {
        answer(EUsageReporting::Off);
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

} // namespace vessa::launcher
