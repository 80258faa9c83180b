// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

namespace shared {

// One news or hint tile of the hints document.
struct THint
{
    THint() = default;
    // Missing or non-string texts read as empty; unparsable dates as invalid (no limit).
    // A non-boolean "emergency" reads as false, but the key still counts as present.
    explicit THint(const QJsonObject& hint);

    // Makes links in a non-empty caption light grey.
    void overrideLinkColor();
    // True when the hint has a start or an end of its display window.
    bool hasTimeConstraints() const;
    // True when `time` lies within the display window; both ends are inclusive.
    bool canBeDisplayedAtGivenTime(const QDateTime& time) const;

    QString title;
    QString richText;
    QString imageUrl;
    QString category;
    QString url;
    QDateTime displayAfter;
    QDateTime displayUntil;
    bool hasEmergencyKey = false;
    bool emergency = false;
};

// The hints of a JSON array document, in document order, without those with an empty caption.
// A document that does not parse is logged and gives no hints; so does one that is not an array.
std::vector<THint> parseHints(const QByteArray& data);

// The hint to show at `now`:
// 1. the first hint marked "emergency": true, whatever its window;
// 2. otherwise, among the hints without an "emergency" key whose window contains `now`, the first
//    one that has a window at all;
// 3. otherwise one of those current hints, picked by `now` in milliseconds since the epoch modulo
//    their number.
// Nothing when no hint qualifies.
std::optional<THint> selectHintToBeDisplayed(const std::vector<THint>& hints, const QDateTime& now);

} // namespace shared

Q_DECLARE_METATYPE(shared::THint)
Q_DECLARE_METATYPE(std::vector<shared::THint>)
