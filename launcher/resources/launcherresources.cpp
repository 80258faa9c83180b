// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcherresources.h"

#include <QtGlobal>
#include <mutex>

// call_once makes concurrent callers wait until the single registration is done.
void initLauncherResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(launcher); });
}
