// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

namespace shared {

// What rich text from a document may load, for every widget that shows such text.
// - data: pictures, decoded only when their header is within the picture limits;
// - nothing else: no files (file: or relative paths, which would read the player's disk), no
//   compiled-in resources (qrc:, the launcher's own pictures are not the document's to show),
//   no style sheets. http and https are left to widgets that fetch through the download pool.
// A refused picture is a small transparent placeholder.
QVariant loadUntrustedResource(int type, const QUrl& name);

// The placeholder of a picture that is refused or not there yet.
QImage picturePlaceholder();

// A text document for rich text from documents: its resources go through
// loadUntrustedResource(), so laying it out reads nothing from the disk.
class TUntrustedTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit TUntrustedTextDocument(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace shared
