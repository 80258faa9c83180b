// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/clickablelabel.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    // Accepted here, so a press on a tile never starts a window drag.
    event->accept();
    emit clicked();
}
