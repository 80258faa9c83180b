// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/usablecores.h"

#include <QThread>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

namespace shared {

int usableCores()
{
#if defined(Q_OS_LINUX)
    // A machine of more than CPU_SETSIZE processors makes the call fail: then Qt's count.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
#endif
    return std::max(1, QThread::idealThreadCount());
}

} // namespace shared
