// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/desktoplinks.h"

#include "shared/printabletext.h"

#include <QDebug>
#include <QDesktopServices>

namespace shared {

namespace {

// Decides which links may go to the desktop and opens those. desktopLink reduces a text to an
// accepted URL or an empty one; TExternalLinkOpener::open acts on that result, and openUrl goes
// through open as text, so a QUrl meets the same checks.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

} // namespace

QUrl desktopLink(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Trimming has already happened, so a line break at the end is forgiven while one inside the
    // address is refused.
    if (trimmed.isEmpty() || hasControlCharacter(trimmed))
        return QUrl();
    // StrictMode refuses a malformed address, where the default TolerantMode would try to repair
    // it.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QUrl();
    // "https:evil" and "https:///x" name no host; "https://good@evil" hides where it goes.
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    return url;
}

TExternalLinkOpener& TExternalLinkOpener::instance()
{
    static TExternalLinkOpener opener;
    return opener;
}

bool TExternalLinkOpener::open(const QString& link)
{
    const QUrl url = desktopLink(link);
    if (url.isEmpty()) {
        qWarning().noquote() << "Link not opened, only http and https links go to the desktop:" << printableText(link);
        emit refused(link);
        return false;
    }
    qInfo().noquote() << "Opening link" << url.toString(QUrl::FullyEncoded);
    return QDesktopServices::openUrl(url);
}

bool TExternalLinkOpener::openUrl(const QUrl& link)
{
    return open(link.toString(QUrl::FullyEncoded));
}

} // namespace shared
