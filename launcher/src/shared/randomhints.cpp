// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/randomhints.h"

#include "shared/filesystemhelper.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstdint>

namespace shared {

// Reads hints from a JSON array and picks the one to show at a given moment. parseHints builds a
// THint from each element and keeps those with rich text; selectHintToBeDisplayed then prefers an
// active emergency hint, next a hint whose time window is open, and otherwise lets the clock
// choose. The caller supplies the time, so the choice depends on the arguments alone.
THint::THint(const QJsonObject& hint)
    : title(hint.value(QStringLiteral("title")).toString())
    , richText(hint.value(QStringLiteral("richText")).toString())
    , imageUrl(hint.value(QStringLiteral("imageUrl")).toString())
    , category(hint.value(QStringLiteral("category")).toString())
    , url(hint.value(QStringLiteral("url")).toString())
    , displayAfter(ParseDateTimeWithDefault(hint.value(QStringLiteral("displayAfter")), INVALID_DATETIME))
    , displayUntil(ParseDateTimeWithDefault(hint.value(QStringLiteral("displayUntil")), INVALID_DATETIME))
    , hasEmergencyKey(hint.contains(QStringLiteral("emergency")))
    , emergency(hint.value(QStringLiteral("emergency")).toBool(false))
{
    overrideLinkColor();
}

void THint::overrideLinkColor()
{
    // Empty text must stay empty, because parseHints runs after this and drops hints by that test.
    if (!richText.isEmpty()) {
        richText.prepend(QStringLiteral("<style>a { color: #c0c0c0; }</style>"));
    }
}

bool THint::hasTimeConstraints() const
{
    return displayAfter.isValid() || displayUntil.isValid();
}

bool THint::canBeDisplayedAtGivenTime(const QDateTime& time) const
{
    if (displayAfter.isValid() && time < displayAfter) {
        return false;
    }
    // Both limits are inclusive, and a missing or invalid one does not restrict.
    if (displayUntil.isValid()) {
        return !(displayUntil < time);
    }
    return true;
}

std::vector<THint> parseHints(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning() << "Could not parse hints file at offset" << parseError.offset << ":" << parseError.errorString();
        return {};
    }
    std::vector<THint> hints;
    const QJsonArray elements = document.array();
    for (const QJsonValue& element : elements) {
        // An element that is not an object converts to an empty one, so it ends up without rich
        // text and is dropped.
        THint hint(element.toObject());
        if (!hint.richText.isEmpty()) {
            hints.push_back(std::move(hint));
        }
    }
    return hints;
}

std::optional<THint> selectHintToBeDisplayed(const std::vector<THint>& hints, const QDateTime& now)
{
    // Emergencies ignore the time window; the first in list order wins.
    for (const THint& hint : hints) {
        if (hint.hasEmergencyKey && hint.emergency) {
            return hint;
        }
    }
    std::vector<const THint*> candidates;
    for (const THint& hint : hints) {
        // A hint with "emergency": false is withdrawn, not an ordinary hint.
        if (!hint.hasEmergencyKey && hint.canBeDisplayedAtGivenTime(now)) {
            candidates.push_back(&hint);
        }
    }
    for (const THint* candidate : candidates) {
        if (candidate->hasTimeConstraints()) {
            return *candidate;
        }
    }
    // Also keeps the modulo below from dividing by zero.
    if (candidates.empty()) {
        return std::nullopt;
    }
    const auto milliseconds = static_cast<std::uint64_t>(now.toMSecsSinceEpoch());
    // With three candidates, a time of 1000 ms gives 1000 % 3 = 1, the second one.
    return *candidates[static_cast<std::size_t>(milliseconds % candidates.size())];
}

} // namespace shared
