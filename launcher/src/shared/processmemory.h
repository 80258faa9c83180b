// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace shared {

// Call first thing in main(), before any thread starts.
//
// An installation allocates its chunk buffers (1 to 16 MiB each) on the network, worker and main
// threads, and frees them on others. With glibc's default of one malloc arena per thread, every
// arena keeps freed blocks of its own for reuse, and a run ends up resident at about twice the
// chunk bytes it ever holds at once. One arena reuses the same freed blocks for every thread.
// Elsewhere (macOS) this does nothing.
void keepHeapInOneArena();

} // namespace shared
