// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/transferlog.h"

namespace shared {

Q_LOGGING_CATEGORY(lcTransfers, "didorur.transfers", QtWarningMsg)

} // namespace shared
