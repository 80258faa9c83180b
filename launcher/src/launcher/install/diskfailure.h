// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Why writing an installation failed, as far as the system said: so that the message to the
// player names the real cause instead of always suggesting free disk space.

#include <QFileDevice>
#include <QString>

#include <stdexcept>

namespace vessa::launcher {

enum class EDiskFailure : int
{
    Unknown = 0,
    OutOfSpace = 1,  // no space left, or the user's quota is used up
    NameTooLong = 2, // a file or folder name longer than the file system allows
    ReadOnly = 3,    // a read-only file system, or a folder or file the user may not write
    InvalidSize = 4, // a size or offset the file system cannot hold
};

// The cause an errno value stands for; Unknown for anything else.
EDiskFailure diskFailureFromSystemError(int systemError);

// A write of the installation failed; carries the cause next to the usual text
// "I/O error on file '<name>': <what> (<system message>)".
class TDiskError : public std::runtime_error
{
public:
    TDiskError(const std::string& text, EDiskFailure cause)
        : std::runtime_error(text)
        , m_cause(cause)
    {}

    EDiskFailure cause() const { return m_cause; }

private:
    EDiskFailure m_cause;
};

// Throws TDiskError for `file` with `what` and the system error, which the caller reads from
// errno right after the failing call.
[[noreturn]] void throwDiskError(const QFileDevice& file, const QString& what, int systemError);
// The same for a path that is not open as a file (folders).
[[noreturn]] void throwDiskError(const QString& path, const QString& what, int systemError);

// The sentence the player reads for a cause.
QString diskFailureHint(EDiskFailure cause);

} // namespace vessa::launcher
