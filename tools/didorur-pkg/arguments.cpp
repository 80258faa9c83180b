// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"

#include <cmath>

namespace didorurpkg {

// Reads a command's arguments as a row of tokens and reports mistakes as TUsageError. The list is
// first split so that an option and its value are separate tokens. TArguments then walks it with
// one index that next and value both advance, so a caller must ask for a value right after the
// option it belongs to. The parsers below turn such values into checked numbers.
TUsageError::TUsageError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

QStringList splitOptionValues(const QStringList& arguments)
{
    QStringList result;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        // Only the first sign splits: "--build=a/b=c" gives "--build" and "a/b=c". A sign at index
        // 2 means an empty option name, so "--=x" stays whole.
        if (!optionsEnded && argument.startsWith(QLatin1String("--")) && equals > 2) {
            result << argument.left(equals) << argument.mid(equals + 1);
        } else {
            // The "--" itself stays in the result, because next needs it to know where the options
            // end.
            optionsEnded = optionsEnded || argument == QLatin1String("--");
            result << argument;
        }
    }
    return result;
}

TArguments::TArguments(const QStringList& arguments, const QString& command)
    : m_arguments(splitOptionValues(arguments))
    , m_command(command)
{}

bool TArguments::atEnd() const
{
    return m_index >= m_arguments.size();
}

// Call it only while atEnd is false, as the index is not checked here.
QString TArguments::next(bool& isOption)
{
    const QString token = m_arguments.at(m_index++);
    if (!m_optionsEnded && token == QLatin1String("--")) {
        m_optionsEnded = true;
        isOption = false;
        return atEnd() ? QString() : m_arguments.at(m_index++);
    }
    // A single dash does not make an option: "-" and "-h" are returned as positional.
    isOption = !m_optionsEnded && token.startsWith(QLatin1String("--"));
    return token;
}

QString TArguments::value(const QString& option)
{
    if (atEnd()) {
        throw TUsageError(QStringLiteral("%1 needs a value.").arg(option));
    }
    // Taken whatever it looks like, so a value may itself begin with dashes.
    return m_arguments.at(m_index++);
}

void TArguments::unknown(const QString& option) const
{
    throw TUsageError(QStringLiteral("Unknown option '%1' for %2.").arg(option, m_command));
}

QStringList TArguments::positionalOnly()
{
    QStringList positional;
    while (!atEnd()) {
        bool isOption = false;
        const QString token = next(isOption);
        if (isOption) {
            unknown(token);
        }
        positional << token;
    }
    return positional;
}

double parseRate(const QString& text, const QString& option)
{
    bool ok = false;
    const double rate = text.toDouble(&ok);
    if (!ok || !std::isfinite(rate) || rate <= 0.0) {
        throw TUsageError(QStringLiteral("%1 expects a positive number of MB per second, not '%2'.").arg(option, text));
    }
    // MB is decimal here: "2.5" becomes 2500000 bytes per second.
    return rate * 1e6;
}

int parseNumber(const QString& text, const QString& option, int minimum, int maximum)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        throw TUsageError(QStringLiteral("%1 expects a number from %2 to %3, not '%4'.")
                              .arg(option)
                              .arg(minimum)
                              .arg(maximum)
                              .arg(text));
    }
    return number;
}

QString formatBytes(std::uint64_t bytes)
{
    // Binary units with one decimal: 1572864 bytes give "1.5 MiB".
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace didorurpkg
