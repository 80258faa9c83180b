// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/printabletext.h"

namespace shared {

// Prepares text for display in two independent ways: one function turns unprintable characters
// into visible escapes, the other escapes text that Qt would take for markup.
QString printableText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        uint code = c.unicode();
        int width = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            width = 2;
        }
        const bool surrogate = width == 1 && c.isSurrogate();
        // QChar::isPrint accepts U+2028 and U+2029, so these separators need a test of their own
        // to be escaped.
        const bool lineBreak =
            QChar::category(code) == QChar::Separator_Line || QChar::category(code) == QChar::Separator_Paragraph;
        if (code == ' ' || (!surrogate && !lineBreak && QChar::isPrint(code))) {
            out.append(text.midRef(i, width));
        } else if (code < 0x100) {
            out.append(QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0')));
        } else {
            out.append(QStringLiteral("\\u{%1}").arg(code, 4, 16, QLatin1Char('0')));
        }
        // Steps over the low half of a pair already handled.
        i += width - 1;
    }
    return out;
}

} // namespace shared

#include <QTextDocument>

namespace shared {

QString plainTextForRichContext(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace shared
