/*
 * Sets up a plain-text editor with a see-through background, no document margin, a 14-pixel font
 * and red text. After the editor's own painting, it strokes a thin red outline around the
 * viewport.
 */
#include "AutoHeightTextView.h"

#include <QPainter>

AutoHeightTextView::AutoHeightTextView(QWidget *parent) : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptRichText(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget attribute alone is not enough, because the viewport would still fill itself with
    // the Base colour. Base is also made transparent below.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // The caret takes the text colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Text, Qt::red);
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    setTextColor(Qt::red);
}

void AutoHeightTextView::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the outline lands on top of the text rather than under it.
    QTextEdit::paintEvent(event);
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::red, kBorderWidth));
    p.setBrush(Qt::NoBrush);
    // Insetting by half the pen width keeps the whole stroke inside the viewport. With a width of
    // 0.5, the rectangle shrinks by 0.25 on each side, so the line covers the outermost half
    // pixel.
    const qreal half = kBorderWidth / 2;
    p.drawRect(QRectF(viewport()->rect()).adjusted(half, half, -half, -half));
}
