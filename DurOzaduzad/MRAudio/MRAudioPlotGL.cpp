/*
 * Keeps the plot's vertices in one heap array shared by the data side and the GL side.
 * setSampleData rewrites that array under the context lock and records how many vertices wait for
 * upload; a paint uploads that prefix into the vertex buffer and draws it. Redraw requests made
 * outside a paint, including every display-link tick, only queue an update, so GL calls happen
 * inside drawRect. Set-up allocates the arrays and history, builds the context, then starts the
 * display link. Teardown runs the other way, stopping the link before anything it reads is freed.
 */
#include "MRAudioPlotGL.h"

#include <QThread>

#include <cmath>
#include <cstdlib>

MRAudioPlotGL::MRAudioPlotGL(NSRect frame, NSOpenGLPixelFormat *format, QWidget *parent)
    : NSOpenGLView(frame, parent)
{
    // A given pixel format is set before setup, so setupOpenGL keeps it instead of building its
    // default.
    if (format)
        setPixelFormat(format);
    setup();
}

MRAudioPlotGL::~MRAudioPlotGL()
{
    // The link is stopped first so that no tick arrives while the history and vertex arrays are
    // being freed.
    if (m_displayLink)
        m_displayLink->stop();
    m_displayLink.reset();
    if (m_info->historyInfo)
        MRAudioUtilities::freeHistoryInfo(m_info->historyInfo);
    // GL names can only be deleted with their context current; without a valid context this step
    // is skipped.
    if (context() && context()->isValid()) {
        makeCurrent();
        if (m_info->vab)
            glDeleteVertexArrays(1, &m_info->vab);
        if (m_info->vbo)
            glDeleteBuffers(1, &m_info->vbo);
        m_baseEffect->releaseResources();
        doneCurrent();
    }
    // The info block is freed last, because the GL clean-up above reads its buffer names.
    std::free(m_info->points);
    std::free(m_info);
    m_baseEffect.reset();
}

void MRAudioPlotGL::setup()
{
    // calloc zeroes the block, so vbo and vab start at 0, which uploadPending and redrawWithPoints
    // read as no buffer yet.
    m_info = static_cast<MRAudioPlotGLInfo *>(std::calloc(1, sizeof(MRAudioPlotGLInfo)));
    // Holds maximumRollingHistoryLength() vertices, 8192 here, matching kMaxPoints, the cap that
    // setSampleData applies.
    m_info->points = static_cast<MRAudioPlotGLPoint *>(
        std::calloc(size_t(maximumRollingHistoryLength()), sizeof(MRAudioPlotGLPoint)));
    m_info->pointCount = UInt32(maximumRollingHistoryLength());
    // Zero samples along the x axis: the first frames draw a flat line
    // across the width, not every vertex at the left edge.
    for (UInt32 i = 0; i < m_info->pointCount; ++i)
        m_info->points[i].x = GLfloat(i);
    // The history window starts at the default length of 512 values, over a ring that can hold
    // 8192.
    m_info->historyInfo = MRAudioUtilities::historyInfoWithDefaultLength(defaultRollingHistoryLength(),
                                                                        maximumRollingHistoryLength());
    setupOpenGL();
    // Gain is set here because the member starts at 0, which would flatten every y.
    m_gain = 1.0f;
    setBackgroundColor(NSColor::colorWithRed(0.569, 0.82, 0.478, 1.0));
    setColor(NSColor::colorWithRed(1, 1, 1, 1));
    setupPlot();
    // The link starts last, after the colours and the subclass hook, so its first tick finds a
    // complete plot.
    m_displayLink = MRAudioDisplayLink::displayLinkWithDelegate(this);
    m_displayLink->start();
}

void MRAudioPlotGL::setupOpenGL()
{
    m_baseEffect = std::make_unique<GLKBaseEffect>();
    m_baseEffect->useConstantColor = true;
    setWantsBestResolutionOpenGLSurface(true);
    setWantsLayer(true);
    // Without a supplied format this builds one with double buffering, four-sample multisampling,
    // a 24-bit depth buffer and a 3.2 core profile.
    if (!pixelFormat()) {
        const NSOpenGLPixelFormatAttribute attributes[] = {
            NSOpenGLPFADoubleBuffer,
            NSOpenGLPFAMultisample,
            NSOpenGLPFASampleBuffers, 1,
            NSOpenGLPFASamples, 4,
            NSOpenGLPFADepthSize, 24,
            NSOpenGLPFAOpenGLProfile, NSOpenGLProfileVersion3_2Core,
            0,
        };
        setPixelFormat(new NSOpenGLPixelFormat(attributes));
    }
    auto *ctx = new NSOpenGLContext(this, *pixelFormat());
    setOpenGLContext(ctx);
    // A swap interval of 1 ties each flushBuffer to the screen refresh.
    const int swapInterval = 1;
    ctx->setValues(&swapInterval, NSOpenGLContextParameterSwapInterval);
    // Opacity 0 makes the surface non-opaque, so a transparent clear colour lets what is behind
    // the view show through.
    const int opacity = 0;
    ctx->setValues(&opacity, NSOpenGLContextParameterSurfaceOpacity);
    setFrame(frame());
}

void MRAudioPlotGL::prepareOpenGL()
{
    // The widget's GL context exists only from its first show, so the
    // vertex array object and the full-size buffer are made here.
    NSOpenGLContext *ctx = openGLContext();
    ctx->lock();
    glGenVertexArrays(1, &m_info->vab);
    glBindVertexArray(m_info->vab);
    glGenBuffers(1, &m_info->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_info->vbo);
    // The buffer is allocated once at full size and seeded with the flat line; later frames only
    // replace its front with glBufferSubData.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(maximumRollingHistoryLength()) * sizeof(MRAudioPlotGLPoint),
                 m_info->points, GL_STREAM_DRAW);
    // The whole array has just been uploaded, so nothing is pending.
    m_pendingUpload = 0;
    ctx->unlock();
}

void MRAudioPlotGL::updateBuffer(const float *buffer, UInt32 bufferSize)
{
    // The RMS is recorded whatever the plot type, so switching to type 1 shows history already
    // gathered.
    MRAudioUtilities::appendBufferRMS(buffer, bufferSize, m_info->historyInfo);
    // Type 1 plots the history window. Plot types other than 0 and 1 still record the RMS but pass
    // no new data to draw.
    if (m_plotType == 1)
        setSampleData(m_info->historyInfo->buffer, m_info->historyInfo->bufferSize);
    else if (m_plotType == 0)
        setSampleData(buffer, int(bufferSize));
}

void MRAudioPlotGL::setSampleData(const float *data, int length)
{
    const bool fill = m_shouldFill;
    // The vertex array is fixed; longer data would run past it.
    const int maximum = fill ? kMaxPoints / 2 : kMaxPoints;
    if (length > maximum)
        length = maximum;
    if (length < 0)
        length = 0;
    NSOpenGLContext *ctx = openGLContext();
    ctx->lock();
    MRAudioPlotGLPoint *points = m_info->points;
    UInt32 count;
    // Each sample becomes a pair at the same x: the value, and a point on the axis. The triangle
    // strip fills the space between them.
    if (fill) {
        for (int i = 0; i < length; ++i) {
            points[2 * i] = {GLfloat(i), data[i]};
            points[2 * i + 1] = {GLfloat(i), 0.0f};
        }
        count = UInt32(2 * length);
    } else {
        for (int i = 0; i < length; ++i)
            points[i] = {GLfloat(i), data[i]};
        count = UInt32(length);
    }
    // The ends are pinned to y = 0 so the plot starts and ends on the axis. With the single sample
    // that clear passes, that one vertex is zero.
    if (count >= 1) {
        points[0].y = 0.0f;
        points[count - 1].y = 0.0f;
    }
    m_info->pointCount = count;
    m_info->interpolated = fill;
    // The vertices reach the GPU at the next paint, since this call may run where the context is
    // not current.
    m_pendingUpload = count;
    ctx->unlock();
}

void MRAudioPlotGL::uploadPending()
{
    // Called with the context current and locked: only the first part of
    // the buffer is replaced.
    if (m_pendingUpload == 0 || !m_info->vbo)
        return;
    glBindVertexArray(m_info->vab);
    glBindBuffer(GL_ARRAY_BUFFER, m_info->vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(m_pendingUpload) * sizeof(MRAudioPlotGLPoint), m_info->points);
    m_pendingUpload = 0;
}

void MRAudioPlotGL::clear()
{
    // One zero sample leaves a single vertex at the origin, and emptying the history makes type 1
    // start over.
    const float zero = 0.0f;
    setSampleData(&zero, 1);
    MRAudioUtilities::clearHistoryInfo(m_info->historyInfo);
    redraw();
}

int MRAudioPlotGL::rollingHistoryLength() const
{
    return m_info->historyInfo->bufferSize;
}

int MRAudioPlotGL::setRollingHistoryLength(int historyLength)
{
    // Converting to unsigned sends a negative length far past the maximum: -1 becomes 4294967295
    // and is clamped to 8192.
    const unsigned wanted = unsigned(historyLength);
    const unsigned maximum = unsigned(maximumRollingHistoryLength());
    m_info->historyInfo->bufferSize = int(wanted < maximum ? wanted : maximum);
    return m_info->historyInfo->bufferSize;
}

void MRAudioPlotGL::redraw()
{
    if (!m_inPaint) {
        // Drawing happens in the widget's paint on the GUI thread.
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
        return;
    }
    NSOpenGLContext *ctx = openGLContext();
    // If the context cannot be made current there is nothing to draw into, and the frame is
    // skipped.
    if (!ctx->makeCurrentContext())
        return;
    ctx->lock();
    // Vertices written since the last frame are uploaded under the same lock that guards them.
    uploadPending();
    redrawWithPoints(m_info->points, m_info->pointCount, m_baseEffect.get(), m_info->vbo, m_info->vab,
                     m_info->interpolated, m_shouldMirror, m_gain);
    ctx->flushBuffer();
    ctx->unlock();
}

void MRAudioPlotGL::redrawWithPoints(const MRAudioPlotGLPoint *, UInt32 pointCount, GLKBaseEffect *baseEffect,
                                     GLuint vertexBufferObject, GLuint vertexArrayBuffer, bool interpolated,
                                     bool mirrored, float gain)
{
    glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear still runs with no vertices, so an empty plot shows just the background.
    if (pointCount == 0 || !vertexBufferObject)
        return;
    const GLenum mode = interpolated ? GL_TRIANGLE_STRIP : GL_LINE_STRIP;
    const float interpolation = interpolated ? 2.0f : 1.0f;
    // x runs over sample indices, so xScale brings the last sample near +1. For example, 512 line
    // vertices give 2/512, and 1024 filled vertices (512 samples) give the same 2/512.
    const float xScale = 2.0f / (float(pointCount) / interpolation);
    // x' = xScale·x − 1, y' = gain·y.
    GLKMatrix4 transform = GLKMatrix4MakeTranslation(-1.0f, 0.0f, 0.0f);
    transform = GLKMatrix4Scale(transform, xScale, gain, 1.0f);
    baseEffect->transform.modelviewMatrix = transform;
    glBindVertexArray(vertexArrayBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBufferObject);
    if (!baseEffect->prepareToDraw())
        return;
    glEnableVertexAttribArray(GLKVertexAttribPosition);
    // Attribute data starts at offset 0 of the bound buffer, with two floats per vertex.
    glVertexAttribPointer(GLKVertexAttribPosition, 2, GL_FLOAT, GL_FALSE, sizeof(MRAudioPlotGLPoint), nullptr);
    // A line strip holds up to 8192 points, many to a pixel; multisampled,
    // such short segments can cover no sample at all and the line vanishes
    // (a new plot's flat line among them). Lines are drawn single-sampled.
    if (!interpolated)
        glDisable(GL_MULTISAMPLE);
    glDrawArrays(mode, 0, GLsizei(pointCount));
    if (mirrored) {
        // Rotating by π about the x axis negates y, which draws the same shape reflected below the
        // axis.
        baseEffect->transform.modelviewMatrix = GLKMatrix4RotateX(transform, float(M_PI));
        baseEffect->prepareToDraw();
        glDrawArrays(mode, 0, GLsizei(pointCount));
    }
    // Multisampling is turned back on for every later draw, filled or not.
    glEnable(GL_MULTISAMPLE);
}

void MRAudioPlotGL::drawRect(NSRect)
{
    // The flag lets redraw tell a paint from a request; redraw touches GL only inside this call.
    m_inPaint = true;
    redraw();
    m_inPaint = false;
}

void MRAudioPlotGL::displayLinkNeedsDisplay(MRAudioDisplayLink *)
{
    // This reaches redraw outside a paint, so each tick only queues an update.
    redraw();
}

void MRAudioPlotGL::pauseDrawing()
{
    // Stopping the link ends the per-refresh repaint requests until resumeDrawing starts it again.
    m_displayLink->stop();
}

void MRAudioPlotGL::resumeDrawing()
{
    m_displayLink->start();
}

void MRAudioPlotGL::setBackgroundColor(std::optional<NSColor> color)
{
    m_backgroundColor = color;
    if (!color) {
        m_clearColor = GLKVector4Make(0, 0, 0, 0);
    } else {
        const double a = color->alphaComponent();
        // A fully transparent background also sets wantsLayer on the parent widget.
        if (a == 0.0 && parentWidget())
            parentWidget()->setProperty("wantsLayer", true);
        m_clearColor = GLKVector4Make(float(color->redComponent()), float(color->greenComponent()),
                                      float(color->blueComponent()), float(a));
    }
    // update() schedules a paint, which clears to the new colour.
    update();
}

void MRAudioPlotGL::setColor(std::optional<NSColor> color)
{
    m_color = color;
    // With no colour, the line is drawn with all four components zero, alpha included.
    if (!color)
        m_baseEffect->constantColor = GLKVector4Make(0, 0, 0, 0);
    else
        m_baseEffect->constantColor = GLKVector4Make(float(color->redComponent()), float(color->greenComponent()),
                                                     float(color->blueComponent()), float(color->alphaComponent()));
}
