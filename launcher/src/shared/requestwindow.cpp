// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/requestwindow.h"

#include <algorithm>

namespace shared {

// Works out the next request window from the last one and hands it back by value, so nothing
// changes until the caller stores the result.
TRequestWindow InitialRequestWindow(int initialWidth, int limit)
{
    TRequestWindow window;
    window.width = initialWidth > 0 ? std::min(initialWidth, limit) : limit;
    window.width = std::max(1, window.width);
    return window;
}

TRequestWindow WidenedAfterSuccess(TRequestWindow window, int limit)
{
    limit = std::max(1, limit);
    if (window.width >= limit) {
        window.width = limit;
        window.successes = 0;
        return window;
    }
    // With threshold 4, widths 1 to 3 grow on each success; at 4 it takes four successes to reach
    // 5, then five to reach 6.
    if (window.threshold <= 0 || window.width < window.threshold) {
        ++window.width;
        return window;
    }
    if (++window.successes >= window.width) {
        window.successes = 0;
        ++window.width;
    }
    return window;
}

TRequestWindow NarrowedAfterBusyAnswer(TRequestWindow window)
{
    // Width 5 narrows to 2, and width 1 stays at 1.
    window.width = std::max(1, window.width / 2);
    window.threshold = window.width;
    window.successes = 0;
    return window;
}

TRequestWindow ClosedAfterBusyHold(TRequestWindow window)
{
    window.threshold = std::max(1, window.width / 2);
    window.width = 1;
    window.successes = 0;
    return window;
}

} // namespace shared
