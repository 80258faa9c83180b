// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/ui/clickablelabel.h"
#include "shared/untrustedtextdocument.h"

// A clickable label for rich text from a document (a hint's caption). The label keeps the text
// as its text() but lays it out in its own shared::TUntrustedTextDocument, so pictures named in
// the text load only under the rules for document text: no files from the player's disk, data:
// pictures within the picture limits. Links in the text do nothing by themselves; the label as a
// whole reports clicked().
class TDocumentTextLabel : public ClickableLabel
{
    Q_OBJECT

public:
    explicit TDocumentTextLabel(QWidget* parent = nullptr);

    void setDocumentText(const QString& html);
    const QTextDocument* document() const { return &m_document; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    shared::TUntrustedTextDocument m_document;
};
