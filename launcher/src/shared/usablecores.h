// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace shared {

// The processors this process may run on, at least 1: on Linux those of its CPU affinity (taskset,
// a container's cpuset), which Qt 5's QThread::idealThreadCount does not look at, so that a
// launcher held to two of many cores does not start a decoder, and keep its dictionary, for each
// of them. Elsewhere (macOS) the number of cores.
int usableCores();

} // namespace shared
