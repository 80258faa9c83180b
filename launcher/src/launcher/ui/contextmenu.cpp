// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/contextmenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

// Wraps a QMenu whose entries are plain texts. A chosen action is reported by its text alone, so
// two entries with the same text look alike to the receiver.
TContextMenu::TContextMenu(QWidget* owner)
    : QObject(owner)
    , m_pMenu(new QMenu(owner))
{
    connect(m_pMenu, &QMenu::triggered, this, [this](QAction* action) { emit triggered(action->text()); });
}

void TContextMenu::setActions(const QList<QString>& actionTexts)
{
    // clear() deletes the actions the menu owns.
    m_pMenu->clear();
    for (const QString& text : actionTexts)
        m_pMenu->addAction(text);
}

void TContextMenu::popup(QContextMenuEvent* event)
{
    if (!m_pMenu->actions().isEmpty())
        m_pMenu->popup(event->globalPos());
    // Accepted even without entries, so the right-click does not go on to the parent widget.
    event->accept();
}
