// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "shared/processmemory.h"

#include <cstdio>

// Calls keepHeapInOneArena() before runTool() starts work, then returns the tool's exit status.
int main(int argc, char* argv[])
{
    shared::keepHeapInOneArena();
    return didorurpkg::runTool(argc, argv, stdout, stderr);
}
