// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace vessa::launcher {

// Declares the launcher's options and answers questions about the parsed command line; the
// application controller decides what they mean.
class TCommandLineInterpreter
{
public:
    // Long name of the option that skips the self-update check; the self-update restart appends it.
    static const QString SKIP_SELFUPDATE_LONG;

    TCommandLineInterpreter();

    // `arguments` starts with the program path. Returns the parser's success flag: unknown options,
    // a missing value or stray arguments make it false, but recognised options still count.
    bool parseCommandLineArguments(const QStringList& arguments);

    bool isFirstLaunchSet() const;
    bool isSkipSelfUpdateSet() const;
    bool isShowPackageListSet() const;
    // The patch option is present with a non-empty value.
    bool isPatchPackageSet() const;
    // The patch option's value (the last one when given several times); empty when absent.
    QString getPathToExecutableToPatch() const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_firstLaunchOption;
    QCommandLineOption m_skipSelfUpdateOption;
    QCommandLineOption m_showPackageListOption;
    QCommandLineOption m_patchOption;
};

} // namespace vessa::launcher
