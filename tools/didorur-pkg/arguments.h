// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace didorurpkg {

// A mistake in the arguments: the dispatcher prints it with a pointer to the usage and exits 2.
class TUsageError : public std::runtime_error
{
public:
    explicit TUsageError(const QString& message);
};

// "--option=value" becomes "--option" "value"; nothing after "--" is touched.
QStringList splitOptionValues(const QStringList& arguments);

// Walks the options and positional arguments of one command. Every command reads its
// arguments with it, so "--option=value", "--" and the error texts are the same everywhere.
class TArguments
{
public:
    TArguments(const QStringList& arguments, const QString& command);

    bool atEnd() const;
    // Next token; sets `isOption` when it is an option name.
    QString next(bool& isOption);
    // The value of `option`, the next token; a usage error when there is none.
    QString value(const QString& option);
    [[noreturn]] void unknown(const QString& option) const;
    // The positional arguments of a command that takes no options.
    QStringList positionalOnly();

private:
    QStringList m_arguments;
    QString m_command;
    int m_index = 0;
    bool m_optionsEnded = false;
};

// A positive rate in MB per second, returned in bytes per second.
double parseRate(const QString& text, const QString& option);
// A whole number from `minimum` to `maximum`.
int parseNumber(const QString& text, const QString& option, int minimum, int maximum);
// "12.3 MiB".
QString formatBytes(std::uint64_t bytes);

} // namespace didorurpkg
