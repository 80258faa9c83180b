// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/qcontextprogressbar.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

QContextProgressBar::QContextProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , m_pMenu(new QMenu(this))
{
    connect(m_pMenu, &QMenu::triggered, this, &QContextProgressBar::onContextMenuActionTriggered);
}

void QContextProgressBar::SetActions(const QList<QString>& actionTexts)
{
    // clear() deletes the actions the menu owns.
    m_pMenu->clear();
    for (const QString& text : actionTexts)
        m_pMenu->addAction(text);
}

void QContextProgressBar::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_pMenu->actions().isEmpty())
        m_pMenu->popup(event->globalPos());
    event->accept();
}

void QContextProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    QProgressBar::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}

void QContextProgressBar::onContextMenuActionTriggered(QAction* action)
{
    emit contextTriggered(action->text());
}
