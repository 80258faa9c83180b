// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/qcontextpushbutton.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

QContextPushButton::QContextPushButton(QWidget* parent)
    : QPushButton(parent)
    , m_pMenu(new QMenu(this))
{
    connect(m_pMenu, &QMenu::triggered, this, &QContextPushButton::onContextMenuActionTriggered);
}

void QContextPushButton::SetActions(const QList<QString>& actionTexts)
{
    // clear() deletes the actions the menu owns.
    m_pMenu->clear();
    for (const QString& text : actionTexts)
        m_pMenu->addAction(text);
}

void QContextPushButton::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_pMenu->actions().isEmpty())
        m_pMenu->popup(event->globalPos());
    event->accept();
}

void QContextPushButton::onContextMenuActionTriggered(QAction* action)
{
    emit contextTriggered(action->text());
}
