// SPDX-License-Identifier: GPL-3.0-or-later
// Helper process for tst_firstinstancetester: claims the instance key given as the first argument,
// prints "first" or "second" and holds the segment until its standard input closes.
#include "shared/firstinstancetester.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const shared::FirstInstanceTester tester(argv[1], nullptr);
    std::printf("%s\n", tester.isFirstInstance() ? "first" : "second");
    std::fflush(stdout);
    char byte = 0;
    while (std::fread(&byte, 1, 1, stdin) == 1) {
    }
    return 0;
}
