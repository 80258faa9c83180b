// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>

class QContextMenuEvent;
class QMenu;
class TContextMenu;

// A push button with a right-click menu. Choosing an entry emits contextTriggered(entry text).
// Without entries a right-click does nothing.
class QContextPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit QContextPushButton(QWidget* parent = nullptr);

    // Replaces the menu entries by one per text, in list order; an empty list clears the menu.
    void SetActions(const QList<QString>& actionTexts);
    // The button's menu (owned by the button).
    QMenu* menu() const;

signals:
    void contextTriggered(QString actionText);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TContextMenu* m_pMenu;
};
