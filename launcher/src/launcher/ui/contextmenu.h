// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QContextMenuEvent;
class QMenu;
class QWidget;

// The right-click menu of QContextPushButton and QContextProgressBar: entries set by text, the
// chosen entry's text emitted by triggered(); without entries a right-click shows nothing.
class TContextMenu : public QObject
{
    Q_OBJECT

public:
    // The menu is a child of `owner`, the widget it pops up for.
    explicit TContextMenu(QWidget* owner);

    // Replaces the entries by one per text, in list order; an empty list clears the menu.
    void setActions(const QList<QString>& actionTexts);
    // Pops the menu up where the event happened, when it has entries; accepts the event.
    void popup(QContextMenuEvent* event);
    QMenu* menu() const { return m_pMenu; }

signals:
    void triggered(QString actionText);

private:
    QMenu* m_pMenu;
};
