// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/qcontextpushbutton.h"

#include "launcher/ui/contextmenu.h"

#include <QContextMenuEvent>

// Wraps a TContextMenu that is the button's child: right-clicks go to its popup(), its triggered
// signal is relayed as contextTriggered, and SetActions() and menu() pass straight through to it.
QContextPushButton::QContextPushButton(QWidget* parent)
    : QPushButton(parent)
    , m_pMenu(new TContextMenu(this))
{
    connect(m_pMenu, &TContextMenu::triggered, this, &QContextPushButton::contextTriggered);
}

void QContextPushButton::SetActions(const QList<QString>& actionTexts)
{
    m_pMenu->setActions(actionTexts);
}

QMenu* QContextPushButton::menu() const
{
    return m_pMenu->menu();
}

void QContextPushButton::contextMenuEvent(QContextMenuEvent* event)
{
    m_pMenu->popup(event);
}
