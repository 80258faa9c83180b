// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace shared {

// The link the launcher may hand to the desktop for `text`, or an empty URL when it may not.
// Only absolute http and https addresses with a host qualify; surrounding white space is
// ignored, and text with control characters, user information or any other scheme (file, smb,
// custom handlers, a scheme hidden behind percent-encoding) is refused. Links come from
// documents the launcher downloads, and on a desktop other schemes start programs or mount
// shares.
QUrl desktopLink(const QString& text);

// The one way links leave the launcher: every label, browser and box connects its link
// signals here. A link that desktopLink() refuses is logged and dropped.
class TExternalLinkOpener : public QObject
{
    Q_OBJECT

public:
    static TExternalLinkOpener& instance();

public slots:
    // True when the link went to the desktop.
    bool open(const QString& link);
    bool openUrl(const QUrl& link);

signals:
    void refused(const QString& link);

private:
    TExternalLinkOpener() = default;
};

} // namespace shared
