/*
 * Layer backing for the plot view: setWantsLayer makes or drops a CALayer whose display handler
 * queues a repaint of the view's widget, and drawRect keeps the layer's frame at the view's bounds
 * and renders the layer tree with the current painter.
 */
#include "MRPlot.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

MRPlot::MRPlot(NSRect frame) : NSView(frame)
{
}

MRPlot::~MRPlot()
{
    if (m_layer) {
        // A layer change on another thread may still ask for a repaint.
        m_layer->setDisplayHandler(nullptr);
        delete m_layer;
    }
}

void MRPlot::setWantsLayer(bool wants)
{
    if (wants == wantsLayer())
        return;
    if (!wants) {
        m_layer->setDisplayHandler(nullptr);
        delete m_layer;
        m_layer = nullptr;
        return;
    }
    m_layer = new CALayer;
    m_layer->setFrame(bounds());
    // A guarded pointer, so a handler fired after the widget is gone queues nothing; the queued
    // call runs the repaint on the widget's thread.
    QPointer<QWidget> w = widget();
    m_layer->setDisplayHandler([w]() {
        if (w)
            QMetaObject::invokeMethod(w.data(), "update", Qt::QueuedConnection);
    });
    if (widget())
        widget()->update();
}

void MRPlot::drawRect(NSRect)
{
    QPainter *painter = currentPainter();
    if (!m_layer || !painter)
        return;
    if (!NSEqualRects(m_layer->frame(), bounds()))
        m_layer->setFrame(bounds());
    m_layer->renderInContext(painter);
    // Animated changes need further frames until they end.
    if (m_layer->hasRunningAnimations() && widget())
        QMetaObject::invokeMethod(widget(), "update", Qt::QueuedConnection);
}
