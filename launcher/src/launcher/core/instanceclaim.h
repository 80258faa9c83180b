// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/firstinstancetester.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vessa::launcher {

// Claims the single-instance segment under `key`. When another launcher holds it and `wait` is
// above zero, tries again every 100 ms until the segment is free or `wait` has passed: a launcher
// restarted by a self-update starts while its predecessor is still ending. `onWaiting` (optional)
// runs once, when the first attempt found the segment taken and waiting begins. The returned
// tester holds the segment when isFirstInstance() is true. Throws std::runtime_error like
// shared::FirstInstanceTester.
std::unique_ptr<::shared::FirstInstanceTester> claimLauncherInstance(const char* key, std::chrono::milliseconds wait,
                                                                     const std::function<void()>& onWaiting = {});

// How long a restarted launcher (started with the skip-selfupdate option) waits for its predecessor.
constexpr std::chrono::milliseconds RESTART_INSTANCE_WAIT{5000};

} // namespace vessa::launcher
