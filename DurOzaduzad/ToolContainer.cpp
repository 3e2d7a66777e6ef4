/*
 * Builds the toolbar shown with the selection: a translucent rounded panel holding one laid-out
 * button, OK. A press on OK reaches the controller through the toolClick callback, carrying the
 * button's tag. The drawing and cancel buttons are created, tagged and parented, but kept hidden.
 * Only buttons in tools are wired and positioned.
 */
#include "ToolContainer.h"

#include "ImageButton.h"
#include "RoundedBackground.h"
#include "SnipUtil.h"

#include <QPainter>

namespace {
ImageButton *makeButton(const char *image, long tag)
{
    ImageButton *b = SnipUtil::createButton(NSImage::imageNamed(QString::fromLatin1(image)));
    b->setTag(tag);
    return b;
}
}

ToolContainer::ToolContainer() : NSView(NSZeroRect)
{
    widget()->setAttribute(Qt::WA_TranslucentBackground);
    // A press on the toolbar's background must not reach the selection.
    widget()->setAttribute(Qt::WA_NoMousePropagation);
    widget()->setCursor(Qt::ArrowCursor);

    rectButton = makeButton("ScreenCapture_toolbar_rect_ineffect", 2);
    ellipseButton = makeButton("ScreenCapture_toolbar_ellipse_ineffect", 3);
    arrowButton = makeButton("ScreenCapture_toolbar_arrow_ineffect", 4);
    textButton = makeButton("ScreenCapture_toolbar_text_ineffect", 6);
    penButton = makeButton("ScreenCapture_toolbar_pen_ineffect", 5);
    cancelButton = makeButton("ScreenCapture_toolbar_cross_normal", 0);
    okButton = makeButton("ScreenCapture_toolbar_tick_normal", 1);
    // The buttons that are never shown still belong to the toolbar, hidden.
    for (ImageButton *b : {rectButton, ellipseButton, arrowButton, textButton, penButton, cancelButton}) {
        b->widget()->setParent(widget());
        b->widget()->hide();
    }

    tools << okButton;
    for (ImageButton *b : tools) {
        b->setAction([this](ImageButton *sender) { onToolClick(sender); });
        addSubview(b);
    }
}

void ToolContainer::setFrame(NSRect frame)
{
    NSView::setFrame(frame);
    // Buttons sit 35 points apart from x 10, each 28 by 26; with OK alone in tools, it lands at
    // (10, 0).
    for (int i = 0; i < tools.size(); ++i)
        tools[i]->setFrame(NSMakeRect(10 + 35 * i, 0, 28, 26));
}

void ToolContainer::resetDrawingImages()
{
    rectButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_rect_ineffect"));
    ellipseButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_ellipse_ineffect"));
    arrowButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_arrow_ineffect"));
    penButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_pen_ineffect"));
    textButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_text_ineffect"));
}

void ToolContainer::onToolClick(ImageButton *sender)
{
    resetDrawingImages();
    // Every drawing button is reset before only the sender is shown as active; for OK and cancel,
    // no button stays lit.
    if (sender == rectButton)
        rectButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_rect_effect"));
    else if (sender == ellipseButton)
        ellipseButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_ellipse_effect"));
    else if (sender == arrowButton)
        arrowButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_arrow_effect"));
    else if (sender == textButton)
        textButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_text_effect"));
    else if (sender == penButton)
        penButton->setImage(NSImage::imageNamed("ScreenCapture_toolbar_pen_effect"));
    if (toolClick)
        toolClick(sender->tag());
}

// Takes the press and does nothing with it.
void ToolContainer::mouseDown(const NSEvent &event)
{
    Q_UNUSED(event);
}

void ToolContainer::drawRect(NSRect dirtyRect)
{
    Q_UNUSED(dirtyRect);
    QPainter *p = currentPainter();
    if (!p)
        return;
    const NSRect b = bounds();
    p->save();
    // Corner radius 3, white at 30 percent opacity; save and restore keep the painter's state for
    // the views drawn afterwards.
    fillRoundedBackground(p, b, 3, QColor::fromRgbF(1, 1, 1, double(0.3f)));
    p->restore();
}
