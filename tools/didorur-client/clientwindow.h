// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The demo client's only window: the game's name, how it was started and where.

#include "clientreport.h"

#include <QWidget>

namespace didorurclient {

class TClientWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TClientWindow(const TClientStart& start, QWidget* pParent = nullptr);
};

} // namespace didorurclient
