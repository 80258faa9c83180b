// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/commandlineinterpreter.h"

namespace vessa::launcher {

// Wraps Qt's command line parser behind named questions. The constructor registers four options,
// parseCommandLineArguments() fills the parser, and the query methods read from it, so they have
// meaningful answers only after parsing. The long name below is shared with restartArguments(),
// which keeps the restart argument and the option recognised here the same.
const QString TCommandLineInterpreter::SKIP_SELFUPDATE_LONG = QStringLiteral("skip-selfupdate");

TCommandLineInterpreter::TCommandLineInterpreter()
    : m_firstLaunchOption(QStringList{QStringLiteral("l"), QStringLiteral("first-launch")},
                          QStringLiteral("Automatically download default packages when starting up."))
    , m_skipSelfUpdateOption(QStringList{QStringLiteral("s"), SKIP_SELFUPDATE_LONG},
                             QStringLiteral("Do not perform self-update check on launch."))
    , m_showPackageListOption(QStringList{QStringLiteral("u"), QStringLiteral("show-ui")},
                              QStringLiteral("Show list of available packages after intial checks."))
    , m_patchOption(QStringList{QStringLiteral("p"), QStringLiteral("patch")},
                    QStringLiteral("Start update of <patchexecutable> without user interaction."),
                    QStringLiteral("patchexecutable"))
{
    // The parser knows only options added before parsing. The patch option was built with a value
    // name, which is what makes it take a value; the other three are plain switches.
    m_parser.addOption(m_firstLaunchOption);
    m_parser.addOption(m_skipSelfUpdateOption);
    m_parser.addOption(m_showPackageListOption);
    m_parser.addOption(m_patchOption);
}

bool TCommandLineInterpreter::parseCommandLineArguments(const QStringList& arguments)
{
    // parse() only reports failure, whereas process() would end the application on a bad option.
    return m_parser.parse(arguments);
}

bool TCommandLineInterpreter::isFirstLaunchSet() const
{
    return m_parser.isSet(m_firstLaunchOption);
}

bool TCommandLineInterpreter::isSkipSelfUpdateSet() const
{
    return m_parser.isSet(m_skipSelfUpdateOption);
}

bool TCommandLineInterpreter::isShowPackageListSet() const
{
    return m_parser.isSet(m_showPackageListOption);
}

bool TCommandLineInterpreter::isPatchPackageSet() const
{
    // "--patch=" sets the option with an empty value, which counts here as no patch request.
    return m_parser.isSet(m_patchOption) && !getPathToExecutableToPatch().isEmpty();
}

QString TCommandLineInterpreter::getPathToExecutableToPatch() const
{
    return m_parser.value(m_patchOption);
}

} // namespace vessa::launcher
