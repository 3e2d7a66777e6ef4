#pragma once

#include "MRAudioDisplayLink.h"
#include "MRAudioUtilities.h"

#include "GLKBaseEffect.h"
#include "NSColor.h"
#include "NSOpenGLView.h"

#include <memory>
#include <optional>

struct MRAudioPlotGLPoint {
    GLfloat x;
    GLfloat y;
};

// The working state of an OpenGL plot.
struct MRAudioPlotGLInfo {
    bool interpolated;
    HistoryInfo *historyInfo;
    MRAudioPlotGLPoint *points;
    UInt32 pointCount;
    GLuint vbo;
    GLuint vab;
};

// Draws the latest buffer (plot type 0) or the rolling RMS history (plot
// type 1) with OpenGL: one vertex buffer, a line strip (or a triangle strip
// when filled) scaled by the model-view matrix, redrawn on every screen
// refresh. GL work runs on the GUI thread: a redraw asked for on another
// thread (the display link's) schedules a repaint, and sample data given on
// another thread is uploaded at the next frame.
class MRAudioPlotGL : public NSOpenGLView, public MRAudioDisplayLinkDelegate
{
    Q_OBJECT
public:
    explicit MRAudioPlotGL(NSRect frame = NSMakeRect(0, 0, 100, 100), NSOpenGLPixelFormat *format = nullptr,
                           QWidget *parent = nullptr);
    ~MRAudioPlotGL() override;

    virtual int defaultRollingHistoryLength() const { return 512; }
    virtual int maximumRollingHistoryLength() const { return 8192; }
    static constexpr int kMaxPoints = 8192;

    // Data.
    void updateBuffer(const float *buffer, UInt32 bufferSize);
    void setSampleData(const float *data, int length);
    void clear();
    int rollingHistoryLength() const;
    int setRollingHistoryLength(int historyLength);

    // Drawing.
    void redraw();
    void redrawWithPoints(const MRAudioPlotGLPoint *points, UInt32 pointCount, GLKBaseEffect *baseEffect,
                          GLuint vertexBufferObject, GLuint vertexArrayBuffer, bool interpolated,
                          bool mirrored, float gain);
    void displayLinkNeedsDisplay(MRAudioDisplayLink *link) override;
    void pauseDrawing();
    void resumeDrawing();

    // Settings.
    std::optional<NSColor> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<NSColor> color);
    std::optional<NSColor> color() const { return m_color; }
    void setColor(std::optional<NSColor> color);
    float gain() const { return m_gain; }
    void setGain(float gain) { m_gain = gain; }
    qint64 plotType() const { return m_plotType; }
    void setPlotType(qint64 plotType) { m_plotType = plotType; }
    bool shouldFill() const { return m_shouldFill; }
    void setShouldFill(bool shouldFill) { m_shouldFill = shouldFill; }
    bool shouldMirror() const { return m_shouldMirror; }
    void setShouldMirror(bool shouldMirror) { m_shouldMirror = shouldMirror; }
    GLKBaseEffect *baseEffect() const { return m_baseEffect.get(); }
    MRAudioDisplayLink *displayLink() const { return m_displayLink.get(); }
    MRAudioPlotGLInfo *info() const { return m_info; }
    // The colour the colour buffer is cleared to.
    GLKVector4 clearColor() const { return m_clearColor; }

protected:
    virtual void setupPlot() {}
    void setupOpenGL();
    void prepareOpenGL() override;
    void drawRect(NSRect dirtyRect) override;

private:
    void setup();
    void uploadPending();

    bool m_shouldFill = false;
    bool m_shouldMirror = false;
    float m_gain = 0.0f;
    std::optional<NSColor> m_backgroundColor;
    std::optional<NSColor> m_color;
    qint64 m_plotType = 0;
    std::unique_ptr<GLKBaseEffect> m_baseEffect;
    std::unique_ptr<MRAudioDisplayLink> m_displayLink;
    MRAudioPlotGLInfo *m_info = nullptr;

    GLKVector4 m_clearColor = GLKVector4Make(0, 0, 0, 0);
    UInt32 m_pendingUpload = 0; // vertices waiting for the buffer; under the context lock
    bool m_inPaint = false;
};
