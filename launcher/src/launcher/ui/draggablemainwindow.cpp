// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/draggablemainwindow.h"

#include <QMouseEvent>

namespace vessa::launcher {

// Moves the window by the pointer's travel: a press stores the global position, a move shifts the
// window by the difference, the release clears the store.
TDraggableMainWindow::TDraggableMainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{}

void TDraggableMainWindow::mousePressEvent(QMouseEvent* event)
{
    m_lastGlobalMousePosition = event->screenPos().toPoint();
    event->accept();
}

void TDraggableMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->screenPos().toPoint();
    if (!m_lastGlobalMousePosition.isNull())
        move(pos() + (position - m_lastGlobalMousePosition));
    // After (500, 300) to (510, 305) has shifted the window by (10, 5), the next step counts from
    // here.
    m_lastGlobalMousePosition = position;
    event->accept();
}

void TDraggableMainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_lastGlobalMousePosition = QPoint();
    event->accept();
}

} // namespace vessa::launcher
