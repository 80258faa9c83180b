// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QProgressBar>
#include <QString>

class QContextMenuEvent;
class QMenu;
class TContextMenu;
class QMouseEvent;

// A progress bar with a right-click menu, like QContextPushButton: choosing an entry emits
// contextTriggered(entry text); without entries a right-click does nothing. A left click inside
// the bar emits clicked().
class QContextProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit QContextProgressBar(QWidget* parent = nullptr);

    // Replaces the menu entries by one per text, in list order; an empty list clears the menu.
    void SetActions(const QList<QString>& actionTexts);
    // The bar's menu (owned by the bar).
    QMenu* menu() const;

signals:
    void contextTriggered(QString actionText);
    void clicked();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TContextMenu* m_pMenu;
};
