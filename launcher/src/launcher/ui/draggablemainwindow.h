// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QPoint>

class QMouseEvent;

namespace vessa::launcher {

// A main window the user can drag by any spot that no child widget takes the mouse for (the
// background, plain labels).
class TDraggableMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TDraggableMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Global position of the last press or move; (0, 0) while no drag is in progress.
    QPoint m_lastGlobalMousePosition;
};

} // namespace vessa::launcher
