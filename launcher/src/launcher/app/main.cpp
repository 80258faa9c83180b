// SPDX-License-Identifier: GPL-3.0-or-later
// didorur-launcher: the program a player starts.
#include "launcher/core/launcherapplication.h"
#include "launcher/core/launchermain.h"
#include "shared/firstinstancetester.h"
#include "shared/processmemory.h"

// Prepares the process, runs the launcher and hands its exit status back to the system.
int main(int argc, char** argv)
{
    shared::keepHeapInOneArena();
    vessa::launcher::setApplicationAttributes();
    int result = 0;
    {
        // The inner block destroys the application before main returns; the status outlives it in
        // the outer variable.
        vessa::launcher::TLauncherApplication application(argc, argv);
        result = vessa::launcher::runLauncher(application, shared::FirstInstanceTester::DEFAULT_KEY);
    }
    return result;
}
