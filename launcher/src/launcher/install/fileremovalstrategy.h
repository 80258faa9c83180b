// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vessa::launcher {

// What happens to a file of the old installation that must go but cannot be deleted.
enum class EFileRemovalStrategy : int
{
    Remove = 0,               // the failed deletion is an error
    RemoveOrMoveToBackup = 1, // the file is moved to its ".old" backup path and the work goes on
};

} // namespace vessa::launcher
