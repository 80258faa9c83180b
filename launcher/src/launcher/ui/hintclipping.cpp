// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/hintclipping.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygon>
#include <QPolygonF>

namespace vessa::launcher {

namespace {

// The shape plus its one-pixel outline, so that the slanted edge meets the neighbour without a
// gap of unset pixels along the seam.
QRegion widenedRegion(const QPolygon& shape)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(shape));
    path.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(1);
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPainterPath outline = stroker.createStroke(path);
    QPolygonF combined = path.toFillPolygon();
    combined += outline.toFillPolygon();
    return QRegion(combined.toPolygon(), Qt::OddEvenFill);
}

} // namespace

QRegion clipRegionRight(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    return QRegion(QPolygon({QPoint(0, 0), QPoint(w, 0), QPoint(w - h / 2, h), QPoint(0, h)}));
}

QRegion clipRegionLeftAndRight(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    return widenedRegion(QPolygon({QPoint(h / 2, 0), QPoint(w, 0), QPoint(w - h / 2, h), QPoint(0, h)}));
}

QRegion clipRegionLeft(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    return widenedRegion(QPolygon({QPoint(h / 2, 0), QPoint(w, 0), QPoint(w, h), QPoint(0, h)}));
}

} // namespace vessa::launcher
