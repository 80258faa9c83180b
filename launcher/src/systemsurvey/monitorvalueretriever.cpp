// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/monitorvalueretriever.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace systemsurvey {

namespace {

// Copies the size, refresh rate and primary flag of the screens Qt knows into plain records. The
// count, the per-index read and the primary lookup each fetch the screen list anew through this
// helper, so an index holds only while the set of screens stays the same between calls.
QList<QScreen*> screens()
{
    // The static screen list is only meaningful once a QGuiApplication has connected to its platform.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    return QGuiApplication::screens();
}

unsigned long wholeHertz(qreal refreshRate)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, is caught
    // too; converting NaN or infinity to an integer is undefined.
    if (!(refreshRate > 0) || !std::isfinite(refreshRate))
        return 0;
    // The cast drops the fraction, so 59.94 becomes 59.
    return static_cast<unsigned long>(refreshRate);
}

} // namespace

std::vector<TMonitorInformation> TMonitorValueRetriever::getAllMonitorsInformation()
{
    std::vector<TMonitorInformation> monitors(static_cast<size_t>(getNumberOfMonitors()));
    // The result is ignored: a record that could not be filled keeps its zero size, which
    // isValid() rejects later.
    for (size_t index = 0; index < monitors.size(); ++index)
        getMoniorInformation(static_cast<int>(index), monitors[index]);
    return monitors;
}

bool TMonitorValueRetriever::getMoniorInformation(int index, TMonitorInformation& information)
{
    const QList<QScreen*> list = screens();
    if (index < 0 || index >= list.size() || !list.at(index))
        return false;
    const QScreen* screen = list.at(index);
    const QSize size = screen->geometry().size();
    information.width = static_cast<unsigned long>(qMax(0, size.width()));
    information.height = static_cast<unsigned long>(qMax(0, size.height()));
    information.refreshRate = wholeHertz(screen->refreshRate());
    information.primary = index == getPrimaryMonitorID();
    return true;
}

int TMonitorValueRetriever::getNumberOfMonitors()
{
    return screens().size();
}

int TMonitorValueRetriever::getPrimaryMonitorID()
{
    const QList<QScreen*> list = screens();
    if (list.isEmpty())
        return -1;
    // indexOf gives -1 for a primary screen that is not in the list; the clamp then names screen
    // 0.
    return qMax(0, list.indexOf(QGuiApplication::primaryScreen()));
}

} // namespace systemsurvey
