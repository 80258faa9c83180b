// SPDX-License-Identifier: GPL-3.0-or-later
// The hints document comes from a web service and is shown in the main window.
#include "fuzzsupport.h"

#include "shared/randomhints.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const std::vector<shared::THint> hints = shared::parseHints(fuzz::bytes(data, size));
    for (const shared::THint& hint : hints)
        FUZZ_CHECK(!hint.richText.isEmpty());

    const QDateTime times[] = {
        QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59), Qt::UTC),
    };
    for (const QDateTime& now : times) {
        const auto selected = shared::selectHintToBeDisplayed(hints, now);
        if (!selected)
            continue;
        FUZZ_CHECK(!hints.empty());
        // Only an emergency may be shown outside its window.
        if (!selected->emergency)
            FUZZ_CHECK(selected->canBeDisplayedAtGivenTime(now));
    }
    return 0;
}
