// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/documenttextlabel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>

#include <cmath>

TDocumentTextLabel::TDocumentTextLabel(QWidget* parent)
    : ClickableLabel(parent)
{
    // The margin QLabel gives its own rich text, so a caption sits where a label would put it.
    m_document.setDocumentMargin(2);
    m_document.setUndoRedoEnabled(false);
    // QLabel itself never parses the text: it holds it as plain text and draws nothing of it.
    setTextFormat(Qt::PlainText);
}

void TDocumentTextLabel::setDocumentText(const QString& html)
{
    setText(html);
    m_document.setDefaultFont(font());
    m_document.setHtml(html);
    updateGeometry();
    update();
}

QSize TDocumentTextLabel::sizeHint() const
{
    const QSizeF size = m_document.size();
    const QMargins margins = contentsMargins();
    return QSize(static_cast<int>(std::ceil(size.width())) + margins.left() + margins.right(),
                 static_cast<int>(std::ceil(size.height())) + margins.top() + margins.bottom());
}

QSize TDocumentTextLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TDocumentTextLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    const qreal height = m_document.size().height();
    qreal top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    painter.translate(area.left(), top);
    painter.setClipRect(QRectF(0, area.top() - top, area.width(), area.height()));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    m_document.documentLayout()->draw(&painter, context);
}

void TDocumentTextLabel::changeEvent(QEvent* event)
{
    // A style sheet sets the font after the text: the document follows.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_document.setDefaultFont(font());
        updateGeometry();
    }
    ClickableLabel::changeEvent(event);
}
