/*
 * Adapts a Cocoa-style OpenGL view to a QOpenGLWidget. A zero-terminated attribute list becomes a
 * QSurfaceFormat, which setPixelFormat hands to the widget. The context object only keeps its
 * parameters and makes the widget's own GL context current on the widget's thread. The view
 * converts Cocoa frames, whose origin is at the bottom left, to Qt geometry against the parent's
 * height or the primary screen's height. Qt's initializeGL and paintGL are routed to prepareOpenGL
 * and drawRect.
 */
#include "NSOpenGLView.h"

#include "NSScreen.h"

#include <QOpenGLContext>
#include <QThread>

NSOpenGLPixelFormat::NSOpenGLPixelFormat(const NSOpenGLPixelFormatAttribute *attributes)
{
    m_format.setRenderableType(QSurfaceFormat::OpenGL);
    // A null list yields the default format. Keys that take a value advance a past it, so the
    // value is copied into m_attributes as well. DoubleBuffer and Multisample take no value.
    for (const NSOpenGLPixelFormatAttribute *a = attributes; a && *a; ++a) {
        m_attributes.push_back(*a);
        switch (*a) {
        case NSOpenGLPFADoubleBuffer:
            m_format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
            break;
        case NSOpenGLPFAMultisample:
            break;
        // The sample-buffer count is kept in the list but does not change the format; only the
        // sample count does.
        case NSOpenGLPFASampleBuffers:
            m_attributes.push_back(*++a);
            break;
        case NSOpenGLPFASamples:
            m_attributes.push_back(*++a);
            m_format.setSamples(int(*a));
            break;
        case NSOpenGLPFADepthSize:
            m_attributes.push_back(*++a);
            m_format.setDepthBufferSize(int(*a));
            break;
        case NSOpenGLPFAOpenGLProfile:
            m_attributes.push_back(*++a);
            // Only the 3.2 core profile changes the version and profile; the legacy value leaves
            // Qt's defaults in place.
            if (*a == NSOpenGLProfileVersion3_2Core) {
                m_format.setVersion(3, 2);
                m_format.setProfile(QSurfaceFormat::CoreProfile);
            }
            break;
        default:
            break;
        }
        // A value slot read with ++a may be the terminator itself. Stopping here keeps the loop's
        // own ++a from stepping past the end of the list.
        if (!*a)
            break;
    }
}

NSOpenGLContext::NSOpenGLContext(NSOpenGLView *view, const NSOpenGLPixelFormat &format)
    : m_view(view), m_format(format)
{
}

bool NSOpenGLContext::makeCurrentContext()
{
    // Fails on any thread other than the one that owns the widget, so such a caller gets false
    // instead of a current context.
    if (!isReady() || QThread::currentThread() != m_view->thread())
        return false;
    m_view->makeCurrent();
    return true;
}

bool NSOpenGLContext::isReady() const
{
    return m_view && m_view->context() && m_view->context()->isValid();
}

void NSOpenGLContext::flushBuffer()
{
    // The widget composes its framebuffer into the window after paintGL;
    // nothing is swapped here.
}

void NSOpenGLContext::setValues(const int *values, NSOpenGLContextParameter parameter)
{
    if (!values)
        return;
    // Only the first element of values is read. Other parameters are ignored, and value() reports
    // 0 for them.
    if (parameter == NSOpenGLContextParameterSwapInterval)
        m_swapInterval = values[0];
    else if (parameter == NSOpenGLContextParameterSurfaceOpacity)
        m_surfaceOpacity = values[0];
}

int NSOpenGLContext::value(NSOpenGLContextParameter parameter) const
{
    if (parameter == NSOpenGLContextParameterSwapInterval)
        return m_swapInterval;
    if (parameter == NSOpenGLContextParameterSurfaceOpacity)
        return m_surfaceOpacity;
    return 0;
}

NSOpenGLView::NSOpenGLView(NSRect frame, QWidget *parent) : QOpenGLWidget(parent)
{
    setFrame(frame);
}

NSOpenGLView::~NSOpenGLView()
{
    delete m_context;
    delete m_pixelFormat;
}

void NSOpenGLView::setPixelFormat(NSOpenGLPixelFormat *format)
{
    if (format == m_pixelFormat)
        return;
    // The view owns its format, so the old one is deleted. The early return above keeps a repeated
    // call from freeing the format it is about to keep.
    delete m_pixelFormat;
    m_pixelFormat = format;
    if (format) {
        QSurfaceFormat f = format->surfaceFormat();
        // The swap interval comes from the context when one is set, otherwise 1.
        f.setSwapInterval(m_context ? m_context->value(NSOpenGLContextParameterSwapInterval) : 1);
        setFormat(f);
    }
}

void NSOpenGLView::setOpenGLContext(NSOpenGLContext *context)
{
    if (context == m_context)
        return;
    delete m_context;
    m_context = context;
}

// Gives the height against which y is flipped: the parent's for a child widget, and the primary
// screen's for a window or an unparented widget.
static CGFloat referenceHeight(const QWidget *w)
{
    if (w && !w->isWindow() && w->parentWidget())
        return w->parentWidget()->height();
    return NSScreen::primaryHeight();
}

NSRect NSOpenGLView::frame() const
{
    if (isWindow() || !parentWidget())
        return NSScreen::cocoaRectFromGlobal(geometry());
    return cocoaRectFromQt(geometry(), referenceHeight(this));
}

void NSOpenGLView::setFrame(NSRect frame)
{
    const QRectF q = isWindow() || !parentWidget() ? NSScreen::globalRectFromCocoa(frame)
                                                   : qtRectFromCocoa(frame, referenceHeight(this));
    // Qt geometry is integral, so each value is rounded; a frame at x 10.4 with width 99.6 becomes
    // x 10 and width 100.
    setGeometry(QRect(qRound(q.x()), qRound(q.y()), qRound(q.width()), qRound(q.height())));
}

NSRect NSOpenGLView::bounds() const
{
    return NSMakeRect(0, 0, width(), height());
}

bool NSOpenGLView::isOpaque() const
{
    // Without a context the view counts as opaque; a surface opacity of 0 makes it non-opaque.
    return !m_context || m_context->value(NSOpenGLContextParameterSurfaceOpacity) != 0;
}

void NSOpenGLView::initializeGL()
{
    initializeOpenGLFunctions();
    // paintGL draws only once this flag is set, so drawRect never runs before the GL functions are
    // resolved.
    m_glReady = true;
    prepareOpenGL();
}

void NSOpenGLView::paintGL()
{
    if (!m_glReady)
        return;
    drawRect(bounds());
}
