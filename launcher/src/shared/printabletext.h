// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace shared {

// `text` with every character that is not printable written as an escape: control characters
// as \xHH, other unprintable code points (format characters such as direction overrides,
// unassigned code points, lone surrogates) as \u{HHHH}. For messages and log lines that quote
// names and values from documents, so that they cannot move the cursor, retitle a terminal or
// reorder the message around them.
QString printableText(const QString& text);

} // namespace shared

namespace shared {

// `text` for a place that guesses whether its text is rich (tool tips, message boxes): text the
// guess would take for markup comes back escaped, so it shows as the characters it is and
// nothing in it is loaded or clicked; other text comes back unchanged.
QString plainTextForRichContext(const QString& text);

} // namespace shared
