// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/retrypolicy.h"

#include <QLocale>
#include <QString>

#include <algorithm>

namespace shared {

namespace {

// Past a billion seconds (31 years) every wait is the same: longer than any cap.
constexpr qint64 LARGEST_RETRY_AFTER_SECONDS = 1000000000;

QDateTime parseHttpDate(const QByteArray& value, const QDateTime& now)
{
    // The weekday is redundant and left unchecked; HTTP dates are always in GMT.
    const QString text = QString::fromLatin1(value).simplified();
    const QLocale c = QLocale::c();
    QDateTime parsed;
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        const QString rest = text.mid(comma + 1).trimmed();
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        parsed = c.toDateTime(rest, QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!parsed.isValid()) {
            // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50 years ahead is in
            // the past century.
            parsed = c.toDateTime(rest, QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'"));
            if (parsed.isValid()) {
                const int year = parsed.date().year() % 100 + (now.date().year() / 100) * 100;
                const int fixed = year > now.date().year() + 50 ? year - 100 : year;
                parsed.setDate(QDate(fixed, parsed.date().month(), parsed.date().day()));
            }
        }
    } else {
        // "Sun Nov  6 08:49:37 1994"
        const int space = text.indexOf(QLatin1Char(' '));
        if (space > 0)
            parsed = c.toDateTime(text.mid(space + 1), QStringLiteral("MMM d HH:mm:ss yyyy"));
    }
    if (parsed.isValid())
        parsed.setTimeSpec(Qt::UTC);
    return parsed;
}

} // namespace

TMilliseconds BackoffCeiling(int round, TMilliseconds delayStart, TMilliseconds delayCap)
{
    const qint64 start = std::max<qint64>(0, delayStart.count());
    const qint64 cap = std::max<qint64>(0, delayCap.count());
    qint64 ceiling = start;
    for (int i = 0; i < round && ceiling < cap; ++i)
        ceiling *= 2;
    return TMilliseconds(std::min(ceiling, cap));
}

TMilliseconds BackoffDelay(int round, TMilliseconds delayStart, TMilliseconds delayCap, double unit)
{
    const double clamped = std::clamp(unit, 0.0, 1.0);
    const qint64 ceiling = BackoffCeiling(round, delayStart, delayCap).count();
    return TMilliseconds(std::min<qint64>(ceiling, static_cast<qint64>(clamped * static_cast<double>(ceiling))));
}

std::optional<TMilliseconds> ParseRetryAfter(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        qint64 seconds = 0;
        for (const char c : text) {
            seconds = seconds * 10 + (c - '0');
            if (seconds >= LARGEST_RETRY_AFTER_SECONDS) {
                seconds = LARGEST_RETRY_AFTER_SECONDS;
                break;
            }
        }
        return TMilliseconds(seconds * 1000);
    }
    const QDateTime date = parseHttpDate(text, now);
    if (!date.isValid())
        return std::nullopt;
    const qint64 ahead = now.msecsTo(date);
    return TMilliseconds(std::clamp<qint64>(ahead, 0, LARGEST_RETRY_AFTER_SECONDS * 1000));
}

bool IsBusyAnswer(int httpStatus)
{
    return httpStatus == 429 || httpStatus == 503;
}

TRetryStep NextRetryStep(const TRetryPolicy& policy, const TRetryState& state, const TFailedTry& failure,
                         const QDateTime& now, double unit)
{
    TRetryStep step;
    if (policy.rule == TRetryPolicy::ERule::Fixed) {
        step.retry = state.triesLeft > 0;
        step.delay = TMilliseconds(std::max<qint64>(0, policy.delayStart.count()));
        return step;
    }

    const bool busy = IsBusyAnswer(failure.httpStatus);
    step.usesTry = !busy;
    if (!busy && state.triesLeft <= 0)
        return step;

    step.delay = BackoffDelay(state.round, policy.delayStart, policy.delayCap, unit);
    if (busy) {
        if (const auto asked = ParseRetryAfter(failure.retryAfter, now)) {
            // The jitter goes on top, at least as wide as the wait asked for: launchers told the
            // same Retry-After must not all come back in the same instant.
            const TMilliseconds cap(std::max<qint64>(0, policy.delayCap.count()));
            const TMilliseconds wait = std::min(*asked, cap);
            const TMilliseconds spread =
                std::max(BackoffCeiling(state.round, policy.delayStart, policy.delayCap), wait);
            const auto jitter = static_cast<qint64>(static_cast<double>(spread.count()) * std::clamp(unit, 0.0, 1.0));
            step.delay = std::min(cap, wait + TMilliseconds(jitter));
        }
    }
    // A wait that would end past the budget in time is not started: the download fails now.
    step.retry = state.spent + step.delay <= policy.timeBudget;
    return step;
}

} // namespace shared
