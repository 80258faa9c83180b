// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    return didorurpkg::runCommandLine(QCoreApplication::arguments().mid(1), stdout, stderr);
}
