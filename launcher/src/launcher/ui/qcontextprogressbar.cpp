// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/qcontextprogressbar.h"

#include "launcher/ui/contextmenu.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

// Leaves the menu work to a TContextMenu created with the bar as parent: entries and right-clicks
// are passed down to it, and its triggered signal is re-emitted as contextTriggered.
QContextProgressBar::QContextProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , m_pMenu(new TContextMenu(this))
{
    connect(m_pMenu, &TContextMenu::triggered, this, &QContextProgressBar::contextTriggered);
}

void QContextProgressBar::SetActions(const QList<QString>& actionTexts)
{
    m_pMenu->setActions(actionTexts);
}

QMenu* QContextProgressBar::menu() const
{
    return m_pMenu->menu();
}

void QContextProgressBar::contextMenuEvent(QContextMenuEvent* event)
{
    m_pMenu->popup(event);
}

void QContextProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    QProgressBar::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed, even if the pointer has left it, so
    // dragging off the bar cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}
