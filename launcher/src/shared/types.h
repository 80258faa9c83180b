// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

namespace shared {
using TMilliseconds = std::chrono::milliseconds;
} // namespace shared

// Byte counts of files, chunks and progress signals.
using TFileSize = std::uint64_t;
