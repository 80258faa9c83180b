// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"
#include "installcommand.h"
#include "surveycommand.h"

#include "shared/processmemory.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    shared::keepHeapInOneArena();
    if (argc > 1 && didorurpkg::isSurveyCommand(argv[1]))
        return didorurpkg::runSurveyCommand(argc, argv, stdout, stderr);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && didorurpkg::isInstallationCommand(arguments.first()))
        return didorurpkg::runInstallationCommand(arguments, stdout, stderr);
    return didorurpkg::runCommandLine(arguments, stdout, stderr);
}
