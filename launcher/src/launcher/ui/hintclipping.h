// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shapes of the three hint slots. Put side by side with an overlap of half their height, they
// form one strip with slanted seams: the left slot's right edge, the middle slot's two edges and
// the right slot's left edge slant by height / 2.

#include <QRegion>
#include <QSize>

namespace vessa::launcher {

// (0, 0), (w, 0), (w - h/2, h), (0, h)
QRegion clipRegionRight(const QSize& size);
// (h/2, 0), (w, 0), (w - h/2, h), (0, h), widened by a one-pixel outline
QRegion clipRegionLeftAndRight(const QSize& size);
// (h/2, 0), (w, 0), (w, h), (0, h), widened by a one-pixel outline
QRegion clipRegionLeft(const QSize& size);

} // namespace vessa::launcher
